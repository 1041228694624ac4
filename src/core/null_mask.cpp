/*
 * Keeps one bit per row, 64 to a word, where a set bit marks a null, together with the row count
 * and the null count. While no null has been stored the words can stay empty, and the first write
 * of a null fills them in for the rows so far. Bits past the last row must be zero, because
 * counting and comparing take whole words.
 */
#include "velmor/null_mask.hpp"

#include <cstring>
#include <utility>

#include "velmor/bit_words.hpp"

namespace velmor {

using bit_words::tail_mask;

NullMask::NullMask(std::uint64_t rows, bool null) { assign(rows, null); }

NullMask::NullMask(std::initializer_list<bool> bits) {
    for (bool b : bits) push_back(b);
}

// Takes over words that must cover rows and have zero bits past the last row, since recount looks
// at whole words.
NullMask NullMask::from_words(std::vector<std::uint64_t> words, std::uint64_t rows) {
    NullMask out;
    out.size_ = rows;
    out.words_ = std::move(words);
    out.recount();
    if (out.nulls_ == 0) out.words_.clear();
    return out;
}

void NullMask::materialize() {
    if (words_.empty()) words_.assign(words_for(size_), 0);
}

void NullMask::push_bit(bool null) {
    materialize();
    // A multiple of 64 means that the last word is full, or that there is none yet, so row 64 goes
    // to bit 0 of a new second word.
    if (size_ % kWordBits == 0) words_.push_back(0);
    if (null) {
        words_[size_ / kWordBits] |= std::uint64_t{1} << (size_ % kWordBits);
        ++nulls_;
    }
    ++size_;
}

void NullMask::append(std::uint64_t rows, bool null) {
    if (!null) {
        if (words_.empty()) {
            size_ += rows;
        } else {
            resize(size_ + rows);
        }
        return;
    }
    if (rows == 0) return;
    materialize();
    const std::uint64_t end = size_ + rows;
    words_.resize(words_for(end), 0);
    // From size 60, adding 140 nulls sets bits 60 to 63 of word 0, fills words 1 and 2, and leaves
    // rows 192 to 199 to the tail mask.
    std::uint64_t r = size_;
    // Partial first word, whole words, then the tail.
    for (; r < end && r % kWordBits != 0; ++r) words_[r / kWordBits] |= std::uint64_t{1} << (r % kWordBits);
    for (; r + kWordBits <= end; r += kWordBits) words_[r / kWordBits] = ~std::uint64_t{0};
    if (r < end) words_[r / kWordBits] |= tail_mask(end);
    size_ = end;
    nulls_ += rows;
}

void NullMask::set(std::uint64_t row, bool null) {
    if (words_.empty()) {
        if (!null) return;
        materialize();
    }
    std::uint64_t& w = words_[row / kWordBits];
    const std::uint64_t bit = std::uint64_t{1} << (row % kWordBits);
    const bool was = (w & bit) != 0;
    // An unchanged bit must return here: the flip below would invert it and the count would drift.
    if (was == null) return;
    w ^= bit;
    if (null) {
        ++nulls_;
    } else {
        --nulls_;
    }
}

void NullMask::resize(std::uint64_t rows) {
    if (words_.empty()) {
        size_ = rows;
        return;
    }
    words_.resize(words_for(rows), 0);
    if (rows < size_ && !words_.empty()) {
        // Bits of the dropped rows are cleared, or they would come back as nulls when the mask
        // grows again.
        words_.back() &= tail_mask(rows);
        size_ = rows;
        recount();
        return;
    }
    size_ = rows;
}

void NullMask::assign(std::uint64_t rows, bool null) {
    clear();
    append(rows, null);
}

void NullMask::reserve(std::uint64_t rows) { words_.reserve(words_for(rows)); }

void NullMask::clear() noexcept {
    words_.clear();
    size_ = 0;
    nulls_ = 0;
}

void NullMask::recount() noexcept {
    nulls_ = bit_words::count(words_.data(), words_.size());
}

NullMask NullMask::gather(const std::vector<std::uint64_t>& rows) const {
    NullMask out;
    const std::uint64_t n = rows.size();
    if (!has_nulls()) {
        out.size_ = n;
        return out;
    }
    out.words_.resize(words_for(n));
    bit_words::gather(words_.data(), rows.data(), n, out.words_.data());
    out.size_ = n;
    out.recount();
    return out;
}

NullMask NullMask::keep(const std::uint64_t* keep, std::uint64_t kept) const {
    // First finds whether a kept row is null at all; if not, the result needs no words. keep must
    // hold a word for each 64 rows of this mask, rounded up.
    std::uint64_t hit = 0;
    const std::uint64_t in_words = words_for(size_);
    if (has_nulls())
        for (std::uint64_t w = 0; w < in_words; ++w) hit |= words_[w] & keep[w];
    NullMask out;
    out.size_ = kept;
    if (hit == 0) return out;
    std::vector<std::uint64_t> words(words_for(kept), 0);
    bit_words::keep(words_.data(), keep, in_words, words.data());
    out.words_ = std::move(words);
    out.recount();
    return out;
}

NullMask NullMask::slice(std::uint64_t start, std::uint64_t count) const {
    NullMask out;
    out.size_ = count;
    if (!has_nulls() || count == 0) return out;
    out.words_.resize(words_for(count));
    bit_words::slice(words_.data(), words_.size(), start, count, out.words_.data());
    out.recount();
    if (out.nulls_ == 0) out.words_.clear();
    return out;
}

void NullMask::or_into(std::uint64_t* acc) const noexcept {
    if (!has_nulls()) return;
    for (std::uint64_t w = 0; w < words_.size(); ++w) acc[w] |= words_[w];
}

void NullMask::to_bytes(bool* out) const noexcept {
    if (!has_nulls()) {
        std::memset(out, 0, size_);
        return;
    }
    bit_words::to_bytes(words_.data(), size_, out);
}

bool operator==(const NullMask& a, const NullMask& b) noexcept {
    if (a.size_ != b.size_ || a.nulls_ != b.nulls_) return false;
    // One side may hold all-zero words and the other none, so words are compared only when there
    // are nulls.
    if (a.nulls_ == 0) return true;
    return a.words_ == b.words_;
}

}  // namespace velmor
