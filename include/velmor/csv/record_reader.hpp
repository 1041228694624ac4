#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Cuts a byte stream into logical CSV records: one physical line, or several
// joined with their own terminators while a quoted field is open. Physical
// lines end at LF, CR LF or a lone CR. Rejects NUL bytes and input that ends
// inside a quoted field.
class RecordReader {
public:
    static constexpr std::size_t kBlockSize = 65536;

    RecordReader(std::istream& input, char delimiter);
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Next record copied into record; false once the input is exhausted.
    // line_no counts the physical lines consumed.
    bool read(std::string& record, std::uint64_t& line_no);

    // Same as read, without the copy: the view stays valid until the next call.
    bool next(std::string_view& record, std::uint64_t& line_no);

    // The common case of next() with the split of CsvParser::split_fields
    // folded in: a record that is one physical line ended by LF, lying whole
    // in the buffer and free of quotes, CRs and NULs, is returned with its
    // fields (views into the buffer). Otherwise false, nothing consumed:
    // call next() then.
    bool next_plain(std::string_view& record, std::vector<std::string_view>& fields, std::uint64_t& line_no);

    // True promises that the record last returned is well-formed UTF-8
    // (false: not known).
    bool last_record_valid_utf8() const noexcept { return last_valid_utf8_; }

    // Whether the record last returned holds a quote byte. A record without one
    // also holds no carriage return, since a CR always ends a physical line.
    bool last_record_has_quote() const noexcept { return last_has_quote_; }

private:
    enum class QuoteState : unsigned char { FieldStart, InField, Quoted, QuotedQuote };

    bool refill();
    std::size_t find_stop();
    bool next_line(std::string_view& line, std::string_view& terminator);
    QuoteState scan(QuoteState state, std::string_view text) const noexcept;
    bool line_has_quote(std::string_view line);

    std::istream& input_;
    std::unique_ptr<char[]> buffer_;
    std::size_t position_ = 0;
    std::size_t fill_ = 0;
    // Next LF, CR and NUL at or after some point not beyond position_ (fill_ when none).
    std::size_t next_lf_ = 0;
    std::size_t next_cr_ = 0;
    std::size_t next_nul_ = 0;
    std::size_t next_quote_ = 0;
    std::string record_;
    std::string line_;
    char delimiter_;
    bool exhausted_ = false;
    bool plain_split_ = false;  // the delimiter allows next_plain
    bool last_has_quote_ = false;
    bool last_valid_utf8_ = false;
};

// Removes a leading UTF-8 byte-order mark (EF BB BF).
std::string_view strip_utf8_bom(std::string_view record) noexcept;

// Opens path for binary reading; "Cannot open file: {path}" when that fails or
// the path is a directory.
void open_csv_input(std::ifstream& stream, const std::string& path);

}  // namespace velmor
