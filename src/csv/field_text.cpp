#include "velmor/csv/field_text.hpp"

#include "byte_scan.hpp"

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
    const unsigned char c = *p;
    if (c < 0x80) return 1;
    const std::size_t avail = static_cast<std::size_t>(end - p);
    if (c >= 0xC2 && c <= 0xDF) return (avail >= 2 && is_cont(p[1])) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 3) return 0;
        const unsigned char c1 = p[1];
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (c1 < lo || c1 > hi || !is_cont(p[2])) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 4) return 0;
        const unsigned char c1 = p[1];
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (c1 < lo || c1 > hi || !is_cont(p[2]) || !is_cont(p[3])) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Jump over ASCII to the next byte with the high bit set.
        if (end - p >= 16) {
            const unsigned m = scan::high_bit_mask16(p);
            if (m == 0) {
                p += 16;
                continue;
            }
            p += std::countr_zero(m);
        } else {
            while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
            if (p == end) break;
        }
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if (u[0] >= 0xC2 && u[0] <= 0xDF) {
            if (end - p < 2 || !is_cont(u[1])) return false;
            p += 2;
            continue;
        }
        const std::size_t len = utf8_sequence_length(u, reinterpret_cast<const unsigned char*>(end));
        if (len == 0) return false;
        p += len;
    }
    return true;
}

std::string decode_utf8_field(std::string_view text, std::string_view encoding_errors) {
    const bool strict = encoding_errors == "strict";
    const bool replace = encoding_errors == "replace";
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
        if (strict) throw std::runtime_error("Invalid UTF-8 sequence encountered");
        if (replace) out.append("\xEF\xBF\xBD", 3);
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

bool equals_lower(std::string_view text, std::string_view word) noexcept {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(text[i]) != word[i]) return false;
    return true;
}

}  // namespace velmor
