// Split-by of column sets: equal-length columns cut into partitions of rows by a key column
// of the set, partitions in ascending key order, equal keys sharing a partition, every row
// in exactly one partition, each partition in input row order with one chunk layout over
// its columns. An already sorted key is cut into zero-copy slices; a numeric or string key
// over fixed-width and string columns by one scatter of the rows into their partitions; any
// other splittable key through the partition index lists of ArgSplit and a gather of the rows.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "zuna/src/zuna/sort/argsplit.h"

namespace zuna {

struct SplitByOptions {
  // When the first key yields fewer than num / 2 ranges, split its single-value partitions
  // again by the second key.
  bool splitByNextKey = false;
  // Never cut a sorted key into slices.
  bool disableSortedSplit = false;
  ArgSplitOptions argSplitOptions;
};

using Partitions = std::vector<std::vector<std::shared_ptr<arrow::ChunkedArray>>>;

// (sorted, partitions): `sorted` is true when the partitions are slices of a key sorted over
// the whole column. `keyPositions` index `arrays` (key first, then the next key); the
// partitions carry the first `numOutputArrays` arrays (all of them for num 1, and for
// first-key partitions the refinement keeps whole). `rangesOut` (empty when given) receives
// the first key's value ranges where the way taken has them; `groupCountsOut`, only when the
// refinement runs, the number of output partitions each first-key partition became.
arrow::Result<std::pair<bool, Partitions>> SplitBy(
    const std::vector<int64_t>& keyPositions, const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays,
    int32_t num, int32_t numOutputArrays, const SplitByOptions* options, ScalarRanges* rangesOut,
    std::vector<uint64_t>* groupCountsOut);

// The same with every array carried.
arrow::Result<std::pair<bool, Partitions>> SplitBy(
    const std::vector<int64_t>& keyPositions, const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays,
    int32_t num, const SplitByOptions* options, ScalarRanges* rangesOut,
    std::vector<uint64_t>* groupCountsOut);

namespace internal {

// The rows of `column` for every partition of `lists` (partition index lists of its chunk
// layout), each as one chunk; int32, int64, float and double only (else NotImplemented
// "gatherArrayChunkParallel: <type>"). Chunks are copied in parallel pool tasks with
// `parallel`.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> takeArrayChunkParallel(
    std::shared_ptr<arrow::ChunkedArray> column, const std::vector<std::shared_ptr<arrow::Array>>& lists,
    bool parallel);

// The rows of `column` that one partition's index list names, in list order.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TakeChunkedArrayToPartition(
    std::shared_ptr<arrow::ChunkedArray> column, std::shared_ptr<arrow::LargeListArray> list);

// Every column of `columns` (one chunk layout) gathered into the partitions of `lists`.
arrow::Result<Partitions> takeByChunkLocalIndices(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    std::vector<std::shared_ptr<arrow::Array>>&& lists, const ArgSplitOptions& options);

}  // namespace internal
}  // namespace zuna
