#pragma once
// Builds a frame from a fuzz input, the way a frame arrives from Python: the
// first 16 bytes are options, the rest is CSV-like text split naively (line
// feeds, commas, no quoting) whose first line holds the column names. So the
// same seeds as for the readers give meaningful frames.
//
//  0     flags: 1 an empty cell is an empty text rather than null,
//        2 keep repeated names (else they get a "#n" suffix)
//  1-4   four bits per column (up to 8): 0 guess, 1 string, 2 int64,
//        3 float64, 4 bool, 5 no type (all null), else guess
//  5-15  free for the target
//
// Text is kept to well-formed UTF-8 without NUL, as Python would hand it over.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "fuzz_support.hpp"
#include "velmor/column.hpp"
#include "velmor/frame.hpp"

namespace fuzz {

inline constexpr std::size_t kFramePrefix = 16;

struct FrameCase {
    std::uint8_t options[kFramePrefix] = {};
    velmor::Frame frame;
};

inline std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

inline std::string clean_text(std::string_view s) {
    std::string out = utf8_only(s);
    std::erase(out, '\0');
    return out;
}

inline bool builder_int(std::string_view s, std::int64_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

inline bool builder_float(std::string_view s, double& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

inline bool builder_bool(std::string_view s, bool& out) {
    if (s == "true" || s == "1") return out = true, true;
    if (s == "false" || s == "0") return out = false, true;
    return false;
}

inline velmor::DType guess_type(const std::vector<std::vector<std::string_view>>& rows, std::size_t col) {
    bool ints = true, floats = true, bools = true, any = false;
    for (const auto& row : rows) {
        if (col >= row.size() || row[col].empty()) continue;
        any = true;
        std::int64_t i;
        double d;
        bool b;
        ints = ints && builder_int(row[col], i);
        floats = floats && builder_float(row[col], d);
        bools = bools && builder_bool(row[col], b);
    }
    if (!any) return velmor::DType::STRING;
    if (ints) return velmor::DType::INT64;
    if (floats) return velmor::DType::FLOAT64;
    if (bools) return velmor::DType::BOOL;
    return velmor::DType::STRING;
}

inline FrameCase build_frame_case(const std::uint8_t* data, std::size_t size, std::size_t max_cols = 8) {
    FrameCase fc;
    for (std::size_t i = 0; i < kFramePrefix && i < size; ++i) fc.options[i] = data[i];
    std::string_view body;
    if (size > kFramePrefix) body = std::string_view(reinterpret_cast<const char*>(data) + kFramePrefix, size - kFramePrefix);
    const bool empty_is_text = fc.options[0] & 1;
    const bool keep_repeats = fc.options[0] & 2;

    std::vector<std::string_view> lines = split(body, '\n');
    std::vector<std::string_view> names = split(lines.front(), ',');
    if (names.size() > max_cols) names.resize(max_cols);
    std::vector<std::vector<std::string_view>> rows;
    for (std::size_t i = 1; i < lines.size() && i <= 200; ++i) rows.push_back(split(lines[i], ','));

    std::vector<velmor::Column> columns;
    std::unordered_set<std::string> seen;
    for (std::size_t c = 0; c < names.size(); ++c) {
        std::string name = clean_text(names[c]);
        if (!keep_repeats && !seen.insert(name).second) {
            name += "#" + std::to_string(c);
            seen.insert(name);
        }
        const unsigned code = (fc.options[1 + c / 2] >> (4 * (c % 2))) & 15u;
        velmor::DType type = code == 1   ? velmor::DType::STRING
                             : code == 2 ? velmor::DType::INT64
                             : code == 3 ? velmor::DType::FLOAT64
                             : code == 4 ? velmor::DType::BOOL
                             : code == 5 ? velmor::DType::NULL_TYPE
                                         : guess_type(rows, c);
        velmor::Column column(name, type);
        for (const auto& row : rows) {
            const std::string_view cell = c < row.size() ? row[c] : std::string_view();
            std::int64_t i;
            double d;
            bool b;
            if (type == velmor::DType::STRING && (!cell.empty() || (empty_is_text && c < row.size()))) {
                column.push_back(velmor::CellValue(clean_text(cell)));
            } else if (type == velmor::DType::INT64 && builder_int(cell, i)) {
                column.push_back(velmor::CellValue(i));
            } else if (type == velmor::DType::FLOAT64 && builder_float(cell, d)) {
                column.push_back(velmor::CellValue(d));
            } else if (type == velmor::DType::BOOL && builder_bool(cell, b)) {
                column.push_back(velmor::CellValue(b));
            } else {
                column.push_null();
            }
        }
        columns.push_back(std::move(column));
    }
    fc.frame = velmor::Frame(std::move(columns));
    return fc;
}

}  // namespace fuzz
