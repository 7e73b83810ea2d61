// Whether a column holds one value throughout.
#pragma once

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/compute/exec.h>
#include <arrow/result.h>

namespace zuna::internal {

// True when the column has a valid value and every valid value equals the first valid
// one. Null slots are skipped, as pandas skips missing values; a NaN is never equal, so a
// column holding a NaN is not constant. int32, int64, float and double columns are scanned
// directly (one pool task per chunk when `ctx` allows threads); other types are answered
// with "equal" and "sum" through the call gate. A null `ctx` means the gate's default
// context.
arrow::Result<bool> is_constant_vector(const std::shared_ptr<arrow::ChunkedArray>& array,
                                       arrow::compute::ExecContext* ctx);

// The direct scan: every valid value of the column equals `value`. Instantiated for
// int32_t, int64_t, float and double.
template <typename T>
arrow::Result<bool> is_typed_constant_vector(const std::shared_ptr<arrow::ChunkedArray>& array,
                                             T value, arrow::compute::ExecContext* ctx);

}  // namespace zuna::internal
