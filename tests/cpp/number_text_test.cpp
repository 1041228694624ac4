#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velmor/ops/cast.hpp"
#include "velmor/text_forms.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

std::string printf_text(const char* format, double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string printf_int(std::int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
}

template <class Write>
std::string written(Write write, std::size_t room) {
    std::string buf(room, '\0');
    return std::string(buf.data(), write(buf.data()));
}

std::vector<std::int64_t> sample_int64s(std::mt19937_64& rng, int random_count) {
    std::vector<std::int64_t> out = {0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min() + 1};
    for (std::int64_t p = 1; p <= std::numeric_limits<std::int64_t>::max() / 10; p *= 10)
        for (std::int64_t d : {-1, 0, 1}) {
            out.push_back(p * 10 + d);
            out.push_back(-(p * 10 + d));
            out.push_back(p + d);
        }
    for (int i = 0; i < random_count; ++i) out.push_back(static_cast<std::int64_t>(rng()) >> (rng() % 64));
    return out;
}

// Doubles from every range the writers treat apart: non-finite values, both
// zeros, subnormals, ties at six decimals (odd multiples of 1/128), both sides
// of the exact-arithmetic bounds (9e12 for "%f"; 2^53, 2^-60 and 2^61, 1e-11
// and 1e17 for "%.17g"), each power of ten and of two with its neighbours
// (where "%.17g" may round up into the next decade and change form), 1e16 to
// 1e17, decimals as read from text, huge and tiny magnitudes, raw bit patterns.
std::vector<double> sample_doubles(std::mt19937_64& rng, int random_count) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> out = {0.0, -0.0, nan, -nan, inf, -inf, 0.1, 2.5, 1e-7, 5e-7, -5e-7, 1e20, 1e-5,
                               std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::lowest(), 9007199254740992.0, 9007199254740993.0,
                               9e12, std::nextafter(9e12, 0.0), -std::nextafter(9e12, 0.0), 0.0078125, 1.0 / 3.0};
    const auto with_neighbours = [&](double v) {
        double below = v;
        double above = v;
        for (int k = 0; k < 3; ++k) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, inf);
            out.insert(out.end(), {below, -above});
        }
        out.insert(out.end(), {v, -v});
    };
    for (int k = -324; k <= 308; ++k) with_neighbours(std::strtod(("1e" + std::to_string(k)).c_str(), nullptr));
    for (int k = -1074; k <= 1023; ++k) with_neighbours(std::ldexp(1.0, k));
    for (int i = 0; i < random_count; ++i) {
        const std::uint64_t bits = rng();
        switch (i % 7) {
            case 0: out.push_back(std::bit_cast<double>(bits)); break;
            case 1: out.push_back(std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(rng() % 1130))); break;
            case 2: out.push_back(static_cast<double>(static_cast<std::int64_t>(bits % 20000001) - 10000000) / 128.0); break;
            case 3: out.push_back(static_cast<double>(static_cast<std::int64_t>(bits % 2000000001) - 1000000000) / 1e6); break;
            case 4: out.push_back(1e16 + static_cast<double>(bits % 90000000000000000ULL)); break;
            case 5: {
                // Up to 16 digits over a power of ten up to 10^22: both exact, so
                // the quotient is the double read from the decimal text (12.5, 0.1).
                const std::uint64_t digits = (bits >> 11) >> (rng() % 50);
                double ten_power = 1.0;
                for (std::uint64_t k = rng() % 23; k != 0; --k) ten_power *= 10.0;
                out.push_back(static_cast<double>(digits) / ten_power);
                break;
            }
            default: out.push_back(std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(rng() % 120) - 60)); break;
        }
    }
    return out;
}

