// Pearson correlation of two columns (the matrix form, the options and the shared pairwise
// passes are in correlation.h).
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

#include "zuna/src/zuna/aggregate/correlation.h"

namespace zuna {

// The Pearson coefficient of x and y (cast to float64, durations through int64) over the rows
// where both hold a value (null and NaN are missing; an infinity is taken, which makes the
// coefficient NaN, as pandas' Series.corr), as a float64 scalar: null with fewer such rows
// than `min_periods` (or than two), or when either side is constant over them. Columns of
// different lengths: NotImplemented "All ChunkedArrays in groups must have the same
// length.". Row slices run on the CPU pool unless `options` clears use_threads; null
// `options` means the defaults.
arrow::Result<std::shared_ptr<arrow::Scalar>> ComputeCorrelation(
    std::shared_ptr<arrow::ChunkedArray> x, std::shared_ptr<arrow::ChunkedArray> y,
    uint32_t min_periods, const CorrelationOptions* options);

}  // namespace zuna
