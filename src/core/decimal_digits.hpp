#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace velmor::decimal_digits {

// The eight decimal digits of x < 10^8 as one word, first digit in the lowest
// byte, as values 0 to 9: halves, pairs, then digits, each split done in every
// lane at once by a multiply-shift that divides exactly in that range.
inline std::uint64_t lanes8(std::uint32_t x) noexcept {
    const std::uint64_t halves = (x / 10000) | (std::uint64_t{x % 10000} << 32);
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
    const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
    return tens | ((pairs - tens * 10) << 8);
}

// The lanes as text: eight bytes stored.
inline char* store8(char* out, std::uint64_t lanes) noexcept {
    lanes += 0x3030303030303030ULL;
    std::memcpy(out, &lanes, 8);
    return out + 8;
}

// x without leading zeros, 0 as "0": eight bytes are stored, the digits'
// count kept. The last lane always counts, so zero takes no branch of its own.
inline char* store_leading(char* out, std::uint32_t x) noexcept {
    const std::uint64_t d = lanes8(x);
    const int skip = std::countr_zero(d | (std::uint64_t{1} << 56)) / 8;
    store8(out, d >> (8 * skip));
    return out + (8 - skip);
}

// Up to 20 digits in 8-digit blocks; the stores may write up to 7 bytes past
// the end of the text, never more than 20 bytes from out.
inline char* write_digits(char* out, std::uint64_t v) noexcept {
    constexpr std::uint64_t e8 = 100000000;
    if (v < e8) return store_leading(out, static_cast<std::uint32_t>(v));
    if (v < e8 * e8) {
        out = store_leading(out, static_cast<std::uint32_t>(v / e8));
        return store8(out, lanes8(static_cast<std::uint32_t>(v % e8)));
    }
    out = store_leading(out, static_cast<std::uint32_t>(v / (e8 * e8)));
    const std::uint64_t low = v % (e8 * e8);
    out = store8(out, lanes8(static_cast<std::uint32_t>(low / e8)));
    return store8(out, lanes8(static_cast<std::uint32_t>(low % e8)));
}

}  // namespace velmor::decimal_digits
