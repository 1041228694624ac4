#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "velmor/value_buffer.hpp"

namespace velmor {

// The filled slots of old (id_plus_one != 0) placed into slots, all empty,
// each at the first free place from the one its tag picks: a table's growth
// step. Slot is any type with a 32-bit tag and id_plus_one.
template <class Slot>
void place_slots(const ValueBuffer<Slot>& old, ValueBuffer<Slot>& slots, int shift, std::uint64_t mask) {
    for (const Slot& s : old) {
        if (s.id_plus_one == 0) continue;
        std::uint64_t i = s.tag >> shift;
        while (slots[i].id_plus_one != 0) i = (i + 1) & mask;
        slots[i] = s;
    }
}

// Open-addressing table giving each distinct key a caller-chosen id. A slot
// of 8 bytes holds the top half of the key's 64-bit hash (which also picks the
// slot) and the id, so most probes are settled without touching the key and
// twice as many slots share a cache line as with the whole hash. Slots live
// in the buffer pool, so a table as large as a column reuses kept pages. The table
// starts small and doubles as ids are added: its size follows the number of
// distinct keys, never the number of rows. Ids are below 2^32 - 1.
class IdTable {
public:
    IdTable() { reset(16); }
    // Starts with room for about expected ids.
    explicit IdTable(std::uint64_t expected);

    // Ids added so far.
    std::uint64_t size() const noexcept { return used_; }

    // The id of the key with hash h: a stored id whose hash agrees with h in
    // its top 32 bits (all that is kept) and which same(id) accepts, or else
    // new_id, stored for it. So same must compare the keys, or their whole
    // hashes when the hash is bijective in the key.
    template <class Same>
    std::uint64_t find_or_add(std::uint64_t h, Same&& same, std::uint64_t new_id) {
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        std::uint64_t i = tag >> shift_;
        for (;;) {
            Slot& s = slots_[i];
            if (s.id_plus_one == 0) {
                if (new_id >= kMaxIds) throw std::length_error("IdTable: too many distinct keys");
                s = Slot{tag, static_cast<std::uint32_t>(new_id + 1)};
                if (++used_ > grow_at_) grow();
                return new_id;
            }
            if (s.tag == tag && same(std::uint64_t{s.id_plus_one} - 1)) return std::uint64_t{s.id_plus_one} - 1;
            i = (i + 1) & mask_;
        }
    }

    // Starts loading the slot a later call with hash h reads first: probes
    // issued ahead overlap their cache misses.
    void prefetch(std::uint64_t h) const noexcept {
        __builtin_prefetch(&slots_[static_cast<std::uint32_t>(h >> 32) >> shift_]);
    }

private:
    static constexpr std::uint64_t kMaxIds = 0xFFFFFFFFu;
    struct Slot {
        std::uint32_t tag;          // the top 32 bits of the hash
        std::uint32_t id_plus_one;  // 0 marks an empty slot
    };

    void reset(std::uint64_t capacity);
    void grow();

    ValueBuffer<Slot> slots_;
    int shift_ = 0;  // slots are picked by the hash's top bits
    std::uint64_t mask_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t grow_at_ = 0;
};

}  // namespace velmor
