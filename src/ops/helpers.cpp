#include "velmor/ops/helpers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "velmor/number_parse.hpp"

namespace velmor {

namespace {

bool equals_lower(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

template <class T>
std::vector<T> gather(const std::vector<T>& values, const std::vector<std::uint64_t>& rows) {
    if constexpr (std::is_same_v<T, bool>) {
        std::vector<bool> out;
        out.reserve(rows.size());
        for (auto r : rows) out.push_back(values[r]);
        return out;
    } else {
        std::vector<T> out(rows.size());
        T* dst = out.data();
        const T* src = values.data();
        for (std::size_t i = 0; i < rows.size(); ++i) dst[i] = src[rows[i]];
        return out;
    }
}

// Exact sizes first, then the texts copied straight into place: rows that
// follow each other in the source move as one run (one copy of their bytes,
// their offsets shifted by one difference), as the survivors of a filter do.
TextData gather(const TextData& values, const std::vector<std::uint64_t>& rows) {
    const std::uint64_t* off = values.offsets();
    const char* src = values.bytes();
    std::uint64_t bytes = 0;
    for (auto r : rows) bytes += off[r + 1] - off[r];
    TextData out = TextData::uninitialized(rows.size(), bytes);
    std::uint64_t* o = out.mutable_offsets() + 1;
    char* dst = out.mutable_bytes();
    std::uint64_t at = 0;
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && rows[j] == rows[j - 1] + 1) ++j;
        const std::uint64_t from = off[rows[i]];
        const std::uint64_t len = off[rows[j - 1] + 1] - from;
        if (len != 0) std::memcpy(dst + at, src + from, len);
        const std::uint64_t shift = at - from;  // wraps as unsigned; the sums come out right
        for (std::size_t k = i; k < j; ++k) *o++ = off[rows[k] + 1] + shift;
        at += len;
        i = j;
    }
    return out;
}

// Calls f(first, last) for each run of set bits within one word of keep, in
// row order (a run across a word boundary comes as two).
template <class F>
void for_each_word_run(const std::vector<std::uint64_t>& keep, F f) {
    for (std::uint64_t w = 0; w < keep.size(); ++w) {
        std::uint64_t k = keep[w];
        const std::uint64_t base = w * 64;
        while (k != 0) {
            const int first = std::countr_zero(k);
            const int len = std::countr_one(k >> first);
            f(base + static_cast<std::uint64_t>(first), base + static_cast<std::uint64_t>(first + len));
            k = first + len >= 64 ? 0 : k & (~std::uint64_t{0} << (first + len));
        }
    }
}

// Word by word: a word of kept rows is one block copy; in other words every
// row is stored and the write position advances by its keep bit, which costs
// no branch per row. The last word with a kept row goes row by row: before it,
// a store one past a word's kept rows still lands inside out.
template <class T>
std::vector<T> keep_values(const std::vector<T>& values, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    if constexpr (std::is_same_v<T, bool>) {
        std::vector<bool> out;
        out.reserve(kept);
        for_each_word_run(keep, [&](std::uint64_t a, std::uint64_t b) {
            for (std::uint64_t r = a; r < b; ++r) out.push_back(values[r]);
        });
        return out;
    } else {
        std::vector<T> out(kept);
        if (kept == 0) return out;
        T* dst = out.data();
        const T* src = values.data();
        std::uint64_t last = keep.size() - 1;
        while (keep[last] == 0) --last;
        for (std::uint64_t w = 0; w < last; ++w) {
            const std::uint64_t bits = keep[w];
            const T* base = src + w * 64;
            if (bits == ~std::uint64_t{0}) {
                std::memcpy(dst, base, 64 * sizeof(T));
                dst += 64;
                continue;
            }
            if (bits == 0) continue;
            std::uint64_t j = 0;
            for (unsigned i = 0; i < 64; ++i) {
                dst[j] = base[i];
                j += (bits >> i) & 1U;
            }
            dst += j;
        }
        for (std::uint64_t bits = keep[last]; bits != 0; bits &= bits - 1)
            *dst++ = src[last * 64 + static_cast<std::uint64_t>(std::countr_zero(bits))];
        return out;
    }
}

// Each run of kept rows is one copy of its bytes, and its offsets move by one
// difference. The bytes get room for all source bytes, of which only the kept
// ones are ever touched, and the block is cut to size at the end.
TextData keep_values(const TextData& values, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    const std::uint64_t* off = values.offsets();
    const char* src = values.bytes();
    const std::uint64_t total = values.byte_size();
    TextData out = TextData::uninitialized(kept, total);
    std::uint64_t* o = out.mutable_offsets() + 1;
    char* dst = out.mutable_bytes();
    std::uint64_t at = 0;
    for_each_word_run(keep, [&](std::uint64_t a, std::uint64_t b) {
        const std::uint64_t from = off[a];
        const std::uint64_t len = off[b] - from;
        if (from + len + 16 <= total) {
            // Short runs are the rule: 16-byte blocks, the last one spilling
            // into bytes that a later run overwrites (at <= from, so both the
            // source and the destination have the room).
            for (std::uint64_t i = 0; i < len; i += 16) std::memcpy(dst + at + i, src + from + i, 16);
        } else if (len != 0) {
            std::memcpy(dst + at, src + from, len);
        }
        const std::uint64_t shift = at - from;  // wraps as unsigned; the sums come out right
        for (std::uint64_t r = a; r < b; ++r) *o++ = off[r + 1] + shift;
        at += len;
    });
    out.truncate_bytes(at);
    return out;
}

}  // namespace

