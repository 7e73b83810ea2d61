// Values moved a number of rows within their group.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// Each value moved `periods` rows down within its group (up when negative), vacated rows and
// rows without a group null.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByShift(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t periods, bool dropna,
    bool use_threads);

}  // namespace zuna
