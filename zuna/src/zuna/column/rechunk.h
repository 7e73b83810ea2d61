// One common chunk layout for the columns of a table, so that task i of a per-chunk
// parallel kernel can handle chunk i of every column.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

// `columns` (all of one length) with common chunk boundaries: chunk i has the same length
// in every column. `min_chunks` above 0 first cuts every column into pieces of
// length / min_chunks rows (at least 1) and pads with empty chunks up to `min_chunks`.
// `align` copies fixed-width columns whose buffers are not 64-byte aligned. Pieces are
// zero-copy slices. `use_threads` lets the alignment run one pool task per chunk.
//
// Columns of different lengths: NotImplemented "All ChunkedArrays in groups must have the
// same length.". One column without minimum or alignment comes back as it is.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>>
RechunkChunkedArraysConsistently(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                                 int64_t min_chunks, bool align, bool use_threads);

// `column` with every chunk's buffers aligned to `alignment` bytes (dictionaries
// included); aligned buffers are kept, others copied.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> EnsureAlignment(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t alignment, bool use_threads);

}  // namespace zuna::internal
