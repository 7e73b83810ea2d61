// Whole-column reductions of the call gate: one pool task per chunk computes a partial with
// Arrow's function of that name, and one more Arrow call merges the partials.
//
// Served natively: "sum", "min", "max", "all", "any", "count", "mean" and "size"; the
// moments "variance", "stddev", "skew" and "kurt" go to the moment routines. Anything else
// is refused with NotImplemented, upon which the gate runs the call on Arrow.
#pragma once

#include <string>
#include <vector>

#include <arrow/compute/exec.h>
#include <arrow/compute/function_options.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zuna::internal {

// The gate's own path for scalar aggregates. `args` must be one chunked column; `ctx` is
// the caller's context (non-null).
arrow::Result<arrow::Datum> executeScalarAggregateFunction(
    const std::string& name, const std::vector<arrow::Datum>& args,
    const arrow::compute::FunctionOptions* options, arrow::compute::ExecContext* ctx);

// Arrow's answer to a call of the library's function names. "skew" and "kurt" are pandas'
// bias-corrected statistics: Arrow's "skew" and "kurtosis" with biased off (skip_nulls and
// min_count taken from SkewOptions or ScalarAggregateOptions, when given). Every other name
// is Arrow's function of that name.
arrow::Result<arrow::Datum> CallArrowFunction(const std::string& name,
                                              const std::vector<arrow::Datum>& args,
                                              const arrow::compute::FunctionOptions* options,
                                              arrow::compute::ExecContext* ctx);

}  // namespace zuna::internal
