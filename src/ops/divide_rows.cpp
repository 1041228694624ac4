#include "divide_rows.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "velmor/cpu_features.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMOR_DIVIDE_AVX2 1
#endif

namespace velmor::divide_rows {

namespace {

// Rows [0, count) of one mask word. The quotient is taken for every row and
// the fill chosen by a mask of bits, which the compiler leaves as it is: a
// plain conditional became a branch on the denominator.
template <class N, class D>
void divide_word(const N* a, const D* b, std::uint64_t count, std::uint64_t nulls, std::uint64_t fill,
                 double* o) noexcept {
    for (std::uint64_t r = 0; r < count; ++r) {
        const double d = static_cast<double>(b[r]);
        const auto q = std::bit_cast<std::uint64_t>(static_cast<double>(a[r]) / d);
        const std::uint64_t zero = std::uint64_t{0} - static_cast<std::uint64_t>(d == 0.0);
        o[r] = std::bit_cast<double>((q & ~zero) | (fill & zero));
    }
    for (; nulls != 0; nulls &= nulls - 1) o[std::countr_zero(nulls)] = std::bit_cast<double>(fill);
}

template <class N, class D>
void portable(const N* a, const D* b, const NullMask& num_nulls, const NullMask& den_nulls, double fill,
              double* o) noexcept {
    const std::uint64_t n = num_nulls.size();
    const auto fill_bits = std::bit_cast<std::uint64_t>(fill);
    for (std::uint64_t first = 0; first < n; first += NullMask::kWordBits) {
        const std::uint64_t w = first / NullMask::kWordBits;
        divide_word(a + first, b + first, std::min(n - first, NullMask::kWordBits), num_nulls.word(w) | den_nulls.word(w),
                    fill_bits, o + first);
    }
}

#if VELMOR_DIVIDE_AVX2
#define VELMOR_AVX2 __attribute__((target("avx2")))

// Four integers to the nearest doubles, as cvtsi2sd does one (AVX2 has no
// such instruction). v = hi * 2^32 + lo, with hi the signed upper half and lo
// the unsigned lower one: each is exact in a double (set as the low bits of
// 2^52 and 2^52 subtracted again) and so is hi * 2^32, so the one addition
// is the only rounding.
VELMOR_AVX2 inline __m256d to_doubles(__m256i v) noexcept {
    const __m256i two52 = _mm256_set1_epi64x(0x4330000000000000);
    const __m256d lo = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi64x(0xFFFFFFFF)), two52)),
        _mm256_set1_pd(0x1p52));
    // hi + 2^31, in [0, 2^32): the upper half with its sign bit flipped.
    const __m256i hi_biased = _mm256_xor_si256(_mm256_srli_epi64(v, 32), _mm256_set1_epi64x(0x80000000));
    const __m256d hi = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(hi_biased, two52)), _mm256_set1_pd(0x1p52 + 0x1p31));
    return _mm256_add_pd(_mm256_mul_pd(hi, _mm256_set1_pd(0x1p32)), lo);
}

VELMOR_AVX2 inline __m256d load4(const double* p) noexcept { return _mm256_loadu_pd(p); }
VELMOR_AVX2 inline __m256d load4(const std::int64_t* p) noexcept {
    return to_doubles(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Whole words four rows at a time: a row takes the fill when its denominator
// compares equal to zero or its bit in the word's nulls is set (the bits
// shifted lowest and spread to the four lanes, each testing its own). A
// partial last word goes the portable way, which reads nothing past the rows.
template <class N, class D>
VELMOR_AVX2 void avx2(const N* a, const D* b, const NullMask& num_nulls, const NullMask& den_nulls, double fill,
                      double* o) noexcept {
    const std::uint64_t n = num_nulls.size();
    const std::uint64_t whole = n / NullMask::kWordBits;
    const __m256d fills = _mm256_set1_pd(fill);
    const __m256d zeros = _mm256_setzero_pd();
    const __m256i lane_bits = _mm256_set_epi64x(8, 4, 2, 1);
    for (std::uint64_t w = 0; w < whole; ++w) {
        const std::uint64_t nulls = num_nulls.word(w) | den_nulls.word(w);
        const std::uint64_t base = w * NullMask::kWordBits;
        for (unsigned k = 0; k < NullMask::kWordBits; k += 4) {
            const __m256d d = load4(b + base + k);
            const __m256d q = _mm256_div_pd(load4(a + base + k), d);
            const __m256i row_bits =
                _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(nulls >> k)), lane_bits);
            const __m256d take_fill = _mm256_or_pd(_mm256_cmp_pd(d, zeros, _CMP_EQ_OQ),
                                                   _mm256_castsi256_pd(_mm256_cmpeq_epi64(row_bits, lane_bits)));
            _mm256_storeu_pd(o + base + k, _mm256_blendv_pd(q, fills, take_fill));
        }
    }
    if (n % NullMask::kWordBits != 0) {
        const std::uint64_t first = whole * NullMask::kWordBits;
        divide_word(a + first, b + first, n - first, num_nulls.word(whole) | den_nulls.word(whole),
                    std::bit_cast<std::uint64_t>(fill), o + first);
    }
}
#endif

template <class N, class D>
void dispatch(const N* a, const D* b, const NullMask& num_nulls, const NullMask& den_nulls, double fill, double* o) {
#if VELMOR_DIVIDE_AVX2
    if (x86_features().avx2) return avx2(a, b, num_nulls, den_nulls, fill, o);
#endif
    portable(a, b, num_nulls, den_nulls, fill, o);
}

}  // namespace

void divide(const double* num, const double* den, const NullMask& num_nulls, const NullMask& den_nulls, double fill,
            double* out) {
    dispatch(num, den, num_nulls, den_nulls, fill, out);
}
void divide(const double* num, const std::int64_t* den, const NullMask& num_nulls, const NullMask& den_nulls,
            double fill, double* out) {
    dispatch(num, den, num_nulls, den_nulls, fill, out);
}
void divide(const std::int64_t* num, const double* den, const NullMask& num_nulls, const NullMask& den_nulls,
            double fill, double* out) {
    dispatch(num, den, num_nulls, den_nulls, fill, out);
}
void divide(const std::int64_t* num, const std::int64_t* den, const NullMask& num_nulls, const NullMask& den_nulls,
            double fill, double* out) {
    dispatch(num, den, num_nulls, den_nulls, fill, out);
}

void divide_portable(const double* num, const std::int64_t* den, const NullMask& num_nulls,
                     const NullMask& den_nulls, double fill, double* out) {
    portable(num, den, num_nulls, den_nulls, fill, out);
}
void divide_portable(const std::int64_t* num, const double* den, const NullMask& num_nulls,
                     const NullMask& den_nulls, double fill, double* out) {
    portable(num, den, num_nulls, den_nulls, fill, out);
}

}  // namespace velmor::divide_rows
