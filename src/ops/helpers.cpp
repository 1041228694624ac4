#include "velmor/ops/helpers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "pack_kept.hpp"
#include "velmor/bit_words.hpp"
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
ValueBuffer<T> gather(const ValueBuffer<T>& values, const std::vector<std::uint64_t>& rows) {
    ValueBuffer<T> out(rows.size());
    T* dst = out.data();
    const T* src = values.data();
    for (std::size_t i = 0; i < rows.size(); ++i) dst[i] = src[rows[i]];
    return out;
}

BoolData gather(const BoolData& values, const std::vector<std::uint64_t>& rows) { return values.gather(rows); }

// len bytes from src to dst, where room bytes may be read at src and written
// at dst. Short copies go in fixed 32-byte steps without a library call; what
// spills past len is overwritten by the next copy.
void copy_text_bytes(char* dst, const char* src, std::uint64_t len, std::uint64_t room) {
    if (len <= 256 && ((len + 31) & ~std::uint64_t{31}) <= room) [[likely]] {
        for (std::uint64_t k = 0; k < len; k += 32) {
            std::memcpy(dst + k, src + k, 16);
            std::memcpy(dst + k + 16, src + k + 16, 16);
        }
    } else if (len != 0) {
        std::memcpy(dst, src, len);
    }
}

// The rows of src that rows(emit) names, copied one by one into the contiguous layout.
template <class Rows>
TextData copied_texts(const TextData& src, std::uint64_t rows_out, Rows rows) {
    TextData out;
    out.reserve(rows_out, src.byte_size());
    rows([&](std::uint64_t r) { out.push_back(src[r]); });
    out.shrink_to_fit();
    return out;
}

// Most rows of long texts refer to the source's bytes (TextData::worth_sharing).
// Otherwise exact sizes first, then the texts copied straight into place: rows
// that follow each other in the source move as one run (one copy of their
// bytes, their offsets shifted by one difference), as the survivors of a
// filter do.
TextData gather(const TextData& values, std::shared_ptr<const void> keeper, const std::vector<std::uint64_t>& rows) {
    auto each_row = [&](auto emit) {
        for (auto r : rows) emit(r);
    };
    if (TextData::worth_sharing(values, rows.size())) return TextData::shared_rows(values, std::move(keeper), rows.size(), each_row);
    if (!values.contiguous()) return copied_texts(values, rows.size(), each_row);
    const std::uint64_t* off = values.offsets();
    const char* src = values.bytes();
    const std::uint64_t total = values.byte_size();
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
        copy_text_bytes(dst + at, src + from, len, std::min(bytes - at, total - from));
        const std::uint64_t shift = at - from;  // wraps as unsigned; the sums come out right
        for (std::size_t k = i; k < j; ++k) *o++ = off[rows[k] + 1] + shift;
        at += len;
        i = j;
    }
    return out;
}

// Word by word: 8-byte values go eight rows per compress instruction where
// the processor allows; otherwise a word of kept rows is one block copy, and
// other words store every row and keep the kept ones.
template <class T>
ValueBuffer<T> keep_values(const ValueBuffer<T>& values, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    ValueBuffer<T> out;
    if (kept == 0) return out;
    out.resize(kept);
    T* dst = out.data();
    T* const end = dst + kept;
    const T* src = values.data();
    std::uint64_t w = 0;
    if constexpr (sizeof(T) == 8) {
        char* packed = reinterpret_cast<char*>(dst);
        w = pack_kept::wide(src, keep.data(), keep.size(), packed, reinterpret_cast<const char*>(end));
        dst = reinterpret_cast<T*>(packed);
    }
    for (; w < keep.size(); ++w) {
        std::uint64_t bits = keep[w];
        const T* base = src + w * 64;
        if (bits == ~std::uint64_t{0}) {
            std::memcpy(dst, base, 64 * sizeof(T));
            dst += 64;
            continue;
        }
        if (dst + 64 <= end) {
            // Every row stored, the write position moved only past kept ones:
            // no branch and no chain of bit scans. With 64 kept rows still to
            // come the word is whole and the spill stays in room.
            for (unsigned i = 0; i < 64; ++i) {
                *dst = base[i];
                dst += (bits >> i) & 1;
            }
            continue;
        }
        for (; bits != 0; bits &= bits - 1) *dst++ = base[std::countr_zero(bits)];
    }
    return out;
}

