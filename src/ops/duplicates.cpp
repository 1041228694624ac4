#include "velmor/ops/duplicates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "hash_set.hpp"
#include "velmor/distinct_estimate.hpp"
#include "velmor/id_table.hpp"
#include "velmor/interrupt.hpp"
#include "velmor/key_hash.hpp"
#include "velmor/ops/row_selection.hpp"
#include "velmor/text_ids.hpp"
#include "velmor/value_buffer.hpp"

namespace velmor {

namespace {

constexpr std::uint64_t kMurmurMul = 0xc6a4a7935bd1e995ULL;

using Views = std::vector<RowContext::ColumnView>;

// The storage of a column holding T cells.
template <class T>
const auto& values_of(const RowContext::ColumnView& v) noexcept {
    return *static_cast<const StorageOf<T>*>(v.values);
}

const TextData& texts_of(const RowContext::ColumnView& v) noexcept { return *static_cast<const TextData*>(v.values); }

std::uint64_t cell_hash(const RowContext::ColumnView& v, std::uint64_t row) {
    if ((*v.mask)[row]) return 0;
    switch (v.dtype) {
        case DType::STRING: {
            const std::string_view s = texts_of(v)[row];
            return murmur_hash64a(s.data(), s.size(), kCellHashSeed);
        }
        case DType::INT64: return static_cast<std::uint64_t>(values_of<std::int64_t>(v)[row]);
        case DType::FLOAT64: return float_cell_hash(values_of<double>(v)[row]);
        case DType::BOOL: return values_of<bool>(v)[row] ? 1 : 0;
        default: return 0;
    }
}

bool cells_equal(const RowContext::ColumnView& v, std::uint64_t a, std::uint64_t b) {
    const bool null_a = (*v.mask)[a];
    if (null_a != (*v.mask)[b]) return false;
    if (null_a) return true;
    switch (v.dtype) {
        case DType::STRING: {
            const auto& s = texts_of(v);
            return same_text(s[a], s[b]);
        }
        case DType::INT64: {
            const auto& s = values_of<std::int64_t>(v);
            return s[a] == s[b];
        }
        case DType::FLOAT64: {
            const double x = values_of<double>(v)[a];
            const double y = values_of<double>(v)[b];
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case DType::BOOL: {
            const auto& s = values_of<bool>(v);
            return s[a] == s[b];
        }
        default: return true;
    }
}

constexpr std::uint64_t kNoId = ~std::uint64_t{0};

// Rows kept by the policy, as one bit per row. id_of(r, next) names r's group:
// the id of a group met before, or next for a new one (groups are numbered
// 0, 1, 2, ... in the order they are met). ahead(r) is told of row r a few
// rows before id_of asks for it. Survivors come out in row order whatever the
// walking order.
template <class IdOf, class Ahead>
std::vector<std::uint64_t> kept_rows(std::uint64_t n, const std::string& keep, IdOf&& id_of, Ahead&& ahead) {
    constexpr std::uint64_t distance = 16;
    std::vector<std::uint64_t> bits(NullMask::words_for(n), 0);
    const auto set = [&](std::uint64_t r) { bits[r / 64] |= std::uint64_t{1} << (r % 64); };
    std::uint64_t groups = 0;
    if (keep == "first") {
        for (std::uint64_t r = 0; r < n; ++r) {
            if (r % kRowsPerPoll == 0) poll_interrupt();
            if (r + distance < n) ahead(r + distance);
            if (id_of(r, groups) == groups) set(r), ++groups;
        }
    } else if (keep == "last") {
        // The last row of a group is the first one met when walking backwards.
        for (std::uint64_t r = n; r-- > 0;) {
            if (r % kRowsPerPoll == 0) poll_interrupt();
            if (r >= distance) ahead(r - distance);
            if (id_of(r, groups) == groups) set(r), ++groups;
        }
    } else {
        // Each group's first row is kept until a second row of the group shows up.
        std::vector<std::uint64_t> first_row;
        for (std::uint64_t r = 0; r < n; ++r) {
            if (r % kRowsPerPoll == 0) poll_interrupt();
            if (r + distance < n) ahead(r + distance);
            const std::uint64_t id = id_of(r, groups);
            if (id == groups) {
                set(r);
                first_row.push_back(r);
                ++groups;
            } else {
                const std::uint64_t f = first_row[id];
                bits[f / 64] &= ~(std::uint64_t{1} << (f % 64));
            }
        }
    }
    return bits;
}

// One INT64 or FLOAT64 key: the key's bits go through a bijective hash, so
// equal hashes mean equal keys and no cell is read back.
template <class Value, class Bits>
std::vector<std::uint64_t> kept_by_number(const RowContext::ColumnView& v, std::uint64_t n, const std::string& keep,
                                          Bits bits_of) {
    const HashKey key = fresh_hash_key();
    const Value* values = values_of<Value>(v).data();
    const NullMask& mask = *v.mask;
    const bool nulls = mask.has_nulls();
    // Every entry is written before it is read.
    ValueBuffer<std::uint64_t> hashes(n);
    DistinctEstimate distinct;
    for_each_row_polled(n, [&](std::uint64_t r) { distinct.add(hashes[r] = hash_int_key(bits_of(values[r]), key)); });
    std::uint64_t null_id = kNoId;
    if (keep != "none") {
        // Only whether a row's key is new matters: a set of hashes will do.
        HashSet seen(distinct.value());
        return kept_rows(
            n, keep,
            [&](std::uint64_t r, std::uint64_t next) {
                if (nulls && mask[r]) return null_id == kNoId ? (null_id = next) : null_id;
                return seen.insert(hashes[r]) ? next : kNoId;
            },
            [&](std::uint64_t r) { seen.prefetch(hashes[r]); });
    }
    // The table tells hashes apart by their top 32 bits only: two keys sharing
    // those would be one group. The whole hash of each group's key settles it.
    IdTable table(distinct.value());
    ValueBuffer<std::uint64_t> group_hash;  // by group id; the null group's is never read
    group_hash.reserve(distinct.value() + distinct.value() / 8 + 1);
    return kept_rows(
        n, keep,
        [&](std::uint64_t r, std::uint64_t next) {
            if (nulls && mask[r]) {
                if (null_id == kNoId) {
                    null_id = next;
                    group_hash.push_back(0);
                }
                return null_id;
            }
            const std::uint64_t h = hashes[r];
            const std::uint64_t id =
                table.find_or_add(h, [&](std::uint64_t known) { return group_hash[known] == h; }, next);
            if (id == next) group_hash.push_back(h);
            return id;
        },
        [&](std::uint64_t r) { table.prefetch(hashes[r]); });
}

// One INT64 key whose values lie in a range about as wide as the rows (ids,
// codes, small counts): the value itself indexes a table of group ids, with
// no hashing or probing and nothing for crafted input to aim at. Nothing
// when the range is wider; the hashed path takes those.
std::optional<std::vector<std::uint64_t>> kept_by_small_range(const RowContext::ColumnView& v, std::uint64_t n,
                                                              const std::string& keep) {
    if (n == 0 || n > (std::uint64_t{1} << 31)) return std::nullopt;
    const std::int64_t* values = values_of<std::int64_t>(v).data();
    // Cells under nulls count too: they only widen the range.
    std::int64_t lo = values[0];
    std::int64_t hi = values[0];
    for (std::uint64_t r = 1; r < n; ++r) {
        lo = std::min(lo, values[r]);
        hi = std::max(hi, values[r]);
    }
    const auto base = static_cast<std::uint64_t>(lo);
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - base;  // exact for any lo <= hi
    if (span > n + 1024) return std::nullopt;
    const NullMask& mask = *v.mask;
    const bool nulls = mask.has_nulls();
    ValueBuffer<std::uint32_t> slot(span + 1, 0);  // a value's group id + 1; 0 while unseen
    std::uint64_t null_id = kNoId;
    return kept_rows(
        n, keep,
        [&](std::uint64_t r, std::uint64_t next) {
            if (nulls && mask[r]) return null_id == kNoId ? (null_id = next) : null_id;
            std::uint32_t& id = slot[static_cast<std::uint64_t>(values[r]) - base];
            if (id == 0) {
                id = static_cast<std::uint32_t>(next + 1);
                return next;
            }
            return std::uint64_t{id} - 1;
        },
        [](std::uint64_t) {});
}

// One STRING key: each text's id in first-seen order, shifted by one past
// the point where the null group came in, is its group.
std::vector<std::uint64_t> kept_by_text(const RowContext::ColumnView& v, std::uint64_t n, const std::string& keep) {
    const HashKey key = fresh_hash_key();
    const TextData& texts = texts_of(v);
    const NullMask& mask = *v.mask;
    const bool nulls = mask.has_nulls();
    // Every entry is written before it is read.
    ValueBuffer<std::uint64_t> hashes(n);
    DistinctEstimate distinct;
    for_each_row_polled(n, [&](std::uint64_t r) { distinct.add(hashes[r] = hash_text(texts[r], key)); });
    TextIds ids(key, distinct.value());
    std::uint64_t null_id = kNoId;
    std::uint64_t texts_before_null = kNoId;
    return kept_rows(
        n, keep,
        [&](std::uint64_t r, std::uint64_t next) {
            if (nulls && mask[r]) {
                if (null_id == kNoId) {
                    null_id = next;
                    texts_before_null = ids.size();
                }
                return null_id;
            }
            const std::uint64_t id = ids.id(texts[r], hashes[r]);
            return id + (id >= texts_before_null ? 1 : 0);
        },
        [&](std::uint64_t r) { ids.prefetch(hashes[r]); });
}

// Any other key: a hash of every row, column after column, and RowEqual
// against the group's first row when the hashes agree. The cell hashes are
// keyed, so folding them in with a plain multiply leaves nothing to aim at.
std::vector<std::uint64_t> kept_by_rows(const RowContext& context, std::uint64_t n, const std::string& keep) {
    const HashKey key = fresh_hash_key();
    const std::uint64_t null_hash = mix64(key.a ^ key.b);
    ValueBuffer<std::uint64_t> hashes(n, key.b);
    for (const auto& v : context.views()) {
        const NullMask& mask = *v.mask;
        const bool nulls = mask.has_nulls();
        const auto fold = [&](auto cell_hash) {
            for_each_row_polled(n, [&](std::uint64_t r) {
                hashes[r] = (hashes[r] ^ (nulls && mask[r] ? null_hash : cell_hash(r))) * 0x9e3779b97f4a7c15ULL;
            });
        };
        switch (v.dtype) {
            case DType::STRING: {
                const TextData& s = texts_of(v);
                fold([&](std::uint64_t r) { return hash_text(s[r], key); });
                break;
            }
            case DType::INT64: {
                const auto* s = values_of<std::int64_t>(v).data();
                fold([&](std::uint64_t r) { return hash_int_key(static_cast<std::uint64_t>(s[r]), key); });
                break;
            }
            case DType::FLOAT64: {
                const auto* s = values_of<double>(v).data();
                fold([&](std::uint64_t r) { return hash_int_key(float_key_bits(s[r]), key); });
                break;
            }
            case DType::BOOL: {
                const auto& s = values_of<bool>(v);
                fold([&](std::uint64_t r) { return hash_int_key(s[r] ? 1 : 0, key); });
                break;
            }
            default: fold([&](std::uint64_t) { return null_hash; }); break;
        }
    }
    const RowEqual equal(context);
    const std::uint64_t expected = estimate_distinct({hashes.data(), hashes.size()});
    IdTable table(expected);
    ValueBuffer<std::uint64_t> group_row;  // a row of each group, by id
    group_row.reserve(expected + expected / 8);
    return kept_rows(
        n, keep,
        [&](std::uint64_t r, std::uint64_t next) {
            const std::uint64_t id = table.find_or_add(
                hashes[r], [&](std::uint64_t known) { return equal(group_row[known], r); }, next);
            if (id == next) group_row.push_back(r);
            return id;
        },
        [&](std::uint64_t r) { table.prefetch(hashes[r]); });
}

std::vector<std::uint64_t> kept_rows_for(const RowContext& context, std::uint64_t n, const std::string& keep) {
    const Views& views = context.views();
    // A column named twice compares like one.
    bool one_column = true;
    for (const auto& v : views) one_column = one_column && v.values == views.front().values && v.mask == views.front().mask;
    if (one_column) {
        const auto& v = views.front();
        switch (v.dtype) {
            case DType::INT64:
                if (auto kept = kept_by_small_range(v, n, keep)) return std::move(*kept);
                return kept_by_number<std::int64_t>(v, n, keep, [](std::int64_t x) { return static_cast<std::uint64_t>(x); });
            case DType::FLOAT64: return kept_by_number<double>(v, n, keep, float_key_bits);
            case DType::STRING: return kept_by_text(v, n, keep);
            default: break;
        }
    }
    return kept_by_rows(context, n, keep);
}

}  // namespace

std::uint64_t murmur_hash64a(const void* key, std::size_t len, std::uint64_t seed) noexcept {
    constexpr int shift = 47;
    const auto* data = static_cast<const unsigned char*>(key);
    std::uint64_t h = seed ^ (static_cast<std::uint64_t>(len) * kMurmurMul);
    const std::size_t blocks = len / 8;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint64_t k = 0;
        for (int i = 7; i >= 0; --i) k = (k << 8) | data[b * 8 + static_cast<std::size_t>(i)];
        k *= kMurmurMul;
        k ^= k >> shift;
        k *= kMurmurMul;
        h ^= k;
        h *= kMurmurMul;
    }
    const std::size_t tail = len & 7;
    if (tail != 0) {
        const unsigned char* rest = data + blocks * 8;
        std::uint64_t k = 0;
        for (std::size_t i = tail; i-- > 0;) k = (k << 8) | rest[i];
        h ^= k;
        h *= kMurmurMul;
    }
    h ^= h >> shift;
    h *= kMurmurMul;
    h ^= h >> shift;
    return h;
}

std::uint64_t float_cell_hash(double v) noexcept {
    if (v == 0.0) return 0;
    if (std::isnan(v)) return kNanCellHash;
    unsigned char bytes[sizeof(double)];
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    return murmur_hash64a(bytes, sizeof bytes, kCellHashSeed);
}

RowContext::RowContext(const Frame& frame, const std::vector<std::uint64_t>& positions)
    : frame_(frame), positions_(positions) {
    views_.reserve(positions.size());
    for (auto p : positions) {
        const Column& c = frame.column(p);
        const void* values = std::visit(
            [](const auto& v) -> const void* {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                    return nullptr;
                } else {
                    return &v;
                }
            },
            c.data());
        views_.push_back(ColumnView{c.dtype(), &c.null_mask(), values});
    }
}

