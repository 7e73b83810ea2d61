// Copies of arrays and columns that share no memory with their input, for callers that
// change values in place (the median's in-place selection).
#pragma once

#include <memory>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// Every buffer, child and dictionary copied whole (a slice keeps its offset and copies
// the buffers it views); types are shared. Dictionary arrays are rebuilt from their
// copied indices and dictionary, which Arrow validates.
arrow::Result<std::shared_ptr<arrow::Array>> DeepCopy(std::shared_ptr<arrow::Array> array);

// Each chunk deep-copied in order; a column without chunks gives an empty column of its
// type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DeepCopy(
    std::shared_ptr<arrow::ChunkedArray> column);

}  // namespace zuna
