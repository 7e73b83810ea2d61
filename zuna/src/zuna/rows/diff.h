// Moving the rows of columns down or up by a number of rows, and differences over such moves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct ShiftOptions {
  // Positive: values move towards higher rows; negative: towards lower rows.
  int64_t periods = 1;
  bool use_threads = true;
};

// Every column shifted by `periods` rows, the rows left empty null, types and lengths kept:
// zero-copy slices of the input beside one chunk of nulls. Periods 0 gives the columns
// themselves; a magnitude of at least the length (INT64_MIN included) all nulls. No columns is
// the Invalid "columns is empty", columns of different lengths "length of column is not same".
// A null `options` shifts by 1.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Shift(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ShiftOptions* options);

// Every column minus itself shifted by `periods` rows (Arrow's "subtract" over zero-copy
// slices: wider integers keep their type and wrap as pandas' do, int8 and int16 are taken as
// int16 and int32 so that nothing wraps, timestamps give durations); the vacated rows and
// rows with a null on either side are null. A difference of times that leaves int64 is the
// Invalid "OverflowError: Overflow in int64 addition", one of INT64_MIN (pandas' NaT) null.
// Periods 0 gives 0 where a row is valid and null where it is null (float64 for integers,
// durations of their unit for timestamps, else the column's type); a magnitude of at least the length (INT64_MIN included) all nulls. A type
// without a difference (strings) fails with the error of the subtraction or of its zero.
// The checks and defaults are Shift's.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Diff(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ShiftOptions* options);

}  // namespace zuna
