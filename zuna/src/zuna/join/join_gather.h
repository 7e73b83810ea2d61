// Typed bulk gathers of the hash join's output columns: the rows a probe names, by
// (chunk, row), copied into new chunks of the source column's type in one tight loop per
// column, with no per-row call or status check. Strings take two passes: offsets first,
// then the bytes, so every chunk is allocated once at its exact size.
#pragma once

#include <cstdint>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type.h>

#include "zuna/src/zuna/join/join_zuna.h"

namespace zuna::internal {

// The chunk of a row that stands for a null row of the output.
inline constexpr int32_t kGatherNullRow = -1;

// Whether GatherRows takes columns of this type: int8/16/32/64, float, double, date32/64,
// timestamp, utf8 and large_utf8.
bool IsGatherable(const arrow::DataType& type);

// Rows rows[0 .. n) of `column`, in order, as new chunks: one chunk, or more where a string
// chunk would hold more than `maxStringBytes` bytes (or more than its offsets address). A
// row whose chunk is kGatherNullRow is null, and only allowed with `mayHoldNullRows`;
// every other row must lie in the column (the planner that names them guarantees it) and
// a null source row stays null. A chunk carries a validity bitmap only when it holds a
// null. A type IsGatherable refuses is NotImplemented.
arrow::Result<arrow::ArrayVector> GatherRows(const arrow::ChunkedArray& column,
                                             const ChunkedIndex* rows, int64_t n,
                                             bool mayHoldNullRows,
                                             int64_t maxStringBytes = INT32_MAX);

}  // namespace zuna::internal
