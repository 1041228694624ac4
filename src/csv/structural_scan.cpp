#include "structural_scan.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "velmor/cpu_features.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMOR_SCAN_X86 1
#endif

namespace velmor::structural {

namespace {

// Bit i of each mask stands for byte i of a 64-byte word.
struct Masks {
    std::uint64_t quote;
    std::uint64_t delim;
    std::uint64_t lf;
    std::uint64_t cr;
    std::uint64_t nul;
    std::uint64_t high;
};

// The UTF-8 bytes of a word that the scan checks: continuations, leads of
// two- and three-byte sequences, and the bytes that narrow what may follow
// a three-byte lead.
struct Utf8Marks {
    std::uint64_t cont;   // 80..BF
    std::uint64_t lead2;  // C2..DF
    std::uint64_t lead3;  // E0..EF
    std::uint64_t low;    // 80..9F
    std::uint64_t e0;     // E0: its next byte is A0..BF
    std::uint64_t ed;     // ED: its next byte is 80..9F
};

namespace portable {

// Bit i of the result is the XOR of bits 0..i: set inside quoted sections.
inline std::uint64_t prefix_xor(std::uint64_t x) noexcept {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// SWAR: the high bit of each byte of w that equals c (exact, no false hits).
inline std::uint64_t equal_bytes(std::uint64_t w, unsigned char c) noexcept {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = w ^ (0x0101010101010101ULL * c);
    return ~(((x & low7) + low7) | x | low7);
}

// The high bit of each of the eight bytes gathered into eight bits.
inline std::uint64_t gather_high_bits(std::uint64_t h) noexcept {
    return ((h >> 7) * 0x0102040810204080ULL) >> 56;
}

inline Masks classify(const char* p, char delimiter) noexcept {
    Masks m{0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + 8 * k, 8);
        const int shift = 8 * k;
        m.quote |= gather_high_bits(equal_bytes(w, '"')) << shift;
        m.delim |= gather_high_bits(equal_bytes(w, static_cast<unsigned char>(delimiter))) << shift;
        m.lf |= gather_high_bits(equal_bytes(w, '\n')) << shift;
        m.cr |= gather_high_bits(equal_bytes(w, '\r')) << shift;
        m.nul |= gather_high_bits(equal_bytes(w, 0)) << shift;
        m.high |= gather_high_bits(w & 0x8080808080808080ULL) << shift;
    }
    return m;
}

inline Utf8Marks utf8_marks(const char* p) noexcept {
    Utf8Marks u{0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        u.cont |= static_cast<std::uint64_t>(b >= 0x80 && b <= 0xBF) << i;
        u.lead2 |= static_cast<std::uint64_t>(b >= 0xC2 && b <= 0xDF) << i;
        u.lead3 |= static_cast<std::uint64_t>(b >= 0xE0 && b <= 0xEF) << i;
        u.low |= static_cast<std::uint64_t>(b >= 0x80 && b <= 0x9F) << i;
        u.e0 |= static_cast<std::uint64_t>(b == 0xE0) << i;
        u.ed |= static_cast<std::uint64_t>(b == 0xED) << i;
    }
    return u;
}

#define VELMOR_SCAN_TARGET
#include "structural_kernel.inc"
#undef VELMOR_SCAN_TARGET

}  // namespace portable

#if VELMOR_SCAN_X86
namespace sse2 {

inline std::uint64_t prefix_xor(std::uint64_t x) noexcept { return portable::prefix_xor(x); }

inline std::uint64_t bits16(__m128i v, int k) noexcept {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
}

inline Masks classify(const char* p, char delimiter) noexcept {
    const __m128i d = _mm_set1_epi8(delimiter);
    Masks m{0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        m.quote |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), k);
        m.delim |= bits16(_mm_cmpeq_epi8(v, d), k);
        m.lf |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), k);
        m.cr |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), k);
        m.nul |= bits16(_mm_cmpeq_epi8(v, _mm_setzero_si128()), k);
        m.high |= bits16(v, k);
    }
    return m;
}

// As signed bytes: 80..BF is below -64, 80..9F below -96, C2..DF lies in
// -62..-33 and E0..EF in -32..-17.
inline Utf8Marks utf8_marks(const char* p) noexcept {
    Utf8Marks u{0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        u.cont |= bits16(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)), k);
        u.lead2 |= bits16(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32))), k);
        u.lead3 |= bits16(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-33)), _mm_cmplt_epi8(v, _mm_set1_epi8(-16))), k);
        u.low |= bits16(_mm_cmplt_epi8(v, _mm_set1_epi8(-96)), k);
        u.e0 |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8(-32)), k);
        u.ed |= bits16(_mm_cmpeq_epi8(v, _mm_set1_epi8(-19)), k);
    }
    return u;
}

#define VELMOR_SCAN_TARGET
#include "structural_kernel.inc"
#undef VELMOR_SCAN_TARGET

}  // namespace sse2

// Target attributes per function (not pragmas), which both GCC and clang honour.
#define VELMOR_SCAN_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt,pclmul")))
namespace avx2 {

// Carry-less multiplication by all ones is the prefix XOR.
VELMOR_SCAN_TARGET inline std::uint64_t prefix_xor(std::uint64_t x) noexcept {
    const __m128i r = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(r));
}

VELMOR_SCAN_TARGET inline std::uint64_t bits32x2(__m256i lo, __m256i hi) noexcept {
    auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo));
    auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(hi));
#if defined(__clang__)
    // Left opaque, the two halves are not fused into one 64-lane mask, which
    // clang lowers through the stack a byte at a time on AVX2 (2.5 times slower).
    __asm__("" : "+r"(l), "+r"(h));
