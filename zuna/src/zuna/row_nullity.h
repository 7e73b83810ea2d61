// Row-wise summaries of the nulls of equal-length columns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/compute/exec.h>
#include <arrow/result.h>

namespace zuna {

// Per row, over `columns`: "any" (some value is null), "all" (every value is null), "sum"
// or "count" (the number of nulls, int32) or "mean" (the fraction of null values, float64).
// Only the columns that hold nulls are read. No columns: Invalid "columns is empty"; another
// name: NotImplemented "HorizontalNullityAggregator doesn't support: <name>".
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> HorizontalNullityAggregator(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const std::string& name,
    arrow::compute::ExecContext* ctx);

}  // namespace zuna
