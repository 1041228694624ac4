#pragma once

// Word-at-a-time byte searches for the CSV hot loops: 16 bytes per step with
// SSE2 where available, a portable 8-byte form elsewhere.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmor::scan {

// Bit i set when byte i of the 16 at p equals c.
#if defined(__SSE2__)
inline unsigned match_mask16(const char* p, char c) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

inline unsigned match_mask16(const char* p, char a, char b, char c) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b))),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// Bit i set when byte i of the 16 at p is 0x80 or above.
inline unsigned high_bit_mask16(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(v));
}
#else
inline unsigned byte_mask8(std::uint64_t w, char c) noexcept {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = w ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
    const std::uint64_t hits = ~(((x & low7) + low7) | x | low7);
    unsigned out = 0;
    for (std::uint64_t h = hits; h != 0; h &= h - 1) out |= 1u << (std::countr_zero(h) >> 3);
    return out;
}

inline unsigned match_mask16(const char* p, char c) noexcept {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return byte_mask8(a, c) | (byte_mask8(b, c) << 8);
}

inline unsigned match_mask16(const char* p, char a, char b, char c) noexcept {
    return match_mask16(p, a) | match_mask16(p, b) | match_mask16(p, c);
}

inline unsigned high_bit_mask16(const char* p) noexcept {
    unsigned out = 0;
    for (int i = 0; i < 16; ++i) out |= static_cast<unsigned>(static_cast<unsigned char>(p[i]) >> 7) << i;
    return out;
}
#endif

// The bytes of a 64-byte block as bit masks (bit i: byte i): the delimiter,
// the bytes that end the quote-free stretch of a record (LF, CR, quote, NUL),
// and the bytes of 0x80 or above.
struct Block64 {
    std::uint64_t delims;
    std::uint64_t stops;
    std::uint64_t high;
};

#if defined(__SSE2__)
inline Block64 block64(const char* p, char delim) noexcept {
    const __m128i d = _mm_set1_epi8(delim);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i zero = _mm_setzero_si128();
    Block64 out{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i s = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, zero)));
        const int shift = 16 * k;
        out.delims |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, d)))) << shift;
        out.stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(s))) << shift;
        out.high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << shift;
    }
    return out;
}

// Continuation bytes (80..BF) and two-byte leads (C2..DF) of the block at p.
inline void utf8_marks64(const char* p, std::uint64_t& cont, std::uint64_t& lead) noexcept {
    cont = 0;
    lead = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // Signed bytes: continuation 80..BF is below -64, lead C2..DF lies in -62..-33.
        const unsigned c = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
        const unsigned l = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));
        cont |= static_cast<std::uint64_t>(c) << (16 * k);
        lead |= static_cast<std::uint64_t>(l) << (16 * k);
    }
}
#else
inline Block64 block64(const char* p, char delim) noexcept {
    Block64 out{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const char* q = p + 16 * k;
        const int shift = 16 * k;
        out.delims |= static_cast<std::uint64_t>(match_mask16(q, delim)) << shift;
        out.stops |= static_cast<std::uint64_t>(match_mask16(q, '\n', '\r', '"') | match_mask16(q, '\0')) << shift;
        out.high |= static_cast<std::uint64_t>(high_bit_mask16(q)) << shift;
    }
    return out;
}

inline void utf8_marks64(const char* p, std::uint64_t& cont, std::uint64_t& lead) noexcept {
    cont = 0;
    lead = 0;
    for (int i = 0; i < 64; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b >= 0x80 && b <= 0xBF) cont |= std::uint64_t{1} << i;
        if (b >= 0xC2 && b <= 0xDF) lead |= std::uint64_t{1} << i;
    }
}
#endif

// Whether the bytes that span selects (a run of consecutive bits) are ASCII or
// complete two-byte UTF-8 sequences, given carry: a lead right before the span
// awaits its continuation. carry becomes whether a lead awaits one right
// after the span. False also for valid text of other forms.
inline bool two_byte_utf8_span(std::uint64_t span, std::uint64_t high, std::uint64_t cont, std::uint64_t lead,
                               std::uint64_t& carry) noexcept {
    if (span == 0) return true;
    const std::uint64_t first = span & (~span + 1);
    const std::uint64_t after = span + first;  // the bit right past the span, 0 when it reaches bit 63
    const std::uint64_t need = ((lead & span) << 1) | (carry != 0 ? first : 0);
    if ((high & span & ~(cont | lead)) != 0 || (cont & span) != (need & span)) return false;
    carry = after != 0 ? (need & after) : (lead >> 63);
    return true;
}

// First byte in [p, end) equal to a, b or c; end when none.
inline const char* find_any_of3(const char* p, const char* end, char a, char b, char c) noexcept {
    while (end - p >= 16) {
        const unsigned m = match_mask16(p, a, b, c);
        if (m != 0) return p + std::countr_zero(m);
        p += 16;
    }
    for (; p < end; ++p)
        if (*p == a || *p == b || *p == c) return p;
    return end;
}

// First byte in [p, end) equal to a, b, c or d; end when none.
inline const char* find_any_of4(const char* p, const char* end, char a, char b, char c, char d) noexcept {
    while (end - p >= 16) {
        const unsigned m = match_mask16(p, a, b, c) | match_mask16(p, d);
        if (m != 0) return p + std::countr_zero(m);
        p += 16;
    }
    for (; p < end; ++p)
        if (*p == a || *p == b || *p == c || *p == d) return p;
    return end;
}

// Whether any of the n bytes at p equals a, b, c or d. Nothing outside them
// is read: lengths of 4 and more are covered by fixed-size loads that may
// overlap.
inline bool any_of4(const char* p, std::size_t n, char a, char b, char c, char d) noexcept {
    if (n >= 16) {
        for (std::size_t i = 0;; i += 16) {
            const char* q = p + (i + 16 <= n ? i : n - 16);
            if ((match_mask16(q, a, b, c) | match_mask16(q, d)) != 0) return true;
            if (i + 16 >= n) return false;
        }
    }
#if defined(__SSE2__)
    if (n >= 4) {
        __m128i v;
        if (n >= 8) {
            v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8)));
        } else {
            std::int32_t lo;
            std::int32_t hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(lo), _mm_cvtsi32_si128(hi));
            v = _mm_unpacklo_epi64(v, v);
        }
        const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)), _mm_cmpeq_epi8(v, _mm_set1_epi8(d))));
        return _mm_movemask_epi8(m) != 0;
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) return true;
    return false;
}

}  // namespace velmor::scan
