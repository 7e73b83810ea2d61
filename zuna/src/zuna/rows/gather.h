// Gathering the rows of columns at row positions: one typed gather for a sort's order and
// for a join's output rows.
//
// The output rows are cut into ranges (multiples of 64 rows, so that ranges share no
// validity byte); one pool task gathers one range of one column straight into the
// column's single output buffers. Fixed-width values, booleans and dictionary indices are
// copied by their width; strings and binaries range by range into buffers of their own, a
// range cut into more chunks before its bytes outgrow the limit, and the chunks joined once
// every range is done. An output chunk carries a validity bitmap only when it holds a null.
// Columns of any other type go to Arrow's take (positions) or are refused (rows).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type.h>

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

// One row of a chunked array: the chunk it lies in and its index within that chunk.
struct ChunkedIndex {
  int32_t chunk = 0;
  uint32_t row = 0;
};
static_assert(sizeof(ChunkedIndex) == 8);

// The chunk of a row that stands for a null row of the output.
inline constexpr int32_t kGatherNullRow = -1;

// Whether GatherRows takes columns of this type: signed integers, floats, dates, timestamps
// and strings (utf8 and large_utf8).
bool IsGatherable(const arrow::DataType& type);

// Rows rows[0 .. n) of `column`, in order, as new chunks on the calling thread: one chunk,
// or more where a string chunk would hold more than `maxStringBytes` bytes (or more than
// its offsets address). A row whose chunk is kGatherNullRow is null, and only allowed with
// `mayHoldNullRows`; every other row must lie in the column (the planner that names them
// guarantees it) and a null source row stays null. A type IsGatherable refuses is
// NotImplemented.
arrow::Result<arrow::ArrayVector> GatherRows(const arrow::ChunkedArray& column,
                                             const ChunkedIndex* rows, int64_t n,
                                             bool mayHoldNullRows,
                                             int64_t maxStringBytes = INT32_MAX);

}  // namespace zuna::internal
