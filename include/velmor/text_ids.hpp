#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "velmor/id_table.hpp"
#include "velmor/key_hash.hpp"

namespace velmor {

// Dense ids 0, 1, 2, ... for distinct texts in the order they are first met.
// The texts are kept as views: what they point into must outlive this.
class TextIds {
public:
    explicit TextIds(const HashKey& key) : key_(key) {}
    // Room for about expected distinct texts from the start.
    TextIds(const HashKey& key, std::uint64_t expected) : key_(key), table_(expected) { texts_.reserve(expected); }

    // The text's id; a text not met before gets the next id, size() before the call.
    std::uint64_t id(std::string_view text) { return id(text, hash(text)); }
    // The same, with h = hash(text) worked out beforehand.
    std::uint64_t id(std::string_view text, std::uint64_t h) {
        const std::uint64_t i = table_.find_or_add(
            h, [&](std::uint64_t known) { return same_text(texts_[known], text); }, texts_.size());
        if (i == texts_.size()) texts_.push_back(text);
        return i;
    }
    std::uint64_t hash(std::string_view text) const noexcept { return hash_text(text, key_); }
    // Loads the slot id(text, h) starts from.
    void prefetch(std::uint64_t h) const noexcept { table_.prefetch(h); }

    std::uint64_t size() const noexcept { return texts_.size(); }
    // The distinct texts, by id.
    const std::vector<std::string_view>& texts() const noexcept { return texts_; }

private:
    HashKey key_;
    IdTable table_;
    std::vector<std::string_view> texts_;
};

}  // namespace velmor
