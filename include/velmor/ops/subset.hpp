#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor/frame.hpp"

namespace velmor {

// The columns an operation considers, by name; absent means all of them.
using Subset = std::optional<std::vector<std::string>>;

// Column positions of the subset (all columns when absent), in list order;
// a missing name throws out_of_range "Column not found: {name}".
std::vector<std::uint64_t> resolve_subset(const Frame& frame, const Subset& subset);

}  // namespace velmor
