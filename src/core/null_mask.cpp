#include "velmor/null_mask.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace velmor {

namespace {

constexpr std::uint64_t tail_mask(std::uint64_t rows) noexcept {
    const std::uint64_t used = rows % NullMask::kWordBits;
    return used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

}  // namespace

NullMask::NullMask(std::uint64_t rows, bool null) { assign(rows, null); }

NullMask::NullMask(std::initializer_list<bool> bits) {
    for (bool b : bits) push_back(b);
}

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
    nulls_ = 0;
    for (std::uint64_t w : words_) nulls_ += static_cast<std::uint64_t>(std::popcount(w));
}

NullMask NullMask::gather(const std::vector<std::uint64_t>& rows) const {
    NullMask out;
    const std::uint64_t n = rows.size();
    if (!has_nulls()) {
        out.size_ = n;
        return out;
    }
    out.words_.resize(words_for(n));
    const std::uint64_t* src = words_.data();
    std::uint64_t nulls = 0;
    for (std::uint64_t base = 0; base < n; base += kWordBits) {
        const std::uint64_t stop = base + kWordBits < n ? base + kWordBits : n;
        std::uint64_t w = 0;
        for (std::uint64_t i = base; i < stop; ++i) {
            const std::uint64_t r = rows[i];
            w |= ((src[r / kWordBits] >> (r % kWordBits)) & 1U) << (i - base);
        }
        out.words_[base / kWordBits] = w;
        nulls += static_cast<std::uint64_t>(std::popcount(w));
    }
    out.size_ = n;
    out.nulls_ = nulls;
    return out;
}

NullMask NullMask::keep(const std::uint64_t* keep, std::uint64_t kept) const {
    std::uint64_t hit = 0;
    const std::uint64_t in_words = words_for(size_);
    if (has_nulls())
        for (std::uint64_t w = 0; w < in_words; ++w) hit |= words_[w] & keep[w];
    NullMask out;
    out.size_ = kept;
    if (hit == 0) return out;
    // Each run of kept rows within a source word moves its bits in one shift.
    std::vector<std::uint64_t> words(words_for(kept), 0);
    std::uint64_t at = 0;
    for (std::uint64_t w = 0; w < in_words; ++w) {
        std::uint64_t k = keep[w];
        const std::uint64_t src = words_[w];
        while (k != 0) {
            const int first = std::countr_zero(k);
            const int len = std::countr_one(k >> first);
            const std::uint64_t run = len == 64 ? src : (src >> first) & ((std::uint64_t{1} << len) - 1);
            const std::uint64_t shift = at % kWordBits;
            words[at / kWordBits] |= run << shift;
            if (shift != 0 && shift + static_cast<std::uint64_t>(len) > kWordBits)
                words[at / kWordBits + 1] |= run >> (kWordBits - shift);
            at += static_cast<std::uint64_t>(len);
            k = first + len >= 64 ? 0 : k & (~std::uint64_t{0} << (first + len));
        }
    }
    out.words_ = std::move(words);
    out.recount();
    return out;
}

NullMask NullMask::slice(std::uint64_t start, std::uint64_t count) const {
    NullMask out;
    out.size_ = count;
    if (!has_nulls() || count == 0) return out;
    const std::uint64_t out_words = words_for(count);
    out.words_.resize(out_words);
    const std::uint64_t first = start / kWordBits;
    const std::uint64_t shift = start % kWordBits;
    const std::uint64_t have = words_.size();
    for (std::uint64_t w = 0; w < out_words; ++w) {
        std::uint64_t v = words_[first + w] >> shift;
        if (shift != 0 && first + w + 1 < have) v |= words_[first + w + 1] << (kWordBits - shift);
        out.words_[w] = v;
    }
    out.words_.back() &= tail_mask(count);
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
    for (std::uint64_t r = 0; r < size_; ++r) out[r] = ((words_[r / kWordBits] >> (r % kWordBits)) & 1U) != 0;
}

bool operator==(const NullMask& a, const NullMask& b) noexcept {
    if (a.size_ != b.size_ || a.nulls_ != b.nulls_) return false;
    if (a.nulls_ == 0) return true;
    return a.words_ == b.words_;
}

}  // namespace velmor
