#pragma once
// Turns a fuzz input into a read: the first 16 bytes choose the configuration,
// the rest is the file. Sixteen zero bytes give the defaults, so a seed is the
// prefix followed by a CSV file (see make_seeds.py).
//
//  0  flags: 1 no header, 2 keep header spaces, 4 mode other than "strict",
//     8 nrows, 16 skip_rows, 32 null_values, 64 usecols, 128 dtype
//  1  delimiter: 0..3 pick , ; tab |, any other value is the byte itself
//  2  encoding_errors (low 2 bits): strict, replace, ignore, "Strict"
//  3  on_bad_lines (low 2 bits): error, warn, skip, "Error"
//  4  nrows    5  skip_rows
//  6  decimal separator: 0 '.', 1 ',', else the byte
//  7  thousands separator: 0 none, 1 ',', 2 '.', 3 ' ', 4 '\'', else the byte
//  8  null_values: a mask over kNullTokens
//  9  usecols: a mask over the first eight header names
// 10  1 add a missing name to usecols, 2 repeat the first, 4 reverse,
//     8 first dtype hint names an unknown type, 16 dtype names a missing column
// 11  dtype: a mask over the first eight header names; 12-13 two bits per type
// 14  chunk sizes (see chunk_size)
// 15  sample_size = low 7 bits when the high bit is set

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/csv/csv_config.hpp"

namespace fuzz {

inline constexpr std::size_t kReadPrefix = 16;

struct ReadCase {
    velmor::CsvConfig config;
    std::string policy = "error";
    std::string_view body;
    std::uint8_t chunk_control = 0;
    bool forced_all_selected = false;  // every selected column has a dtype hint

    // Chunk size of the i-th next_chunk call: 0 gives one large chunk.
    std::uint64_t chunk_size(std::uint64_t i) const {
        if (chunk_control == 0) return body.size() + 1;
        const std::uint64_t step = (chunk_control >> 4) | 1u;
        return 1 + ((chunk_control & 15u) + i * step) % 16;
    }
};

inline constexpr std::string_view kNullTokens[] = {"", "NA", "null", "N/A", "-", "none", "NaN", "0"};
inline constexpr std::string_view kTypeNames[] = {"string", "int64", "float64", "bool"};

inline std::string trim_ascii(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// A rough guess of the header names, good enough to pick real names most of
// the time; a wrong guess only exercises the "not found" paths.
inline std::vector<std::string> guess_names(const velmor::CsvConfig& config, std::string_view body) {
    std::vector<std::string> names;
    if (!config.has_header) {
        for (int i = 0; i < 8; ++i) names.push_back("col_" + std::to_string(i));
        return names;
    }
    std::string_view line = body.substr(0, body.find_first_of("\r\n"));
    if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    std::size_t start = 0;
    while (names.size() < 8) {
        const std::size_t end = line.find(config.delimiter, start);
        std::string name(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        names.push_back(config.trim_headers ? trim_ascii(name) : name);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return names;
}

inline ReadCase decode_read_case(const std::uint8_t* data, std::size_t size) {
    std::uint8_t b[kReadPrefix] = {};
    std::copy_n(data, std::min(size, kReadPrefix), b);
    ReadCase c;
    if (size > kReadPrefix) c.body = std::string_view(reinterpret_cast<const char*>(data) + kReadPrefix, size - kReadPrefix);
    velmor::CsvConfig& cfg = c.config;

    cfg.has_header = (b[0] & 1) == 0;
    cfg.trim_headers = (b[0] & 2) == 0;
    if (b[0] & 4) cfg.mode = "lenient";
    if (b[0] & 8) cfg.nrows = b[4];
    if (b[0] & 16) cfg.skip_rows = b[5];
    static constexpr char kDelims[] = {',', ';', '\t', '|'};
    cfg.delimiter = b[1] < 4 ? kDelims[b[1]] : static_cast<char>(b[1]);
    static const char* const kErrors[] = {"strict", "replace", "ignore", "Strict"};
    cfg.encoding_errors = kErrors[b[2] & 3];
    static const char* const kPolicies[] = {"error", "warn", "skip", "Error"};
    c.policy = kPolicies[b[3] & 3];
    cfg.decimal_separator = b[6] == 0 ? '.' : b[6] == 1 ? ',' : static_cast<char>(b[6]);
    static constexpr char kThousands[] = {',', '.', ' ', '\''};
    if (b[7] != 0) cfg.thousands_separator = b[7] <= 4 ? kThousands[b[7] - 1] : static_cast<char>(b[7]);
    if (b[0] & 32) {
        cfg.null_values.emplace();
        for (int i = 0; i < 8; ++i) {
            if (b[8] & (1u << i)) cfg.null_values->emplace_back(kNullTokens[i]);
        }
    }

    const std::vector<std::string> names = guess_names(cfg, c.body);
    std::vector<std::string> selected = names;
    if (b[0] & 64) {
        std::vector<std::string> cols;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (b[9] & (1u << i)) cols.push_back(names[i]);
        }
        if ((b[10] & 2) && !cols.empty()) cols.push_back(cols.front());
        if (b[10] & 4) std::reverse(cols.begin(), cols.end());
        if (b[10] & 1) cols.emplace_back("zz_missing");
        cfg.usecols = cols;
        selected = cols;
    }
    if (b[0] & 128) {
        cfg.dtype.emplace();
        const unsigned codes = b[12] | (static_cast<unsigned>(b[13]) << 8);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (b[11] & (1u << i)) {
                std::string type(kTypeNames[(codes >> (2 * i)) & 3]);
                if ((b[10] & 8) && cfg.dtype->empty()) type = "Int64";
                cfg.dtype->emplace(names[i], type);
            }
        }
        if (b[10] & 16) cfg.dtype->emplace("zz_missing", "int64");
        c.forced_all_selected = true;
        for (const std::string& s : selected) {
            if (cfg.dtype->count(s) == 0) c.forced_all_selected = false;
        }
    }
    c.chunk_control = b[14];
    if (b[15] & 128) cfg.sample_size = b[15] & 127;
    return c;
}

}  // namespace fuzz
