#include "velmor/ops/duplicates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace velmor {

namespace {

constexpr std::uint64_t kMurmurMul = 0xc6a4a7935bd1e995ULL;

using Views = std::vector<RowContext::ColumnView>;

template <class T>
const std::vector<T>& values_of(const RowContext::ColumnView& v) noexcept {
    return *static_cast<const std::vector<T>*>(v.values);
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
            return s[a] == s[b];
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

// Every row's RowHash, computed column after column: each row's seed evolves
// independently, so the order of the loops does not change the values.
std::vector<std::uint64_t> all_row_hashes(const Views& views, std::uint64_t n) {
    std::vector<std::uint64_t> hashes(n, 0);
    for (const auto& v : views) {
        const NullMask& mask = *v.mask;
        switch (v.dtype) {
            case DType::STRING: {
                const auto& s = texts_of(v);
                for (std::uint64_t r = 0; r < n; ++r) {
                    const std::uint64_t h = mask[r] ? 0 : murmur_hash64a(s[r].data(), s[r].size(), kCellHashSeed);
                    hashes[r] = combine_row_hash(hashes[r], h);
                }
                break;
            }
            case DType::INT64: {
                const auto& s = values_of<std::int64_t>(v);
                for (std::uint64_t r = 0; r < n; ++r) {
                    const std::uint64_t h = mask[r] ? 0 : static_cast<std::uint64_t>(s[r]);
                    hashes[r] = combine_row_hash(hashes[r], h);
                }
                break;
            }
            case DType::FLOAT64: {
                const auto& s = values_of<double>(v);
                for (std::uint64_t r = 0; r < n; ++r) {
                    const std::uint64_t h = mask[r] ? 0 : float_cell_hash(s[r]);
                    hashes[r] = combine_row_hash(hashes[r], h);
                }
                break;
            }
            case DType::BOOL: {
                const auto& s = values_of<bool>(v);
                for (std::uint64_t r = 0; r < n; ++r) {
                    const std::uint64_t h = (!mask[r] && s[r]) ? 1 : 0;
                    hashes[r] = combine_row_hash(hashes[r], h);
                }
                break;
            }
            default:
                for (std::uint64_t r = 0; r < n; ++r) hashes[r] = combine_row_hash(hashes[r], 0);
                break;
        }
    }
    return hashes;
}

// Open-addressing set of group key rows (the first row of each group seen),
// probed with the precomputed row hashes and RowEqual. Slots hold row + 1.
template <class Index>
class RowGroups {
public:
    RowGroups(const std::vector<std::uint64_t>& hashes, const RowEqual& equal, std::uint64_t n)
        : hashes_(hashes), equal_(equal) {
        int bits = 4;
        while ((std::uint64_t{1} << bits) < n * 2) ++bits;
        shift_ = 64 - bits;
        mask_ = (std::uint64_t{1} << bits) - 1;
        slots_.assign(std::size_t{1} << bits, 0);
    }

    // The key row of r's group, r itself when r starts a new group.
    std::uint64_t find_or_insert(std::uint64_t r) {
        const std::uint64_t h = hashes_[r];
        std::uint64_t i = (h * 0x9e3779b97f4a7c15ULL) >> shift_;
        while (true) {
            const Index s = slots_[i];
            if (s == 0) {
                slots_[i] = static_cast<Index>(r + 1);
                return r;
            }
            const std::uint64_t k = s - 1;
            if (hashes_[k] == h && equal_(k, r)) return k;
            i = (i + 1) & mask_;
        }
    }

private:
    const std::vector<std::uint64_t>& hashes_;
    const RowEqual& equal_;
    std::vector<Index> slots_;
    int shift_ = 0;
    std::uint64_t mask_ = 0;
};

template <class Index>
std::vector<std::uint64_t> surviving_rows(const std::vector<std::uint64_t>& hashes, const RowEqual& equal,
                                          std::uint64_t n, const std::string& keep) {
    RowGroups<Index> groups(hashes, equal, n);
    std::vector<std::uint64_t> rows;
    if (keep == "first") {
        for (std::uint64_t r = 0; r < n; ++r)
            if (groups.find_or_insert(r) == r) rows.push_back(r);
    } else if (keep == "last") {
        // The last row of a group is the first one met when walking backwards.
        for (std::uint64_t r = n; r-- > 0;)
            if (groups.find_or_insert(r) == r) rows.push_back(r);
        std::reverse(rows.begin(), rows.end());
    } else {
        std::vector<std::uint8_t> repeated(n, 0);
        for (std::uint64_t r = 0; r < n; ++r) {
            const std::uint64_t k = groups.find_or_insert(r);
            if (k != r) repeated[k] = repeated[r] = 1;
        }
        for (std::uint64_t r = 0; r < n; ++r)
            if (repeated[r] == 0) rows.push_back(r);
    }
    return rows;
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
    const RowEqual equal(context);
    const std::uint64_t n = frame.num_rows();
    const std::vector<std::uint64_t> hashes = all_row_hashes(context.views(), n);
    const std::vector<std::uint64_t> rows =
        n < std::numeric_limits<std::uint32_t>::max() ? surviving_rows<std::uint32_t>(hashes, equal, n, keep)
                                                      : surviving_rows<std::uint64_t>(hashes, equal, n, keep);
    return take_rows(frame, rows);
}

}  // namespace velmor
