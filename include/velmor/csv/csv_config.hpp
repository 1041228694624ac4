#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmor {

// Configuration shared by every CSV reader. Passive: nothing is validated here;
// each reader interprets the fields it uses.
struct CsvConfig {
    char delimiter = ',';
    bool has_header = true;
    std::optional<std::vector<std::string>> usecols;
    std::optional<std::unordered_map<std::string, std::string>> dtype;
    std::optional<std::uint64_t> nrows;
    std::optional<std::uint64_t> skip_rows;
    std::string encoding = "utf-8";  // kept for callers; input is always UTF-8
    bool trim_headers = true;
    char decimal_separator = '.';
    std::optional<char> thousands_separator;
    std::optional<std::uint64_t> sample_size;
    std::optional<std::vector<std::string>> null_values;
    std::string mode = "strict";
    std::string encoding_errors = "strict";
};

// One malformed row: its 1-based record number and the field counts.
struct BadRow {
    std::uint64_t row = 0;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
};

// "CSV row {row} has {actual} fields; expected {expected}": the error under
// the "error" policy and the schema scan's warning text.
inline std::string bad_row_message(std::uint64_t row, std::uint64_t actual, std::uint64_t expected) {
    return "CSV row " + std::to_string(row) + " has " + std::to_string(actual) + " fields; expected " +
           std::to_string(expected);
}

}  // namespace velmor
