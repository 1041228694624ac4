/*
 * Turns an optional list of column names into positions: no list gives all columns in frame order,
 * a given one keeps its order and repeats.
 */
#include "velmor/ops/subset.hpp"

namespace velmor {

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

}  // namespace velmor
