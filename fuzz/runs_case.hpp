#pragma once
// Frames described by runs, for targets that need large columns from small
// inputs: each column is a list of (value, length, null) runs repeated until
// the frame's row count is reached, so a few dozen bytes give columns of
// several MiB, the sizes at which column buffers are page mappings of the
// buffer pool. The runs are also the model the results are checked against:
// every cell is known from its run, without reading the frame.
//
//  0      bits 0-2: columns - 1 (at most kMaxColumns), bit 3: columns grow
//         row by row (else they are built at their final size), bits 4-7:
//         the junk byte a target may fill memory with
//  1-3    four bits per column: 0 int64, 1 float64, 2 bool, 3 string, 4 all
//         null, else the column's position picks one of those five
//  4-5    rows: a 10-bit count (byte 4 and the low two bits of byte 5)
//         times row_scale(byte 5 >> 2), at most max_cells() cells in all
//  6-23   free for the target
//  24...  runs, 3 bytes each: value, length, flags. The length is (byte + 1)
//         times 1, 16, 256 or 4096 (flags bits 0-1); bit 2 makes the run
//         null, bit 3 a ramp (the value moves on by one step each row, so
//         its cells differ); bits 4-7 name the column (modulo the columns).
//         A column without runs holds one value throughout.
//
// Nothing here calls the code under test except to build the frame.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.hpp"
#include "velmor/column.hpp"
#include "velmor/frame.hpp"

// The model's own code, which reads nothing of the library's: checked by
// the sanitizers it cost more than the operations it checks, at every cell.
#define FUZZ_MODEL_CODE __attribute__((no_sanitize("address", "undefined")))

