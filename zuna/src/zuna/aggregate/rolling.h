// Rolling-window aggregation of a column: for every row an aggregate over that row and the
// `window` - 1 rows before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type.h>

namespace zuna {

struct RollingAggregateOptions {
  // When set, every result is cast (safely) to this type unless its type id is already this one.
  std::shared_ptr<arrow::DataType> output_type;
  // True: the slices of rows run as pool tasks; false: one after the other, here. The slices
  // are the same either way, so the answer is too.
  bool parallel = true;
  // Least number of values a window needs for a non-null result; negative means `window`.
  int64_t min_periods = -1;
};

// One result column per name, in order, each as long as `column`. The names "count", "sum",
// "mean", "median", "var"/"variance", "std"/"stddev", "skew", "kurt"/"kurtosis", "min" and
// "max" run incremental window loops over int32, int64, uint32, uint64, float32 and float64
// columns; every other name or type calls the Arrow aggregate function of that name once per
// window. sum, mean, var, std, skew and kurt follow pandas' arithmetic (skew and kurt on the
// values less the column's rounded mean where pandas centres them), carried over slices of a
// fixed size (2^16 rows, or four windows), so that the answer is the same at any pool capacity
// and its rounding is pandas' on shorter columns. A window of equal values gives that value's
// sum, mean and a variance of 0 exactly; of equal extremes (0.0 and -0.0) min and max give the
// latest.
//
// As in pandas, NaN and infinities of float columns are missing values (count counts the
// infinities), a row is null while its window holds fewer values than the threshold (count:
// fewer rows), and a window without values gives 0 for count and sum and null otherwise. Count gives int64;
// sum, mean, median, var and std float64 (integer sums accumulate in float64, so nothing
// wraps); min and max the column's type. var and std use the divisor n - 1.
//
// A negative window is Invalid "window must be an integer 0 or greater"; a `min_periods`
// above the window Invalid "ValueError: min_periods <m> must be <= window <w>". A null
// `options` means the defaults.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> RollingAggregate(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window,
    const std::vector<std::string>& names, const RollingAggregateOptions* options);

}  // namespace zuna
