// How often each distinct key (row of the key columns) occurs.
#pragma once

#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct ValueCountsOptions {
  bool sort = true;         // rows ordered by count
  bool ascending = false;   // with sort: smallest count first
  bool dropna = true;       // keys holding a null (or NaN) are left out
  bool normalize = false;   // float64 shares of the counts shown instead of int64 counts
  // Ties (and, without sort, all rows) in order of first appearance, else by key ascending,
  // whichever way the counts are sorted.
  bool preserve_order = true;
  bool use_threads = true;  // the row numbers of preserve_order are built on the CPU pool
};

// The distinct keys (rows of the key columns), one column per key column, followed by their
// counts: a hash group-by over all columns, ordered by the library's sort. One boolean column
// sorted by count is answered from its true, false and null counts. No columns
// is the Invalid "columns is empty". A null `options` takes the defaults.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ValueCounts(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ValueCountsOptions* options);

}  // namespace zuna
