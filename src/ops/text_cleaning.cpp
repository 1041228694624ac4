#include "velmor/ops/text_cleaning.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ascii_space.hpp"
#include "velmor/interrupt.hpp"

namespace velmor {

namespace {


// Positions of the subset as a per-column flag table.
std::vector<bool> selected_columns(const Frame& frame, const Subset& subset) {
    std::vector<bool> selected(frame.num_cols(), false);
    for (auto p : resolve_subset(frame, subset)) selected[p] = true;
    return selected;
}

// Rebuilds the selected STRING columns with make(source) and copies the rest.
// A selected column in which no text would change is copied as well: the
// copy shares the stored values, so already clean columns cost one scan.
template <class Changes, class Make>
Frame rebuild_string_columns(const Frame& frame, const std::vector<bool>& selected, Changes changes, Make make) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (std::uint64_t i = 0; i < frame.num_cols(); ++i) {
        const Column& c = frame.column(i);
        if (!selected[i] || c.dtype() != DType::STRING) {
            out.push_back(c.clone());
            continue;
        }
        const auto& src = std::get<TextData>(c.data());
        if (!changes(src)) {
            out.push_back(c.clone());
            continue;
        }
        out.emplace_back(c.name(), DType::STRING, ColumnData(make(src)), c.null_mask());
    }
    return Frame(std::move(out));
}

bool is_ascii_upper(unsigned char c) noexcept { return static_cast<unsigned char>(c - 'A') < 26; }
bool is_ascii_lower(unsigned char c) noexcept { return static_cast<unsigned char>(c - 'a') < 26; }

// Flips the case bit (0x20) of every byte in First..First+25, eight bytes at a
// time: each byte's low seven bits are range-tested by adding offsets whose
// sums stay below 0x100, so no carry crosses into the next byte.
template <unsigned char First>
void flip_case_range(char* p, std::size_t n) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    constexpr std::uint64_t from_first = ones * (0x80 - First);
    constexpr std::uint64_t past_last = ones * (0x80 - (First + 26));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        const std::uint64_t low7 = x & ~high;
        const std::uint64_t in_range = (low7 + from_first) & ~(low7 + past_last) & ~x & high;
        x ^= in_range >> 2;
        std::memcpy(p + i, &x, 8);
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (static_cast<unsigned char>(c - First) < 26) p[i] = static_cast<char>(c ^ 0x20);
    }
}

// Null rows hold the empty placeholder, which every transformation keeps
// empty, so the cells are processed without consulting the mask; casing maps
// byte to byte, so it runs over the whole byte buffer at once.
void to_lower(char* p, std::size_t n) noexcept { flip_case_range<'A'>(p, n); }
void to_upper(char* p, std::size_t n) noexcept { flip_case_range<'a'>(p, n); }

// Byte classes of the title scan, looked up once per byte so that the only
// state carried from byte to byte is the word-start flag.
struct TitleTables {
    unsigned char separator[256];    // whitespace and - . / _
    unsigned char ends_start[256];   // letters and bytes >= 0x80
    char upper[256];
    char lower[256];

    TitleTables() : separator(), ends_start(), upper(), lower() {
        for (int c = 0; c < 256; ++c) {
            const auto b = static_cast<unsigned char>(c);
            separator[c] = is_ascii_space(b) || c == '-' || c == '.' || c == '/' || c == '_';
            ends_start[c] = is_ascii_upper(b) || is_ascii_lower(b) || c >= 0x80;
            upper[c] = static_cast<char>(is_ascii_lower(b) ? c - 32 : c);
            lower[c] = static_cast<char>(is_ascii_upper(b) ? c + 32 : c);
        }
    }
};

const TitleTables kTitle;

// Capitalises the first letter of each word; words break only at whitespace
// and - . / _, a leading digit or punctuation passes the capital on, and a
// leading non-ASCII byte takes it away.
void to_title(char* p, std::size_t n) noexcept {
    unsigned char word_start = 1;
    for (char& ch : std::span(p, n)) {
        const auto c = static_cast<unsigned char>(ch);
        ch = word_start ? kTitle.upper[c] : kTitle.lower[c];
        word_start = static_cast<unsigned char>(kTitle.separator[c] | (word_start & !kTitle.ends_start[c]));
    }
}

