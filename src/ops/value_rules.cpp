#include "velmor/ops/value_rules.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ascii_space.hpp"
#include "velmor/number_parse.hpp"

namespace velmor {

namespace {

bool equals_lower(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

// Eight text bytes as a little-endian word: byte i is p[i].
std::uint64_t load8(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first len (1 to 8) bytes at p, moved to the end of the word and led by '0' bytes.
std::uint64_t digits8(const char* p, std::size_t len) noexcept {
    const std::uint64_t v = load8(p) << (8 * (8 - len));
    return len == 8 ? v : v | (0x3030303030303030ULL >> (8 * len));
}

// Every byte is '0' to '9': below '0' sets a top bit in the difference, above
// '9' in the sum; a borrow or carry only comes from a byte that already fails.
bool all_digits8(std::uint64_t v) noexcept {
    return (((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & 0x8080808080808080ULL) == 0;
}

// The value of eight digit bytes, the first byte most significant: digit
// pairs, then pairs of pairs, by multiplications that keep each lane apart.
std::uint64_t value8(std::uint64_t v) noexcept {
    v -= 0x3030303030303030ULL;
    v = v * 10 + (v >> 8);  // bytes 0, 2, 4, 6 hold the two-digit numbers
    constexpr std::uint64_t lanes = 0x000000FF000000FFULL;
    constexpr std::uint64_t mul_02 = 100 + (1000000ULL << 32);
    constexpr std::uint64_t mul_13 = 1 + (10000ULL << 32);
    return static_cast<std::uint32_t>((((v & lanes) * mul_02) + (((v >> 16) & lanes) * mul_13)) >> 32);
}

// A decimal of at most 19 digits with an optional point, exact when its digits
// fit 53 bits and it has at most 22 decimals: one correctly rounded division.
// Longer digit runs wrap w, but are refused by the digit count.
bool parse_short_decimal(std::string_view t, double& out) noexcept {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::size_t n = t.size();
    std::size_t i = 0;
    const bool negative = n != 0 && t[0] == '-';
    if (n != 0 && (t[0] == '-' || t[0] == '+')) ++i;
    std::uint64_t w = 0;
    const std::size_t int_start = i;
    while (i < n && static_cast<unsigned char>(t[i] - '0') < 10) w = w * 10 + static_cast<unsigned>(t[i++] - '0');
    std::size_t digits = i - int_start;
    std::size_t decimals = 0;
    if (i < n && t[i] == '.') {
        const std::size_t frac_start = ++i;
        while (i < n && static_cast<unsigned char>(t[i] - '0') < 10) w = w * 10 + static_cast<unsigned>(t[i++] - '0');
        decimals = i - frac_start;
        digits += decimals;
    }
    if (i != n || digits == 0 || digits > 19 || w > (std::uint64_t{1} << 53)) return false;
    const double value = static_cast<double>(w) / kPow10[decimals];
    out = negative ? -value : value;
    return true;
}

}  // namespace

bool parse_double_text(std::string_view text, double& out) {
    if (text.empty()) return false;
    // Plain decimals, the common case, need neither the words nor the general parser.
    if (parse_short_decimal(text, out)) return true;
    if (equals_lower(text, "nan")) {
        out = std::nan("");
        return true;
    }
    if (equals_lower(text, "inf") || equals_lower(text, "+inf")) {
        out = HUGE_VAL;
        return true;
    }
    if (equals_lower(text, "-inf")) {
        out = -HUGE_VAL;
        return true;
    }
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    return parse_decimal_double(text.substr(i), out);
}

bool parse_double_text_padded(const char* p, std::size_t len, double& out) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::size_t sign = len != 0 && (p[0] == '-' || p[0] == '+') ? 1 : 0;
    const std::size_t body = len - sign;
    if (body - 1 < 8) {
        // The body's bytes, the rest of the word cleared.
        std::uint64_t v = load8(p + sign);
        if (body < 8) v &= (std::uint64_t{1} << (8 * body)) - 1;
        // A '.' becomes a zero byte; the lowest zero byte is found exactly.
        const std::uint64_t x = v ^ (kOnes * '.');
        const std::uint64_t points = (x - kOnes) & ~x & (kOnes * 0x80);
        std::size_t digits = body;
        std::size_t decimals = 0;
        if (points != 0) {
            // The point taken out: the bytes after it move down one place.
            const auto at = static_cast<std::size_t>(std::countr_zero(points)) / 8;
            const std::uint64_t below = v & ((std::uint64_t{1} << (8 * at)) - 1);
            v = below | (v >> (8 * at) >> 8 << (8 * at));
            digits = body - 1;
            decimals = digits - at;
        }
        if (digits != 0) {
            // A second point or any other byte fails the digit test.
            const std::uint64_t w = (v << (8 * (8 - digits))) | (digits == 8 ? 0 : 0x3030303030303030ULL >> (8 * digits));
            if (all_digits8(w)) {
                const double value = static_cast<double>(value8(w)) / kPow10[decimals];
                out = p[0] == '-' ? -value : value;
                return true;
            }
        }
    }
    return parse_double_text(std::string_view(p, len), out);
}

std::int64_t exact_double_to_int64(const std::string& label, double v) {
    constexpr double two63 = 9223372036854775808.0;
    if (!std::isfinite(v) || std::trunc(v) != v || v < -two63 || v >= two63) {
        throw std::invalid_argument(label + " must be a finite integral value within int64 range.");
    }
    return static_cast<std::int64_t>(v);
}

bool parse_integer_text_rule(std::string_view text, std::int64_t& out) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return false;
    if (text[i] == '+') {
        ++i;
        if (i == text.size()) return false;
    }
    return parse_int64_digits(text.substr(i), out);
}

bool parse_integer_text_padded(const char* p, std::size_t len, std::int64_t& out) {
    const bool negative = len != 0 && p[0] == '-';
    const char* d = p + (negative ? 1 : 0);
    const std::size_t digits = len - (negative ? 1 : 0);
    if (digits - 1 < 8) {
        const std::uint64_t v = digits8(d, digits);
        if (all_digits8(v)) {
            const auto value = static_cast<std::int64_t>(value8(v));
            out = negative ? -value : value;
            return true;
        }
    } else if (digits - 9 < 8) {
        // 9 to 16 digits: the leading part padded, then the last eight.
        const std::uint64_t hi = digits8(d, digits - 8);
        const std::uint64_t lo = load8(d + digits - 8);
        if (all_digits8(hi) && all_digits8(lo)) {
            const auto value = static_cast<std::int64_t>(value8(hi) * 100000000 + value8(lo));
            out = negative ? -value : value;
            return true;
        }
    }
    return parse_integer_text_rule(std::string_view(p, len), out);
}

bool parse_bool_token_rule(std::string_view text, bool& out) {
    if (equals_lower(text, "true") || text == "1") {
        out = true;
        return true;
    }
    if (equals_lower(text, "false") || text == "0") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace velmor
