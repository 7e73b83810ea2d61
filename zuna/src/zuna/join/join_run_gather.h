// Bulk gathers of the probe side of the hash join. A probe in row order names its output
// rows as runs of consecutive rows of one source chunk, so fixed-width values and string
// bytes are copied a run at a time, and a string run's offsets are its source offsets
// shifted by one difference.
#pragma once

#include <cstdint>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

// Rows [begin, end) of chunk `chunk`.
struct RowRun {
  int32_t chunk = 0;
  uint32_t begin = 0;
  uint32_t end = 0;
};
static_assert(sizeof(RowRun) == 12);

// The rows of runs[0 .. n), in order, as new chunks of the column's type: one chunk, or more
// where a string chunk would hold more than `maxStringBytes` bytes (or more than its offsets
// address), a run then cut between two chunks. Every run must lie in its chunk (the planner
// that names them guarantees it); a null source row stays null, and a chunk carries a
// validity bitmap only when it holds a null. Takes the types GatherRows takes; others are
// NotImplemented.
arrow::Result<arrow::ArrayVector> GatherRuns(const arrow::ChunkedArray& column, const RowRun* runs,
                                             int64_t n, int64_t maxStringBytes = INT32_MAX);

}  // namespace zuna::internal
