#include "pack_kept.hpp"

#include "velmor/cpu_features.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMOR_PACK_AVX512 1
#endif

namespace velmor::pack_kept {

#if VELMOR_PACK_AVX512
namespace {

// Each group of eight rows is compressed to its kept values and stored whole;
// the next group's store overwrites what lies past them, and the room check
// keeps the last store of a word inside the buffer.
__attribute__((target("avx512f,popcnt"))) std::uint64_t avx512(const void* src, const std::uint64_t* keep,
                                                                std::uint64_t n_words, char*& out,
                                                                const char* end) noexcept {
    const auto* in = static_cast<const char*>(src);
    char* o = out;
    std::uint64_t w = 0;
    for (; w < n_words && end - o >= 512; ++w) {
        const std::uint64_t bits = keep[w];
        const char* base = in + w * 512;
        for (unsigned k = 0; k < 8; ++k) {
            const auto m = static_cast<__mmask8>(bits >> (8 * k));
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi64(m, _mm512_loadu_si512(base + 64 * k)));
            o += 8 * _mm_popcnt_u32(m);
        }
    }
    out = o;
    return w;
}

bool has_avx512() noexcept {
    const X86Features& cpu = x86_features();
    return cpu.avx512f && cpu.popcnt;
}

}  // namespace
#endif

std::uint64_t wide(const void* src, const std::uint64_t* keep, std::uint64_t n_words, char*& out,
                   const char* end) noexcept {
#if VELMOR_PACK_AVX512
    if (has_avx512()) return avx512(src, keep, n_words, out, end);
#else
    (void)src;
    (void)keep;
    (void)n_words;
    (void)out;
    (void)end;
#endif
    return 0;
}

}  // namespace velmor::pack_kept
