#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor/frame.hpp"
#include "velmor/ops/subset.hpp"

namespace velmor {

// MurmurHash64A of len bytes (8-byte blocks read little-endian).
std::uint64_t murmur_hash64a(const void* key, std::size_t len, std::uint64_t seed) noexcept;

// Seed of the cell hashes of strings and non-zero finite floats.
inline constexpr std::uint64_t kCellHashSeed = 0xc70f6907ULL;
// Hash of every NaN.
inline constexpr std::uint64_t kNanCellHash = 0xffffffffdeadbeefULL;

// seed ^ (h + 0x9e3779b9 + (seed << 6) + (seed >> 2)), wrapping.
constexpr std::uint64_t combine_row_hash(std::uint64_t seed, std::uint64_t h) noexcept {
    return seed ^ (h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2));
}

// Hash of a non-null float cell: both zeros alike, every NaN alike.
std::uint64_t float_cell_hash(double v) noexcept;

// The frame and the compared column positions the row functors read. Both
// must outlive the context and stay unchanged while it is used.
class RowContext {
public:
    RowContext(const Frame& frame, const std::vector<std::uint64_t>& positions);

    const Frame& frame() const noexcept { return frame_; }
    const std::vector<std::uint64_t>& positions() const noexcept { return positions_; }

    // Typed view of one compared column, read without building cells.
    struct ColumnView {
        DType dtype;
        const NullMask* mask;
        const void* values;  // the storage vector matching dtype; null for NULL_TYPE
    };
    const std::vector<ColumnView>& views() const noexcept { return views_; }

private:
    const Frame& frame_;
    const std::vector<std::uint64_t>& positions_;
    std::vector<ColumnView> views_;
};

// Hash of the compared cells of one row (0 when nothing is compared). Its
// values are fixed and public, so rows can be chosen to share one; the
// grouping in drop_duplicates therefore uses hashes keyed per call instead.
class RowHash {
public:
    explicit RowHash(const RowContext& context) noexcept : context_(&context) {}
    std::uint64_t operator()(std::uint64_t row) const;

private:
    const RowContext* context_;
};

// Whether two rows agree on every compared column: nulls agree with nulls only,
// floats agree when numerically equal or both NaN.
class RowEqual {
public:
    explicit RowEqual(const RowContext& context) noexcept : context_(&context) {}
    bool operator()(std::uint64_t row_a, std::uint64_t row_b) const;

private:
    const RowContext* context_;
};

// New frame without repeated rows, comparing the subset's columns (all when
// absent). keep: "first", "last" or "none" (no row of a repeated group).
Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep);

}  // namespace velmor
