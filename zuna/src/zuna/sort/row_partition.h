// Range partitioning of rows by a numeric key in two typed passes: one pass assigns every
// row its partition number (from ranges of about equal row counts cut from the key's value
// histogram), one pass per chunk moves the rows of every fixed-width column straight into
// their partitions. No per-partition position lists, no gather.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zuna/src/zuna/sort/argsplit.h"

namespace zuna::internal {

// Rows [begin, begin + length) of one chunk: the unit of parallel work (chunks are cut into
// blocks so that the pool balances the work).
struct RowBlock {
  int chunk = 0;
  int64_t begin = 0;
  int64_t length = 0;
};

struct RowPartition {
  int num_parts = 0;
  // In chunk and row order.
  std::vector<RowBlock> blocks;
  // Per block: the partition number of every row, one byte each when there are at most 256
  // partitions (uint8), else four (uint32): at 1e8 rows the numbers are held beside the data.
  std::vector<std::shared_ptr<arrow::Buffer>> ids;
  // Per block: the row count of every partition.
  std::vector<std::vector<int64_t>> counts;
};

// Whether the partition numbers of `num_parts` partitions are stored in one byte.
constexpr bool OneByteIds(int num_parts) { return num_parts <= 256; }

// f(ids) with the partition numbers of block `b` as stored: const uint8_t* or const uint32_t*.
template <typename F>
decltype(auto) VisitBlockIds(const RowPartition& partition, size_t b, F&& f) {
  const arrow::Buffer& ids = *partition.ids[b];
  if (OneByteIds(partition.num_parts)) return f(ids.data_as<uint8_t>());
  return f(ids.data_as<uint32_t>());
}

// Key types PartitionRows reads by value: the numeric types ArgSplit splits, and utf8.
bool IsPartitionableKeyType(const arrow::DataType& type);

// Partition numbers of the rows of `key`: the ranges of ArgSplit (at most `num`, ascending,
// appended to rangesOut when not null as (lowest, highest) value scalars), for utf8 ranges
// cut at values sampled at a fixed stride; a null or NaN key goes to the last partition.
// NotImplemented for other key types.
arrow::Result<RowPartition> PartitionRows(const std::shared_ptr<arrow::ChunkedArray>& key, int32_t num,
                                          const ArgSplitOptions& options, ScalarRanges* rangesOut);

// Types ScatterByPartition moves: fixed-width primitives of 8, 16, 32 or 64 bits.
bool IsScatterType(const arrow::DataType& type);

// A run of a partition's blocks, [first, end): all of them by default.
struct BlockRange {
  size_t first = 0;
  size_t end = SIZE_MAX;
};

// The columns (chunked like the partitioned key) cut into the partitions: entry p holds one
// one-chunk column per input column with the rows of partition p in input order, nulls kept.
// Only the rows of `blocks` move, so that a caller can take the rows a run at a time.
arrow::Result<std::vector<std::vector<std::shared_ptr<arrow::ChunkedArray>>>> ScatterByPartition(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const RowPartition& partition, bool parallel,
    BlockRange blocks = {});

}  // namespace zuna::internal
