// Gathering the rows of columns at row positions, with every pool thread on every column.
//
// The output rows are cut into ranges (multiples of 64 rows, so that ranges share no
// validity byte); one pool task gathers one range of one column straight into the
// column's single output buffers. Fixed-width values, booleans and dictionary indices are
// copied by their width; strings and binaries range by range into buffers of their own,
// joined once the ranges' sizes are summed. Columns of any other type go to Arrow's take.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

struct GatherOptions {
  bool use_threads = true;
  // Check every position against the row count in one pass first; callers whose positions
  // are in range by construction (a sort's row order) clear it.
  bool check_bounds = true;
};

// The rows of equal-length `columns` at `positions` (uint32, uint64, int32 or int64
// without nulls), each output column one chunk where its type allows. A position outside
// the rows is Invalid "IndexError: indices are out-of-bounds".
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Gather(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const arrow::Array& positions,
    const GatherOptions& options);

}  // namespace zuna::internal
