/*
 * Turns text into a 64-bit integer or a double and accepts it only if the whole text matches; out
 * is written only on success. Integers are built digit by digit with range checks at the end.
 * Doubles pass a syntax check first, then std::from_chars, with strtod_l as a second step for
 * values it reports as out of range.
 */
#include "velmor/number_parse.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace velmor {

namespace {

// Characters below '0' wrap to large unsigned values, so one comparison covers both ends.
inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Checks the decimal grammar; returns false for anything else.
bool is_decimal_syntax(std::string_view t) noexcept {
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(t[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && is_digit(t[i])) ++i, ++frac_digits;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
    if (int_digits + frac_digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

locale_t classic_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

bool parse_int64_digits(std::string_view text, std::int64_t& out) noexcept {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    if (i == text.size()) return false;
    // Skip leading zeros so that long zero-padded numbers still fit.
    while (i + 1 < text.size() && text[i] == '0') ++i;
    const std::size_t digits = text.size() - i;
    // Leading zeros are gone, so more than 19 characters cannot be a value in range.
    if (digits > 19) {
        for (; i < text.size(); ++i)
            if (!is_digit(text[i])) return false;
        return false;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // 19 digits fit in uint64 without wrapping.
    constexpr std::uint64_t max_pos = 9223372036854775807ULL;
    if (negative) {
        if (value > max_pos + 1) return false;
        // INT64_MIN has no positive counterpart in int64, so 9223372036854775808 after a minus is
        // matched before the negation.
        out = value == max_pos + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
    } else {
        if (value > max_pos) return false;
        out = static_cast<std::int64_t>(value);
    }
    return true;
}

bool parse_decimal_double(std::string_view text, double& out) noexcept {
    if (!is_decimal_syntax(text)) return false;
    std::string_view body = text;
    // std::from_chars takes a minus but no plus. The syntax check has ruled out an empty text, so
    // body[0] exists.
    if (body[0] == '+') body.remove_prefix(1);
    double value = 0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == body.data() + body.size()) {
        out = value;
        return true;
    }
    if (res.ec != std::errc::result_out_of_range) return false;
    // Out of range is either an overflow (fails) or an underflow (zero or a
    // subnormal); strtod under the C locale tells them apart.
    std::string copy(text);
    char* end = nullptr;
    value = strtod_l(copy.c_str(), &end, classic_locale());
    // 1e400 gives infinity and fails; 1e-400 gives zero and is accepted.
    if (end != copy.c_str() + copy.size() || std::isinf(value)) return false;
    out = value;
    return true;
}

}  // namespace velmor
