/*
 * Copies 8-byte values as raw bits and puts one fill pattern at the null rows, so the element type
 * does not matter here. copy8 picks the AVX2 or the portable path at run time. Both take the row
 * count from the mask, so src and dst must each hold nulls.size() values. Only the portable path
 * polls for interrupts, through for_each_mask_word.
 */
#include "masked_fill.hpp"

#include <bit>
#include <cstring>

#include "mask_words.hpp"
#include "velmor/cpu_features.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMOR_FILL_AVX2 1
#endif

namespace velmor::masked_fill {

namespace {

// Rows [0, count) of one word.
void copy_word(const char* src, std::uint64_t count, std::uint64_t nulls, std::uint64_t fill, char* dst) noexcept {
    std::memcpy(dst, src, count * 8);
    // Null bits at or above count must be clear, or the fill lands past these rows. For nulls
    // 0b10100 the writes go to byte 16, then byte 32.
    for (; nulls != 0; nulls &= nulls - 1) std::memcpy(dst + 8 * std::countr_zero(nulls), &fill, 8);
}

#if VELMOR_FILL_AVX2
// Four rows at a time: their bits shifted lowest and spread to the four lanes,
// each lane tests its own bit and, set, takes the fill. A partial last word
// goes the portable way, which reads nothing past the rows.
__attribute__((target("avx2"))) void avx2(const char* src, const NullMask& nulls, std::uint64_t fill,
                                          char* dst) noexcept {
    const std::uint64_t rows = nulls.size();
    const std::uint64_t whole = rows / NullMask::kWordBits;
    const __m256i fills = _mm256_set1_epi64x(static_cast<long long>(fill));
    // Arguments run from the highest lane down, so lane 0 tests bit 0.
    const __m256i lane_bits = _mm256_set_epi64x(8, 4, 2, 1);
    for (std::uint64_t w = 0; w < whole; ++w) {
        const std::uint64_t bits = nulls.word(w);
        const char* s = src + w * 512;
        char* d = dst + w * 512;
        for (unsigned k = 0; k < 64; k += 4) {
            // With bits 0x50 and k = 4 the shift gives 5 and the lanes keep 1, 0, 4, 0: rows 4 and
            // 6 take the fill.
            const __m256i row_bits = _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(bits >> k)), lane_bits);
            const __m256i take_fill = _mm256_cmpeq_epi64(row_bits, lane_bits);
            const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8 * k), _mm256_blendv_epi8(values, fills, take_fill));
        }
    }
    // For 130 rows, whole is 2 and the last two rows start at byte 1024.
    if (rows % NullMask::kWordBits != 0)
        copy_word(src + whole * 512, rows % NullMask::kWordBits, nulls.word(whole), fill, dst + whole * 512);
}

bool has_avx2() noexcept { return x86_features().avx2; }
#endif

}  // namespace

void copy8(const void* src, const NullMask& nulls, std::uint64_t fill, void* dst) {
#if VELMOR_FILL_AVX2
    // The check must come first: avx2 is compiled for instructions that other processors fault on.
    if (has_avx2()) return avx2(static_cast<const char*>(src), nulls, fill, static_cast<char*>(dst));
#endif
    copy8_portable(src, nulls, fill, dst);
}

void copy8_portable(const void* src, const NullMask& nulls, std::uint64_t fill, void* dst) {
    const auto* s = static_cast<const char*>(src);
    auto* d = static_cast<char*>(dst);
    for_each_mask_word(nulls, [&](std::uint64_t first, std::uint64_t last, std::uint64_t bits) {
        copy_word(s + 8 * first, last - first, bits, fill, d + 8 * first);
    });
}

}  // namespace velmor::masked_fill
