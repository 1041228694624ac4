#include "velmor/text_ids.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "velmor/id_table.hpp"

namespace velmor {

TextIds::TextIds(const HashKey& key, std::uint64_t expected) : key_(key) {
    // Room at a load of 5/8 or less: an estimate a few per cent short still
    // fits without a growth step.
    reset(std::bit_ceil(std::max<std::uint64_t>(16, expected + expected / 2 + expected / 8)));
    texts_.reserve(expected);
}

void TextIds::reset(std::uint64_t capacity) {
    // The slot comes from the tag's top bits, so the table can reach 2^32 slots.
    if (capacity > (std::uint64_t{1} << 32)) throw std::length_error("TextIds: too many distinct texts");
    slots_ = ValueBuffer<Slot>(capacity, Slot{0, 0, 0});
    shift_ = 32 - std::countr_zero(capacity);
    mask_ = capacity - 1;
    // At most 5/8 full: linear probing stays short.
    grow_at_ = capacity / 2 + capacity / 8;
}

void TextIds::grow() {
    ValueBuffer<Slot> old = std::move(slots_);
    reset(old.size() * 2);
    place_slots(old, slots_, shift_, mask_);
}

}  // namespace velmor
