// Range partitioning of one key column: per partition, the chunk-local positions of its
// rows, such that the partitions' key values form ascending, disjoint ranges and equal keys
// share a partition. Nothing is moved; callers gather any set of equal-length columns by
// the lists.
//
// Result ("partition index lists"): one large_list<uint64> array per partition, in ascending
// key order, each of length K (the key's chunk count) without validity; list c holds,
// ascending, the positions within chunk c (0 at the chunk's first row) of the partition's
// rows. Every row occurs exactly once. Missing keys (nulls, and NaN of a float key) all go
// to the last partition.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

#include "zuna/src/zuna/sort/histogram.h"

namespace zuna {

struct ArgSplitOptions {
  // Run the per-chunk and per-range passes as pool tasks.
  bool parallel = true;
  // Dictionary keys: rank codes by the order of their values before partitioning.
  bool sortDictionary = false;
  histogram::HistogramOptions histogramOptions;
};

using ScalarRanges = std::vector<std::pair<std::shared_ptr<arrow::Scalar>, std::shared_ptr<arrow::Scalar>>>;

// The partition index lists of `column` into at most `num` partitions. Keys: int32, int64,
// uint32, uint64, float, double (ranges of the value histogram; `rangesOut`, if given and
// empty, receives each range's (low, high) bounds), utf8 without nulls (split strings read
// at a fixed stride; empty partitions left out) and dictionaries with int32 indices
// (partitioned by their codes over one unified dictionary). A column without chunks gives
// no partition. Errors: NotImplemented "Array containing null are not supported" (utf8 with
// nulls), "Array is not splittable"; Invalid "Non-empty rangesOut is passed", and for `num`
// below 1. A null `options` is the default record.
arrow::Result<std::vector<std::shared_ptr<arrow::Array>>> ArgSplit(
    std::shared_ptr<arrow::ChunkedArray> column, int32_t num, const ArgSplitOptions* options,
    ScalarRanges* rangesOut);

namespace internal {

// Whether ArgSplit takes the column: the 32- and 64-bit integers, float, double; utf8
// without nulls; dictionaries with int32 indices.
bool IsSplittableArray(std::shared_ptr<arrow::ChunkedArray> column);

// Ascending positions of the splittable columns.
std::vector<uint64_t> FindSplittableArrays(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns);

}  // namespace internal
}  // namespace zuna
