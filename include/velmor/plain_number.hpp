#pragma once

// Plain number syntax (decimal '.', no thousands separator) read in one pass:
// the kind the text infers as and its value, equal to strtod_l under the C
// locale and to the int64 rules. The read path infers and converts fields
// with it; the text rules of the operations read their numbers with it and
// with its parts.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "velmor/force_inline.hpp"

#if VELMOR_FAST_FLOAT
#include <fast_float/fast_float.h>
#endif

namespace velmor {

struct PlainNumber {
    enum Kind : unsigned char { Integer, LeadingZero, Float, Other } kind;
    std::int64_t int_value;  // Integer and LeadingZero
    double float_value;      // Integer, LeadingZero and Float (-0.0 for "-0")
};

// Eight digits tested and converted as one word, the exact short path and
// from_chars for the rest: the parts the scanners below are made of.
namespace plain_number_parts {

inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

inline constexpr std::uint64_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
inline constexpr std::uint64_t kPow10Long[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Both operands exact below these bounds, so one IEEE multiplication or
// division is the correctly rounded result (Clinger's fast path).
inline constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::uint64_t kExactSignificand = std::uint64_t{1} << 53;

// Texts longer than this (after the sign) skip the exact path: they are
// mostly 17-digit round-trip texts, which from_chars reads faster alone.
inline constexpr std::size_t kShortFloatText = 17;

inline constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ULL;

// The eight bytes at p as one word, first byte lowest.
VELMOR_FORCE_INLINE inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// SWAR ("SIMD within a register"): all eight bytes are '0'..'9', one test
// instead of eight. A byte below '0' sets its top bit in the difference, one
// above '9' in the sum; a borrow or carry only comes from a byte that already
// fails. The difference is the one eight_digit_value starts with.
VELMOR_FORCE_INLINE inline bool is_eight_digits(std::uint64_t w) noexcept {
    return (((w + 0x4646464646464646ULL) | (w - kAsciiZeros)) & 0x8080808080808080ULL) == 0;
}

// SWAR value of eight checked digits: neighbours are merged into two-digit
// pairs in one multiply, then the four pairs weighted in two more, instead of
// eight dependent multiply-adds.
VELMOR_FORCE_INLINE inline std::uint32_t eight_digit_value(std::uint64_t w) noexcept {
    w -= kAsciiZeros;
    w = w * 10 + (w >> 8);
    constexpr std::uint64_t pairs = 0x000000FF000000FFULL;
    w = ((w & pairs) * (100 + (1000000ULL << 32)) + ((w >> 16) & pairs) * (1 + (10000ULL << 32))) >> 32;
    return static_cast<std::uint32_t>(w);
}

// The run of digits from i, at most 19 of them (so no wrap), as a value; i
// ends after the last digit read.
VELMOR_FORCE_INLINE inline std::uint64_t read_digits(const char* p, std::size_t& i, std::size_t n) noexcept {
    const std::size_t begin = i;
    std::uint64_t m = 0;
    while (n - i >= 8 && i - begin < 16) {  // two words at most: 19 digits fit
        const std::uint64_t w = load8(p + i);
        if (!is_eight_digits(w)) break;
        m = m * 100000000 + eight_digit_value(w);
        i += 8;
    }
    // One to seven bytes left of a text of eight or more: one load that ends
    // at the text's end, the bytes before i turned into leading zeros.
    const std::size_t rest = n - i;
    if (rest - 1 < 7 && n >= 8 && i - begin + rest <= 19) {
        const std::uint64_t keep = ~std::uint64_t{0} << (8 * (8 - rest));
        const std::uint64_t w = (load8(p + n - 8) & keep) | (kAsciiZeros & ~keep);
        if (is_eight_digits(w)) {
            i = n;
            return m * kPow10[rest] + eight_digit_value(w);
        }
    }
    const std::size_t stop = n - begin < 19 ? n : begin + 19;
    for (; i < stop; ++i) {
        const auto d = static_cast<unsigned char>(p[i] - '0');
        if (d > 9) break;
        m = m * 10 + d;
    }
    return m;
}

// Magnitude m (at most 19 digits) with its sign as int64; false out of range.
VELMOR_FORCE_INLINE inline bool to_int64(std::uint64_t m, bool negative, std::int64_t& out) noexcept {
    if (m > (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) return false;
    out = static_cast<std::int64_t>(negative ? 0 - m : m);
    return true;
}

// Digits from begin to the end, more than 19 of them: only leading zeros can
// bring them into range.
inline bool long_integer(const char* p, std::size_t begin, std::size_t n, std::uint64_t& m) noexcept {
    std::size_t i = begin;
    while (i < n && p[i] == '0') ++i;
    if (n - i > 19) return false;
    m = read_digits(p, i, n);
    return i == n;
}

// The Integer or LeadingZero result of a text of optional sign and digits
// (value m), Other beyond int64.
VELMOR_FORCE_INLINE inline PlainNumber integer_result(const char* p, std::size_t n, std::uint64_t m, bool negative) noexcept {
    PlainNumber r{PlainNumber::Integer, 0, 0.0};
    if (!to_int64(m, negative, r.int_value)) return {PlainNumber::Other, 0, 0.0};
    if (p[0] == '0' && n > 1) r.kind = PlainNumber::LeadingZero;  // so unsigned
    // The sign for "-0"; int64 to double is one instruction, unlike uint64.
    r.float_value = std::copysign(static_cast<double>(r.int_value), negative ? -1.0 : 1.0);
    return r;
}

// from_chars said out of range: the text overflows unless its value is below
// one, since every result that rounds to a nonzero finite double is returned.
// The text has the plain shape.
[[gnu::cold]] inline bool rounds_to_zero(const char* p, std::size_t n) noexcept {
    std::size_t i = (p[0] == '+' || p[0] == '-') ? 1 : 0;
    // Position of the first nonzero digit relative to the point.
    std::int64_t point = 0;
    bool seen = false;
    for (; i < n && is_digit(p[i]); ++i) {
        seen = seen || p[i] != '0';
        point += seen ? 1 : 0;
    }
    if (i < n && p[i] == '.') {
        for (++i; i < n && is_digit(p[i]); ++i) {
            seen = seen || p[i] != '0';
            point -= seen ? 0 : 1;
        }
    }
    std::int64_t e = 0;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        const bool negative = p[i] == '-';
        if (p[i] == '+' || p[i] == '-') ++i;
        for (; i < n; ++i) e = e < (std::int64_t{1} << 40) ? e * 10 + (p[i] - '0') : e;
        if (negative) e = -e;
    }
    return point + e <= 0;
}

// Any text of the decimal shape with at least one digit before a non-digit
// or a '.' first (checked by the caller): from_chars accepts exactly the
// shape from there, but neither a '+' nor the sign checks, which were done.
[[gnu::noinline]] inline PlainNumber from_chars_float(const char* p, std::size_t n, bool negative) noexcept {
    const char* first = p + (p[0] == '+' ? 1 : 0);
    double v = 0;
#if VELMOR_FAST_FLOAT
    // Twice as fast as libc++'s from_chars, which the wheels link. Its
    // versions differ on reporting overflow as an error: an infinite result is
    // an overflow either way, as the text has digits.
    const auto res = fast_float::from_chars(first, p + n, v);
    if (res.ptr != p + n) return {PlainNumber::Other, 0, 0.0};
    if (res.ec == std::errc() && !std::isinf(v)) return {PlainNumber::Float, 0, v};
#else
    const auto res = std::from_chars(first, p + n, v);
    if (res.ptr != p + n) return {PlainNumber::Other, 0, 0.0};
    if (res.ec == std::errc()) return {PlainNumber::Float, 0, v};
#endif
    if (res.ec == std::errc::result_out_of_range && rounds_to_zero(p, n))
        return {PlainNumber::Float, 0, negative ? -0.0 : 0.0};
    return {PlainNumber::Other, 0, 0.0};
}

// More than 19 digits before the first non-digit: a zero-padded integer, an
// integer beyond int64 (Other: the caller keeps it as text) or a long float.
// Cold: such texts are rare.
[[gnu::cold]] inline PlainNumber long_number(const char* p, std::size_t begin, std::size_t n, bool negative) noexcept {
    std::uint64_t m = 0;
    if (long_integer(p, begin, n, m)) return integer_result(p, n, m, negative);
    for (std::size_t j = begin; j < n; ++j)
        if (!is_digit(p[j])) return from_chars_float(p, n, negative);
    return {PlainNumber::Other, 0, 0.0};
}

// The rest of a text whose first non-digit (after i - begin digits of value
// m) is at i: a decimal with a fraction or an exponent, or not a number. The
// integer digits already read are not read again.
VELMOR_FORCE_INLINE inline PlainNumber scan_decimal(const char* p, std::size_t n, std::size_t begin, std::size_t i, std::uint64_t m,
                                bool negative) noexcept {
    const std::size_t int_digits = i - begin;
    if (p[i] != '.' && (int_digits == 0 || (p[i] | 0x20) != 'e')) return {PlainNumber::Other, 0, 0.0};
    if (n - begin > kShortFloatText) return from_chars_float(p, n, negative);
    // At most 17 bytes: the significand cannot wrap.
    int exp10 = 0;
    if (p[i] == '.') {
        // One word of eight digits when its last byte is a digit: a failed
        // try costs more than it saves on short fractions and exponents.
        const std::size_t frac_begin = ++i;
        if (n - i >= 8 && is_digit(p[i + 7])) {
            const std::uint64_t w = load8(p + i);
            if (is_eight_digits(w)) {
                m = m * 100000000 + eight_digit_value(w);
                i += 8;
            }
        }
        for (; i < n && is_digit(p[i]); ++i) m = m * 10 + static_cast<std::uint64_t>(p[i] - '0');
        if (int_digits == 0 && i == frac_begin) return {PlainNumber::Other, 0, 0.0};
        exp10 = -static_cast<int>(i - frac_begin);
    }
    if (i < n) {
        if ((p[i] | 0x20) != 'e') return {PlainNumber::Other, 0, 0.0};
        ++i;
        const bool exp_negative = i < n && p[i] == '-';
        if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
        if (i == n) return {PlainNumber::Other, 0, 0.0};
        int e = 0;
        for (; i < n && is_digit(p[i]); ++i) e = e < 100000 ? e * 10 + (p[i] - '0') : e;
        if (i != n) return {PlainNumber::Other, 0, 0.0};
        exp10 += exp_negative ? -e : e;
    }
    if (m == 0) return {PlainNumber::Float, 0, negative ? -0.0 : 0.0};
    if (m > kExactSignificand || exp10 < -22 || exp10 > 22) return from_chars_float(p, n, negative);
    double v = static_cast<double>(m);
    v = exp10 < 0 ? v / kExactPow10[-exp10] : v * kExactPow10[exp10];
    return {PlainNumber::Float, 0, negative ? -v : v};
}

// The first n bytes of w (1..8) moved to the top of the word and the bytes
// below filled with '0', so one SWAR test and conversion serve any length;
// the bytes past n are shifted out.
VELMOR_FORCE_INLINE inline std::uint64_t zero_led(std::uint64_t w, std::size_t n) noexcept {
    return n < 8 ? (w << (8 * (8 - n))) | (kAsciiZeros >> (8 * n)) : w;
}

// Up to eight digits at p (n of them, 1..8) with one load, when the eight
// bytes at p are readable. False when a byte is not a digit.
VELMOR_FORCE_INLINE inline bool padded_digits(const char* p, std::size_t n, std::uint64_t& value) noexcept {
    const std::uint64_t w = zero_led(load8(p), n);
    if (!is_eight_digits(w)) return false;
    value = eight_digit_value(w);
    return true;
}

// Position of the first '.' among the eight bytes of w, 8 when none (SWAR:
// a zero byte of w ^ "........" marks it).
VELMOR_FORCE_INLINE inline std::size_t first_point(std::uint64_t w) noexcept {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = w ^ 0x2E2E2E2E2E2E2E2EULL;
    const std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
    return zero == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(zero)) / 8;
}

}  // namespace plain_number_parts

// The common short forms of scan_plain_number for a text followed by at
// least 16 readable bytes (a read buffer with slack): an optional '-', then up
// to eight digits, or digits, a '.' and digits with eight at most on each side
// and at most 15 in all. Same kind and value as scan_plain_number; false
// (nothing decided) for every other text.
VELMOR_FORCE_INLINE inline bool scan_padded_number(std::string_view s, PlainNumber& out) noexcept {
    using namespace plain_number_parts;
    const char* p = s.data();
    const std::size_t n = s.size();
    if (n == 0) return false;
    const std::size_t sign = p[0] == '-' ? 1 : 0;
    const char* q = p + sign;
    const std::size_t len = n - sign;
    if (len - 1 >= 16) return false;
    std::size_t point = first_point(load8(q));
    if (point == 8 && len > 8 && q[8] != '.') return false;  // eight digits and more, no point after them
    std::uint64_t whole = 0;
    if (point >= len) {
        // An integer; an unsigned one with a leading zero is left to the full scan.
        if (len > 8 || (sign == 0 && q[0] == '0' && len > 1) || !padded_digits(q, len, whole)) return false;
        const auto v = static_cast<std::int64_t>(whole);
        out = {PlainNumber::Integer, sign != 0 ? -v : v, sign != 0 ? -static_cast<double>(whole) : static_cast<double>(whole)};
        return true;
    }
    const std::size_t frac = len - point - 1;
    if (frac > 8 || point + frac == 0 || point + frac > 15) return false;
    if (point != 0 && !padded_digits(q, point, whole)) return false;
    std::uint64_t part = 0;
    if (frac != 0 && !padded_digits(q + point + 1, frac, part)) return false;
    // At most 15 digits: exact as a double, so one division rounds correctly.
    const double v = static_cast<double>(whole * kPow10Long[frac] + part) / kExactPow10[frac];
    out = {PlainNumber::Float, 0, sign != 0 ? -v : v};
    return true;
}

// s untrimmed. Integer: an optional sign and digits in int64 range, except an
// unsigned text of two or more digits starting with '0' (LeadingZero). Float:
// sign, digits, optional '.', digits (one at least), optional exponent, finite
// after rounding (an underflow gives a signed zero). Other: everything else,
// including integers beyond int64, overflow, inf, nan, hex and spaces.
VELMOR_FORCE_INLINE inline PlainNumber scan_plain_number(std::string_view s) noexcept {
    using namespace plain_number_parts;
    const char* const p = s.data();
    const std::size_t n = s.size();
    if (n == 0) return {PlainNumber::Other, 0, 0.0};
    const bool negative = p[0] == '-';
    const std::size_t begin = (negative || p[0] == '+') ? 1 : 0;
    if (n - begin > kShortFloatText && !is_eight_digits(load8(p + begin))) {
        // Long and not all digits, so no integer: from_chars reads it in one
        // pass, which beats scanning its digits first.
        if (!is_digit(p[begin]) && p[begin] != '.') return {PlainNumber::Other, 0, 0.0};
        return from_chars_float(p, n, negative);
    }
    std::size_t i = begin;
    const std::uint64_t m = read_digits(p, i, n);
    if (i == n) return i == begin ? PlainNumber{PlainNumber::Other, 0, 0.0} : integer_result(p, n, m, negative);
    if (is_digit(p[i])) return long_number(p, begin, n, negative);
    return scan_decimal(p, n, begin, i, m, negative);
}

// Optional '+' or '-', then digits in int64 range; leading zeros allowed.
VELMOR_FORCE_INLINE inline bool plain_int64(std::string_view s, std::int64_t& out) noexcept {
    using namespace plain_number_parts;
    const char* const p = s.data();
    const std::size_t n = s.size();
    if (n == 0) return false;
    const bool negative = p[0] == '-';
    const std::size_t begin = (negative || p[0] == '+') ? 1 : 0;
    std::size_t i = begin;
    std::uint64_t m = read_digits(p, i, n);
    if (i == begin) return false;
    if (i != n && (!is_digit(p[i]) || !long_integer(p, begin, n, m))) return false;
    return to_int64(m, negative, out);
}

// The value of an Integer, LeadingZero or Float text; false for Other.
inline bool plain_float64(std::string_view s, double& out) noexcept {
    const PlainNumber r = scan_plain_number(s);
    if (r.kind == PlainNumber::Other) return false;
    out = r.float_value;
    return true;
}

}  // namespace velmor
