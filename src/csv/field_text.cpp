/*
 * Checks bytes for well-formed UTF-8, decodes a field under an error policy, and trims or compares
 * short text. One sequence check decides what is well formed for both the validator and the
 * decoder. The SSE2 masks are a shortcut that settles ASCII and two-byte text and hands everything
 * else to that check, so the two must accept the same bytes. Nothing is kept between calls.
 */
#include "field_text.hpp"

#include "byte_scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace velmor {

namespace {

inline bool is_cont(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at p (bytes in [p, end)), 0 when
// the byte at p is an offending byte.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
    // Reads the byte at p unconditionally, so callers must ensure p < end.
    const unsigned char c = *p;
    if (c < 0x80) return 1;
    const std::size_t avail = static_cast<std::size_t>(end - p);
    if (c >= 0xC2 && c <= 0xDF) return (avail >= 2 && is_cont(p[1])) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 3) return 0;
        const unsigned char c1 = p[1];
        // The second byte carries the range limits: after E0, a byte below A0 would be an overlong
        // form, and after ED, one above 9F would be a surrogate. ED A0 80 therefore gives 0.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (c1 < lo || c1 > hi || !is_cont(p[2])) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 4) return 0;
        const unsigned char c1 = p[1];
        // Likewise F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay
        // within U+10FFFF.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (c1 < lo || c1 > hi || !is_cont(p[2]) || !is_cont(p[3])) return 0;
        return 4;
    }
    // Stray continuations 80..BF, the overlong leads C0 and C1, and F5..FF end here.
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: ASCII, and two-byte sequences (the common
    // accented letters), are settled with masks; a block holding anything
    // else is checked sequence by sequence.
    unsigned carry = 0;  // the previous block ended with a two-byte lead
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
        // The carry takes part because an ASCII block right after a pending lead is an error, not
        // a block to skip.
        if ((high | carry) == 0) {
            p += 16;
            continue;
        }
        // Signed bytes: continuation 80..BF is below -64, lead C2..DF lies in -62..-33.
        const auto cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
        const auto lead = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));
        // Continuations must sit exactly one place after the leads. For 61 C3 A9, lead is binary
        // 010 and cont 100, which match; a lone A9 or C3 breaks the equality. A lead in byte 15
        // shifts out of the mask and becomes the carry.
        if ((high & ~(cont | lead)) == 0 && cont == (((lead << 1) | carry) & 0xFFFFu)) {
            carry = lead >> 15;
            p += 16;
            continue;
        }
        // A pending lead is taken up again with its continuation. Sequences are bounded by end,
        // not stop, so the last one may run past the block and the next block starts where it
        // finished.
        const char* q = carry != 0 ? p - 1 : p;
        const char* stop = p + 16;
        while (q < stop) {
            if (static_cast<unsigned char>(*q) < 0x80) {
                ++q;
                continue;
            }
            const std::size_t len = utf8_sequence_length(reinterpret_cast<const unsigned char*>(q),
                                                         reinterpret_cast<const unsigned char*>(end));
            if (len == 0) return false;
            q += len;
        }
        p = q;
        carry = 0;
    }
    if (p < end && p - text.data() >= 16) {
        // The tail through one more block ending at end; its first k bytes
        // were checked already.
        const auto k = static_cast<unsigned>(16 - (end - p));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(v)) >> k;
        const auto cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)))) >> k;
        const auto lead = static_cast<unsigned>(_mm_movemask_epi8(
                              _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32))))) >>
                          k;
        const unsigned width = 0xFFFFu >> k;
        // The last test refuses a lead in the final byte, which has no continuation. A mismatch is
        // not yet an error, since longer sequences also fail here; the loop below decides.
        if ((high & ~(cont | lead)) == 0 && cont == (((lead << 1) | carry) & width) && (lead & ~(width >> 1)) == 0) {
            return true;
        }
    }
    if (carry != 0) --p;  // the pending lead is checked with the tail
#endif
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t len = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                     reinterpret_cast<const unsigned char*>(end));
        if (len == 0) return false;
        p += len;
    }
    return true;
}

std::string decode_utf8_field(std::string_view text, Utf8Errors errors) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const std::size_t len = utf8_sequence_length(p, end);
        if (len != 0) {
            out.append(reinterpret_cast<const char*>(p), len);
            p += len;
            continue;
        }
        if (errors == Utf8Errors::Strict) throw std::runtime_error("Invalid UTF-8 sequence encountered");
        // Each offending byte gets its own U+FFFD, so E2 82 41 becomes two marks and an A. Under
        // the remaining policy the byte is dropped.
        if (errors == Utf8Errors::Replace) out.append("\xEF\xBF\xBD", 3);
        ++p;
    }
    return out;
}

std::string_view trim_spaces(std::string_view text) noexcept {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && is_csv_space(text[b])) ++b;
    while (e > b && is_csv_space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Only text is folded, so word must already be lower case.
bool equals_lower(std::string_view text, std::string_view word) noexcept {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(text[i]) != word[i]) return false;
    return true;
}

}  // namespace velmor
