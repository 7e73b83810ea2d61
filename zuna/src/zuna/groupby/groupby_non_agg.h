// Group-by work that aggregates nothing: values of one key set laid on another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zuna {

// `values` (rows of `right_keys`) laid on the rows of `left_keys`, in left row order: for
// every left row the value rows whose keys equal it (one row per match, so repeated right
// keys multiply rows), one null row where none does. Every key column is a key.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AlignArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values);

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

// Each value's rank within its group, as pandas ranks: `method` "average", "min", "max",
// "first" or "dense"; `na_option` "keep" (nulls unranked), "top" or "bottom". Results are of
// `output_type`, null where the row belongs to no group.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByRank(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const std::string& method,
    const std::string& na_option, bool ascending, bool dropna,
    const std::shared_ptr<arrow::DataType>& output_type, bool use_threads);

// Each value moved `periods` rows down within its group (up when negative), vacated rows and
// rows without a group null.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByShift(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t periods, bool dropna,
    bool use_threads);

// The key columns of the groups followed by the Pearson correlation of `x` and `y` (row for
// row, pairs with a missing side left out) within each group; null under two pairs or
// without variance.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByCorrwith(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const std::shared_ptr<arrow::ChunkedArray>& x,
    const std::shared_ptr<arrow::ChunkedArray>& y, bool dropna, bool sort);

}  // namespace zuna
