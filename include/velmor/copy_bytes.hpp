#pragma once

#include <cstddef>
#include <cstring>

namespace velmor {

// n bytes from src to out. Short runs, the usual cells, go without a library
// call: up to 64 bytes as two fixed-size copies that may overlap. Nothing
// past n is read or written.
inline void copy_bytes(void* out_, const void* src_, std::size_t n) noexcept {
    auto* out = static_cast<unsigned char*>(out_);
    const auto* src = static_cast<const unsigned char*>(src_);
    if (n <= 16) {
        if (n >= 8) {
            std::memcpy(out, src, 8);
            std::memcpy(out + n - 8, src + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(out, src, 4);
            std::memcpy(out + n - 4, src + n - 4, 4);
        } else if (n != 0) {
            out[0] = src[0];
            out[n / 2] = src[n / 2];
            out[n - 1] = src[n - 1];
        }
    } else if (n <= 32) {
        std::memcpy(out, src, 16);
        std::memcpy(out + n - 16, src + n - 16, 16);
    } else if (n <= 64) {
        std::memcpy(out, src, 32);
        std::memcpy(out + n - 32, src + n - 32, 32);
    } else {
        std::memcpy(out, src, n);
    }
}

}  // namespace velmor
