/*
 * Lets tests state columns and frames as plain vectors and compare engine results with them. The
 * builders push values and nulls one row at a time, and the readers turn a column back into cells,
 * with nulls as an empty variant or nullopt. Frame comparison reads the expected frame into cells
 * and hands each column to the cell check, which also looks at what is stored beneath nulls.
 * Around this sit a scratch directory, a process-wide stop flag, an independent UTF-8 decoder and
 * helpers for checking exception messages.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/frame.hpp"

namespace velmor::testing {

// A fresh directory under the system's temporary one, removed with what it holds.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "velmor_test_") {
        path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the test process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the directory on its own destruction while the other object still used
    // it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An interrupt check for tests: throws Stopped while stop_now is set.
struct Stopped {};
// One flag for the whole test program: it stays set until a test clears it, so a leftover true
// would stop later checks too.
inline std::atomic<bool> stop_now{false};
inline void stop_when_asked() {
    if (stop_now.load()) throw Stopped{};
}

// Decodes each code point and checks its range: shares nothing with the
// masks and tables of the checker.
inline bool reference_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 1;
        std::uint32_t cp = c;
        // Smallest code point that needs len bytes. It rejects overlong forms: C0 80 decodes to 0,
        // below the 0x80 required of two bytes.
        std::uint32_t least = 0;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) {
                len = 2, cp = c & 0x1Fu, least = 0x80;
            } else if ((c & 0xF0) == 0xE0) {
                len = 3, cp = c & 0x0Fu, least = 0x800;
            } else if ((c & 0xF8) == 0xF0) {
                len = 4, cp = c & 0x07u, least = 0x10000;
            } else {
                // Stray continuation bytes (80 to BF) and lead bytes from F8 up end here.
                return false;
            }
            // Must come before the loop that reads s[i + k]. The subtraction cannot wrap, since i
            // < s.size() here.
            if (s.size() - i < len) return false;
            for (std::size_t k = 1; k < len; ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                if ((b & 0xC0) != 0x80) return false;
                // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
                cp = (cp << 6) | (b & 0x3Fu);
            }
            // Besides overlong forms, this refuses surrogates and values past the last code point,
            // such as F4 90 80 80, which decodes to 0x110000.
            if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        }
        i += len;
    }
    return true;
}

using Cells = std::vector<CellValue>;
inline const CellValue kNull{};

inline Column make_column(const std::string& name, DType dtype, const Cells& cells) {
    Column c(name, dtype);
    for (const auto& v : cells) {
        if (std::holds_alternative<std::monostate>(v)) {
            c.push_null();
        } else {
            c.push_back(v);
        }
    }
    return c;
}

inline Column int_column(const std::string& name, const std::vector<std::optional<std::int64_t>>& values) {
    Column c(name, DType::INT64);
    for (const auto& v : values) v ? c.append_int64(*v) : c.push_null();
    return c;
}

inline Column text_column(const std::string& name, const std::vector<std::optional<std::string>>& values) {
    Column c(name, DType::STRING);
    for (const auto& v : values) v ? c.append_string(*v) : c.push_null();
    return c;
}

// Every cell of the column, a null row as the null cell.
inline Cells cells_of(const Column& c) {
    Cells out;
    for (std::uint64_t r = 0; r < c.size(); ++r) out.push_back(c.is_null(r) ? CellValue{} : c.at(r));
    return out;
}

// The cells of a column of one storage type, a null row as nullopt.
template <class T>
std::vector<std::optional<T>> typed_cells(const Column& c) {
    std::vector<std::optional<T>> out;
    for (std::uint64_t r = 0; r < c.size(); ++r) {
        if (c.is_null(r)) {
            out.emplace_back();
        } else {
            // std::get throws std::bad_variant_access when T is not the type the cell holds, so a
            // wrong column type cannot pass unnoticed.
            out.emplace_back(std::get<T>(c.at(r)));
        }
    }
    return out;
}

inline std::vector<std::optional<std::int64_t>> int_cells(const Column& c) { return typed_cells<std::int64_t>(c); }
inline std::vector<std::optional<std::string>> text_cells(const Column& c) { return typed_cells<std::string>(c); }

// Stricter and looser than == for doubles: two NaNs match, while 0.0 and -0.0 differ. Other pairs
// use the variant's ==, which is false for different alternatives.
inline bool same_cell(const CellValue& a, const CellValue& b) {
    if (a.index() == 3 && b.index() == 3) {
        const double x = std::get<double>(a), y = std::get<double>(b);
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    return a == b;
}

inline std::string show(const CellValue& v) {
    switch (v.index()) {
        case 1: return "'" + std::get<std::string>(v) + "'";
        case 2: return std::to_string(std::get<std::int64_t>(v));
        // Prints six decimals, so two unequal doubles can look alike in a failure message.
        case 3: return std::to_string(std::get<double>(v));
        case 4: return std::get<bool>(v) ? "true" : "false";
        default: return "null";
    }
}

// The column's cells, and the placeholder every null row must hold.
inline void expect_cells(const Column& c, DType dtype, const Cells& expected) {
    ASSERT_EQ(c.dtype(), dtype) << c.name();
    // Stops before the loop, which would otherwise index past the end of expected.
    ASSERT_EQ(c.size(), expected.size()) << c.name();
    for (std::uint64_t r = 0; r < c.size(); ++r) {
        EXPECT_TRUE(same_cell(c.at(r), expected[r]))
            << c.name() << " row " << r << ": " << show(c.at(r)) << " != " << show(expected[r]);
        if (!c.is_null(r)) continue;
        const ColumnData& d = c.data();
        switch (d.index()) {
            case 1: EXPECT_EQ(std::get<1>(d)[r], ""); break;
            case 2: EXPECT_EQ(std::get<2>(d)[r], 0); break;
            case 3: EXPECT_EQ(std::get<3>(d)[r], 0.0); break;
            case 4: EXPECT_FALSE(std::get<4>(d)[r]); break;
            default: break;
        }
    }
}

inline void expect_same_frame(const Frame& actual, const Frame& expected) {
    ASSERT_EQ(actual.column_names(), expected.column_names());
    ASSERT_EQ(actual.num_rows(), expected.num_rows());
    // A fatal mismatch in expect_cells returns only from that call, so the remaining columns are
    // still compared.
    for (std::uint64_t i = 0; i < expected.num_cols(); ++i) {
        const Column& e = expected.column(i);
        expect_cells(actual.column(i), e.dtype(), cells_of(e));
    }
}

// f must throw exactly an E (or a subclass) carrying message.
template <class E, class F>
void expect_error(F&& f, const std::string& message) {
    try {
        f();
        // ADD_FAILURE records the failure without throwing, so the catch below does not see it. An
        // exception of another type escapes to the caller.
        ADD_FAILURE() << "expected error: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// The message of the E that f throws, or "" when it throws none.
template <class E, class F>
std::string error_message(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

}  // namespace velmor::testing
