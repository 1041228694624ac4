#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmor/csv/csv_config.hpp"
#include "velmor/frame.hpp"

namespace velmor {

class CsvParser;

using SchemaTypes = std::vector<std::pair<std::string, std::string>>;

// Reads a whole CSV file into a Frame, each column typed by inference over
// all its rows, or previews the column types from a sample.
class CsvReader {
public:
    explicit CsvReader(const CsvConfig& config);
    ~CsvReader();
    CsvReader(const CsvReader& other);
    CsvReader& operator=(const CsvReader& other);

    // Opens its input once: rows that a change of type leaves unsettled are
    // read again by seeking back, or from the bytes kept when the input cannot
    // seek (a pipe).
    std::pair<Frame, std::vector<BadRow>> read(const std::string& path, const std::string& on_bad_lines) const;

    // (name, type name) per column in file order, and the warnings.
    std::pair<SchemaTypes, std::vector<std::string>> scan_schema(const std::string& path,
                                                                const std::string& on_bad_lines) const;

private:
    std::unique_ptr<const CsvParser> parser_;  // never null: copies copy the parser
};

}  // namespace velmor
