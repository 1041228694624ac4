/*
 * Packs true and false rows 64 to a word and builds, resizes and selects them. Construction and
 * resizing clear the bits past size_ in the last word, so count can work on whole words and growth
 * yields false rows. The selecting methods size a new object's words first, then have the
 * bit_words helpers fill them.
 */
#include "velmor/bool_data.hpp"

#include <algorithm>

#include "velmor/bit_words.hpp"

namespace velmor {

BoolData::BoolData(std::uint64_t rows, bool value) : words_(words_for(rows), value ? ~std::uint64_t{0} : 0), size_(rows) {
    // A multiple of 64 has no partial word, and for 0 rows there is no last word for back() to
    // reach.
    if (value && rows % 64 != 0) words_.back() &= bit_words::tail_mask(rows);
}

BoolData::BoolData(std::initializer_list<bool> values) {
    reserve(values.size());
    for (bool v : values) push_back(v);
}

std::uint64_t BoolData::count() const noexcept { return bit_words::count(words_.data(), words_.size()); }

void BoolData::grow(std::uint64_t added) {
    // At least doubles, so adding rows one by one seldom reallocates: 100 rows plus 1 reserves for
    // 200.
    const std::uint64_t bits = size_ + std::max(size_, added);
    words_.reserve(words_for(bits));
}

void BoolData::resize(std::uint64_t rows) {
    if (rows > capacity()) grow(rows - size_);
    words_.resize(words_for(rows), 0);
    // Going from 130 rows to 70 keeps 6 rows in the last word; stale bits above them would
    // reappear as true rows on later growth.
    if (rows < size_ && rows % 64 != 0) words_.back() &= bit_words::tail_mask(rows);
    size_ = rows;
}

void BoolData::reserve(std::uint64_t rows) {
    if (rows > capacity()) words_.reserve(words_for(rows));
}

void BoolData::clear() noexcept {
    words_.clear();
    size_ = 0;
}

BoolData BoolData::gather(const std::vector<std::uint64_t>& rows) const {
    BoolData out;
    out.words_.resize(words_for(rows.size()));
    bit_words::gather(words_.data(), rows.data(), rows.size(), out.words_.data());
    out.size_ = rows.size();
    return out;
}

BoolData BoolData::keep(const std::uint64_t* keep, std::uint64_t kept) const {
    BoolData out;
    out.words_.assign(words_for(kept), 0);
    bit_words::keep(words_.data(), keep, words_.size(), out.words_.data());
    out.size_ = kept;
    return out;
}

BoolData BoolData::slice(std::uint64_t start, std::uint64_t count) const {
    BoolData out;
    out.words_.resize(words_for(count));
    bit_words::slice(words_.data(), words_.size(), start, count, out.words_.data());
    out.size_ = count;
    return out;
}

void BoolData::to_bytes(bool* out) const noexcept { bit_words::to_bytes(words_.data(), size_, out); }

}  // namespace velmor
