#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_parser.hpp"
#include "input_blocks.hpp"
#include "read_policy.hpp"
#include "structural_scan.hpp"
#include "velmor/csv/csv_config.hpp"
#include "velmor/pod_buffer.hpp"

namespace velmor {

// One field of a row: bytes [begin, end) of the batch's text, unquoted.
struct FieldSpan {
    std::uint32_t begin;
    std::uint32_t end;
};

// Good rows of one stretch of input, field spans row by row: row r's field j
// is spans[r * width + j]. Valid until the next call on the parser. At least
// InputBlocks::kSlack bytes after the end of any field may be read.
struct RowBatch {
    const char* text = nullptr;
    std::size_t width = 0;
    std::size_t rows = 0;
    std::size_t text_bytes = 0;  // of the rows' records, terminators included
    PodBuffer<FieldSpan> spans;
    PodBuffer<std::uint32_t> counts;  // fields of each row as read (can differ from width only for a used bad row)
    bool valid_utf8 = true;           // every field of every row is well-formed UTF-8
    // A failure found after the rows: the caller converts them first, then
    // throws this unless a row before it failed.
    std::optional<std::string> error;

    // Rows per group for converters that pass over a batch column by column:
    // about 16 KiB of text, so that a group's fields stay in the first-level
    // cache across the columns. Rows too wide for 16 of them to fit take the
    // batch whole: there the work per column and group would outweigh it.
    std::size_t group_rows() const noexcept {
        constexpr std::size_t kGroupBytes = std::size_t{1} << 14;
        constexpr std::size_t kMinGroupRows = 16;
        const std::size_t fit = kGroupBytes / (rows == 0 ? 1 : text_bytes / rows + 1);
        return fit < kMinGroupRows ? rows : fit;
    }

    std::string_view field(std::size_t row, std::size_t j) const noexcept {
        const FieldSpan s = spans[row * width + j];
        return std::string_view(text + s.begin, s.end - s.begin);
    }
};

// The records and data rows of one pass over a CSV input, shared by every
// reader. Input arrives in blocks (InputBlocks); each block is indexed by the
// structural scan, and records are cut from the index, or by the general
// record rules where the index cannot settle the quoting. Counts records,
// skips leading rows, takes the header, applies the row-length rule and the
// bad-row policy, unquotes fields in place and checks UTF-8.
class BlockParser {
public:
    BlockParser(const CsvParser& parser, std::istream& input);
    BlockParser(const CsvParser& parser, std::string_view bytes);
    BlockParser(const BlockParser&) = delete;
    BlockParser& operator=(const BlockParser&) = delete;

    // Next raw record, counted; false at the end of input. The view is valid
    // until the next call.
    bool next_record(std::string_view& record);
    // Discards up to count raw records, each counted.
    void skip_records(std::uint64_t count);
    // Header names from the next record, which fixes the expected field count;
    // false when the input has ended.
    bool read_header(std::vector<std::string>& names);

    // The next good rows into batch, at most until good + bad rows of this
    // call reach limit. A row of the wrong length is bad unless the rule pads
    // it or the policy uses it as it is; Error fails, Warn adds its message to
    // warnings, Warn and Skip add it to bad_rows (each when given). With the
    // expected count still unknown, the batch ends with the row that fixes it.
    // Returns the number of bad rows met; an empty batch with no bad rows
    // means the input has ended.
    std::uint64_t next_rows(RowBatch& batch, std::uint64_t limit, BadRowPolicy policy,
                            std::vector<BadRow>* bad_rows = nullptr, std::vector<std::string>* warnings = nullptr);

    // Under "strict", fail on invalid UTF-8 in a good row's fields, except
    // where exempt (by position) is set. Off by default.
    void check_utf8(bool on, std::vector<bool> exempt = {});
    // The UTF-8 check again for the rows of batch (the first row of
    // headerless input, read before the check was set up).
    void recheck(RowBatch& batch);

    std::uint64_t row() const noexcept { return row_; }
    // Physical lines of the records handed out so far (a last line without
    // terminator included).
    // Counted record by record once track_lines() was called before the first.
    std::uint64_t lines_consumed() const noexcept { return lines_done_ + tail_line_; }
    void track_lines() noexcept { track_lines_ = true; }
    std::optional<std::uint64_t> expected() const noexcept { return expected_; }
    void set_expected(std::uint64_t count) noexcept { expected_ = count; }

    // Offset in the input of the next record not yet handed out.
    std::uint64_t offset() const noexcept { return input_.offset_of(pos_); }
    void keep_from_here(std::string& out) { input_.keep_from(pos_, out); }
    void stop_keeping() noexcept { input_.stop_keeping(); }
    bool keeping() const noexcept { return input_.keeping(); }

private:
    // A record located in the buffer: [begin, end), the next one starting at
    // next. Fast records have their field ends in the index from entry on.
    struct Located {
        std::size_t begin;
        std::size_t end;
        std::size_t next;
        std::size_t entry;
        std::size_t entries;  // index entries of its fields, the record end included
        bool general;
    };
    enum class Find { Record, Flush, End, Failed };

    Find locate(Located& rec, bool may_move);
    Find locate_general(Located& rec, bool may_move);
    // Drops the records handed out, reads more and indexes it.
    void refill();
    void rescan();
    void consume(const Located& rec);
    std::uint64_t lines_before(std::size_t pos) const noexcept;
    bool region_valid(const Located& rec);
    // Splits a general record in place; the field spans go to out (one per
    // field, counted in the return value).
    std::size_t split_general_in_place(const Located& rec, PodBuffer<FieldSpan>& out);
    // Whether every field is well-formed UTF-8; error set when the check
    // fails on a field it covers.
    bool fields_utf8(const FieldSpan* spans, std::size_t count, const char* text, std::string& error);

    const CsvParser& parser_;
    InputBlocks input_;
    char delimiter_;
    bool fast_;              // the delimiter lets the structural scan index records
    bool ascii_delimiter_;
    RowLengthRule rule_;
    bool check_utf8_ = false;
    std::vector<bool> exempt_;

    std::size_t pos_ = 0;  // start of the next record in the buffer
    bool started_ = false;
    // The index of the buffer from scan_start_: entries [cursor_, count_).
    std::unique_ptr<std::uint32_t[]> index_;
    std::size_t index_capacity_ = 0;
    std::size_t count_ = 0;
    std::size_t cursor_ = 0;
    std::size_t scan_start_ = 0;
    std::uint64_t lines_at_scan_start_ = 0;
    structural::ScanState state_;
    structural::ScanResult scanned_{0, structural::Stop::End};
    bool final_scan_ = false;
    // UTF-8 of the scanned records: known valid up to valid_end_.
    int region_checked_ = 0;  // 0 unknown, 1 valid, -1 not all valid
    std::size_t region_end_ = 0;
    std::optional<std::string> failure_;  // the error that ends the input (NUL, unterminated quote)
    bool at_nul_ = false;

    std::uint64_t row_ = 0;
    std::uint64_t tail_line_ = 0;
    std::uint64_t lines_done_ = 0;
    bool track_lines_ = false;  // 1 once the last line, without terminator, was handed out
    std::optional<std::uint64_t> expected_;
    PodBuffer<FieldSpan> raw_fields_;
    std::string scratch_;
    std::vector<std::string_view> general_views_;  // fields of the last general record
};

}  // namespace velmor
