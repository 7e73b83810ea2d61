// Reordering the rows of a set of columns by key columns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/compute/api_vector.h>
#include <arrow/result.h>

namespace zuna {

struct SortOptions {
  // 1: rows whose key is null go after the others; 0: before them.
  int32_t nullPlacement = 1;
  // The sort engine; every value takes the Arrow sort here.
  int32_t mode = 0;
  // Gather in parallel on the CPU pool.
  bool parallel = true;
  // Append the uint64 row order (input positions) as one more output column.
  bool returnIndices = false;
};

// `columns` reordered, stably, by `keys` (the first key first), key i ascending or descending
// as `orders[i]` says; every column and key has one length. A dictionary key orders by its
// categories (indices into one dictionary shared by its chunks), as pandas does. No key, or
// at most one row, gives `columns` themselves. A null `options` is the default record.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> SortColumns(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::SortOrder>& orders, const SortOptions* options);

}  // namespace zuna
