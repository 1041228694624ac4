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

// Rows that follow each other in the source are copied as one run, so the
// rows kept by a filter cost one copy per run rather than per text.
TextData gather(const TextData& values, const std::vector<std::uint64_t>& rows) {
    TextData out;
    const std::uint64_t* off = values.offsets();
    std::uint64_t bytes = 0;
    for (auto r : rows) bytes += off[r + 1] - off[r];
    out.reserve(rows.size(), bytes);
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && rows[j] == rows[j - 1] + 1) ++j;
        out.append_range(values, rows[i], rows[j - 1] + 1);
        i = j;
    }
    return out;
}

// Calls f(first, last) for each maximal run of set bits, in row order.
template <class F>
void for_each_run(const std::vector<std::uint64_t>& keep, std::uint64_t n, F f) {
    std::uint64_t r = 0;
    while (r < n) {
        const std::uint64_t bits = keep[r / 64] >> (r % 64);
        if (bits == 0) {
            r = (r / 64 + 1) * 64;
            continue;
        }
        r += static_cast<std::uint64_t>(std::countr_zero(bits));
        if (r >= n) break;
        const std::uint64_t first = r;
        while (r < n) {
            const std::uint64_t gaps = ~keep[r / 64] >> (r % 64);
            if (gaps == 0) {
                r = (r / 64 + 1) * 64;
                continue;
            }
            r += static_cast<std::uint64_t>(std::countr_zero(gaps));
            break;
        }
        r = std::min(r, n);
        f(first, r);
    }
}

NullMask keep_mask(const NullMask& mask, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    std::uint64_t hit = 0;
    if (mask.has_nulls())
        for (std::uint64_t w = 0; w < keep.size(); ++w) hit |= mask.word(w) & keep[w];
    if (hit == 0) return NullMask(kept, false);
    NullMask out;
    out.reserve(kept);
    for_each_run(keep, mask.size(), [&](std::uint64_t a, std::uint64_t b) {
        for (std::uint64_t r = a; r < b; ++r) out.push_back(mask[r]);
    });
    return out;
}

// Word by word: a word of kept rows is one block copy, others copy their
// set bits one by one (short runs are cheaper that way than as block copies).
template <class T>
std::vector<T> keep_values(const std::vector<T>& values, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    if constexpr (std::is_same_v<T, bool>) {
        std::vector<bool> out;
        out.reserve(kept);
        for_each_run(keep, values.size(), [&](std::uint64_t a, std::uint64_t b) {
            for (std::uint64_t r = a; r < b; ++r) out.push_back(values[r]);
        });
        return out;
    } else {
        std::vector<T> out(kept);
        T* dst = out.data();
        const T* src = values.data();
        for (std::uint64_t w = 0; w < keep.size(); ++w) {
            std::uint64_t bits = keep[w];
            const T* base = src + w * 64;
            if (bits == ~std::uint64_t{0}) {
                std::memcpy(dst, base, 64 * sizeof(T));
                dst += 64;
                continue;
            }
            while (bits != 0) {
                *dst++ = base[std::countr_zero(bits)];
                bits &= bits - 1;
            }
        }
        return out;
    }
}

TextData keep_values(const TextData& values, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    TextData out;
    out.reserve(kept, values.byte_size());
    for_each_run(keep, values.size(), [&](std::uint64_t a, std::uint64_t b) { out.append_range(values, a, b); });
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
        NullMask new_mask = keep_mask(c.null_mask(), keep, kept);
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
