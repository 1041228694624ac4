#include "velmor/text_forms.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace velmor {

namespace {

__extension__ typedef unsigned __int128 U128;

char* put(char* out, std::string_view s) noexcept {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

// std::to_chars never consults the locale and, with a precision, prints
// exactly what printf prints under the classic locale. Only the non-finite
// spellings differ in sign handling, so they are written here.
char* write_non_finite(char* out, double value) noexcept {
    if (std::isnan(value)) return put(out, std::signbit(value) ? "-nan" : "nan");
    return put(out, value < 0 ? "-inf" : "inf");
}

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

// The eight decimal digits of x < 10^8 as one word, first digit in the lowest
// byte, as values 0 to 9: halves, pairs, then digits, each split done in every
// lane at once by a multiply-shift that divides exactly in that range.
std::uint64_t digit_lanes8(std::uint32_t x) noexcept {
    const std::uint64_t halves = (x / 10000) | (std::uint64_t{x % 10000} << 32);
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
    const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
    return tens | ((pairs - tens * 10) << 8);
}

constexpr std::uint64_t kZeros8 = 0x3030303030303030ULL;

char* store8(char* out, std::uint64_t digits) noexcept {
    digits += kZeros8;
    std::memcpy(out, &digits, 8);
    return out + 8;
}

// x > 0 without leading zeros: eight bytes are stored, the digits' count kept.
char* store_leading(char* out, std::uint32_t x) noexcept {
    const std::uint64_t d = digit_lanes8(x);
    const int skip = std::countr_zero(d) / 8;
    store8(out, d >> (8 * skip));
    return out + (8 - skip);
}

// Up to 20 digits in 8-digit blocks; the stores may write up to 7 bytes past
// the end of the text, never past kInt64TextMax from the start of the digits.
char* write_digits(char* out, std::uint64_t v) noexcept {
    if (v == 0) {
        *out = '0';
        return out + 1;
    }
    constexpr std::uint64_t e8 = 100000000;
    if (v < e8) return store_leading(out, static_cast<std::uint32_t>(v));
    if (v < e8 * e8) {
        out = store_leading(out, static_cast<std::uint32_t>(v / e8));
        return store8(out, digit_lanes8(static_cast<std::uint32_t>(v % e8)));
    }
    out = store_leading(out, static_cast<std::uint32_t>(v / (e8 * e8)));
    const std::uint64_t low = v % (e8 * e8);
    out = store8(out, digit_lanes8(static_cast<std::uint32_t>(low / e8)));
    return store8(out, digit_lanes8(static_cast<std::uint32_t>(low % e8)));
}

}  // namespace

char* write_int64_text(char* out, std::int64_t value) noexcept {
    std::uint64_t v = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        v = 0 - v;
    }
    return write_digits(out, v);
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
    out = write_digits(out, micros / 1000000);
    *out = '.';
    store8(out + 1, digit_lanes8(static_cast<std::uint32_t>(micros % 1000000)) >> 16);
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

char* write_double_g17_text(char* out, double value) noexcept {
    if (!std::isfinite(value)) return write_non_finite(out, value);
    return std::to_chars(out, out + kG17TextMax, value, std::chars_format::general, 17).ptr;
}

void append_double_g17_text(std::string& out, double value) {
    char buf[kG17TextMax];
    out.append(buf, write_double_g17_text(buf, value));
}

std::string double_to_g17_text(double value) {
    std::string out;
    append_double_g17_text(out, value);
    return out;
}

}  // namespace velmor
