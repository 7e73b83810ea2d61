// Sorting of column sets and sort indices of key columns.
//
// SortColumns sorts keys that all have order-preserving bits (numbers, booleans, temporal
// types, categoricals) by a radix sort of their packed bits and row numbers alone, then
// gathers every column once. Other keys, and sort indices, come from the own engine, which
// cuts key 0's value domain into ranges of about equal row counts (one per pool thread) and
// sorts each range's rows as a pool task, or from Arrow's stable sort over all rows. All are
// stable: rows with equal keys keep input order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/api_vector.h>
#include <arrow/result.h>

#include "zuna/src/zuna/sort/splitby.h"

namespace zuna {

struct SortOptions {
  // 1: rows whose key is null (or NaN) go after the others; 0: before them.
  int32_t nullPlacement = 1;
  // Engine: 0 the own engines (radix sort, else partitions), the Arrow engine where they do
  // not apply; 2 the own engines only; any other value the Arrow engine only.
  int32_t mode = 0;
  // Use the CPU pool; when clear everything runs on the calling thread, other keys than
  // those of the radix sort with the Arrow engine (callers that run as pool tasks clear it).
  bool parallel = true;
  // Append the uint64 row order (input positions) as one more output column.
  bool returnIndices = false;
  SplitByOptions splitByOptions;
};

// `columns` reordered, stably, by `keys` (the first key first), key i ascending or descending
// as `orders[i]` says; every column and key has one length. A dictionary key orders by its
// categories (indices into one dictionary shared by its chunks), as pandas does; NaN of a
// float key is missing data, placed with the nulls. No key gives `columns` themselves; at most
// one row gives `columns` (and the positions with `returnIndices`). A null `options` is the
// default record.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> SortColumns(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::SortOrder>& orders, const SortOptions* options);

namespace internal {

// The row order of `keys` (one length, at least one key) as one uint64 array. Fewer orders
// than keys: Invalid "orders is less than keys". Null `options`: the default record.
arrow::Result<std::shared_ptr<arrow::Array>> SortIndices(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::SortOrder>& orders, const SortOptions* options);

// The row order of one array.
arrow::Result<std::shared_ptr<arrow::Array>> SortIndices(const std::shared_ptr<arrow::Array>& array,
                                                         arrow::compute::SortOrder order,
                                                         const SortOptions* options);

// The row order as index pieces whose concatenation is the order: one from the Arrow
// engine, one per value range from the own engine.
arrow::Result<std::vector<std::shared_ptr<arrow::Array>>> sortIndices(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::SortOrder>& orders, const SortOptions& options);

// Sorted partition results (ascending by key 0; `counts`, if not empty, the number of
// consecutive pieces each key-0 partition became by a split on key 1) as the chunks of one
// column in the order the key orders ask.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MergeLocalResults(
    std::vector<std::shared_ptr<arrow::Array>> pieces, const std::vector<arrow::compute::SortOrder>& orders,
    const std::vector<uint64_t>& counts);

// The column as the sort engines order it: a dictionary by its indices, a timestamp or
// duration by its int64 counts, anything else unchanged.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> decodeArray(std::shared_ptr<arrow::ChunkedArray> column);

}  // namespace internal
}  // namespace zuna
