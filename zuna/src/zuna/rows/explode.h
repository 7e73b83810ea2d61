// One row per element of list-valued columns (pandas' explode).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// How many of the columns at `indices` are list-like (list, large list, fixed-size list); a
// position given twice counts twice, a position outside `columns` not at all.
int count_list_columns(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                       const std::vector<int32_t>& indices);

// The elements of every non-null list of a list-like column, one chunk per input chunk, of the
// lists' value type. Another type is Invalid "TypeError: Unknown list type: <type name>".
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FlattenListArray(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// Whether two columns of one length agree on every row where both are non-null (true when no
// row is left to compare).
arrow::Result<bool> check_if_equal(const std::shared_ptr<arrow::ChunkedArray>& a,
                                   const std::shared_ptr<arrow::ChunkedArray>& b);

// The columns at `indices` replaced by their lists' elements, one row each; every other column
// repeats its value once per element of the row's list in the first selected column. A row
// whose list is empty or null gives one row holding null, as pandas. No selected list column
// gives the columns themselves. The selected columns must all be list-like and their lists of
// one row as long as each other (an empty or null list counting as one), else Invalid
// "ValueError: columns must have matching element counts"; a position outside `columns` is
// Invalid. With `append_positions` one more int64 column holds the source row of every row.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Explode(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<int32_t>& indices, bool append_positions);

}  // namespace zuna
