// How a column is ordered: one parallel pass over the chunks, then a look at the chunk
// boundaries. Nothing is sorted or copied.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

enum class ArrayOrder : int32_t {
  NotChecked = 0,       // a type the check does not handle
  Unsorted = 1,         // nulls, NaN, or a descending pair inside a chunk
  ChunkwiseSorted = 2,  // every chunk ascends, the chunk boundaries do not
  Sorted = 3,           // ascending over the whole column
};

// Order of a value column: int32, int64, float and double are examined, other types are
// NotChecked. Equal neighbours inside a chunk always ascend; `strict` requires each
// non-empty chunk to start strictly above the previous one's end. `use_threads` examines
// the chunks as pool tasks and writes trace lines.
arrow::Result<ArrayOrder> CheckSorted(std::shared_ptr<arrow::ChunkedArray> column,
                                      bool use_threads, bool strict);

// Order of a column of row positions (the eight integer types; others are NotChecked).
// With `check_negative` a negative signed position p stands for p + `row_count` and is
// compared as such, at 64-bit width.
arrow::Result<ArrayOrder> CheckSortedIndex(std::shared_ptr<arrow::ChunkedArray> positions,
                                           bool use_threads, bool strict, int64_t row_count,
                                           bool check_negative);

}  // namespace zuna::internal