namespace fuzz::runs {

inline constexpr std::size_t kPrefix = 24;
inline constexpr std::size_t kMaxColumns = 6;
inline constexpr std::uint64_t kMaxCells = 2'000'000;

// kMaxCells, or fewer when FUZZ_MAX_CELLS says so: a long campaign can trade
// the largest frames (seconds each) for many more inputs.
inline std::uint64_t max_cells() {
    static const std::uint64_t cells = [] {
        const char* text = std::getenv("FUZZ_MAX_CELLS");
        std::uint64_t n = 0;
        if (text == nullptr || std::from_chars(text, text + std::strlen(text), n).ec != std::errc() || n == 0)
            return kMaxCells;
        return std::min(n, kMaxCells);
    }();
    return cells;
}
// Room for any model text: the longest base text and a ramp's digits.
inline constexpr std::size_t kTextRoom = 96;

struct Run {
    std::uint32_t start;
    std::uint32_t length;
    std::uint8_t value;
    bool null;
    bool ramp;
};

// Texts chosen for what the operations do with them: spaces at either end,
// letters of both cases and word breaks, numbers and booleans in the forms the
// casts accept and some they refuse, UTF-8, and the bytes CSV must quote.
// None has an exponent or a leading '+', whose number syntax the model leaves
// alone. A ramp appends the row's offset in its run as digits.
inline constexpr std::string_view kTexts[] = {
    "",        " ",     "a",      "A b",   " x ",    "12",   "-7",   "true",
    "False",   "nan",   "1.5",    "  Hello World\t", "\xC3\xA9t\xC3\xA9 caf\xC3\xA9",
    "the quick brown fox jumps over the lazy dog", "0", "1", "-0", "x-y_z.w/v",
    "99999999999999999999", "-inf", " 42", "4.25", "Inf", "tRuE", "MiXeD cAsE_words", "\t",
    "0.000001", "-12.5", "a,b", "line\nbreak", "say \"hi\"", "=1+2"};
inline constexpr std::size_t kTextCount = sizeof kTexts / sizeof kTexts[0];

inline constexpr std::int64_t kInts[] = {0,
                                         1,
                                         -1,
                                         2,
                                         7,
                                         42,
                                         -500,
                                         1000,
                                         std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min() + 1,
                                         std::numeric_limits<std::int64_t>::max() - 1,
                                         std::int64_t{1} << 53,
                                         (std::int64_t{1} << 53) + 1,
                                         -(std::int64_t{1} << 31),
                                         std::int64_t{1} << 31,
                                         123456789012,
                                         -99999999,
                                         100000000,
                                         9999999999999999,
                                         1000000000000000000,
                                         -1000000000000000000,
                                         255,
                                         65536};
inline constexpr std::size_t kIntCount = sizeof kInts / sizeof kInts[0];

inline const double kFloats[] = {0.0,     -0.0,   std::nan(""), -std::nan(""), INFINITY, -INFINITY, 1.5,   -2.25,
                                 1e300,   -1e300, 5e-324,       9223372036854775808.0, 0.1, 1e15 + 0.3, 123.456, 9e12,
                                 -9e12,   1e-7,   9007199254740992.0, 0.5, -1.0, 3.0, 1e20, 4.35};
inline constexpr std::size_t kFloatCount = 24;

inline velmor::DType type_of_code(unsigned code, std::size_t position) {
    static constexpr velmor::DType types[] = {velmor::DType::INT64, velmor::DType::FLOAT64, velmor::DType::BOOL,
                                              velmor::DType::STRING, velmor::DType::NULL_TYPE};
    return types[code < 5 ? code : position % 5];
}

struct ModelColumn {
    std::string name;
    velmor::DType type = velmor::DType::NULL_TYPE;
    std::vector<Run> runs;              // in row order, covering every row
    std::vector<std::uint32_t> run_of;  // the run of each row
    std::uint64_t nulls = 0;
};

struct Model {
    std::uint64_t rows = 0;
    std::vector<ModelColumn> columns;
};

// The values of a run at a row offset into it.
FUZZ_MODEL_CODE inline std::int64_t int_value(const Run& run, std::uint64_t offset) {
    const std::uint64_t base = static_cast<std::uint64_t>(
        run.value < kIntCount ? kInts[run.value] : static_cast<std::int64_t>(run.value) - 128);
    return static_cast<std::int64_t>(base + (run.ramp ? offset : 0));
}

FUZZ_MODEL_CODE inline double float_value(const Run& run, std::uint64_t offset) {
    const double base = run.value < kFloatCount ? kFloats[run.value] : (static_cast<double>(run.value) - 128.0) / 4.0;
    return run.ramp ? base + static_cast<double>(offset) * 0.25 : base;
}

FUZZ_MODEL_CODE inline bool bool_value(const Run& run, std::uint64_t offset) {
    return ((run.value + (run.ramp ? offset : 0)) & 1U) != 0;
}

// The text at out, which has kTextRoom bytes.
FUZZ_MODEL_CODE inline std::string_view text_value(const Run& run, std::uint64_t offset, char* out) {
    const std::string_view base = kTexts[run.value % kTextCount];
    std::memcpy(out, base.data(), base.size());
    std::size_t n = base.size();
    if (run.ramp) n = static_cast<std::size_t>(std::to_chars(out + n, out + kTextRoom, offset).ptr - out);
    return {out, n};
}

// Most frames have at most 1023 rows, which the fuzzing build's pool already
// maps and which run in milliseconds; one in sixteen is scaled up towards
// the sizes a normal build maps, and to hundreds of thousands of distinct keys.
inline std::uint64_t row_scale(unsigned index) {
    static constexpr std::uint64_t kLarge[4] = {16, 64, 256, 1024};
    return index < 60 ? 1 : kLarge[index - 60];
}

inline std::uint64_t rows_of(const std::uint8_t* options, std::size_t columns) {
    const std::uint64_t base = options[4] | (std::uint64_t{options[5] & 3U} << 8);
    return std::min<std::uint64_t>(base * row_scale(options[5] >> 2), max_cells() / columns);
}

// The model of the input: every column's runs laid out over the rows.
inline Model decode(const std::uint8_t* data, std::size_t size, std::uint8_t (&options)[kPrefix]) {
    for (std::size_t i = 0; i < kPrefix; ++i) options[i] = i < size ? data[i] : 0;
    const std::size_t ncols = 1 + (options[0] & 7U) % kMaxColumns;
    Model m;
    m.rows = rows_of(options, ncols);
    std::vector<std::vector<Run>> given(ncols);
    for (std::size_t at = kPrefix; at + 3 <= size; at += 3) {
        const std::uint8_t flags = data[at + 2];
        const std::uint32_t length = (std::uint32_t{data[at + 1]} + 1) << (4 * (flags & 3U));
        given[(flags >> 4) % ncols].push_back(Run{0, length, data[at], (flags & 4U) != 0, (flags & 8U) != 0});
    }
    static constexpr char letters[] = {'s', 'i', 'f', 'b', 'n'};
    for (std::size_t j = 0; j < ncols; ++j) {
        ModelColumn c;
        const unsigned code = (options[1 + j / 2] >> (4 * (j % 2))) & 15U;
        c.type = type_of_code(code, j);
        c.name = std::string(1, letters[static_cast<int>(c.type)]) + std::to_string(j);
        if (given[j].empty()) given[j].push_back(Run{0, 1, static_cast<std::uint8_t>(j + 1), false, false});
        c.run_of.resize(m.rows);
        std::uint64_t row = 0;
        for (std::size_t k = 0; row < m.rows; k = (k + 1) % given[j].size()) {
            Run r = given[j][k];
            r.start = static_cast<std::uint32_t>(row);
            r.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.length, m.rows - row));
            r.null = r.null || c.type == velmor::DType::NULL_TYPE;
            if (r.null) c.nulls += r.length;
            const auto index = static_cast<std::uint32_t>(c.runs.size());
            for (std::uint64_t i = 0; i < r.length; ++i) c.run_of[row + i] = index;
            row += r.length;
            c.runs.push_back(r);
        }
        m.columns.push_back(std::move(c));
    }
    return m;
}

