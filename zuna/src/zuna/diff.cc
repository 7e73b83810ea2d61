#include "zuna/src/zuna/diff.h"

#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/logging.h"
#include "zuna/src/zuna/slice.h"

namespace zuna {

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
  const int64_t moved = all_null ? rows : (periods > 0 ? periods : -periods);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> shifted;
  shifted.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::MakeArrayOfNull(column->type(), moved));
    if (all_null) {
      ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make({std::move(nulls)}, column->type()));
      shifted.push_back(std::move(out));
      continue;
    }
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

}  // namespace zuna
