#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

namespace velmor {

// Roughly how many distinct values a stream of 64-bit hashes stands for (within
// a few per cent), from 4096 counters of the longest run of leading zeros seen.
// Lets a grouping table start at its final size instead of doubling its way
// there.
class DistinctEstimate {
public:
    void add(std::uint64_t h) noexcept {
        const auto run = static_cast<std::uint8_t>(std::countl_zero((h << kIndexBits) | 1) + 1);
        std::uint8_t& c = longest_[h >> (64 - kIndexBits)];
        if (run > c) c = run;
        ++added_;
    }

    // 0 for few hashes: growing from the smallest table costs less than counting.
    std::uint64_t value() const noexcept {
        if (added_ < kCounters) return 0;
        double sum = 0;
        std::uint64_t empty = 0;
        for (const std::uint8_t c : longest_) {
            sum += std::bit_cast<double>(static_cast<std::uint64_t>(1023 - c) << 52);  // 2^-c
            empty += c == 0;
        }
        const double m = static_cast<double>(kCounters);
        double estimate = 0.7213 / (1 + 1.079 / m) * m * m / sum;
        // Few values: counting the untouched counters is the sharper estimate.
        if (estimate <= 2.5 * m && empty != 0) estimate = m * std::log(m / static_cast<double>(empty));
        return static_cast<std::uint64_t>(estimate);
    }

private:
    static constexpr int kIndexBits = 12;
    static constexpr std::uint64_t kCounters = std::uint64_t{1} << kIndexBits;
    std::uint8_t longest_[kCounters] = {};
    std::uint64_t added_ = 0;
};

inline std::uint64_t estimate_distinct(std::span<const std::uint64_t> hashes) {
    DistinctEstimate e;
    for (const std::uint64_t h : hashes) e.add(h);
    return e.value();
}

}  // namespace velmor
