// Lengths of the lists of a list column, the element at one position of every list, and
// Python's slice of every list.
// Arrow's functions answer first; the library's own per-chunk code takes over where Arrow
// refuses (a negative position, a position past the end of some list).
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// int64 lengths, null for null lists. A column that is not a list, large list or
// fixed-size list is Invalid "TypeError: Unknown list type: <type name>".
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_list_array_length(
    std::shared_ptr<arrow::ChunkedArray> column);

// The element at `position` of every list, counted from the end when negative; null for
// a null list or a position outside the list. Same types as get_list_array_length.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GetListElementByIndex(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t position);

// Python's slice [start:stop:step] of every list (step not 0; negative bounds count from the
// end, bounds past either end are clipped); a null list stays null. Same types as
// get_list_array_length, a fixed-size list sliced as a list.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SliceLists(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t start, int64_t stop, int64_t step);

namespace internal {

// The own per-chunk paths: one pool task per chunk, the input's chunk layout kept.
// ArrayType is arrow::ListArray or arrow::LargeListArray.
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_variable_size_list_length(
    const std::shared_ptr<arrow::ChunkedArray>& column);
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_fixed_size_list_length(
    const std::shared_ptr<arrow::ChunkedArray>& column);
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_variable_size_list_elem_index(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t position);

}  // namespace internal
}  // namespace zuna