std::uint64_t RowHash::operator()(std::uint64_t row) const {
    std::uint64_t seed = 0;
    for (const auto& v : context_->views()) seed = combine_row_hash(seed, cell_hash(v, row));
    return seed;
}

bool RowEqual::operator()(std::uint64_t row_a, std::uint64_t row_b) const {
    for (const auto& v : context_->views())
        if (!cells_equal(v, row_a, row_b)) return false;
    return true;
}

Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep) {
    if (subset && subset->empty()) throw std::invalid_argument("drop_duplicates subset cannot be empty");
    const std::vector<std::uint64_t> positions = resolve_subset(frame, subset);
    if (keep != "first" && keep != "last" && keep != "none")
        throw std::invalid_argument("keep must be 'first', 'last', or 'none'");
    if (frame.num_cols() == 0) return frame.clone();

    const RowContext context(frame, positions);
    const std::vector<std::uint64_t> bits = kept_rows_for(context, frame.num_rows(), keep);
    // Survivors are scattered as a rule: a gather by row beats copying runs.
    std::uint64_t kept = 0;
    for (const std::uint64_t w : bits) kept += static_cast<std::uint64_t>(std::popcount(w));
    std::vector<std::uint64_t> rows;
    rows.reserve(kept);
    for (std::uint64_t w = 0; w < bits.size(); ++w)
        for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) rows.push_back(w * 64 + std::countr_zero(b));
    return take_rows(frame, rows);
}

}  // namespace velmor
