#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "velmor/value_buffer.hpp"

namespace velmor {

// Open-addressing set of 64-bit hashes, for keys whose hash is bijective: the
// hash being in the set means the key is. Slots hold the hash alone, half the
// room of a slot that also carries an id, so more of a large table stays in
// cache. 0 marks an empty slot; the hash 0 is kept in a flag of its own.
class HashSet {
public:
    // Starts with room for about expected hashes and doubles past 5/8 full.
    explicit HashSet(std::uint64_t expected) {
        reset(std::bit_ceil(std::max<std::uint64_t>(16, expected + expected / 2 + expected / 8)));
    }

    // Adds h; true when it was not in the set yet.
    bool insert(std::uint64_t h) {
        if (h == 0) return !std::exchange(has_zero_, true);
        std::uint64_t i = h >> shift_;
        for (;;) {
            const std::uint64_t s = slots_[i];
            if (s == h) return false;
            if (s == 0) {
                slots_[i] = h;
                if (++used_ > grow_at_) grow();
                return true;
            }
            i = (i + 1) & mask_;
        }
    }

    // Starts loading the slot a later insert of h reads first.
    void prefetch(std::uint64_t h) const noexcept { __builtin_prefetch(&slots_[h >> shift_]); }

private:
    void reset(std::uint64_t capacity) {
        slots_.assign(capacity, 0);
        shift_ = 64 - std::countr_zero(capacity);
        mask_ = capacity - 1;
        grow_at_ = capacity / 2 + capacity / 8;
    }
    void grow() {
        ValueBuffer<std::uint64_t> old = std::move(slots_);
        reset(old.size() * 2);
        for (const std::uint64_t h : old) {
            if (h == 0) continue;
            std::uint64_t i = h >> shift_;
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = h;
        }
    }

    ValueBuffer<std::uint64_t> slots_;  // in the buffer pool, like column values
    int shift_ = 0;  // slots are picked by the hash's top bits
    std::uint64_t mask_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t grow_at_ = 0;
    bool has_zero_ = false;
};

}  // namespace velmor
