// A left-join lookup: the values of one key set laid on the rows of another.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// `values` (rows of `right_keys`) laid on the rows of `left_keys`, in left row order: for
// every left row the value rows whose keys equal it (one row per match, so repeated right
// keys multiply rows), one null row where none does. Every key column is a key.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AlignArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values);

}  // namespace zuna
