#pragma once

#include <cstdint>
#include <vector>

#include "velmor/frame.hpp"

namespace velmor {

// New frame with every column, holding the given rows in the given order.
Frame take_rows(const Frame& frame, const std::vector<std::uint64_t>& rows);

// New frame with every column, holding the rows whose bit is set in keep
// (row r is bit r % 64 of keep[r / 64]; bits past num_rows() clear), in order.
// Runs of kept rows are copied as blocks.
Frame keep_rows(const Frame& frame, const std::vector<std::uint64_t>& keep);

}  // namespace velmor
