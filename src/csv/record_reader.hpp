#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "block_parser.hpp"
#include "csv_parser.hpp"
#include "input_file.hpp"

namespace velmor {

// Logical CSV records one at a time: one physical line, or several joined
// with their own terminators while a quoted field is open (LF, CR LF or a
// lone CR end a line). Rejects NUL bytes and input that ends inside a quoted
// field. A thin entry over the block parser that every reader shares.
class RecordReader {
public:
    RecordReader(std::istream& input, char delimiter);
    // Reads the bytes of a memory span instead of a stream.
    RecordReader(std::string_view bytes, char delimiter);
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Next record copied into record; false once the input is exhausted.
    // line_no counts the physical lines consumed.
    bool read(std::string& record, std::uint64_t& line_no);
    // Same as read, without the copy: the view stays valid until the next call.
    bool next(std::string_view& record, std::uint64_t& line_no);

private:
    static CsvConfig config_for(char delimiter);

    CsvParser parser_;
    BlockParser blocks_;
};

// Removes a leading UTF-8 byte-order mark (EF BB BF).
std::string_view strip_utf8_bom(std::string_view record) noexcept;

// Opens path for binary reading; "Cannot open file: {path}" when that fails or
// the path is a directory.
void open_csv_input(InputFile& stream, const std::string& path);

}  // namespace velmor
