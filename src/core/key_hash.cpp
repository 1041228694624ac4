#include "velmor/key_hash.hpp"

#include <random>

namespace velmor {

HashKey fresh_hash_key() {
    std::random_device source;
    const auto word = [&] { return (std::uint64_t{source()} << 32) ^ source(); };
    HashKey key{word(), word()};
    return key;
}

}  // namespace velmor