BoolData keep_values(const BoolData& values, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    return values.keep(keep.data(), kept);
}

// Most rows of long texts refer to the source's bytes (TextData::worth_sharing).
// Otherwise word by word over keep. Where kept rows come in runs (most rows
// kept, or a whole word), the rows of a run sit back to back in the source, so their
// bytes move in one copy and their offsets shift by one difference. Where runs
// are short, finding them costs more than it saves and rows move one by one.
// The output is never ahead of the source, so a copy has as much room in one
// as in the other. The bytes get room for all source bytes and the block is
// cut to size at the end.
TextData keep_values(const TextData& values, std::shared_ptr<const void> keeper, const std::vector<std::uint64_t>& keep,
                     std::uint64_t kept) {
    auto each_kept = [&](auto emit) {
        for (std::uint64_t w = 0; w < keep.size(); ++w)
            for (std::uint64_t b = keep[w]; b != 0; b &= b - 1) emit(w * 64 + static_cast<std::uint64_t>(std::countr_zero(b)));
    };
    if (TextData::worth_sharing(values, kept)) return TextData::shared_rows(values, std::move(keeper), kept, each_kept);
    if (!values.contiguous()) return copied_texts(values, kept, each_kept);
    const std::uint64_t* off = values.offsets();
    const char* src = values.bytes();
    const std::uint64_t total = values.byte_size();
    const bool long_runs = kept >= values.size() / 4 * 3;
    TextData out = TextData::uninitialized(kept, total);
    std::uint64_t* o = out.mutable_offsets() + 1;
    char* dst = out.mutable_bytes();
    std::uint64_t at = 0;
    for (std::uint64_t w = 0; w < keep.size(); ++w) {
        const std::uint64_t* row_off = off + w * 64;
        const std::uint64_t bits = keep[w];
        if (!long_runs && bits != ~std::uint64_t{0}) {
            for (std::uint64_t b = bits; b != 0; b &= b - 1) {
                const auto i = static_cast<unsigned>(std::countr_zero(b));
                const std::uint64_t from = row_off[i];
                const std::uint64_t len = row_off[i + 1] - from;
                copy_text_bytes(dst + at, src + from, len, total - from);
                at += len;
                *o++ = at;
            }
            continue;
        }
        bit_words::for_each_run(bits, [&](unsigned first, unsigned last) {
            const std::uint64_t from = row_off[first];
            const std::uint64_t len = row_off[last] - from;
            copy_text_bytes(dst + at, src + from, len, total - from);
            const std::uint64_t shift = at - from;  // wraps as unsigned; the sums come out right
            for (unsigned r = first; r < last; ++r) *o++ = row_off[r + 1] + shift;
            at += len;
        });
    }
    out.truncate_bytes(at);
    return out;
}

