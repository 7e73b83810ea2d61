// Rows whose key values repeat another row's: marking them and dropping them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct DropDuplicatesOptions {
  // DropDuplicates appends the kept rows' int64 positions as the last result column.
  bool return_indices = false;
  // Which member of a group of equal keys is not a duplicate: "first", "last", or "none"
  // (every member of a group of two or more is one).
  std::string keep = "first";
  bool use_threads = true;
  // The group-by algorithm (kept for the caller's option; the grouping is the same for all).
  int32_t algo = 0;
};

// One boolean per row of `keys`: true for a duplicate under the keep rule. Null and NaN keys
// equal each other. `columns` and `row_numbers` give the row count. Fails with
// "DropDuplicates: unsupported keep" and "DropDuplicates: keys are empty".
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Duplicated(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::shared_ptr<arrow::ChunkedArray>& row_numbers,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const DropDuplicatesOptions* options);

// `columns` restricted to the rows that are not duplicates, in input order, followed with
// `return_indices` by the kept rows' positions.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> DropDuplicates(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const DropDuplicatesOptions* options);

}  // namespace zuna
