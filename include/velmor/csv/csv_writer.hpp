#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmor/csv/csv_write_config.hpp"
#include "velmor/frame.hpp"

namespace velmor {

// Writes a Frame as delimited text: optional header, one line per row,
// minimal quoting, optional formula escaping of text cells.
class CsvWriter {
public:
    explicit CsvWriter(const CsvWriteConfig& config) : config_(config) {}

    const CsvWriteConfig& config() const noexcept { return config_; }

    // The text as it must appear in the file: unchanged unless it holds the
    // delimiter, '\n', '\r' or '"'; then quoted with inner quotes doubled.
    std::string quote_field(std::string_view text) const;
    // The text with a leading "'" when formula escaping is on and it starts
    // with one of = + - @ \t \r.
    std::string escape_formula_field(std::string_view text) const;
    // The finished field of one cell, escaped and quoted as needed; in a
    // one-column frame an empty field is written as "" so its line is kept.
    std::string cell_to_string(const Frame& frame, std::uint64_t row, std::uint64_t col) const;
    // Writes the whole frame to path. The file is complete or, after any
    // failure, an existing file is left as it was (see OutputFile). Header
    // names are escaped like text cells; a frame with no columns gives an
    // empty file.
    void write(const Frame& frame, const std::string& path) const;

private:
    CsvWriteConfig config_;
};

}  // namespace velmor
