// Joining arrays of one type into one contiguous array.
//
// Numeric arrays are copied by row ranges in parallel and plain string arrays array by
// array in parallel (switching to 64-bit offsets when the characters outgrow 32-bit ones);
// every other type goes to arrow::Concatenate.
#pragma once

#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// One array holding `arrays` one after another; they must share the first array's type.
// A single array is returned as it is. `use_threads` lets the numeric and string copies
// run on the CPU pool; callers that run as pool tasks pass false.
arrow::Result<std::shared_ptr<arrow::Array>> Concatenate(const arrow::ArrayVector& arrays,
                                                         bool use_threads);

// The chunks of every column joined into one array, in column order. Many columns (at
// least twice the pool capacity) are joined in parallel, one column per task; fewer are
// joined one after another, each with a parallel copy. A column without chunks gives an
// empty array of its type.
arrow::Result<arrow::ArrayVector> Concatenate(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, bool use_threads);

namespace internal {

// Numeric arrays (arrow::NumberType) of one type into one new array; a validity bitmap
// only when some input has nulls.
arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateNumericArrays(
    const arrow::ArrayVector& arrays, bool use_threads);

// utf8 arrays into one utf8 (T = arrow::StringType) or large_utf8 (T =
// arrow::LargeStringType) array. The utf8 result refuses more than 2^31 - 1 characters.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateStringArrays(
    const std::vector<std::shared_ptr<arrow::StringArray>>& arrays, bool use_threads);

}  // namespace internal
}  // namespace zuna
