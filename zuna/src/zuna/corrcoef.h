// Pearson correlation of two columns (the matrix form and the options are in correlation.h).
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

#include "zuna/correlation.h"

namespace zuna {

// The Pearson coefficient of x and y (cast to float64) over the rows where both hold a
// number, as a float64 scalar: null with fewer such rows than `min_periods` (or than two),
// or when either side is constant over them. `options` null means the defaults.
arrow::Result<std::shared_ptr<arrow::Scalar>> ComputeCorrelation(
    std::shared_ptr<arrow::ChunkedArray> x, std::shared_ptr<arrow::ChunkedArray> y,
    uint32_t min_periods, const CorrelationOptions* options);

}  // namespace zuna
