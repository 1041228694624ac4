#include "velmor/text_forms.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The 17 significant digits of a double, d in [10^16, 10^17), and the decimal
// exponent of the first.
struct Digits17 {
    std::uint64_t d;
    int e;
};

// m * 2^q with 10^e <= m * 2^q < 2 * 10^(e + 1) and 16 - e in [0, kMaxScale],
// rounded half to even to 17 digits as printf rounds. The exact product
// m * 5^s * 2^(q + s), s = 16 - e, lies in [10^16, 2 * 10^17), so its whole
// part fits 58 bits and its fraction is rest / 2^t with t < 63. When the
// digits reach 10^17 the first digit belongs one decade up: those 17 digits
// come from the same product divided by ten, with no second multiply and no
// branch on where the decade changes.
Digits17 round17(std::uint64_t m, int q, int e) noexcept {
    const int s = 16 - e;
    const U128 p = U128{m} * kPow5[static_cast<std::size_t>(s)];
    const int shift = q + s;
    const int t = shift < 0 ? -shift : 0;
    const auto whole = static_cast<std::uint64_t>(shift < 0 ? p >> t : p << shift);
    const std::uint64_t rest = static_cast<std::uint64_t>(p) & ((std::uint64_t{1} << t) - 1);
    const std::uint64_t unit = std::uint64_t{1} << t;
    // Which way a digit rounds is a coin toss for the predictor: no branches.
    const std::uint64_t at_e = whole + (static_cast<unsigned>(2 * rest > unit) |
                                        (static_cast<unsigned>(2 * rest == unit) & static_cast<unsigned>(whole & 1)));
    const std::uint64_t tenth = whole / 10;
    const std::uint64_t last = whole % 10;
    const std::uint64_t above = tenth + (static_cast<unsigned>(last > 5) |
                                         (static_cast<unsigned>(last == 5) &
                                          (static_cast<unsigned>(rest != 0) | static_cast<unsigned>(tenth & 1))));
    const bool up = at_e >= kTen17;
    return {up ? above : at_e, e + (up ? 1 : 0)};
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

    // Decimal exponent of the leading digit, estimated as
    // floor(binary_exponent * log10(2)): it is the exponent or one below.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const int estimate = ((biased - 1023) * 78913) >> 18;
    // Outside 1e-11 to 1e17 (subnormals too) the scale would not fit 64 bits.
    if (estimate < 16 - kMaxScale || estimate > 16) return general_g17(out, value);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const Digits17 digits = round17(m, biased - 1075, estimate);
    const int e = digits.e;
    if (e > 16) return general_g17(out, value);  // %g's exponent form from 1e17 on

    // All 17 digits, trailing zeros included: they are cut by count alone, and
    // the copies below move fixed-size blocks (the room allows it). In the
    // lanes of the last 16 digits the trailing zeros are the high zero bytes.
    char text[32] = {};
    text[0] = static_cast<char>('0' + digits.d / kTen16);
    const std::uint64_t rest = digits.d % kTen16;
    const std::uint64_t high = decimal_digits::lanes8(static_cast<std::uint32_t>(rest / 100000000));
    const std::uint64_t low = decimal_digits::lanes8(static_cast<std::uint32_t>(rest % 100000000));
    decimal_digits::store8(text + 1, high);
    decimal_digits::store8(text + 9, low);
    const int low_zeros = std::countl_zero(low) / 8;  // 8 when all are zeros
    const int count = 17 - low_zeros - (low == 0 ? std::countl_zero(high) / 8 : 0);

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
