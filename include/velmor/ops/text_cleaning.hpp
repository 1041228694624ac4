#pragma once

#include <string>
#include <unordered_map>

#include "velmor/frame.hpp"
#include "velmor/ops/subset.hpp"

namespace velmor {

// Leading and trailing ASCII whitespace removed from the string cells of the
// subset's STRING columns (all columns when absent); other columns unchanged.
Frame strip_whitespace(const Frame& frame, const Subset& subset);

// ASCII case mapping of the subset's STRING columns; case_type is "lower",
// "upper" or "title", else invalid_argument.
Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type);

// Columns renamed by old name -> new name, all at once; unknown keys ignored.
Frame rename_columns(const Frame& frame, const std::unordered_map<std::string, std::string>& mapping);

}  // namespace velmor
