// The scatter of the split group-by transform: per-partition group values written back to
// the input rows that each group's row-number list names.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

// One column of `n` rows: partition p's group g value at every row of row_lists[p]'s list g
// (list<int64> of row numbers, one list per group in the group values' order). Rows whose
// bit is clear in `validity` (may be null) and rows of a null group value are null. int32,
// int64, float and double only, else NotImplemented "Unsupporeted DataType of Array : ".
// `validity` is written to. With `parallel` one pool task per partition.
arrow::Result<std::shared_ptr<arrow::Array>> ScatterToArray(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& group_values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& row_lists, std::shared_ptr<arrow::Buffer> validity,
    int64_t n, bool parallel);

// The same for any number of aggregates (group_values[p][j]: aggregate j of partition p) and
// any value type, by one take over the partitions' concatenated group values.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ScatterAggregateResults(
    const std::vector<std::vector<std::shared_ptr<arrow::ChunkedArray>>>& group_values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& row_lists, std::shared_ptr<arrow::Buffer> validity,
    int64_t n, bool parallel);

}  // namespace zuna::internal
