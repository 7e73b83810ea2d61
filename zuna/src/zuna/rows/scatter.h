// Placing the values of a column at given row positions of a new column.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// A column of `length` rows (one chunk, the values' type) whose row positions[k] holds
// values[k] and whose other rows are null; positions not below `length` are left out. Done
// as one gather by the inverse of the positions. Refused: values and positions of different
// lengths (Invalid "Scatter: length of values is different of length of indices"),
// positions that are not int64 (NotImplemented "Scatter: indices is not int64"), a null,
// negative or repeated position (Invalid "Scatter: positions must be distinct and
// non-negative") and a negative length.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Scatter(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& positions, int64_t length);

}  // namespace zuna
