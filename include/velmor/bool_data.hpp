#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "velmor/bit_words.hpp"

namespace velmor {

// Values of a BOOL column: one bit per row in 64-bit words, as the null masks
// hold them (row r is bit r % 64 of word r / 64; bits past size() are always
// clear), so gathers and counts go a word at a time.
//
// Capacity grows as the standard packed bool list grows (to size + max(size,
// added) bits, in whole words), so memory figures stay what they were.
class BoolData {
public:
    static constexpr std::uint64_t words_for(std::uint64_t rows) noexcept { return bit_words::words_for(rows); }

    BoolData() noexcept = default;
    BoolData(std::uint64_t rows, bool value);
    BoolData(std::initializer_list<bool> values);

    std::uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Reserved rows, as whole words.
    std::uint64_t capacity() const noexcept { return words_.capacity() * 64; }
    const std::uint64_t* words() const noexcept { return words_.data(); }
    // Writers keep the bits past size() clear.
    std::uint64_t* mutable_words() noexcept { return words_.data(); }
    // Rows whose value is true.
    std::uint64_t count() const noexcept;

    bool operator[](std::uint64_t row) const noexcept { return ((words_[row / 64] >> (row % 64)) & 1U) != 0; }

    void push_back(bool value) {
        if (size_ % 64 == 0) {
            if (size_ == capacity()) grow(1);
            words_.push_back(0);
        }
        words_.back() |= static_cast<std::uint64_t>(value) << (size_ % 64);
        ++size_;
    }
    void set(std::uint64_t row, bool value) noexcept {
        const std::uint64_t bit = std::uint64_t{1} << (row % 64);
        words_[row / 64] = value ? words_[row / 64] | bit : words_[row / 64] & ~bit;
    }
    // New rows are false.
    void resize(std::uint64_t rows);
    void reserve(std::uint64_t rows);
    void clear() noexcept;

    // Rows rows[0], rows[1], ...; every row must be below size().
    BoolData gather(const std::vector<std::uint64_t>& rows) const;
    // The rows whose bit is set in keep (words_for(size()) words, bits past
    // size() clear), in order; kept is the number of set bits.
    BoolData keep(const std::uint64_t* keep, std::uint64_t kept) const;
    // Rows [start, start + count); start + count must not pass size().
    BoolData slice(std::uint64_t start, std::uint64_t count) const;
    // One byte per row, 1 for true.
    void to_bytes(bool* out) const noexcept;

    friend bool operator==(const BoolData& a, const BoolData& b) noexcept {
        return a.size_ == b.size_ && a.words_ == b.words_;
    }

private:
    void grow(std::uint64_t added);

    std::vector<std::uint64_t> words_;  // words_for(size_) words
    std::uint64_t size_ = 0;
};

}  // namespace velmor
