#include "velmor/text_forms.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "decimal_digits.hpp"
#include "non_finite_text.hpp"

namespace velmor {

namespace {

__extension__ typedef unsigned __int128 U128;

constexpr std::uint64_t kTen16 = 10000000000000000ULL;
constexpr std::uint64_t kTen17 = 100000000000000000ULL;
// 5^27 < 2^63, so a 53-bit significand times 5^scale fits in 116 bits.
constexpr int kMaxScale = 27;

constexpr std::array<std::uint64_t, kMaxScale + 1> kPow5 = [] {
    std::array<std::uint64_t, kMaxScale + 1> p{};
    p[0] = 1;
    for (int i = 1; i <= kMaxScale; ++i) p[i] = p[i - 1] * 5;
    return p;
}();

// m * 2^q * 10^scale rounded half to even, as printf rounds; nothing when it
// does not fit 64 bits.
std::optional<std::uint64_t> scaled_round(std::uint64_t m, int q, int scale) {
    if (scale < 0 || scale > kMaxScale) return std::nullopt;
    const U128 p = U128{m} * kPow5[static_cast<std::size_t>(scale)];
    const int shift = q + scale;  // p * 2^shift is the exact product
    if (shift >= 0) {
        if (shift >= 64 || (p >> (64 - shift)) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(p << shift);
    }
    const int t = -shift;
    if (t >= 127) return std::nullopt;
    U128 quotient = p >> t;
    const U128 rest = p & ((U128{1} << t) - 1);
    const U128 half = U128{1} << (t - 1);
    // Without branches: which way a digit rounds is a coin toss for the predictor.
    quotient += static_cast<unsigned>(rest > half) |
                (static_cast<unsigned>(rest == half) & static_cast<unsigned>(quotient & 1));
    if ((quotient >> 64) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(quotient);
}

char* put(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

// std::to_chars never consults the locale and, with a precision, prints
// exactly what printf prints under the classic locale.
char* general_g17(char* out, double value) {
    return std::to_chars(out, out + kG17TextMax, value, std::chars_format::general, 17).ptr;
}

}  // namespace

char* write_double_g17_text(char* out, double value) noexcept {
    if (!std::isfinite(value)) return write_non_finite(out, value);
    if (value == 0.0) return put(out, std::signbit(value) ? "-0" : "0");
    // Integral values below 2^53 print as plain integers.
    if (std::fabs(value) < 9007199254740992.0) {
        const auto whole = static_cast<std::int64_t>(value);  // exact in this range
        if (static_cast<double>(whole) == value) return write_int64_text(out, whole);
    }

    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0) return general_g17(out, value);  // subnormal: far outside the exact range
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int q = biased - 1075;  // |value| = m * 2^q
    const int binary_exponent = biased - 1023;
    if (binary_exponent < -60 || binary_exponent > 60) return general_g17(out, value);

    // Decimal exponent of the leading digit, first estimated as
    // floor(binary_exponent * log10(2)), then corrected by the digit count.
    int e = (binary_exponent * 78913) >> 18;
    std::optional<std::uint64_t> digits = scaled_round(m, q, 16 - e);
    if (digits && *digits >= kTen17) digits = scaled_round(m, q, 16 - ++e);
    if (digits && *digits < kTen16) digits = scaled_round(m, q, 16 - --e);
    if (!digits || *digits < kTen16 || *digits >= kTen17) return general_g17(out, value);

    // All 17 digits, trailing zeros included: they are cut by count alone, and
    // the copies below move fixed-size blocks (the room allows it).
    char text[32] = {};
    const std::uint64_t d = *digits;
    text[0] = static_cast<char>('0' + d / kTen16);
    const std::uint64_t rest = d % kTen16;
    decimal_digits::store8(text + 1, decimal_digits::lanes8(static_cast<std::uint32_t>(rest / 100000000)));
    decimal_digits::store8(text + 9, decimal_digits::lanes8(static_cast<std::uint32_t>(rest % 100000000)));
    int count = 17;
    while (text[count - 1] == '0') --count;

    *out = '-';
    out += value < 0 ? 1 : 0;
    if (e < -4) {
        // Exponent form, as %g uses below 1e-4: 1.5e-05.
        out[0] = text[0];
        if (count > 1) {
            out[1] = '.';
            std::memcpy(out + 2, text + 1, 16);
            out += count + 1;
        } else {
            out += 1;
        }
        *out++ = 'e';
        *out++ = '-';
        *out++ = static_cast<char>('0' + (-e) / 10);
        *out++ = static_cast<char>('0' + (-e) % 10);
        return out;
    }
    if (e < 0) {
        std::memcpy(out, "0.000", 5);
        out += 1 - e;  // "0." and the zeros after the point
        std::memcpy(out, text, 17);
        return out + count;
    }
    const int whole = e + 1;
    std::memcpy(out, text, 17);
    if (count <= whole) return out + whole;
    out[whole] = '.';
    std::memcpy(out + whole + 1, text + whole, 16);
    return out + count + 1;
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
