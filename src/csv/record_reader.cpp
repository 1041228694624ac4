/*
 * Hands out CSV records one at a time from a stream or from memory, and holds helpers that drop a
 * byte-order mark and open an input file. Both constructors switch on line tracking before any
 * record is read, because next works out line numbers from the block parser's count; read is next
 * plus a copy.
 */
#include "record_reader.hpp"

#include <sys/stat.h>

#include <stdexcept>

namespace velmor {

CsvConfig RecordReader::config_for(char delimiter) {
    CsvConfig config;
    config.delimiter = delimiter;
    return config;
}

RecordReader::RecordReader(std::istream& input, char delimiter)
    : parser_(config_for(delimiter)), blocks_(parser_, input) {
    blocks_.track_lines();
}

RecordReader::RecordReader(std::string_view bytes, char delimiter)
    : parser_(config_for(delimiter)), blocks_(parser_, bytes) {
    blocks_.track_lines();
}

bool RecordReader::next(std::string_view& record, std::uint64_t& line_no) {
    const std::uint64_t before = blocks_.lines_consumed();
    if (!blocks_.next_record(record)) return false;
    // Adds to the caller's count instead of setting it: a record spanning 3 lines moves line_no
    // from 4 to 7.
    line_no += blocks_.lines_consumed() - before;
    return true;
}

bool RecordReader::read(std::string& record, std::uint64_t& line_no) {
    std::string_view view;
    if (!next(view, line_no)) return false;
    record.assign(view);
    return true;
}

std::string_view strip_utf8_bom(std::string_view record) noexcept {
    if (record.size() >= 3 && record.substr(0, 3) == "\xEF\xBB\xBF") record.remove_prefix(3);
    return record;
}

void open_csv_input(InputFile& stream, const std::string& path) {
    // The system would see the path cut at a NUL byte: another file.
    if (path.find('\0') != std::string::npos) throw std::runtime_error("Cannot open file: " + path);
    // A failing stat is not reported here; the open below then decides.
    struct stat st {};
    // Linux lets a directory be opened for reading; refuse it up front.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw std::runtime_error("Cannot open file: " + path);
    }
    if (!stream.open(path)) throw std::runtime_error("Cannot open file: " + path);
}

}  // namespace velmor
