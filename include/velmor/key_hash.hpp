#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmor {

// Hashes for the grouping tables. They are keyed by a secret drawn afresh for
// every call, so input cannot be crafted to pile its keys into one probe chain;
// groups never depend on the hash values, only the speed does.
struct HashKey {
    std::uint64_t a;
    std::uint64_t b;
};

// A key from the system's random source.
HashKey fresh_hash_key();

// A bijective avalanche step: every input bit reaches every output bit.
constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Bijective in the key, so two keys share a hash only when they are equal.
constexpr std::uint64_t hash_int_key(std::uint64_t bits, const HashKey& key) noexcept { return mix64(bits ^ key.a); }

// One bit pattern per class of equal floats: both zeros alike, every NaN alike.
inline std::uint64_t float_key_bits(double v) noexcept {
    if (v == 0.0) return 0;
    if (std::isnan(v)) return 0x7ff8000000000000ULL;
    return std::bit_cast<std::uint64_t>(v);
}

namespace hash_detail {

__extension__ typedef unsigned __int128 Wide;

inline std::uint64_t load64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t load32(const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The two halves of the 128-bit product folded together.
inline std::uint64_t fold_mul(std::uint64_t x, std::uint64_t y) noexcept {
    const Wide p = static_cast<Wide>(x) * y;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

}  // namespace hash_detail

// Hash of a text's bytes. Every input word is combined with a secret before it
// is multiplied, so no chosen bytes can zero a product.
inline std::uint64_t hash_text(std::string_view text, const HashKey& key) noexcept {
    using hash_detail::fold_mul;
    using hash_detail::load32;
    using hash_detail::load64;
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = key.b ^ (n * 0x9e3779b97f4a7c15ULL);
    std::uint64_t x = 0, y = 0;
    if (n > 16) {
        std::size_t rest = n;
        while (rest > 16) {
            h = fold_mul(load64(p) ^ key.a, load64(p + 8) ^ h);
            p += 16;
            rest -= 16;
        }
        // The last 16 bytes, overlapping words already taken.
        x = load64(p + rest - 16);
        y = load64(p + rest - 8);
    } else if (n >= 8) {
        x = load64(p);
        y = load64(p + n - 8);
    } else if (n >= 4) {
        x = load32(p);
        y = load32(p + n - 4);
    } else if (n > 0) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
        x = (byte(0) << 16) | (byte(n / 2) << 8) | byte(n - 1);
    }
    return mix64(fold_mul(x ^ key.a, y ^ h) ^ h);
}

// Byte equality without a library call for the short texts that dominate
// category columns.
inline bool same_text(std::string_view x, std::string_view y) noexcept {
    using hash_detail::load32;
    using hash_detail::load64;
    const std::size_t n = x.size();
    if (n != y.size()) return false;
    const char* p = x.data();
    const char* q = y.data();
    if (n >= 8 && n <= 16) return ((load64(p) ^ load64(q)) | (load64(p + n - 8) ^ load64(q + n - 8))) == 0;
    if (n >= 4 && n < 8) return ((load32(p) ^ load32(q)) | (load32(p + n - 4) ^ load32(q + n - 4))) == 0;
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != q[i]) return false;
        return true;
    }
    return std::memcmp(p, q, n) == 0;
}

}  // namespace velmor