Frame keep_rows(const Frame& frame, const std::vector<std::uint64_t>& keep) {
    const std::uint64_t n = frame.num_rows();
    std::uint64_t kept = 0;
    for (std::uint64_t w : keep) kept += static_cast<std::uint64_t>(std::popcount(w));
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (const auto& c : frame.columns()) {
        if (kept == n) {
            out.push_back(c.clone());
            continue;
        }
        const ColumnData& data = c.data();
        if (c.size() != n) throw std::out_of_range("Column index out of range");
        NullMask new_mask = c.null_mask().keep(keep.data(), kept);
        ColumnData new_data = std::visit(
            [&](const auto& v) -> ColumnData {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                    return std::monostate{};
                } else {
                    return keep_values(v, keep, kept);
                }
            },
            data);
        out.emplace_back(c.name(), c.dtype(), std::move(new_data), std::move(new_mask));
    }
    return Frame(std::move(out));
}

std::vector<std::uint64_t> resolve_subset(const Frame& frame, const Subset& subset) {
    std::vector<std::uint64_t> positions;
    if (!subset) {
        positions.reserve(frame.num_cols());
        for (std::uint64_t i = 0; i < frame.num_cols(); ++i) positions.push_back(i);
        return positions;
    }
    positions.reserve(subset->size());
    for (const auto& name : *subset) positions.push_back(frame.column_index(name));
    return positions;
}

Frame take_rows(const Frame& frame, const std::vector<std::uint64_t>& rows) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    // Every row in order (nothing dropped): the columns are shared, not copied.
    bool identity = rows.size() == frame.num_rows();
    for (std::size_t i = 0; identity && i < rows.size(); ++i) identity = rows[i] == i;
    if (identity) {
        for (const auto& c : frame.columns()) out.push_back(c.clone());
        return Frame(std::move(out));
    }
    std::uint64_t max_row = 0;
    for (auto r : rows) max_row = std::max(max_row, r);
    for (const auto& c : frame.columns()) {
        const ColumnData& data = c.data();
        const NullMask& mask = c.null_mask();
        if (!rows.empty() && max_row >= mask.size()) throw std::out_of_range("Column index out of range");
        NullMask new_mask = mask.gather(rows);
        ColumnData new_data = std::visit(
            [&](const auto& v) -> ColumnData {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                    return std::monostate{};
                } else {
                    return gather(v, rows);
                }
            },
            data);
        out.emplace_back(c.name(), c.dtype(), std::move(new_data), std::move(new_mask));
    }
    return Frame(std::move(out));
}

bool parse_double_text(std::string_view text, double& out) {
    if (text.empty()) return false;
    if (equals_lower(text, "nan")) {
        out = std::nan("");
        return true;
    }
    if (equals_lower(text, "inf") || equals_lower(text, "+inf")) {
        out = HUGE_VAL;
        return true;
    }
    if (equals_lower(text, "-inf")) {
        out = -HUGE_VAL;
        return true;
    }
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    return parse_decimal_double(text.substr(i), out);
}

std::int64_t exact_double_to_int64(const std::string& label, double v) {
    constexpr double two63 = 9223372036854775808.0;
    if (!std::isfinite(v) || std::trunc(v) != v || v < -two63 || v >= two63) {
        throw std::invalid_argument(label + " must be a finite integral value within int64 range.");
    }
    return static_cast<std::int64_t>(v);
}

bool parse_integer_text_rule(std::string_view text, std::int64_t& out) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return false;
    if (text[i] == '+') {
        ++i;
        if (i == text.size()) return false;
    }
    return parse_int64_digits(text.substr(i), out);
}

bool parse_bool_token_rule(std::string_view text, bool& out) {
    if (equals_lower(text, "true") || text == "1") {
        out = true;
        return true;
    }
    if (equals_lower(text, "false") || text == "0") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace velmor
