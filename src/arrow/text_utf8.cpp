#include "velmor/arrow/text_utf8.hpp"

#include <algorithm>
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

// Rows checked together: well inside the second-level cache.
constexpr std::uint64_t kRunBytes = 64 * 1024;

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::uint64_t first_invalid_utf8_row(const TextData& texts) {
    const std::uint64_t n = texts.size();
    std::uint64_t from = 0;  // the rows before are well-formed
    if (texts.contiguous()) {
        const char* bytes = texts.bytes();
        const std::uint64_t* offsets = texts.offsets();
        if (all_ascii(bytes + offsets[0], offsets[n] - offsets[0])) return n;
        // Runs of whole rows, each checked as one text while it is in cache:
        // well-formed as a whole and cut only between characters, then every
        // row of the run is well-formed. Looking at each row's first byte
        // after the whole pass would read the bytes from memory twice.
        while (from < n) {
            const auto to = static_cast<std::uint64_t>(
                std::lower_bound(offsets + from + 1, offsets + n, offsets[from] + kRunBytes) - offsets);
            if (!is_valid_utf8(std::string_view(bytes + offsets[from], offsets[to] - offsets[from]))) break;
            bool cut = false;
            for (std::uint64_t r = from + 1; r < to; ++r)
                cut |= offsets[r] != offsets[r + 1] && is_continuation(bytes[offsets[r]]);
            if (cut) break;
            from = to;
        }
    }
    for (std::uint64_t r = from; r < n; ++r) {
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
