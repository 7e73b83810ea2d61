// The Pearson correlation matrix of a table's columns, and the pairwise pieces it shares
// with the correlation of two columns (corrcoef.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct CorrelationOptions {
  bool use_threads = true;
};

// One float64 column per input column (one chunk each, slices of one n x n array), row i of
// column j holding the Pearson coefficient of columns i and j over the rows where both hold
// a finite number (null, NaN and infinities are missing, pairwise). Null where fewer than
// max(min_periods, 1) such rows exist or either column is constant over them. The columns
// are cast to float64 first (durations through int64); a failed cast is returned. No
// columns give none; a first column shorter than `min_periods` gives all nulls; columns of
// different lengths NotImplemented "All ChunkedArrays in groups must have the same length.".
// Each pair is one pass in row order with pandas' update of the co-moments (so that the
// coefficients are pandas' to the last bit, which may pass 1); pairs run on the CPU pool
// unless `options` clears use_threads. A null `options` is the defaults.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ComputeCorrelation(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, uint32_t min_periods,
    const CorrelationOptions* options);

namespace internal {

// The columns cast to float64 (durations through int64), each as one contiguous array.
arrow::Result<std::vector<std::shared_ptr<arrow::DoubleArray>>> ContiguousDoubles(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, bool use_threads);

// Two columns over a row range: values, and a byte per row that is 1 where the row is
// missing (a null mask of nullptr: nothing missing).
struct PairRows {
  const double* x;
  const uint8_t* x_missing;
  const double* y;
  const uint8_t* y_missing;
};

// First pass over the rows where neither side is missing: their number, sums and whether
// each side is constant over them.
struct PairSums {
  int64_t n = 0;
  double sum_x = 0, sum_y = 0;
  double first_x = 0, first_y = 0;
  bool x_constant = true, y_constant = true;
};
PairSums SumPair(const PairRows& rows, int64_t begin, int64_t end);
// The sums of two row ranges, the first range before the second.
PairSums MergeSums(const PairSums& a, const PairSums& b);

// Second pass: the co-moments about the means.
struct PairMoments {
  double xx = 0, yy = 0, xy = 0;
};
PairMoments CoMoments(const PairRows& rows, double mean_x, double mean_y, int64_t begin, int64_t end);

// The coefficient, or nothing where it is undefined: fewer than `min_rows` (at least 2)
// rows, a constant side, or a zero product of the squared deviations.
std::optional<double> PairCoefficient(const PairSums& sums, const PairMoments& moments, int64_t min_rows);

}  // namespace internal
}  // namespace zuna