// Eight text bytes as a little-endian word: byte i is p[i].
std::uint64_t load8(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first len (1 to 8) bytes at p, moved to the end of the word and led by '0' bytes.
std::uint64_t digits8(const char* p, std::size_t len) noexcept {
    const std::uint64_t v = load8(p) << (8 * (8 - len));
    return len == 8 ? v : v | (0x3030303030303030ULL >> (8 * len));
}

// Every byte is '0' to '9': below '0' sets a top bit in the difference, above
// '9' in the sum; a borrow or carry only comes from a byte that already fails.
bool all_digits8(std::uint64_t v) noexcept {
    return (((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & 0x8080808080808080ULL) == 0;
}

// The value of eight digit bytes, the first byte most significant: digit
// pairs, then pairs of pairs, by multiplications that keep each lane apart.
std::uint64_t value8(std::uint64_t v) noexcept {
    v -= 0x3030303030303030ULL;
    v = v * 10 + (v >> 8);  // bytes 0, 2, 4, 6 hold the two-digit numbers
    constexpr std::uint64_t lanes = 0x000000FF000000FFULL;
    constexpr std::uint64_t mul_02 = 100 + (1000000ULL << 32);
    constexpr std::uint64_t mul_13 = 1 + (10000ULL << 32);
    return static_cast<std::uint32_t>((((v & lanes) * mul_02) + (((v >> 16) & lanes) * mul_13)) >> 32);
}

// A decimal of at most 19 digits with an optional point, exact when its digits
// fit 53 bits and it has at most 22 decimals: one correctly rounded division.
// Longer digit runs wrap w, but are refused by the digit count.
bool parse_short_decimal(std::string_view t, double& out) noexcept {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::size_t n = t.size();
    std::size_t i = 0;
    const bool negative = n != 0 && t[0] == '-';
    if (n != 0 && (t[0] == '-' || t[0] == '+')) ++i;
    std::uint64_t w = 0;
    const std::size_t int_start = i;
    while (i < n && static_cast<unsigned char>(t[i] - '0') < 10) w = w * 10 + static_cast<unsigned>(t[i++] - '0');
    std::size_t digits = i - int_start;
    std::size_t decimals = 0;
    if (i < n && t[i] == '.') {
        const std::size_t frac_start = ++i;
        while (i < n && static_cast<unsigned char>(t[i] - '0') < 10) w = w * 10 + static_cast<unsigned>(t[i++] - '0');
        decimals = i - frac_start;
        digits += decimals;
    }
    if (i != n || digits == 0 || digits > 19 || w > (std::uint64_t{1} << 53)) return false;
    const double value = static_cast<double>(w) / kPow10[decimals];
    out = negative ? -value : value;
    return true;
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
                } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, TextData>) {
                    return keep_values(v, c.shared_data(), keep, kept);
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
                } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, TextData>) {
                    return gather(v, c.shared_data(), rows);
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
    // Plain decimals, the common case, need neither the words nor the general parser.
    if (parse_short_decimal(text, out)) return true;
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

bool parse_double_text_padded(const char* p, std::size_t len, double& out) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::size_t sign = len != 0 && (p[0] == '-' || p[0] == '+') ? 1 : 0;
    const std::size_t body = len - sign;
    if (body - 1 < 8) {
        // The body's bytes, the rest of the word cleared.
        std::uint64_t v = load8(p + sign);
        if (body < 8) v &= (std::uint64_t{1} << (8 * body)) - 1;
        // A '.' becomes a zero byte; the lowest zero byte is found exactly.
        const std::uint64_t x = v ^ (kOnes * '.');
        const std::uint64_t points = (x - kOnes) & ~x & (kOnes * 0x80);
        std::size_t digits = body;
        std::size_t decimals = 0;
        if (points != 0) {
            // The point taken out: the bytes after it move down one place.
            const auto at = static_cast<std::size_t>(std::countr_zero(points)) / 8;
            const std::uint64_t below = v & ((std::uint64_t{1} << (8 * at)) - 1);
            v = below | (v >> (8 * at) >> 8 << (8 * at));
            digits = body - 1;
            decimals = digits - at;
        }
        if (digits != 0) {
            // A second point or any other byte fails the digit test.
            const std::uint64_t w = (v << (8 * (8 - digits))) | (digits == 8 ? 0 : 0x3030303030303030ULL >> (8 * digits));
            if (all_digits8(w)) {
                const double value = static_cast<double>(value8(w)) / kPow10[decimals];
                out = p[0] == '-' ? -value : value;
                return true;
            }
        }
    }
    return parse_double_text(std::string_view(p, len), out);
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

bool parse_integer_text_padded(const char* p, std::size_t len, std::int64_t& out) {
    const bool negative = len != 0 && p[0] == '-';
    const char* d = p + (negative ? 1 : 0);
    const std::size_t digits = len - (negative ? 1 : 0);
    if (digits - 1 < 8) {
        const std::uint64_t v = digits8(d, digits);
        if (all_digits8(v)) {
            const auto value = static_cast<std::int64_t>(value8(v));
            out = negative ? -value : value;
            return true;
        }
    } else if (digits - 9 < 8) {
        // 9 to 16 digits: the leading part padded, then the last eight.
        const std::uint64_t hi = digits8(d, digits - 8);
        const std::uint64_t lo = load8(d + digits - 8);
        if (all_digits8(hi) && all_digits8(lo)) {
            const auto value = static_cast<std::int64_t>(value8(hi) * 100000000 + value8(lo));
            out = negative ? -value : value;
            return true;
        }
    }
    return parse_integer_text_rule(std::string_view(p, len), out);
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
