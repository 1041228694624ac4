#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace velmor {

inline constexpr char kDigitPairs[201] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// v < 10^8 as exactly eight digits. The four pairs do not wait on each other,
// unlike a loop that divides by 100 again and again.
inline void put8_digits(char* out, std::uint32_t v) noexcept {
    const std::uint32_t high = v / 10000;
    const std::uint32_t low = v % 10000;
    std::memcpy(out, kDigitPairs + 2 * (high / 100), 2);
    std::memcpy(out + 2, kDigitPairs + 2 * (high % 100), 2);
    std::memcpy(out + 4, kDigitPairs + 2 * (low / 100), 2);
    std::memcpy(out + 6, kDigitPairs + 2 * (low % 100), 2);
}

// Room put_int64 needs at out: it copies a fixed 24-byte block.
inline constexpr std::size_t kInt64TextRoom = 25;

// v in decimal, as std::to_chars writes it; returns the end.
inline char* put_int64(char* out, std::int64_t v) noexcept {
    constexpr std::uint64_t kTen8 = 100000000;
    static constexpr std::uint64_t kPowers[20] = {1,
                                                  10,
                                                  100,
                                                  1000,
                                                  10000,
                                                  100000,
                                                  1000000,
                                                  10000000,
                                                  100000000,
                                                  1000000000,
                                                  10000000000,
                                                  100000000000,
                                                  1000000000000,
                                                  10000000000000,
                                                  100000000000000,
                                                  1000000000000000,
                                                  10000000000000000,
                                                  100000000000000000,
                                                  1000000000000000000,
                                                  10000000000000000000U};
    const std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    *out = '-';
    out += v < 0 ? 1 : 0;
    // Digit count from the bit width (log10(2) ~ 1233 / 4096), one step down
    // when below that power of ten.
    const int guess = (static_cast<int>(std::bit_width(u | 1)) * 1233) >> 12;
    const int digits = guess + 1 - ((u | 1) < kPowers[guess] ? 1 : 0);
    // The digits end at text + 24; the last `digits` of them are copied as one
    // fixed-size block (the bytes after them are zeros, then overwritten).
    char text[32];
    std::memset(text + 24, 0, 8);
    if (u < kTen8) {
        put8_digits(text + 16, static_cast<std::uint32_t>(u));
        std::memcpy(out, text + 24 - digits, 8);
    } else if (u < kTen8 * kTen8) {
        put8_digits(text + 8, static_cast<std::uint32_t>(u / kTen8));
        put8_digits(text + 16, static_cast<std::uint32_t>(u % kTen8));
        std::memcpy(out, text + 24 - digits, 16);
    } else {
        put8_digits(text, static_cast<std::uint32_t>(u / (kTen8 * kTen8)));
        put8_digits(text + 8, static_cast<std::uint32_t>(u / kTen8 % kTen8));
        put8_digits(text + 16, static_cast<std::uint32_t>(u % kTen8));
        std::memcpy(out, text + 24 - digits, 24);
    }
    return out + digits;
}

}  // namespace velmor
