// Gathering rows of equal-length columns by a column of row positions.
//
// Ascending positions are gathered chunk by chunk (TakeOrdered: no column is
// concatenated); any positions slice-parallel from concatenated columns (TakeRandom).
// Take picks the strategy by the positions' order.
//
// Flags, in order: `use_threads` (pool tasks and trace lines), `check_boundary` (Arrow's
// take checks every position), `check_negative` (a negative position p means row p + R,
// R the first column's length), `append_positions` (one more output column holding the
// positions taken, negative ones already turned). Positions never reach outside the rows:
// with `check_boundary` off they are still checked in one min/max pass.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zuna::internal {

// Global row positions as positions into one piece of the data: `offset` (the global row
// of the piece's first row) is subtracted, and with `check_negative` a negative position p
// first becomes p + `row_count`. Nulls stay null; nothing is compared with the row count.
// Integer positions are computed in their own type, except that int8, int16 and int32
// positions are widened to int64 whenever they change (so that nothing wraps). Positions
// that need no change are returned as they are.
struct adjust_index {
  int64_t row_count = 0;
  int64_t offset = 0;
  bool check_negative = false;

  arrow::Result<std::shared_ptr<arrow::Array>> operator()(
      const std::shared_ptr<arrow::Array>& positions) const;
};

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// The rows of `columns` at `positions`, one output column per input column (and the
// positions column last with `append_positions`). A position out of range is Invalid
// "IndexError: indices are out-of-bounds". No positions give empty columns of the input
// types.
arrow::Result<ChunkedArrayVector> Take(const ChunkedArrayVector& columns,
                                       const std::shared_ptr<arrow::ChunkedArray>& positions,
                                       bool use_threads, bool check_boundary,
                                       bool check_negative, bool append_positions);

// The ordered strategy, for null-free integer positions that ascend (negative ones read
// as p + R with `check_negative`). The result is indexed [output column][position
// chunk][piece]: the arrays taken from the column chunks that chunk k's positions fall
// into. Positions out of range fail with status code IndexError.
arrow::Result<std::vector<std::vector<arrow::ArrayVector>>> TakeOrdered(
    const ChunkedArrayVector& columns, const std::shared_ptr<arrow::ChunkedArray>& positions,
    bool use_threads, bool check_boundary, bool check_negative, bool append_positions);

// TakeOrdered's pieces joined into one column per output, output j of `types[j]` (no
// pieces give a column without chunks).
arrow::Result<ChunkedArrayVector> JoinTakenPieces(
    std::vector<std::vector<arrow::ArrayVector>> pieces,
    const std::vector<std::shared_ptr<arrow::DataType>>& types);

// The random strategy, for any positions Arrow's take accepts (a null position gives a
// null row). Positions out of range fail with status code IndexError.
arrow::Result<ChunkedArrayVector> TakeRandom(const ChunkedArrayVector& columns,
                                             const std::shared_ptr<arrow::ChunkedArray>& positions,
                                             bool use_threads, bool check_boundary,
                                             bool check_negative, bool append_positions);

}  // namespace zuna::internal
