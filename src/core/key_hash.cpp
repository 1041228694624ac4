#include "velmor/key_hash.hpp"

#include <chrono>
#include <random>

namespace velmor {

namespace {

// Drawn once per process from the system's random source, which is far too slow
// to ask on every call.
std::uint64_t process_secret() {
    static const std::uint64_t secret = [] {
        std::random_device source;
        return (std::uint64_t{source()} << 32) ^ source();
    }();
    return secret;
}

}  // namespace

HashKey fresh_hash_key() {
    // The secret, varied by the moment of the call so no two calls share a key.
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t a = mix64(process_secret() ^ now);
    return HashKey{a, mix64(a ^ 0x9e3779b97f4a7c15ULL)};
}

}  // namespace velmor
