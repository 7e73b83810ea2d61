// The joined rows ordered by their row numbers on one side, for the join on Arrow's hash-join
// node: that node emits rows in no fixed order.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

// The rows ordered by `first` positions (int64, in [0, firstRange) or null), ties by `second`
// ones (int64 in [0, secondRange) or null; no second: no tie-break), nulls last, as int64 row
// numbers: one counting sort over the first positions, then each group of equal first
// positions (a row's several partners) sorted by the second ones.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PositionOrder(const arrow::ChunkedArray& first,
                                                                  int64_t firstRange,
                                                                  const arrow::ChunkedArray* second,
                                                                  int64_t secondRange);

}  // namespace zuna::internal