bool has_byte_in(std::string_view bytes, unsigned char first, unsigned char last) noexcept {
    for (char ch : bytes) {
        if (static_cast<unsigned char>(static_cast<unsigned char>(ch) - first) <= last - first) return true;
    }
    return false;
}

// The scans that decide whether a column changes at all run over every text
// of a column that does not, so they answer interrupts like the rewrites.
constexpr std::size_t kScanSlice = std::size_t{1} << 20;

// True when pred holds for some text, in row order, polling between blocks.
template <class Pred>
bool any_text(const TextData& texts, Pred pred) {
    const std::uint64_t n = texts.size();
    for (std::uint64_t r = 0; r < n; ++r) {
        if (r % kRowsPerPoll == 0) poll_interrupt();
        if (pred(texts[r])) return true;
    }
    return false;
}

bool has_byte_in(const TextData& texts, unsigned char first, unsigned char last) {
    if (!texts.contiguous())
        return any_text(texts, [&](std::string_view s) { return has_byte_in(s, first, last); });
    const std::string_view all(texts.bytes(), texts.byte_size());
    for (std::size_t at = 0; at < all.size(); at += kScanSlice) {
        poll_interrupt();
        if (has_byte_in(all.substr(at, kScanSlice), first, last)) return true;
    }
    return false;
}

bool lower_changes(const TextData& texts) { return has_byte_in(texts, 'A', 'Z'); }
bool upper_changes(const TextData& texts) { return has_byte_in(texts, 'a', 'z'); }

bool title_changes(const TextData& texts) {
    return any_text(texts, [](std::string_view s) {
        unsigned char word_start = 1;
        for (char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if ((word_start ? kTitle.upper[c] : kTitle.lower[c]) != ch) return true;
            word_start = static_cast<unsigned char>(kTitle.separator[c] | (word_start & !kTitle.ends_start[c]));
        }
        return false;
    });
}

bool strip_changes(const TextData& texts) {
    return any_text(texts, [](std::string_view s) {
        return !s.empty() &&
               (is_ascii_space(static_cast<unsigned char>(s.front())) || is_ascii_space(static_cast<unsigned char>(s.back())));
    });
}

std::string_view trim(std::string_view s) noexcept {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && is_ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The layout is copied whole, then the bytes are rewritten in place.
// Each byte maps on its own, so the bytes go in slices with a poll between.
template <void (*Transform)(char*, std::size_t) noexcept>
TextData case_mapped(const TextData& src) {
    constexpr std::size_t kSlice = std::size_t{1} << 20;
    TextData out(src);
    char* bytes = out.mutable_bytes();
    const std::size_t n = out.byte_size();
    for (std::size_t at = 0; at < n; at += kSlice) {
        poll_interrupt();
        Transform(bytes + at, std::min(kSlice, n - at));
    }
    return out;
}

TextData title_cased(const TextData& src) {
    TextData out(src);
    const std::uint64_t* off = out.offsets();
    char* bytes = out.mutable_bytes();
    for_each_row_polled(out.size(), [&](std::uint64_t r) { to_title(bytes + off[r], off[r + 1] - off[r]); });
    return out;
}

}  // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset) {
    const auto selected = selected_columns(frame, subset);
    return rebuild_string_columns(frame, selected, strip_changes, [](const TextData& src) {
        return TextData::map_shrinking(src, [](std::string_view s, char* out) {
            const std::string_view t = trim(s);
            if (!t.empty()) std::memcpy(out, t.data(), t.size());
            return t.size();
        });
    });
}

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    const auto selected = selected_columns(frame, subset);
    if (case_type == "lower") return rebuild_string_columns(frame, selected, lower_changes, case_mapped<to_lower>);
    if (case_type == "upper") return rebuild_string_columns(frame, selected, upper_changes, case_mapped<to_upper>);
    if (case_type == "title") return rebuild_string_columns(frame, selected, title_changes, title_cased);
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

Frame rename_columns(const Frame& frame, const std::unordered_map<std::string, std::string>& mapping) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (const auto& c : frame.columns()) {
        out.push_back(c.clone());
        if (auto it = mapping.find(c.name()); it != mapping.end()) out.back().set_name(it->second);
    }
    return Frame(std::move(out));
}

}  // namespace velmor
