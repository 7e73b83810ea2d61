// pandas' reductions of times (timestamps and durations), which differ from those of their
// int64 counts: pandas sums the counts in float64 (NumPy's rounding, and NaT or an error past
// int64), takes the standard deviation of timestamps as a duration, and refuses the rest.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

#include "zuna/src/zuna/aggregate/aggregate.h"

namespace zuna::internal {

// The reduction `name` of a timestamp or duration column: "sum" (durations), "mean" and "std"
// as pandas computes them, pandas' TypeError for "sum" of timestamps, "var", "prod", "skew",
// "kurt" and "sem"; nothing for the other names, which the general path serves.
arrow::Result<std::optional<std::shared_ptr<arrow::Scalar>>> ReduceTimes(
    const std::shared_ptr<arrow::ChunkedArray>& column, const std::string& name,
    const AggregateOptions& options);

}  // namespace zuna::internal
