#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_parser.hpp"
#include "read_policy.hpp"
#include "record_reader.hpp"
#include "velmor/csv/csv_config.hpp"

namespace velmor {

// The data rows of one pass over a CSV input, shared by every reader: counts
// records, skips leading rows, takes the header (byte-order mark, split,
// decode, trim, validate), splits fields, applies the row-length rule and the
// bad-row policy, and checks UTF-8. The readers differ only in which of these
// steps they call, in what order, and with which policy.
class RowSource {
public:
    enum class Row { End, Good, Bad };

    RowSource(const CsvParser& parser, RecordReader& reader);
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;

    // Next raw record, counted; false at the end of input.
    bool next_record(std::string_view& record);
    // Discards up to count raw records (blank, malformed and multi-line ones
    // alike), each counted.
    void skip_records(std::uint64_t count);
    // Header names from the next record, which fixes the expected field count;
    // false when the input has ended.
    bool read_header(std::vector<std::string>& names);

    // Next non-empty record split into fields and measured against the
    // expected count (the first data row fixes it when no header did). A row
    // of the wrong length is Bad unless the rule pads it or the policy uses it
    // as it is; Error throws, Warn adds its message to warnings, and Warn and
    // Skip add it to bad_rows (each when given).
    Row next(BadRowPolicy policy, std::vector<BadRow>* bad_rows = nullptr,
             std::vector<std::string>* warnings = nullptr);

    // Under "strict", fail on invalid UTF-8 in a good row's fields, except
    // those where exempt (by position) is set: the fields the reader would
    // never decode or decodes later itself. Off by default.
    void check_utf8(bool on, std::vector<bool> exempt = {});
    // The UTF-8 check again for the good row last returned, after the check
    // was set up from it (the first row of headerless input).
    Row recheck();

    const std::vector<std::string_view>& fields() const noexcept { return fields_; }
    std::string_view record() const noexcept { return record_; }
    // 1-based number of the record last read; every record counts.
    std::uint64_t row() const noexcept { return row_; }
    // Every field of the good row last returned is well-formed UTF-8.
    bool row_valid_utf8() const noexcept { return row_valid_utf8_; }
    std::optional<std::uint64_t> expected() const noexcept { return expected_; }
    void set_expected(std::uint64_t count) noexcept { expected_ = count; }

private:
    // Fields cut from well-formed UTF-8 at ASCII bytes are well-formed, so the
    // record reader's word on the record usually settles every field.
    Row good_row() {
        if (reader_.last_record_valid_utf8()) {
            row_valid_utf8_ = true;
            return Row::Good;
        }
        return check_fields();
    }
    Row check_fields();

    const CsvParser& parser_;
    RecordReader& reader_;
    RowLengthRule rule_;
    bool ascii_delimiter_;
    bool check_utf8_ = false;
    std::vector<bool> exempt_;
    std::uint64_t line_no_ = 0;
    std::uint64_t row_ = 0;
    std::optional<std::uint64_t> expected_;
    std::string_view record_;
    std::vector<std::string_view> fields_;
    std::string storage_;
    bool row_valid_utf8_ = false;
};

}  // namespace velmor
