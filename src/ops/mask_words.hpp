#pragma once

#include <algorithm>
#include <cstdint>

#include "velmor/interrupt.hpp"
#include "velmor/null_mask.hpp"

namespace velmor {

// Visits the rows in blocks of one mask word: f(first, last, nulls) for rows
// [first, last), where bit r - first of nulls is set when row r is null. A
// mask without nulls gives 0 for every block, so callers test one word, not
// one bit per row. Polls for an interrupt every kRowsPerPoll rows.
template <class F>
void for_each_mask_word(const NullMask& mask, F f) {
    const std::uint64_t n = mask.size();
    for (std::uint64_t first = 0; first < n; first += NullMask::kWordBits) {
        if (first % kRowsPerPoll == 0) poll_interrupt();
        f(first, std::min(n, first + NullMask::kWordBits), mask.word(first / NullMask::kWordBits));
    }
}

}  // namespace velmor
