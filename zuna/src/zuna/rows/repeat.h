// Rows repeated in place (NumPy's repeat over table rows): every row of equal-length
// columns repeated by its own count or a fixed number of times, the copies of a row kept
// together.
//
// One null-free column of a 32- or 64-bit integer or float type is repeated directly, in
// one slice per pool thread; every other case builds the int64 source-row positions and
// gathers all columns by them. Both give the same rows. Counts and totals are checked
// before anything is allocated: a total beyond int64 (or beyond an int64 buffer size) is
// Invalid "repeat: total number of rows overflows int64".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct RepeatOptions {
  // Also return, as the last output column, the int64 source row of every output row.
  bool append_indices = false;
  // Run the slices as tasks on Arrow's CPU pool; otherwise one after another on the
  // calling thread.
  bool use_threads = true;
};

// Row r of every column repeated repeats[r] times; `options` null means the default record.
// Counts of the eight integer types are read at their own width; float counts are
// truncated toward zero (NaN, infinities and values beyond int64: Invalid "Repeat: count
// out of range"); other types are cast to int64. Refusals, Invalid, in this order:
// "columns is empty", "length of repeat_array is 0", "repeat_array has null", "length of
// column is not same", "repeats may not contain negative values", then the overflow.
// A total of 0 gives zero-length columns of the input types.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Repeat(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::shared_ptr<arrow::ChunkedArray>& repeats, const RepeatOptions* options = nullptr);

// Every row repeated n times. Refusals: "columns is empty", "length of column is not same"
// (against the first column), a negative n ("repeats may not contain negative values"),
// then the overflow of rows × n. Zero rows or n = 0 give zero-length columns.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Repeat(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, int64_t n,
    const RepeatOptions* options = nullptr);

namespace internal {

// The typed paths for one null-free column, on counts that passed Repeat's checks:
// [repeated column] or [repeated column, positions], one chunk per non-empty slice. A
// value type other than uint32, int32, uint64, int64, float and double is NotImplemented
// "Unsupported column data type: <type>"; counts of a non-integer type are Invalid
// "Unexpected repeats data type: <type>".
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> RepeatColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column,
    const std::shared_ptr<arrow::ChunkedArray>& counts, const RepeatOptions* options);
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> RepeatColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t n, const RepeatOptions* options);

// The ascending int64 source-row positions of a repeat by integer counts (a count below 1
// gives nothing), one chunk per non-empty slice. Another count type is Invalid
// "Unexpected repeats data type: <type>".
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RepeatIndices(
    const std::shared_ptr<arrow::ChunkedArray>& counts, const RepeatOptions* options);
// The same for `length` rows each repeated n times.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RepeatIndices(int64_t length, int64_t n,
                                                                  const RepeatOptions* options);

}  // namespace internal
}  // namespace zuna
