/*
 * Cuts columns of equal length at the union of their chunk boundaries, optionally after aligning
 * their buffers and cutting them into pieces of a minimum count. Alignment comes first, so the
 * later slices view the aligned buffers. The per-column chunk lists then go through Arrow's
 * RechunkArraysConsistently, are padded with empty chunks if still too few, and become columns
 * again. Columns of no rows with no minimum take a shortcut to one empty chunk each.
 */
#include "zuna/src/zuna/column/rechunk.h"

#include <algorithm>

#include <arrow/array.h>
#include <arrow/array/util.h>
#include <arrow/util/align_util.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna::internal {
namespace {

// An empty chunk of the column's type; a dictionary column's keeps the dictionary of its
// first chunk (or an empty one).
arrow::Result<std::shared_ptr<arrow::Array>> EmptyChunkLike(const arrow::ChunkedArray& column) {
  const auto& type = column.type();
  if (type->id() != arrow::Type::DICTIONARY) return arrow::MakeEmptyArray(type, EngineMemoryPool());
  std::shared_ptr<arrow::Array> dictionary;
  if (column.num_chunks() > 0) {
    // Keeping the first chunk's dictionary means the categories are still there when a column has
    // no rows.
    dictionary = static_cast<const arrow::DictionaryArray&>(*column.chunk(0)).dictionary();
  } else {
    ARROW_ASSIGN_OR_RAISE(
        dictionary,
        arrow::MakeEmptyArray(static_cast<const arrow::DictionaryType&>(*type).value_type(),
                              EngineMemoryPool()));
  }
  return MakeEmptyDictionaryArray(type, std::move(dictionary));
}

// A column of no rows, in exactly one chunk.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> OneEmptyChunk(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  // A single chunk is already the wanted layout. A column with none or several empty chunks is
  // replaced, so that all columns end up with the same number of chunks.
  if (column->num_chunks() == 1) return column;
  // MakeEmpty knows only the type, so a dictionary column goes through EmptyChunkLike to keep its
  // categories.
  if (column->type()->id() != arrow::Type::DICTIONARY) {
    return arrow::ChunkedArray::MakeEmpty(column->type(), EngineMemoryPool());
  }
  ARROW_ASSIGN_OR_RAISE(auto chunk, EmptyChunkLike(*column));
  return arrow::ChunkedArray::Make({std::move(chunk)}, column->type());
}

}  // namespace

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>>
RechunkChunkedArraysConsistently(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                                 int64_t min_chunks, bool align, bool use_threads) {
  min_chunks = std::max<int64_t>(min_chunks, 0);
  if (columns.empty() || (min_chunks == 0 && columns.size() == 1 && !align)) return columns;
  const int64_t length = columns.front()->length();
  for (const auto& column : columns) {
    if (column->length() != length) {
      return arrow::Status::NotImplemented(
          "All ChunkedArrays in groups must have the same length.");
    }
  }
  if (use_threads) {
    ZUNA_LOG(4) << "RechunkChunkedArraysConsistently" << " length=" << length
                << " min_chunks=" << min_chunks << "\n";
  }
  auto result = columns;

  // With no rows there are no boundaries to match, and columns could keep different numbers of
  // empty chunks; each is brought to exactly one. With a minimum above 0 the code below handles
  // it: the lists stay empty and are padded.
  if (length == 0 && min_chunks == 0) {
    for (auto& column : result) {
      ARROW_ASSIGN_OR_RAISE(column, OneEmptyChunk(column));
    }
    return result;
  }

  if (align) {
    for (auto& column : result) {
      // Types without a fixed width report no positive bit width and are left as they are.
      if (column->type()->bit_width() > 0) {
        ARROW_ASSIGN_OR_RAISE(column, EnsureAlignment(column, 64, use_threads));
      }
    }
  }

  std::vector<arrow::ArrayVector> lists;
  lists.reserve(result.size());
  for (const auto& column : result) {
    if (min_chunks == 0) {
      lists.push_back(column->chunks());
      continue;
    }
    // Rounding down can give more pieces than asked for: 10 rows and min_chunks 3 make pieces of
    // 3, 3, 3 and 1. With 2 rows and min_chunks 5 the quotient is 0, so the lower bound of 1 keeps
    // the loop advancing and gives 2 pieces.
    const int64_t piece = std::max<int64_t>(length / min_chunks, 1);
    arrow::ArrayVector chunks;
    for (int64_t offset = 0; offset < length; offset += piece) {
      // A piece that crosses a chunk boundary comes back as several chunks, so the list can grow
      // beyond the number of pieces.
      const auto slice = SliceChunkedArray(column, offset, std::min(piece, length - offset));
      chunks.insert(chunks.end(), slice->chunks().begin(), slice->chunks().end());
    }
    lists.push_back(std::move(chunks));
  }
  // Chunks of 4 and 6 rows beside chunks of 7 and 3 become 4, 3 and 3 in both columns.
  lists = arrow::internal::RechunkArraysConsistently(lists);

  // After the common cut all lists have the same size, so the first one speaks for all.
  const int64_t num_chunks = static_cast<int64_t>(lists.front().size());
  if (min_chunks > num_chunks) {
    for (size_t i = 0; i < result.size(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto padding, EmptyChunkLike(*result[i]));
      // The same empty array is repeated, which is fine because it holds no rows: 2 chunks and
      // min_chunks 5 add it 3 times.
      lists[i].insert(lists[i].end(), static_cast<size_t>(min_chunks - num_chunks), padding);
    }
  }
  for (size_t i = 0; i < result.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(result[i],
                          arrow::ChunkedArray::Make(std::move(lists[i]), result[i]->type()));
  }
  return result;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> EnsureAlignment(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t alignment, bool use_threads) {
  const bool dictionary = column->type()->id() == arrow::Type::DICTIONARY;
  auto* pool = EngineMemoryPool();
  // Sized up front so that each task writes only its own slot and needs no lock.
  arrow::ArrayVector chunks(column->num_chunks());
  auto align_chunk = [&](int i) -> arrow::Status {
    const auto& chunk = column->chunk(i);
    if (!dictionary) {
      ARROW_ASSIGN_OR_RAISE(chunks[i], arrow::util::EnsureAlignment(chunk, alignment, pool));
      return arrow::Status::OK();
    }
    // Indices and dictionary are separate arrays with buffers of their own, so each is aligned by
    // itself and the array is put together again.
    const auto& dict_array = static_cast<const arrow::DictionaryArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(auto indices,
                          arrow::util::EnsureAlignment(dict_array.indices(), alignment, pool));
    ARROW_ASSIGN_OR_RAISE(auto values,
                          arrow::util::EnsureAlignment(dict_array.dictionary(), alignment, pool));
    chunks[i] = std::make_shared<arrow::DictionaryArray>(chunk->type(), std::move(indices),
                                                         std::move(values));
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, column->num_chunks(), align_chunk));
  return arrow::ChunkedArray::Make(std::move(chunks), column->type());
}

}  // namespace zuna::internal
