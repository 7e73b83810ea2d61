// Float NaN as a missing value: pandas has no NaN that is not missing, so columns that come
// from outside (files, other libraries) mark their NaN slots null.
#pragma once

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// `column` with every NaN of a float or double chunk made null; other types, and chunks
// without NaN, are returned as they are (no copy). Chunks are scanned on the CPU pool.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NaNToNull(
    const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace zuna
