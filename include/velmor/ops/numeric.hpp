#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmor/frame.hpp"
#include "velmor/ops/subset.hpp"

namespace velmor {

// Bounds the values of the selected INT64 and FLOAT64 columns; other columns
// are copied. INT64 columns need bounds that are exact int64 values.
Frame clip_numeric(const Frame& frame, std::optional<double> lower, std::optional<double> upper,
                   const Subset& subset);

// numerator / denominator as a FLOAT64 column with fill_value where a side is
// null or the denominator is zero; replaces columns named output_column in
// place, else appends.
Frame safe_divide_columns(const Frame& frame, const std::string& numerator, const std::string& denominator,
                          const std::string& output_column, double fill_value);

// The listed columns rendered as text and joined by separator into a new
// STRING column appended last; a row with only nulls gives a null.
Frame combine_columns(const Frame& frame, const std::vector<std::string>& names, const std::string& separator,
                      const std::string& output_column);

}  // namespace velmor
