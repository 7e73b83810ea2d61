// Reduction of one column by pandas aggregation names ("sum", "mean", "std", "median",
// "nunique", ...) over the call gate's aggregates, with pandas' answers where Arrow's differ:
// booleans counted without a compute call, timestamps and durations reduced as pandas reduces
// them (time_reduction.h) or on their int64 counts and cast back, an exact median, and the
// values of empty input (sum 0, all true, any false).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

namespace zuna {

struct AggregateOptions {
  // A numeric-only name on a non-numeric column: the TypeError status when set, a null
  // scalar of the null type when clear.
  bool error_on_non_numeric = false;
  // The zero of an empty "sum" follows the column's type (pandas 2) instead of float64.
  bool typed_empty_sum = false;
  // Delta degrees of freedom of "std" and "var".
  int32_t ddof = 1;
  // A sum of durations past int64 raises pandas' ValueError (a Series' own sum) instead of
  // giving NaT (a frame's).
  bool raise_on_time_overflow = false;
  // The kurtosis of a frame's two-dimensional block of values (pandas squares an array there,
  // correctly rounded) rather than of a Series (the C library's pow of a scalar).
  bool moments_of_block = false;
};

// pandas' TypeError for reduction `name` of a categorical of `type` (OK for other types and
// for the names a categorical takes): min and max of an unordered one, and the numeric names.
arrow::Status CheckCategoricalReduction(const arrow::DataType& type, const std::string& name);

// "sum", "mean", "var", "std", "median", "quantile", "skew" and "kurt".
bool is_numeric_only_agg(const std::string& name);
// "count", "size", "any" and "all": their result type does not follow the column's.
bool is_agg_with_fixed_return_type(const std::string& name);
// False for "median", "approximate_median", "quantile" and "tdigest".
bool is_null_supporting_agg(const std::string& name);

// One scalar per name, in order; the first failing name ends the call. `options` null means
// the defaults above. Names other than the pandas ones are Arrow aggregate functions
// ("prod" is Arrow's "product"), with nulls skipped and at least one value.
arrow::Result<std::vector<std::shared_ptr<arrow::Scalar>>> AggregateColumn(
    std::shared_ptr<arrow::ChunkedArray> column, const std::vector<std::string>& names,
    const AggregateOptions* options);

// The exact median as a float64 scalar, NaN values left out; null when no value remains.
arrow::Result<std::shared_ptr<arrow::Scalar>> CalculateMedian(
    const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace zuna
