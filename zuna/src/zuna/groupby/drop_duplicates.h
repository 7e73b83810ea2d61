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
  // DropDuplicates appends the kept rows' int64 row numbers as the last result column.
  bool append_row_numbers = false;
  // Which member of a group of equal keys is not a duplicate: "first", "last", or "none"
  // (every member of a group of two or more is one). Compared byte for byte.
  std::string keep = "first";
  // DropDuplicates: its row-number column is built on the CPU pool.
  bool use_threads = true;
  // The group-by algorithm (`GroupByAggregateOptions::Algo`) of the "first"/"last" grouping.
  int32_t algo = 0;
};

// One boolean per row: true for a duplicate under the keep rule, false for the row its group
// keeps. Null (and NaN) keys equal each other. The row count is the first column's length;
// `row_numbers` hold 0 .. n - 1 (int64; null: made here). No columns give an empty column.
// Invalid: "DropDuplicates: keys are empty", "DropDuplicates: unsupported keep", columns, keys
// or row numbers of another length ("length of column is not same"), row numbers that are not
// int64 or not 0 .. n - 1.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Duplicated(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::shared_ptr<arrow::ChunkedArray>& row_numbers,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const DropDuplicatesOptions* options);

// `columns` restricted to the rows that are not duplicates, in input order, followed with
// `append_row_numbers` by the kept rows' numbers. Every row distinct: the columns themselves.
// No columns: an empty vector. Refusals as Duplicated's.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> DropDuplicates(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const DropDuplicatesOptions* options);

namespace internal {

// A boolean mask of `rows` rows: `value` at the listed rows, its opposite elsewhere. `kept`
// holds strictly ascending int64 row numbers below `rows` without nulls (else Invalid); mask
// chunk i covers the rows from just after chunk i - 1's last row to chunk i's last row (the
// last chunk to the end) and is built by a pool task of its own. No chunks: the opposite of
// `value` in every row.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> createMaskFromSortedIndices(
    const std::shared_ptr<arrow::ChunkedArray>& kept, int64_t rows, bool value);

}  // namespace internal
}  // namespace zuna
