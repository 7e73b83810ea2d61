// Keeping the rows of equal-length columns where a boolean mask is true.
#pragma once

#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct FilterOptions {
  // Also return, as the first output column, the int64 positions of the kept rows.
  bool return_positions = false;
  // Work on row slices in parallel pool tasks; otherwise the same work on the calling thread.
  bool use_threads = true;
  // Accept a mask with nulls (a null drops its row); otherwise such a mask is refused.
  bool allow_null_mask = false;
};

// `columns` reduced to the rows where `mask` is true, in row order, each of its own type;
// the positions column first with `return_positions`. The mask's chunk layout may differ
// from the columns'. A mask with a null is the Invalid "ValueError: Cannot mask with
// non-boolean array containing NA / NaN values" unless `allow_null_mask`; a mask that is not
// boolean is the Invalid "FilterColumns: mask must be boolean", a column of another length
// than the mask "Item wrong length <mask length> instead of <column length>.". No kept row gives one empty chunk per
// output; a non-empty result holds no empty chunk. A null `options` is the default record.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> FilterColumns(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::shared_ptr<arrow::ChunkedArray>& mask, const FilterOptions* options);

}  // namespace zuna
