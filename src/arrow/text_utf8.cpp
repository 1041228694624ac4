#include "velmor/arrow/text_utf8.hpp"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "../csv/field_text.hpp"

namespace velmor::arrow {

namespace {

bool all_ascii(const char* p, std::uint64_t n) noexcept {
    std::uint64_t high = 0;
    std::uint64_t i = 0;
    // Eight words per step, folded into one: the loop vectorises.
    for (; i + 64 <= n; i += 64) {
        std::uint64_t w[8];
        std::memcpy(w, p + i, sizeof w);
        high |= (w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]);
        if ((i & 0xFFFF) == 0 && (high & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::uint64_t first_invalid_utf8_row(const TextData& texts) {
    const std::uint64_t n = texts.size();
    if (texts.contiguous()) {
        const char* bytes = texts.bytes();
        const std::uint64_t* offsets = texts.offsets();
        const std::uint64_t total = offsets[n] - offsets[0];
        if (all_ascii(bytes + offsets[0], total)) return n;
        // Well-formed as a whole and cut only between characters: then every
        // text is well-formed.
        if (is_valid_utf8(std::string_view(bytes + offsets[0], total))) {
            bool cut = false;
            for (std::uint64_t r = 0; r < n; ++r) cut |= offsets[r] != offsets[r + 1] && is_continuation(bytes[offsets[r]]);
            if (!cut) return n;
        }
    }
    for (std::uint64_t r = 0; r < n; ++r) {
        if (!is_valid_utf8(texts[r])) return r;
    }
    return n;
}

void check_utf8(const std::string& name, const TextData& texts) {
    const std::uint64_t bad = first_invalid_utf8_row(texts);
    if (bad != texts.size()) {
        throw std::invalid_argument("Column '" + name + "' row " + std::to_string(bad) + " is not valid UTF-8");
    }
}

}  // namespace velmor::arrow