// The integer text rule restated on the C library: whitespace as isspace
// sees it, one '+', then an optional '-' and digits only, range by strtoll.
std::optional<std::int64_t> model_integer(const std::string& t) {
    std::size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i < t.size() && t[i] == '+') ++i;
    const std::string rest = t.substr(i);
    const std::size_t first_digit = !rest.empty() && rest[0] == '-' ? 1 : 0;
    if (rest.size() == first_digit) return std::nullopt;
    for (std::size_t k = first_digit; k < rest.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(rest[k]))) return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(rest.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

// A finite decimal with optional leading whitespace, read by strtod; the
// grammar is checked here first because strtod also takes words and hex.
std::optional<double> model_finite_decimal(const std::string& t) {
    std::size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    const std::string body = t.substr(i);
    std::size_t k = 0;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    std::size_t mantissa_digits = 0;
    while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) ++k, ++mantissa_digits;
    if (k < body.size() && body[k] == '.') {
        ++k;
        while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) ++k, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
        std::size_t exponent_digits = 0;
        while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) ++k, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    if (k != body.size()) return std::nullopt;
    const double v = std::strtod(body.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::string random_digits(std::mt19937_64& rng, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
}

// Mostly well-formed integers of every length, with signs, leading zeros,
// whitespace and stray bytes mixed in.
std::string random_integer_text(std::mt19937_64& rng) {
    static const std::string stray = std::string(" +-./:e\x80", 9) + std::string(1, '\0');
    std::string t;
    if (rng() % 8 == 0) t += " \t"[rng() % 2];
    if (rng() % 8 == 0) t += '+';
    if (rng() % 2 == 0) t += '-';
    if (rng() % 8 == 0) t += "000";
    t += random_digits(rng, rng() % 21);
    if (rng() % 6 == 0) t.insert(rng() % (t.size() + 1), 1, stray[rng() % stray.size()]);
    return t;
}

std::string random_decimal_text(std::mt19937_64& rng) {
    std::string t;
    if (rng() % 10 == 0) t += ' ';
    t += std::string("  -+").substr(rng() % 4, 1);
    if (t.back() == ' ') t.pop_back();
    t += random_digits(rng, rng() % 12);
    if (rng() % 3 != 0) t += '.' + random_digits(rng, rng() % 14);
    if (rng() % 10 == 0) t += (rng() % 2 ? "e" : "E") + std::string(rng() % 2 ? "-" : "") + random_digits(rng, rng() % 4);
    if (rng() % 20 == 0) t.insert(rng() % (t.size() + 1), 1, "x ,"[rng() % 3]);
    return t;
}

Column cast_column(const Column& c, const std::string& target) {
    return cast_types(Frame({c}), {{c.name(), target}}, CastErrors::COERCE).first.column(0);
}

}  // namespace

TEST(NumberText, WritersMatchPrintf) {
    std::mt19937_64 rng(7);
    for (std::int64_t v : sample_int64s(rng, 200000)) {
        ASSERT_EQ(written([&](char* p) { return write_int64_text(p, v) - p; }, kInt64TextMax), printf_int(v)) << v;
    }
    for (double v : sample_doubles(rng, 400000)) {
        ASSERT_EQ(written([&](char* p) { return write_double_fixed_text(p, v) - p; }, kFixedTextMax),
                  printf_text("%f", v))
            << std::bit_cast<std::uint64_t>(v);
        ASSERT_EQ(written([&](char* p) { return write_double_g17_text(p, v) - p; }, kG17TextMax),
                  printf_text("%.17g", v))
            << std::bit_cast<std::uint64_t>(v);
    }
}

