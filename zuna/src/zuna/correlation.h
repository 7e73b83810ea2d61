// The Pearson correlation matrix of a table's columns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct CorrelationOptions {
  // The work layout; every layout gives the same coefficients up to rounding.
  uint32_t strategy = 0;
  bool use_threads = true;
};

// One float64 column per input column, row i of column j holding the Pearson coefficient of
// columns i and j over the rows where both hold a value (null and NaN are missing). Null where
// fewer than max(min_periods, 1) such rows exist or either column is constant over them. The
// columns are cast to float64 first (durations through int64); a failed cast is returned.
// A null `options` is the defaults.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ComputeCorrelation(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, uint32_t min_periods,
    const CorrelationOptions* options);

}  // namespace zuna
