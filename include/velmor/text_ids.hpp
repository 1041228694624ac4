#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "velmor/key_hash.hpp"
#include "velmor/value_buffer.hpp"

namespace velmor {

// Dense ids 0, 1, 2, ... for distinct texts in the order they are first met.
// The texts are kept as views: what they point into must outlive this.
//
// Open addressing with 16-byte slots: the top half of the text's hash (which
// also picks the slot), its id, and for texts of up to 7 bytes the text
// itself (see short_text_word). A repeat of such a text, the bulk of category
// and code columns, is settled in its slot, without loading a stored view and
// then the bytes it points at: two dependent cache misses per row once the
// distinct texts outgrow the cache. The table starts small and doubles as ids
// are added: its size follows the number of distinct texts, not of rows.
class TextIds {
public:
    explicit TextIds(const HashKey& key) : key_(key) { reset(16); }
    // Room for about expected distinct texts from the start.
    TextIds(const HashKey& key, std::uint64_t expected);

    // The text's id; a text not met before gets the next id, size() before the call.
    std::uint64_t id(std::string_view text) { return id(text, hash(text)); }
    // The same, with h = hash(text) worked out beforehand.
    std::uint64_t id(std::string_view text, std::uint64_t h) {
        const std::uint64_t word = short_text_word(text);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        std::uint64_t i = tag >> shift_;
        for (;;) {
            Slot& s = slots_[i];
            if (s.id_plus_one == 0) return add(s, word, tag, text);
            if (s.tag == tag && s.word == word && (word != kLongText || same_text(texts_[s.id_plus_one - 1], text)))
                return std::uint64_t{s.id_plus_one} - 1;
            i = (i + 1) & mask_;
        }
    }
    std::uint64_t hash(std::string_view text) const noexcept { return hash_text(text, key_); }
    // Loads the slot id(text, h) starts from.
    void prefetch(std::uint64_t h) const noexcept {
        __builtin_prefetch(&slots_[static_cast<std::uint32_t>(h >> 32) >> shift_]);
    }

    std::uint64_t size() const noexcept { return texts_.size(); }
    // The distinct texts, by id.
    const ValueBuffer<std::string_view>& texts() const noexcept { return texts_; }

    // A text of up to 7 bytes as one word that no other text shares: its
    // bytes from the lowest up, zeros, and its length in the top byte.
    // kLongText for longer texts, which are compared byte by byte.
    static constexpr std::uint64_t kLongText = ~std::uint64_t{0};
    static std::uint64_t short_text_word(std::string_view text) noexcept {
        const char* p = text.data();
        const std::size_t n = text.size();
        if (n >= 8) return kLongText;
        std::uint64_t w = 0;
        if (n >= 4) {
            // Two overlapping loads within the text; the shared bytes agree.
            w = hash_detail::load32(p) | hash_detail::load32(p + n - 4) << (8 * (n - 4));
        } else if (n > 0) {
            const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
            w = byte(0) | byte(n / 2) | byte(n - 1);
        }
        return w | std::uint64_t{n} << 56;
    }

private:
    static constexpr std::uint64_t kMaxIds = 0xFFFFFFFFu;
    struct Slot {
        std::uint64_t word;         // short_text_word of the text
        std::uint32_t tag;          // the top 32 bits of the hash
        std::uint32_t id_plus_one;  // 0 marks an empty slot
    };

    std::uint64_t add(Slot& s, std::uint64_t word, std::uint32_t tag, std::string_view text) {
        const std::uint64_t id = texts_.size();
        if (id >= kMaxIds) throw std::length_error("TextIds: too many distinct texts");
        s = Slot{word, tag, static_cast<std::uint32_t>(id + 1)};
        texts_.push_back(text);
        if (texts_.size() > grow_at_) grow();
        return id;
    }
    void reset(std::uint64_t capacity);
    void grow();

    HashKey key_;
    ValueBuffer<Slot> slots_;
    int shift_ = 0;  // slots are picked by the tag's top bits
    std::uint64_t mask_ = 0;
    std::uint64_t grow_at_ = 0;
    ValueBuffer<std::string_view> texts_;
};

}  // namespace velmor
