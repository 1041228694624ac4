#include "velmor/id_table.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>


namespace velmor {

IdTable::IdTable(std::uint64_t expected) {
    // Room for the ids at a load of 5/8 or less: an estimate a few per cent
    // short still fits without a growth step.
    reset(std::bit_ceil(std::max<std::uint64_t>(16, expected + expected / 2 + expected / 8)));
}

void IdTable::reset(std::uint64_t capacity) {
    // The slot comes from the tag's top bits, so the table can reach 2^32 slots.
    if (capacity > (std::uint64_t{1} << 32)) throw std::length_error("IdTable: too many distinct keys");
    slots_ = ValueBuffer<Slot>(capacity, Slot{0, 0});
    shift_ = 32 - std::countr_zero(capacity);
    mask_ = capacity - 1;
    // At most 5/8 full: linear probing stays short.
    grow_at_ = capacity / 2 + capacity / 8;
}

void IdTable::grow() {
    ValueBuffer<Slot> old = std::move(slots_);
    const std::uint64_t used = used_;
    reset(old.size() * 2);
    used_ = used;
    place_slots(old, slots_, shift_, mask_);
}

}  // namespace velmor