// The frame of the model. Grown row by row, its buffers pass through every
// size on the way (the pool's reallocation and remapping); otherwise each is
// sized once. Null rows hold the placeholder of their type.
inline velmor::Frame build(const Model& m, bool grow) {
    using velmor::DType;
    std::vector<velmor::Column> columns;
    char buf[kTextRoom];
    for (const ModelColumn& mc : m.columns) {
        if (grow || mc.type == DType::NULL_TYPE) {
            velmor::Column c(mc.name, mc.type);
            for (const Run& r : mc.runs) {
                for (std::uint64_t i = 0; i < r.length; ++i) {
                    if (r.null) {
                        c.push_null();
                        continue;
                    }
                    switch (mc.type) {
                        case DType::INT64: c.append_int64(int_value(r, i)); break;
                        case DType::FLOAT64: c.append_float64(float_value(r, i)); break;
                        case DType::BOOL: c.append_bool(bool_value(r, i)); break;
                        default: c.append_string(text_value(r, i, buf)); break;
                    }
                }
            }
            columns.push_back(std::move(c));
            continue;
        }
        velmor::NullMask mask;
        mask.reserve(m.rows);
        for (const Run& r : mc.runs) mask.append(r.length, r.null);
        velmor::ColumnData data;
        switch (mc.type) {
            case DType::INT64: {
                velmor::ValueBuffer<std::int64_t> v;
                v.reserve(m.rows);
                for (const Run& r : mc.runs)
                    for (std::uint64_t i = 0; i < r.length; ++i) v.push_back(r.null ? 0 : int_value(r, i));
                data = std::move(v);
                break;
            }
            case DType::FLOAT64: {
                velmor::ValueBuffer<double> v;
                v.reserve(m.rows);
                for (const Run& r : mc.runs)
                    for (std::uint64_t i = 0; i < r.length; ++i) v.push_back(r.null ? 0.0 : float_value(r, i));
                data = std::move(v);
                break;
            }
            case DType::BOOL: {
                velmor::BoolData v(m.rows, false);
                for (const Run& r : mc.runs)
                    for (std::uint64_t i = 0; i < r.length; ++i)
                        if (!r.null && bool_value(r, i)) v.set(r.start + i, true);
                data = std::move(v);
                break;
            }
            default: {
                std::uint64_t bytes = 0;
                for (const Run& r : mc.runs)
                    for (std::uint64_t i = 0; i < r.length && !r.null; ++i) bytes += text_value(r, i, buf).size();
                velmor::TextData v;
                v.reserve(m.rows, bytes);
                for (const Run& r : mc.runs)
                    for (std::uint64_t i = 0; i < r.length; ++i) v.push_back(r.null ? std::string_view() : text_value(r, i, buf));
                data = std::move(v);
                break;
            }
        }
        columns.emplace_back(mc.name, mc.type, std::move(data), std::move(mask));
    }
    return velmor::Frame(std::move(columns));
}

}  // namespace fuzz::runs