#endif
    return l | (std::uint64_t{h} << 32);
}

VELMOR_SCAN_TARGET inline std::uint64_t equal64(__m256i lo, __m256i hi, __m256i c) noexcept {
    return bits32x2(_mm256_cmpeq_epi8(lo, c), _mm256_cmpeq_epi8(hi, c));
}

VELMOR_SCAN_TARGET inline Masks classify(const char* p, char delimiter) noexcept {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return Masks{equal64(lo, hi, _mm256_set1_epi8('"')),  equal64(lo, hi, _mm256_set1_epi8(delimiter)),
                 equal64(lo, hi, _mm256_set1_epi8('\n')), equal64(lo, hi, _mm256_set1_epi8('\r')),
                 equal64(lo, hi, _mm256_setzero_si256()), bits32x2(lo, hi)};
}

VELMOR_SCAN_TARGET inline std::uint64_t below64(__m256i lo, __m256i hi, __m256i c) noexcept {
    return bits32x2(_mm256_cmpgt_epi8(c, lo), _mm256_cmpgt_epi8(c, hi));
}

VELMOR_SCAN_TARGET inline std::uint64_t within64(__m256i lo, __m256i hi, __m256i above, __m256i below) noexcept {
    return bits32x2(_mm256_and_si256(_mm256_cmpgt_epi8(lo, above), _mm256_cmpgt_epi8(below, lo)),
                    _mm256_and_si256(_mm256_cmpgt_epi8(hi, above), _mm256_cmpgt_epi8(below, hi)));
}

VELMOR_SCAN_TARGET inline Utf8Marks utf8_marks(const char* p) noexcept {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return Utf8Marks{below64(lo, hi, _mm256_set1_epi8(-64)),
                     within64(lo, hi, _mm256_set1_epi8(-63), _mm256_set1_epi8(-32)),
                     within64(lo, hi, _mm256_set1_epi8(-33), _mm256_set1_epi8(-16)),
                     below64(lo, hi, _mm256_set1_epi8(-96)),
                     equal64(lo, hi, _mm256_set1_epi8(-32)),
                     equal64(lo, hi, _mm256_set1_epi8(-19))};
}

#include "structural_kernel.inc"

}  // namespace avx2
#undef VELMOR_SCAN_TARGET

#define VELMOR_SCAN_TARGET __attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt,lzcnt,pclmul")))
namespace avx512 {

VELMOR_SCAN_TARGET inline std::uint64_t prefix_xor(std::uint64_t x) noexcept {
    const __m128i r = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(r));
}

VELMOR_SCAN_TARGET inline Masks classify(const char* p, char delimiter) noexcept {
    const __m512i v = _mm512_loadu_si512(p);
    return Masks{_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')),  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(delimiter)),
                 _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')),
                 _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()), _mm512_movepi8_mask(v)};
}

VELMOR_SCAN_TARGET inline Utf8Marks utf8_marks(const char* p) noexcept {
    const __m512i v = _mm512_loadu_si512(p);
    return Utf8Marks{_mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(-64)),
                     _mm512_cmpgt_epi8_mask(v, _mm512_set1_epi8(-63)) & _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(-32)),
                     _mm512_cmpgt_epi8_mask(v, _mm512_set1_epi8(-33)) & _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(-16)),
                     _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(-96)),
                     _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(-32)),
                     _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(-19))};
}

#include "structural_kernel.inc"

}  // namespace avx512
#undef VELMOR_SCAN_TARGET
#endif

bool supported(Isa isa) noexcept {
#if VELMOR_SCAN_X86
    const X86Features& cpu = x86_features();
    switch (isa) {
        case Isa::Portable:
        case Isa::Sse2: return true;
        case Isa::Avx2:
            return cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.lzcnt && cpu.pclmul && cpu.popcnt;
        case Isa::Avx512:
            return cpu.avx512f && cpu.avx512bw && cpu.bmi1 && cpu.bmi2 && cpu.lzcnt && cpu.pclmul && cpu.popcnt;
    }
    return false;
#else
    return isa == Isa::Portable;
#endif
}

// AVX2 comes first: on many Xeons 512-bit instructions lower the core's
// clock for a while, and the whole read measured slower with them than with
// AVX2 (numeric file: 0.65 s of user time against 0.91 s).
Isa detect() noexcept {
    for (const Isa isa : {Isa::Avx2, Isa::Avx512, Isa::Sse2})
        if (supported(isa)) return isa;
    return Isa::Portable;
}

std::atomic<Isa>& chosen() noexcept {
    static std::atomic<Isa> isa{detect()};
    return isa;
}

}  // namespace

Isa best_isa() noexcept {
    static const Isa best = detect();
    return best;
}

Isa active_isa() noexcept { return chosen().load(std::memory_order_relaxed); }

void force_isa(Isa isa) noexcept { chosen().store(supported(isa) ? isa : best_isa(), std::memory_order_relaxed); }

ScanResult scan(const char* data, std::size_t from, std::size_t to, bool final, char delimiter, ScanState& state,
                std::uint32_t*& out) noexcept {
    switch (active_isa()) {
#if VELMOR_SCAN_X86
        case Isa::Avx512: return avx512::scan_words(data, from, to, final, delimiter, state, out);
        case Isa::Avx2: return avx2::scan_words(data, from, to, final, delimiter, state, out);
        case Isa::Sse2: return sse2::scan_words(data, from, to, final, delimiter, state, out);
#endif
        default: return portable::scan_words(data, from, to, final, delimiter, state, out);
    }
}

}  // namespace velmor::structural
