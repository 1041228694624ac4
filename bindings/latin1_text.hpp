#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmor::bindings::latin1 {

// CPython keeps a str whose characters are all below U+0100 as one byte per
// character. In UTF-8, ASCII bytes stay as they are and every other such
// character is a two-byte form led by 0xC2 or 0xC3.

// Eight bytes at p that are all ASCII.
inline bool ascii8(const unsigned char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ULL) == 0;
}

// Whether the n bytes at p are all ASCII. Nothing outside them is read:
// lengths of 4 and more are covered by loads that may overlap.
inline bool all_ascii(const unsigned char* p, std::size_t n) noexcept {
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (!ascii8(p + i)) return false;
        return ascii8(p + n - 8);
    }
    if (n >= 4) {
        std::uint32_t a;
        std::uint32_t b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return ((a | b) & 0x80808080U) == 0;
    }
    unsigned high = 0;
    for (std::size_t i = 0; i < n; ++i) high |= p[i];
    return high < 0x80;
}

// The length of the run of ASCII bytes that starts p.
inline std::size_t ascii_prefix(const unsigned char* p, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i + 8 <= n && ascii8(p + i)) i += 8;
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// The characters of UTF-8 text when every one is below U+0100; 0 when one is
// not, or the bytes are not well-formed.
inline std::size_t decoded_length(const unsigned char* p, std::size_t n) noexcept {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < n;) {
        if (i + 8 <= n && ascii8(p + i)) {
            i += 8;
            chars += 8;
        } else if (p[i] < 0x80) {
            ++i;
            ++chars;
        } else if (i + 1 < n && (p[i] == 0xC2 || p[i] == 0xC3) && (p[i + 1] & 0xC0) == 0x80) {
            i += 2;
            ++chars;
        } else {
            return 0;
        }
    }
    return chars;
}

// Decodes n bytes of text that decoded_length accepts into out.
inline void decode(const unsigned char* p, std::size_t n, unsigned char* out) noexcept {
    for (std::size_t i = 0; i < n;) {
        if (i + 8 <= n && ascii8(p + i)) {
            std::memcpy(out, p + i, 8);
            out += 8;
            i += 8;
        } else if (p[i] < 0x80) {
            *out++ = p[i++];
        } else {
            *out++ = static_cast<unsigned char>(((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        }
    }
}

}  // namespace velmor::bindings::latin1
