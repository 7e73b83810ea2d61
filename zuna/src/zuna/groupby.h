// Group-by entry points of the kernel library.
#pragma once

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// The distinct values of `column` in one chunk, a null among them once when the column holds
// nulls. With `sort` they are ascending with NaN after the numbers and the null last; boolean
// values always come as false, true, null. A column without rows gives an empty float64
// column; a dictionary column gives the values its rows use, of the dictionary's value type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_unique_elements(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool sort);

}  // namespace zuna
