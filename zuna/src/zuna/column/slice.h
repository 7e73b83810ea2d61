// Zero-copy row ranges of chunked columns, and bit ranges of validity bitmaps.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// Rows [offset, offset + length) of `array`, cut at its end, as a view that shares the
// column's buffers. Whole chunks in the range are reused as they are (empty ones inside
// the range too); partly covered chunks become slices. A column with chunks always gives
// at least one chunk: an empty range is one empty slice of the chunk where it starts (or
// of the last chunk). A column without chunks gives a column without chunks.
//
// A range outside the column (offset above its length, a negative offset or length) gives
// the empty result of an empty range and a warning line.
std::shared_ptr<arrow::ChunkedArray> SliceChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& array, int64_t offset, int64_t length);

namespace internal {

// Bits [offset, offset + length) of the bitmap `source` as a bitmap starting at bit 0,
// ceil(length / 8) bytes long. Offset 0 gives a view of `source` (its trailing bits are
// the source's); any other offset a new buffer whose bits after `length` are 0. A range
// that `source` does not hold is Invalid.
arrow::Result<std::shared_ptr<arrow::Buffer>> SliceBitmapBuffer(
    const std::shared_ptr<arrow::Buffer>& source, int64_t offset, int64_t length);

}  // namespace internal
}  // namespace zuna
