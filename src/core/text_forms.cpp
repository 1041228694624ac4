#include "velmor/text_forms.hpp"

#include <bit>
#include <charconv>
#include <cmath>

#include "decimal_digits.hpp"
#include "non_finite_text.hpp"

namespace velmor {

namespace {

__extension__ typedef unsigned __int128 U128;

// |value| x 10^6 rounded half to even, as printf rounds the exact binary
// value; |value| must be below 9e12 so the result fits 63 bits.
std::uint64_t scaled_micros(double value) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int q = (biased == 0 ? 1 : biased) - 1075;  // |value| = m * 2^q
    // |value| * 10^6 = m * 5^6 * 2^(q + 6), and m * 5^6 < 2^67.
    const U128 p = U128{m} * 15625U;
    const int shift = q + 6;
    if (shift >= 0) return static_cast<std::uint64_t>(p << shift);
    const int t = -shift;
    if (t > 100) return 0;  // below 2^-33 of a unit: rounds to zero
    const U128 quotient = p >> t;
    const U128 rest = p & ((U128{1} << t) - 1);
    const U128 half = U128{1} << (t - 1);
    const bool up = rest > half || (rest == half && (quotient & 1) != 0);
    return static_cast<std::uint64_t>(quotient) + (up ? 1 : 0);
}

}  // namespace

char* write_int64_text(char* out, std::int64_t value) noexcept {
    // The sign without a branch: in a column of mixed signs it is a coin toss.
    const std::uint64_t v = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    *out = '-';
    out += value < 0 ? 1 : 0;
    return decimal_digits::write_digits(out, v);
}

void append_int64_text(std::string& out, std::int64_t value) {
    char buf[kInt64TextMax];
    out.append(buf, write_int64_text(buf, value));
}

std::string int64_to_text(std::int64_t value) {
    std::string out;
    append_int64_text(out, value);
    return out;
}

char* write_double_fixed_text(char* out, double value) noexcept {
    if (!std::isfinite(value)) return write_non_finite(out, value);
    if (!(std::fabs(value) < 9e12)) {
        return std::to_chars(out, out + kFixedTextMax, value, std::chars_format::fixed, 6).ptr;
    }
    // Exact integer arithmetic: whole units, then six decimals with leading
    // zeros, the last two of the eight stored bytes overwritten or left unused.
    const std::uint64_t micros = scaled_micros(value);
    if (std::signbit(value)) *out++ = '-';
    out = decimal_digits::write_digits(out, micros / 1000000);
    *out = '.';
    decimal_digits::store8(out + 1, decimal_digits::lanes8(static_cast<std::uint32_t>(micros % 1000000)) >> 16);
    return out + 7;
}

void append_double_fixed_text(std::string& out, double value) {
    char buf[kFixedTextMax];
    out.append(buf, write_double_fixed_text(buf, value));
}

std::string double_to_fixed_text(double value) {
    std::string out;
    append_double_fixed_text(out, value);
    return out;
}

}  // namespace velmor
