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

// Checks [q, stop) sequence by sequence, where q starts a sequence; the last
// one may run past stop, up to end. The first byte after it, or nullptr when
// an offending byte is found.
inline const char* check_sequences(const char* q, const char* stop, const char* end) noexcept {
    while (q < stop) {
        if (static_cast<unsigned char>(*q) < 0x80) {
            ++q;
            continue;
        }
        const std::size_t len = utf8_sequence_length(reinterpret_cast<const unsigned char*>(q),
                                                     reinterpret_cast<const unsigned char*>(end));
        if (len == 0) return nullptr;
        q += len;
    }
    return q;
}

#if defined(__SSE2__)
// Per byte of v: bit set for a high byte, for a continuation byte (80..BF,
// below -64 as signed), for a two-byte lead (C2..DF, -62..-33 as signed).
struct ByteClasses {
    unsigned high;
    unsigned cont;
    unsigned lead;
};

inline ByteClasses classify16(__m128i v) noexcept {
    return {static_cast<unsigned>(_mm_movemask_epi8(v)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)))),
            static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))))};
}
#endif

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
#if defined(__SSE2__)
    // ASCII, and two-byte sequences (the common accented letters), are
    // settled with masks, 64 bytes at a time, then 16; a block holding
    // anything else is checked sequence by sequence. Text mixing ASCII and
    // accented letters takes the mask path for nearly every 64-byte block,
    // where 16-byte blocks would switch paths unpredictably.
    unsigned carry = 0;  // the previous block ended with a two-byte lead
    while (end - p >= 64) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        const __m128i any = _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
        if ((static_cast<unsigned>(_mm_movemask_epi8(any)) | carry) == 0) {
            p += 64;
            continue;
        }
        const ByteClasses c0 = classify16(v0), c1 = classify16(v1), c2 = classify16(v2), c3 = classify16(v3);
        const auto join = [](unsigned a, unsigned b, unsigned c, unsigned d) {
            return std::uint64_t{a} | std::uint64_t{b} << 16 | std::uint64_t{c} << 32 | std::uint64_t{d} << 48;
        };
        const std::uint64_t high = join(c0.high, c1.high, c2.high, c3.high);
        const std::uint64_t cont = join(c0.cont, c1.cont, c2.cont, c3.cont);
        const std::uint64_t lead = join(c0.lead, c1.lead, c2.lead, c3.lead);
        if ((high & ~(cont | lead)) == 0 && cont == ((lead << 1) | carry)) {
            carry = static_cast<unsigned>(lead >> 63);
            p += 64;
            continue;
        }
        p = check_sequences(carry != 0 ? p - 1 : p, p + 64, end);
        if (p == nullptr) return false;
        carry = 0;
    }
    while (end - p >= 16) {
        const ByteClasses c = classify16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if ((c.high | carry) == 0) {
            p += 16;
            continue;
        }
        if ((c.high & ~(c.cont | c.lead)) == 0 && c.cont == (((c.lead << 1) | carry) & 0xFFFFu)) {
            carry = c.lead >> 15;
            p += 16;
            continue;
        }
        p = check_sequences(carry != 0 ? p - 1 : p, p + 16, end);
        if (p == nullptr) return false;
        carry = 0;
    }
    if (p < end && p - text.data() >= 16) {
        // The tail through one more block ending at end; its first k bytes
        // were checked already.
        const auto k = static_cast<unsigned>(16 - (end - p));
        const ByteClasses c = classify16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)));
        const unsigned high = c.high >> k, cont = c.cont >> k, lead = c.lead >> k;
        const unsigned width = 0xFFFFu >> k;
        if ((high & ~(cont | lead)) == 0 && cont == (((lead << 1) | carry) & width) && (lead & ~(width >> 1)) == 0) {
            return true;
        }
    }
    if (carry != 0) --p;  // the pending lead is checked with the tail
#else
    // Pure-ASCII stretches 64 bytes at a time, as eight words; a block with
    // a high byte is checked sequence by sequence.
    while (end - p >= 64) {
        std::uint64_t w[8];
        std::memcpy(w, p, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & 0x8080808080808080ULL) == 0) {
            p += 64;
            continue;
        }
        p = check_sequences(p, p + 64, end);
        if (p == nullptr) return false;
    }
#endif
    return check_sequences(p, end, end) != nullptr;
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
