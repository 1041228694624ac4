#pragma once

#include <string>
#include <utility>
#include <vector>

#include "velmor/csv/csv_config.hpp"
#include "velmor/csv/csv_parser.hpp"
#include "velmor/frame.hpp"

namespace velmor {

using SchemaTypes = std::vector<std::pair<std::string, std::string>>;

// Reads a whole CSV file into a Frame, each column typed by inference over
// all its rows, or previews the column types from a sample.
class CsvReader {
public:
    explicit CsvReader(const CsvConfig& config);

    const CsvParser& parser() const noexcept { return parser_; }

    std::pair<Frame, std::vector<BadRow>> read(const std::string& path, const std::string& on_bad_lines) const;

    // (name, type name) per column in file order, and the warnings.
    std::pair<SchemaTypes, std::vector<std::string>> scan_schema(const std::string& path,
                                                                const std::string& on_bad_lines) const;

private:
    CsvParser parser_;
};

}  // namespace velmor
