// The Pearson correlation of two columns within every group.
#pragma once

#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// The key columns of the groups followed by the Pearson correlation of `x` and `y` (row for
// row, pairs with a missing side left out) within each group; null under two pairs or
// without variance.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByCorrwith(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const std::shared_ptr<arrow::ChunkedArray>& x,
    const std::shared_ptr<arrow::ChunkedArray>& y, bool dropna, bool sort);

}  // namespace zuna
