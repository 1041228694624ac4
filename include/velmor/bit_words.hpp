#pragma once

#include <bit>
#include <cstdint>

namespace velmor::bit_words {

// Bit vectors packed in 64-bit words: row r is bit r % 64 of word r / 64, and
// bits past the row count are clear. Null masks and bool values share these.

constexpr std::uint64_t kBits = 64;

// Written without rows + 63, which wraps to a count of 0 for the largest row counts.
constexpr std::uint64_t words_for(std::uint64_t rows) noexcept { return rows / kBits + (rows % kBits != 0 ? 1 : 0); }

// The bits of the last word that hold rows when there are `rows` rows.
constexpr std::uint64_t tail_mask(std::uint64_t rows) noexcept {
    const std::uint64_t used = rows % kBits;
    return used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

inline bool test(const std::uint64_t* words, std::uint64_t row) noexcept {
    return ((words[row / kBits] >> (row % kBits)) & 1U) != 0;
}

inline std::uint64_t count(const std::uint64_t* words, std::uint64_t n_words) noexcept {
    std::uint64_t total = 0;
    for (std::uint64_t w = 0; w < n_words; ++w) total += static_cast<std::uint64_t>(std::popcount(words[w]));
    return total;
}

// f(first, last) for each run [first, last) of set bits in one word, in order.
template <class F>
void for_each_run(std::uint64_t bits, F f) {
    while (bits != 0) {
        const auto first = static_cast<unsigned>(std::countr_zero(bits));
        const std::uint64_t rest = ~(bits >> first);
        const unsigned last = rest == 0 ? 64 : first + static_cast<unsigned>(std::countr_zero(rest));
        bits = last == 64 ? 0 : bits & (~std::uint64_t{0} << last);
        f(first, last);
    }
}

// The bits of src at the set bits of keep (in_words words each), packed in
// order into out, which holds words_for(kept) zeroed words. Each run of kept
// rows within a source word moves in one shift.
inline void keep(const std::uint64_t* src, const std::uint64_t* keep, std::uint64_t in_words,
                 std::uint64_t* out) noexcept {
    std::uint64_t at = 0;
    for (std::uint64_t w = 0; w < in_words; ++w) {
        const std::uint64_t s = src[w];
        for_each_run(keep[w], [&](unsigned first, unsigned last) {
            const unsigned len = last - first;
            const std::uint64_t run = len == 64 ? s : (s >> first) & ((std::uint64_t{1} << len) - 1);
            const std::uint64_t shift = at % kBits;
            out[at / kBits] |= run << shift;
            if (shift != 0 && shift + len > kBits) out[at / kBits + 1] |= run >> (kBits - shift);
            at += len;
        });
    }
}

// Bits rows[0], rows[1], ... of src, n of them, into words_for(n) words of out.
inline void gather(const std::uint64_t* src, const std::uint64_t* rows, std::uint64_t n, std::uint64_t* out) noexcept {
    for (std::uint64_t base = 0; base < n; base += kBits) {
        const std::uint64_t stop = base + kBits < n ? base + kBits : n;
        std::uint64_t w = 0;
        for (std::uint64_t i = base; i < stop; ++i) w |= static_cast<std::uint64_t>(test(src, rows[i])) << (i - base);
        out[base / kBits] = w;
    }
}

// Bits [start, start + count) of src (have words) into words_for(count) words of out.
inline void slice(const std::uint64_t* src, std::uint64_t have, std::uint64_t start, std::uint64_t count,
                  std::uint64_t* out) noexcept {
    const std::uint64_t out_words = words_for(count);
    const std::uint64_t first = start / kBits;
    const std::uint64_t shift = start % kBits;
    for (std::uint64_t w = 0; w < out_words; ++w) {
        std::uint64_t v = src[first + w] >> shift;
        if (shift != 0 && first + w + 1 < have) v |= src[first + w + 1] << (kBits - shift);
        out[w] = v;
    }
    if (out_words != 0) out[out_words - 1] &= tail_mask(count);
}

// One byte per row, 1 for a set bit.
inline void to_bytes(const std::uint64_t* words, std::uint64_t rows, bool* out) noexcept {
    for (std::uint64_t r = 0; r < rows; ++r) out[r] = test(words, r);
}

}  // namespace velmor::bit_words
