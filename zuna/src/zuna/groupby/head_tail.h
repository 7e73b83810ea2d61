// The first or last rows of every group: as a row mask, or as the rows themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// Per input row: whether the row is among the first (head) or last (tail) `n` rows of its
// group; a negative `n` keeps all but the last (head) or first (tail) -n rows. Rows that
// belong to no group (a null key with `dropna`) are false. No key is an Invalid status.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByHeadMask(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t n, bool dropna, bool use_threads);
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByTailMask(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t n, bool dropna, bool use_threads);

// `values` reduced to the rows the head or tail mask of `keys` keeps, in input order.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByHead(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t n, bool dropna, bool use_threads);
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByTail(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t n, bool dropna, bool use_threads);

}  // namespace zuna
