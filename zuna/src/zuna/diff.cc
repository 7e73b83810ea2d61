/*
 * Moves columns down or up by a number of rows, fills the gap with nulls, and can subtract the
 * moved columns from the originals. Diff leaves the input checks and the default period of 1 to
 * Shift, then works column by column on the result. A moved column is put together from a run of
 * nulls and a slice of the original, so its length and type stay the same.
 */
#include "zuna/src/zuna/diff.h"

#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/function.h"
#include "zuna/src/zuna/logging.h"
#include "zuna/src/zuna/slice.h"

namespace zuna {
namespace {

// `length` nulls of the column's type; a dictionary column's nulls carry its first chunk's
// dictionary, so that the categories stay as they are.
arrow::Result<std::shared_ptr<arrow::Array>> NullsLike(const arrow::ChunkedArray& column, int64_t length) {
  // Without a chunk there is no dictionary to borrow, so an empty-chunked dictionary column takes
  // the general path too.
  if (column.type()->id() != arrow::Type::DICTIONARY || column.num_chunks() == 0) {
    return arrow::MakeArrayOfNull(column.type(), length);
  }
  const auto& type = static_cast<const arrow::DictionaryType&>(*column.type());
  ARROW_ASSIGN_OR_RAISE(auto indices, arrow::MakeArrayOfNull(type.index_type(), length));
  const auto& first = static_cast<const arrow::DictionaryArray&>(*column.chunk(0));
  return std::make_shared<arrow::DictionaryArray>(column.type(), std::move(indices), first.dictionary());
}

}  // namespace

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Shift(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ShiftOptions* options) {
  ZUNA_LOG(4) << "Shift\n";
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  const int64_t rows = columns.front()->length();
  for (const auto& column : columns) {
    if (column->length() != rows) return arrow::Status::Invalid("length of column is not same");
  }
  const int64_t periods = options != nullptr ? options->periods : 1;
  if (periods == 0) return columns;
  // Compared without negating, so that INT64_MIN needs no magnitude.
  const bool all_null = periods >= rows || periods <= -rows;
  // With 5 rows, periods = 2 moves 2 and periods = -7 moves all 5. The negation is reached only
  // when periods > -rows, so it cannot overflow.
  const int64_t moved = all_null ? rows : (periods > 0 ? periods : -periods);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> shifted;
  shifted.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, NullsLike(*column, moved));
    if (all_null) {
      ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make({std::move(nulls)}, column->type()));
      shifted.push_back(std::move(out));
      continue;
    }
    // For [a, b, c, d], periods = 1 keeps rows 0 to 2 behind one null, and periods = -1 keeps rows
    // 1 to 3 ahead of it.
    auto kept = SliceChunkedArray(column, periods > 0 ? 0 : moved, rows - moved);
    arrow::ArrayVector chunks;
    chunks.reserve(static_cast<size_t>(kept->num_chunks()) + 1);
    if (periods > 0) chunks.push_back(nulls);
    for (const auto& chunk : kept->chunks()) {
      if (chunk->length() > 0) chunks.push_back(chunk);
    }
    if (periods < 0) chunks.push_back(nulls);
    ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make(std::move(chunks), column->type()));
    shifted.push_back(std::move(out));
  }
  return shifted;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Diff(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ShiftOptions* options) {
  ZUNA_LOG(4) << "Diff\n";
  ARROW_ASSIGN_OR_RAISE(auto shifted, Shift(columns, options));
  arrow::compute::ExecContext context(arrow::default_memory_pool());
  context.set_use_threads(options == nullptr || options->use_threads);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> differences;
  differences.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    // Subtracting a null gives null, so the rows that Shift filled have no difference: [3, 5, 9]
    // with a period of 1 gives [null, 2, 4].
    ARROW_ASSIGN_OR_RAISE(arrow::Datum difference,
                          zuna::CallFunction("subtract", {columns[i], shifted[i]}, nullptr, &context));
    differences.push_back(difference.chunked_array());
  }
  return differences;
}

}  // namespace zuna
