// Columns that are not computed from data: counting and range columns, constant and
// all-null columns, a boolean array with given null positions, empty dictionary arrays.
//
// A *layout* is a chunked array whose chunk lengths a result copies (chunk i of the result
// has the length of layout chunk i); its values and type are not read. Without a layout a
// chunked constructor with `parallel` set makes one chunk per CPU pool thread, of
// ceil(length / capacity) rows each (trailing chunks may be empty), and one chunk
// otherwise. Chunks are built as one pool task each when `parallel` is set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

namespace zuna {

// start, start + 1, ... (`length` values), wrapping as T does. T: int8_t, int64_t,
// uint64_t.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayIota(uint64_t length, T start);

// start + i * step for i in [0, length), wrapping as T does. T: int8_t, int64_t, uint64_t.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayOfRange(uint64_t length, T start,
                                                              int64_t step);

// An array of `values` whose entries at `null_positions` are null (repeats allowed).
// T: bool, int64_t. A position outside [0, values.size()) is Invalid.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray(const std::vector<T>& values,
                                                       const std::vector<int64_t>& null_positions);
template <>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray<bool>(
    const std::vector<bool>& values, const std::vector<int64_t>& null_positions);
template <>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray<int64_t>(
    const std::vector<int64_t>& values, const std::vector<int64_t>& null_positions);

// An array of `values` in order, without nulls. T: int64_t, double, std::string (utf8).
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray(const std::vector<T>& values);

// MakeArray(values) as the one chunk of a column.
template <typename T>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArray(const std::vector<T>& values);

// `chunks` as a column of `type`. No chunk gives one empty chunk, cut from the first chunk of
// `like` when it has one, so that a dictionary keeps its categories.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayOrEmpty(
    arrow::ArrayVector chunks, const std::shared_ptr<arrow::DataType>& type,
    const arrow::ChunkedArray* like = nullptr);

// `length` copies of `scalar` in one chunk.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayFromScalar(
    const arrow::Scalar& scalar, int64_t length);

// Copies of `scalar` laid out like `layout`; a layout without chunks gives a column
// without chunks of the scalar's type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayFromScalar(
    const arrow::Scalar& scalar, const std::shared_ptr<arrow::ChunkedArray>& layout,
    bool parallel);

// int64 values start, start + 1, ... laid out like `layout`, continuing across chunks.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayIota(
    const std::shared_ptr<arrow::ChunkedArray>& layout, int64_t start, bool parallel);

// int64 values start .. start + length - 1.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayIota(int64_t length,
                                                                         int64_t start,
                                                                         bool parallel);

// int64 values start + i * step for i in [0, length).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayOfRange(int64_t length,
                                                                            int64_t start,
                                                                            int64_t step,
                                                                            bool parallel);

// All-null column of `type` (null means arrow::null()) laid out like `layout`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayOfNull(
    const std::shared_ptr<arrow::ChunkedArray>& layout, std::shared_ptr<arrow::DataType> type,
    bool parallel);

// All-null column of `type` (null means arrow::null()) of `length` rows in one chunk.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayOfNull(
    int64_t length, std::shared_ptr<arrow::DataType> type);

namespace internal {

// An empty array of the dictionary type `type` that holds `dictionary`. A type that is
// not a dictionary type is Invalid.
arrow::Result<std::shared_ptr<arrow::Array>> MakeEmptyDictionaryArray(
    const std::shared_ptr<arrow::DataType>& type, std::shared_ptr<arrow::Array> dictionary);

}  // namespace internal
}  // namespace zuna
