#include "velmor/ops/value_rules.hpp"

#include <cmath>
#include <stdexcept>

#include "ascii_space.hpp"
#include "velmor/number_parse.hpp"
#include "velmor/plain_number.hpp"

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

std::size_t leading_spaces(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

}  // namespace

// The plain number scanner settles the common texts. It accepts a part of
// what the rule accepts, with the same value; the rest (words, leading
// whitespace, integers beyond int64) goes on to the general parser.
bool parse_double_text(std::string_view text, double& out) {
    if (plain_float64(text, out)) return true;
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
    return parse_decimal_double(text.substr(leading_spaces(text)), out);
}

// Digits and at most one point in one word: the point, when there is one,
// is taken out and the bytes after it move down one place; a second point or
// any other byte then fails the digit test.
bool parse_double_text_padded(const char* p, std::size_t len, double& out) {
    using namespace plain_number_parts;
    const std::size_t sign = len != 0 && (p[0] == '-' || p[0] == '+') ? 1 : 0;
    const std::size_t body = len - sign;
    if (body - 1 < 8) {
        std::uint64_t w = load8(p + sign);
        std::size_t digits = body;
        std::size_t decimals = 0;
        // A point past the body lies in the bytes after the text.
        const std::size_t at = first_point(w);
        if (at < body) {
            const std::uint64_t below = w & ((std::uint64_t{1} << (8 * at)) - 1);
            w = below | (w >> (8 * at) >> 8 << (8 * at));
            digits = body - 1;
            decimals = digits - at;
        }
        if (digits != 0) {
            w = zero_led(w, digits);
            if (is_eight_digits(w)) {
                const double value = static_cast<double>(eight_digit_value(w)) / kExactPow10[decimals];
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

// After the skipped '+' the scanner's own optional sign may only be a '-'.
bool parse_integer_text_rule(std::string_view text, std::int64_t& out) {
    std::size_t i = leading_spaces(text);
    if (i != text.size() && text[i] == '+') ++i;
    return (i == text.size() || text[i] != '+') && plain_int64(text.substr(i), out);
}

bool parse_integer_text_padded(const char* p, std::size_t len, std::int64_t& out) {
    using namespace plain_number_parts;
    const bool negative = len != 0 && p[0] == '-';
    const char* d = p + (negative ? 1 : 0);
    const std::size_t digits = len - (negative ? 1 : 0);
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    if (digits - 1 < 8) {
        if (padded_digits(d, digits, low)) {
            const auto value = static_cast<std::int64_t>(low);
            out = negative ? -value : value;
            return true;
        }
    } else if (digits - 9 < 8) {
        // 9 to 16 digits: the leading part padded, then the last eight.
        if (padded_digits(d, digits - 8, high) && padded_digits(d + digits - 8, 8, low)) {
            const auto value = static_cast<std::int64_t>(high * 100000000 + low);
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
