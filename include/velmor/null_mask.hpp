#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "velmor/bit_words.hpp"

namespace velmor {

// One bit per row, set means null, packed in 64-bit words (row r is bit r % 64
// of word r / 64; bits past size() are always clear).
//
// A mask without nulls keeps no words at all: appending valid rows only counts
// them, and readers of the mask can test has_nulls() once and skip it. The
// null count is kept up to date, so counting costs nothing.
class NullMask {
public:
    static constexpr std::uint64_t kWordBits = 64;
    static constexpr std::uint64_t words_for(std::uint64_t rows) noexcept { return bit_words::words_for(rows); }

    NullMask() noexcept = default;
    NullMask(std::uint64_t rows, bool null);
    NullMask(std::initializer_list<bool> bits);
    // A mask of rows rows from its words (words_for(rows) of them, bits past
    // rows clear); without a null among them it keeps no words.
    static NullMask from_words(std::vector<std::uint64_t> words, std::uint64_t rows);

    std::uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::uint64_t null_count() const noexcept { return nulls_; }
    bool has_nulls() const noexcept { return nulls_ != 0; }
    // Reserved rows, as whole words.
    std::uint64_t capacity() const noexcept { return words_.capacity() * kWordBits; }

    bool operator[](std::uint64_t row) const noexcept {
        return !words_.empty() && ((words_[row / kWordBits] >> (row % kWordBits)) & 1U) != 0;
    }
    // Word w of the mask (0 when the mask holds no words); w < words_for(size()).
    std::uint64_t word(std::uint64_t w) const noexcept { return words_.empty() ? 0 : words_[w]; }

    void push_back(bool null) {
        if (null || !words_.empty()) {
            push_bit(null);
        } else {
            ++size_;
        }
    }
    void append(std::uint64_t rows, bool null);
    void set(std::uint64_t row, bool null);
    // Grows with valid rows or drops rows at the end.
    void resize(std::uint64_t rows);
    void assign(std::uint64_t rows, bool null);
    void reserve(std::uint64_t rows);
    void clear() noexcept;

    // Rows rows[0], rows[1], ... of this mask; every row must be below size().
    NullMask gather(const std::vector<std::uint64_t>& rows) const;
    // The rows whose bit is set in keep (words_for(size()) words, bits past
    // size() clear), in order; kept is the number of set bits.
    NullMask keep(const std::uint64_t* keep, std::uint64_t kept) const;
    // Rows [start, start + count); start + count must not pass size().
    NullMask slice(std::uint64_t start, std::uint64_t count) const;
    // ORs the mask into words_for(size()) words at acc.
    void or_into(std::uint64_t* acc) const noexcept;
    // One byte per row, 1 for null.
    void to_bytes(bool* out) const noexcept;

    friend bool operator==(const NullMask& a, const NullMask& b) noexcept;

private:
    void push_bit(bool null);
    void materialize();
    void recount() noexcept;

    std::vector<std::uint64_t> words_;  // empty, or words_for(size_) words
    std::uint64_t size_ = 0;
    std::uint64_t nulls_ = 0;
};

}  // namespace velmor
