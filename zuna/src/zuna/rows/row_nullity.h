// Row-wise summaries of the nulls of equal-length columns, read from validity bitmaps only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/exec.h>
#include <arrow/result.h>

#include "zuna/src/zuna/column/slice.h"

namespace zuna {

// Per row, over `columns`: "any" (some value is null), "all" (every value is null), "sum"
// or "count" (the number of nulls, int32) or "mean" (that number over the number of columns,
// float64); never null. Only the columns that hold nulls are read; a column of the null type
// is null in every row. The rows are cut into slices on the CPU pool when `ctx` allows
// threads. No columns: Invalid "columns is empty"; another name: NotImplemented
// "HorizontalNullityAggregator doesn't support: <name>"; columns of different lengths:
// NotImplemented "All ChunkedArrays in groups must have the same length.".
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> HorizontalNullityAggregator(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const std::string& name,
    arrow::compute::ExecContext* ctx);

// Per row, the AND (`use_or` false) or the OR of the arrays' validity bits, as int32 0 or 1.
// The arrays have the first one's length; one of the null type reads as null in every row,
// one without a bitmap as valid. No arrays: an empty int32 array.
arrow::Result<std::shared_ptr<arrow::Array>> compute_chunk_row_wise_logical_op(
    const arrow::ArrayVector& arrays, bool use_or);

// Per row, the number of the arrays that are null there, as int32 (same reading of the
// arrays as above). No arrays: an empty int32 array.
arrow::Result<std::shared_ptr<arrow::Array>> compute_chunk_row_wise_null_count(
    const arrow::ArrayVector& arrays);

namespace internal {

// The row-wise AND or OR of the arrays' validity bits as a bitmap of `length` bits from bit 0
// (whole bytes combined where the offsets allow). At least one array.
arrow::Result<std::shared_ptr<arrow::Buffer>> CombineValidity(const arrow::ArrayVector& arrays,
                                                              bool use_or, int64_t length);

// Adds, per row, the number of the arrays that are null there to counts[0 .. length).
void AddNullCounts(const arrow::ArrayVector& arrays, int64_t length, int32_t* counts);

// fn(arrays, length) for every common chunk of `columns` (one chunk layout) cut to rows
// [begin, end), in order: `arrays` are the chunk's arrays that hold nulls, in column order.
template <typename Fn>
arrow::Status ForEachChunkWithNulls(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, int64_t begin,
                                    int64_t end, Fn&& fn) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> cut;
  cut.reserve(columns.size());
  for (const auto& column : columns) cut.push_back(SliceChunkedArray(column, begin, end - begin));
  for (int c = 0; c < cut.front()->num_chunks(); ++c) {
    arrow::ArrayVector arrays;
    for (const auto& column : cut) {
      if (column->chunk(c)->null_count() != 0) arrays.push_back(column->chunk(c));
    }
    ARROW_RETURN_NOT_OK(fn(arrays, cut.front()->chunk(c)->length()));
  }
  return arrow::Status::OK();
}

}  // namespace internal
}  // namespace zuna
