// How often each distinct key (row of the key columns) occurs.
#pragma once

#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct ValueCountsOptions {
  bool sort = true;         // rows ordered by count, equal counts keeping their key order
  bool ascending = false;   // with sort: smallest count first
  bool dropna = true;       // keys holding a null (or NaN) are left out
  bool normalize = false;   // float64 proportions of the total instead of int64 counts
  bool preserve_order = false;  // keys in order of first appearance, else ascending
  bool use_threads = true;
};

// The distinct keys, one array per column, followed by their counts. No columns is the Invalid
// "columns is empty". A null `options` takes the defaults.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ValueCounts(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ValueCountsOptions* options);

}  // namespace zuna