// Numbers cast to "string" write each cell's text form in place; nulls stay
// null with an empty placeholder, whatever their position in a mask word.
TEST(NumberText, CastToStringMatchesPrintf) {
    std::mt19937_64 rng(11);
    const auto ints = sample_int64s(rng, 3000);
    const auto doubles = sample_doubles(rng, 3000);
    Column ic("i", DType::INT64);
    Column fc("f", DType::FLOAT64);
    Column bc("b", DType::BOOL);
    std::vector<bool> null_rows;
    for (std::size_t r = 0; r < ints.size(); ++r) {
        const bool null = rng() % 5 == 0;
        null_rows.push_back(null);
        if (null) {
            ic.push_null();
            fc.push_null();
            bc.push_null();
        } else {
            ic.append_int64(ints[r]);
            fc.append_float64(doubles[r]);
            bc.append_bool(ints[r] % 2 != 0);
        }
    }
    const Column is = cast_column(ic, "string");
    const Column fs = cast_column(fc, "string");
    const Column bs = cast_column(bc, "string");
    const auto& itexts = std::get<TextData>(is.data());
    const auto& ftexts = std::get<TextData>(fs.data());
    const auto& btexts = std::get<TextData>(bs.data());
    for (std::size_t r = 0; r < ints.size(); ++r) {
        ASSERT_EQ(is.is_null(r), null_rows[r]);
        ASSERT_EQ(fs.is_null(r), null_rows[r]);
        ASSERT_EQ(bs.is_null(r), null_rows[r]);
        if (null_rows[r]) {
            ASSERT_EQ(itexts[r], "");
            ASSERT_EQ(ftexts[r], "");
            continue;
        }
        ASSERT_EQ(itexts[r], printf_int(ints[r]));
        ASSERT_EQ(ftexts[r], printf_text("%f", doubles[r]));
        ASSERT_EQ(btexts[r], ints[r] % 2 != 0 ? "true" : "false");
    }
}

// Texts cast to "int64" and "float64" against the C library; the last texts
// of a column sit at the end of its byte buffer, where nothing can be read ahead.
TEST(NumberText, CastTextToNumbersMatchesCLibrary) {
    std::mt19937_64 rng(13);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::optional<std::string>> int_texts;
        std::vector<std::optional<std::string>> decimal_texts;
        const int rows = 1 + static_cast<int>(rng() % 400);
        for (int r = 0; r < rows; ++r) {
            const bool null = rng() % 7 == 0;
            int_texts.push_back(null ? std::nullopt : std::optional(random_integer_text(rng)));
            decimal_texts.push_back(null ? std::nullopt : std::optional(random_decimal_text(rng)));
        }
        const Column ints = cast_column(text_column("t", int_texts), "int64");
        const Column doubles = cast_column(text_column("t", decimal_texts), "float64");
        for (int r = 0; r < rows; ++r) {
            const std::string int_text = int_texts[r].value_or("(null)");
            const auto want_int = int_texts[r] ? model_integer(*int_texts[r]) : std::nullopt;
            ASSERT_EQ(ints.is_null(r), !want_int.has_value()) << int_text;
            if (want_int) {
                ASSERT_EQ(std::get<std::int64_t>(ints.at(r)), *want_int) << int_text;
            }
            const std::string decimal_text = decimal_texts[r].value_or("(null)");
            const auto want_double = decimal_texts[r] ? model_finite_decimal(*decimal_texts[r]) : std::nullopt;
            ASSERT_EQ(doubles.is_null(r), !want_double.has_value()) << decimal_text;
            if (want_double) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(doubles.at(r))),
                          std::bit_cast<std::uint64_t>(*want_double))
                    << decimal_text;
            }
        }
    }
}

// A column whose byte buffer holds exactly its texts (as gathers leave it):
// digits read eight at a time must stay inside it, at any length and position.
TEST(NumberText, CastTextToInt64StaysInsideAnExactBuffer) {
    const std::vector<std::string> texts = {"7", "-7", "12345678", "-12345678", "123456789",
                                            "1234567890123456", "-1234567890123456", "x", ""};
    for (std::size_t first = 0; first < texts.size(); ++first) {
        for (std::size_t count = 1; first + count <= texts.size(); ++count) {
            TextData data;
            for (std::size_t k = first; k < first + count; ++k) data.push_back(texts[k]);
            data.shrink_to_fit();
            const Column cast = cast_column(Column("t", DType::STRING, std::move(data), NullMask(count, false)), "int64");
            for (std::size_t k = 0; k < count; ++k) {
                const auto want = model_integer(texts[first + k]);
                ASSERT_EQ(cast.is_null(k), !want.has_value()) << texts[first + k];
                if (want) {
                    ASSERT_EQ(std::get<std::int64_t>(cast.at(k)), *want) << texts[first + k];
                }
            }
        }
    }
}
