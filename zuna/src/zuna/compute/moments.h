// Variance, skewness and kurtosis of one column, as pandas defines them: the variance with
// a delta degrees of freedom, the bias-corrected sample skewness (G1) and excess kurtosis
// (G2). Two passes: the column's mean through the call gate, then one pool task per chunk
// for the sums of powers of the deviations, merged with Arrow's "sum".
//
// `args` is one chunked column (checked by the scalar-aggregate routine that calls these).
// Every answer is a double scalar, null where pandas gives NaN for too few values.
#pragma once

#include <vector>

#include <arrow/compute/exec.h>
#include <arrow/compute/function_options.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zuna::internal {

// `options` null or arrow::compute::VarianceOptions: ddof, skip_nulls and min_count.
arrow::Result<arrow::Datum> calculateVariance(const std::vector<arrow::Datum>& args,
                                              const arrow::compute::FunctionOptions* options,
                                              arrow::compute::ExecContext* ctx);

// `options` null, arrow::compute::SkewOptions or arrow::compute::ScalarAggregateOptions:
// skip_nulls and min_count. The statistic is always the bias-corrected one.
arrow::Result<arrow::Datum> calculateSkewness(const std::vector<arrow::Datum>& args,
                                              const arrow::compute::FunctionOptions* options,
                                              arrow::compute::ExecContext* ctx);

// As calculateSkewness, for the excess kurtosis.
arrow::Result<arrow::Datum> calculateKurtosis(const std::vector<arrow::Datum>& args,
                                              const arrow::compute::FunctionOptions* options,
                                              arrow::compute::ExecContext* ctx);

}  // namespace zuna::internal
