// pandas has no NaN that is not missing: the NaN slots of float and double columns made
// nulls, so that every consumer of a column treats them as pandas treats NaN.
#pragma once

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

namespace zuna {

// The column with its NaN values null. Columns of other types, and chunks without a NaN,
// come back as they are; changed chunks share their value buffers.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NaNToNull(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// The column as a grouping or join key, which pandas compares by value: NaN null and -0.0
// as 0.0, so that equal keys are equal bit for bit. Other types come back as they are.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KeyOfValues(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// A float or double NaN as the null of its type; every other scalar as it is.
std::shared_ptr<arrow::Scalar> NaNToNull(const std::shared_ptr<arrow::Scalar>& scalar);

}  // namespace zuna
