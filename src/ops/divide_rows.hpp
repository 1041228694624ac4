#pragma once

#include <cstdint>

#include "velmor/null_mask.hpp"

namespace velmor::divide_rows {

// out[r] = num[r] / den[r] for the rows of the masks (sizes equal), with
// fill where either side is null or den[r] is 0.0 or -0.0; integers are
// converted to the nearest double first. out is uninitialised and every row
// is written once. No branch depends on the values: a zero denominator costs
// what any other does. Where the processor has AVX2, four rows at a time.
void divide(const double* num, const double* den, const NullMask& num_nulls, const NullMask& den_nulls, double fill,
            double* out);
void divide(const double* num, const std::int64_t* den, const NullMask& num_nulls, const NullMask& den_nulls,
            double fill, double* out);
void divide(const std::int64_t* num, const double* den, const NullMask& num_nulls, const NullMask& den_nulls,
            double fill, double* out);
void divide(const std::int64_t* num, const std::int64_t* den, const NullMask& num_nulls, const NullMask& den_nulls,
            double fill, double* out);

// The same without the AVX2 path, for tests to hold the two against each other.
void divide_portable(const double* num, const std::int64_t* den, const NullMask& num_nulls,
                     const NullMask& den_nulls, double fill, double* out);
void divide_portable(const std::int64_t* num, const double* den, const NullMask& num_nulls,
                     const NullMask& den_nulls, double fill, double* out);

}  // namespace velmor::divide_rows
