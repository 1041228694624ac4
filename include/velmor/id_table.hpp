#pragma once

#include <cstdint>
#include <vector>

namespace velmor {

// Open-addressing table giving each distinct key a caller-chosen id. A slot
// holds the key's 64-bit hash and the id, so most probes are settled without
// touching the key. The table starts small and doubles as ids are added: its
// size follows the number of distinct keys, never the number of rows.
class IdTable {
public:
    IdTable() { reset(16); }
    // Starts with room for about expected ids.
    explicit IdTable(std::uint64_t expected);

    // Ids added so far.
    std::uint64_t size() const noexcept { return used_; }

    // The id of the key with hash h: a stored id with that hash which same(id)
    // accepts, or else new_id, stored for it. Callers whose hash is bijective
    // in the key may accept every id.
    template <class Same>
    std::uint64_t find_or_add(std::uint64_t h, Same&& same, std::uint64_t new_id) {
        std::uint64_t i = h >> shift_;
        for (;;) {
            Slot& s = slots_[i];
            if (s.id_plus_one == 0) {
                s = Slot{h, new_id + 1};
                if (++used_ > grow_at_) grow();
                return new_id;
            }
            if (s.hash == h && same(s.id_plus_one - 1)) return s.id_plus_one - 1;
            i = (i + 1) & mask_;
        }
    }

    // Starts loading the slot a later call with hash h reads first: probes
    // issued ahead overlap their cache misses.
    void prefetch(std::uint64_t h) const noexcept { __builtin_prefetch(&slots_[h >> shift_]); }

private:
    struct Slot {
        std::uint64_t hash;
        std::uint64_t id_plus_one;  // 0 marks an empty slot
    };

    void reset(std::uint64_t capacity);
    void grow();

    std::vector<Slot> slots_;
    int shift_ = 0;  // slots are picked by the hash's top bits
    std::uint64_t mask_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t grow_at_ = 0;
};

}  // namespace velmor
