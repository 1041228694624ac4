#pragma once

#include "velmor/cell_value.hpp"
#include "velmor/frame.hpp"
#include "velmor/ops/subset.hpp"

namespace velmor {

// New frame without the rows that hold a null in any considered column
// (all columns when the subset is absent). A present but empty subset throws
// invalid_argument "drop_nulls subset cannot be empty".
Frame drop_nulls(const Frame& frame, const Subset& subset);

// New frame whose null cells in the considered columns hold value converted to
// each column's type. The none value fills nothing; an empty subset fills nothing.
Frame fill_nulls(const Frame& frame, const CellValue& value, const Subset& subset);

}  // namespace velmor
