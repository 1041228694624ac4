#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_scan.hpp"

namespace velmor {

// Cuts a byte stream into logical CSV records: one physical line, or several
// joined with their own terminators while a quoted field is open. Physical
// lines end at LF, CR LF or a lone CR. Rejects NUL bytes and input that ends
// inside a quoted field.
class RecordReader {
public:
    static constexpr std::size_t kBlockSize = 65536;

    RecordReader(std::istream& input, char delimiter);
    // Reads the bytes of a memory span instead of a stream; they must outlive the reader.
    RecordReader(std::string_view bytes, char delimiter);
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Next record copied into record; false once the input is exhausted.
    // line_no counts the physical lines consumed.
    bool read(std::string& record, std::uint64_t& line_no);

    // Same as read, without the copy: the view stays valid until the next call.
    bool next(std::string_view& record, std::uint64_t& line_no);

    // The common case of next() with the split of CsvParser::split_fields
    // folded in: a record that is one physical line ended by LF, lying whole
    // in the buffer, free of CRs and NULs, whose quotes only enclose whole
    // fields, is returned with its fields (views into the buffer, or into the
    // reader's own copy of a field with doubled quotes). Otherwise false,
    // nothing consumed: call next() then.
    bool next_plain(std::string_view& record, std::vector<std::string_view>& fields, std::uint64_t& line_no);

    // Offset in the input of the next byte not yet handed out.
    std::uint64_t offset() const noexcept { return consumed_ - (fill_ - position_); }
    // From now on, appends every byte not yet handed out to out, so the rest of
    // a stream that cannot be read again can be replayed from memory.
    void keep_from_here(std::string& out);
    // Stops adding to what keep_from_here keeps; the bytes of every record
    // handed out so far stay kept.
    void stop_keeping() noexcept { keep_ = nullptr; }
    bool keeping() const noexcept { return keep_ != nullptr; }
    // True promises that every field split from the record last returned at
    // ASCII delimiters is well-formed UTF-8 (false: not known). Never true
    // with a delimiter of 0x80 or above, which can split a sequence.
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

    std::istream* input_;  // null when reading from memory
    std::unique_ptr<char[]> storage_;
    const char* buffer_;  // storage_, or the memory span
    std::size_t position_ = 0;
    std::size_t fill_ = 0;
    std::uint64_t consumed_ = 0;  // bytes taken from the input so far
    std::string* keep_ = nullptr;
    // Next LF, CR and NUL at or after some point not beyond position_ (fill_ when none).
    std::size_t next_lf_ = 0;
    std::size_t next_cr_ = 0;
    std::size_t next_nul_ = 0;
    std::size_t next_quote_ = 0;
    // Masks of the 64 bytes from block_at_, which next_plain scanned last
    // (kNoBlock when none belongs to the buffer's current bytes).
    static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
    std::size_t block_at_ = kNoBlock;
    scan::Block64 block_{0, 0, 0};
    // Quoted fields of the record last split by next_plain, unescaped
    // (kBlockSize bytes, made on first use).
    std::unique_ptr<char[]> unescaped_;
    std::string record_;
    std::string line_;
    char delimiter_;
    bool exhausted_ = false;
    bool plain_split_ = false;  // the delimiter allows next_plain
    bool ascii_delimiter_ = false;
    bool last_has_quote_ = false;
    bool last_valid_utf8_ = false;
};

// Removes a leading UTF-8 byte-order mark (EF BB BF).
std::string_view strip_utf8_bom(std::string_view record) noexcept;

// Opens path for binary reading; "Cannot open file: {path}" when that fails or
// the path is a directory.
void open_csv_input(std::ifstream& stream, const std::string& path);

}  // namespace velmor
