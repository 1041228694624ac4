#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmor {

// Roughly how many distinct values the 64-bit hashes stand for (within a few
// per cent), from 4096 counters of the longest run of leading zeros seen. Lets
// a grouping table start at its final size instead of doubling its way there.
inline std::uint64_t estimate_distinct(const std::vector<std::uint64_t>& hashes) {
    constexpr int index_bits = 12;
    constexpr std::uint64_t counters = std::uint64_t{1} << index_bits;
    // Few rows: growing from the smallest table costs less than counting.
    if (hashes.size() < counters) return 0;
    std::uint8_t longest[counters] = {};
    for (const std::uint64_t h : hashes) {
        const auto run = static_cast<std::uint8_t>(std::countl_zero((h << index_bits) | 1) + 1);
        std::uint8_t& c = longest[h >> (64 - index_bits)];
        if (run > c) c = run;
    }
    double sum = 0;
    std::uint64_t empty = 0;
    for (const std::uint8_t c : longest) {
        sum += std::bit_cast<double>(static_cast<std::uint64_t>(1023 - c) << 52);  // 2^-c
        empty += c == 0;
    }
    const double m = static_cast<double>(counters);
    double estimate = 0.7213 / (1 + 1.079 / m) * m * m / sum;
    // Few values: counting the untouched counters is the sharper estimate.
    if (estimate <= 2.5 * m && empty != 0) estimate = m * std::log(m / static_cast<double>(empty));
    return static_cast<std::uint64_t>(estimate);
}

}  // namespace velmor
