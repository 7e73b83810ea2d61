// Dropping the rows that hold too few non-null values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct DropnaOptions {
  // Positions of the columns whose values are counted, in order; a repeated position counts
  // again. Empty: every column.
  std::vector<int32_t> subset;
  // A row stays when it has at least this many non-null values among the subset columns.
  // Below 1: the columns come back unchanged.
  int32_t thresh = 1;
  // Work on row slices in parallel pool tasks.
  bool use_threads = true;
};

// Every column with only the rows that pass the threshold, in row order (a column of the
// null type is null in every row). Surviving whole chunks are passed on as they are. No
// columns is the Invalid "columns is empty"; a subset position outside the columns the
// Invalid "IndexError: subset position out of range"; columns of different lengths
// NotImplemented "All ChunkedArrays in groups must have the same length.". A null `options`
// is {all columns, 1, threads}.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Dropna(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const DropnaOptions* options);

}  // namespace zuna
