/*
 * Stacks columns by collecting chunk pointers instead of copying rows: each identifier column's
 * chunks are appended once per value column, the value columns' chunks follow one another, and a
 * column of repeated labels is built beside them. Lengths are checked first, because the outputs
 * line up row by row only when every value column spans the same rows as the identifiers. The
 * value columns are then brought to one type so that their chunks can share a chunked array.
 */
#include "zuna/src/zuna/rows/melt.h"

#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zuna {
namespace {

using ChunkedArrays = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

arrow::Status CheckLengths(const ChunkedArrays& id_columns, const ChunkedArrays& value_columns) {
  // Identifiers set the reference length when there are any, otherwise the first value column
  // does; with neither there is nothing to compare.
  const ChunkedArrays& any = id_columns.empty() ? value_columns : id_columns;
  if (any.empty()) return arrow::Status::OK();
  const int64_t length = any.front()->length();
  for (const ChunkedArrays* columns : {&id_columns, &value_columns}) {
    for (const auto& column : *columns) {
      if (column->length() != length) {
        return arrow::Status::Invalid("Melt: columns must have the same length");
      }
    }
  }
  return arrow::Status::OK();
}

// The value columns in their common type; columns of that type are kept as they are.
arrow::Result<ChunkedArrays> CommonTypeColumns(const ChunkedArrays& value_columns) {
  std::shared_ptr<arrow::DataType> common = value_columns.front()->type();
  bool same = true;
  for (const auto& column : value_columns) {
    if (column->type()->Equals(*common)) continue;
    ARROW_ASSIGN_OR_RAISE(common, ReduceDataTypes({common, column->type()}));
    // The first column that differs from `common` also differs from the front column, since
    // `common` has not moved until then; `same` therefore turns false there and stays false, even
    // if a later column has the front type again.
    same = same && column->type()->Equals(*value_columns.front()->type());
  }
  if (same) return value_columns;
  return CastChunkedArrayVector(value_columns, common);
}

}  // namespace

arrow::Result<ChunkedArrays> Melt(const ChunkedArrays& id_columns, const ChunkedArrays& value_columns,
                                  const std::shared_ptr<arrow::Array>& variables,
                                  const std::shared_ptr<arrow::DataType>& empty_variable_type,
                                  const std::shared_ptr<arrow::DataType>& empty_value_type) {
  if (variables == nullptr || variables->length() != static_cast<int64_t>(value_columns.size())) {
    return arrow::Status::Invalid("size mismatch");
  }
  ARROW_RETURN_NOT_OK(CheckLengths(id_columns, value_columns));
  ChunkedArrays result;
  // This branch must return before the stacking below, which takes its value type from
  // values.front() and so needs at least one value column.
  if (value_columns.empty()) {
    for (const auto& column : id_columns) {
      ARROW_ASSIGN_OR_RAISE(auto empty, MakeChunkedArrayOrEmpty({}, column->type(), column.get()));
      result.push_back(std::move(empty));
    }
    for (const auto& type : {empty_variable_type, empty_value_type}) {
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(type, EngineMemoryPool()));
      result.push_back(std::move(empty));
    }
    return result;
  }
  ARROW_ASSIGN_OR_RAISE(const ChunkedArrays values, CommonTypeColumns(value_columns));

  std::vector<arrow::ArrayVector> id_chunks(id_columns.size());
  arrow::ArrayVector variable_chunks, value_chunks;
  // With identifier rows a, b and value columns x and y, the passes give identifiers a b a b,
  // labels x x y y and values x0 x1 y0 y1.
  for (size_t i = 0; i < values.size(); ++i) {
    for (size_t d = 0; d < id_columns.size(); ++d) {
      const auto& chunks = id_columns[d]->chunks();
      id_chunks[d].insert(id_chunks[d].end(), chunks.begin(), chunks.end());
    }
    const auto& chunks = values[i]->chunks();
    value_chunks.insert(value_chunks.end(), chunks.begin(), chunks.end());
    ARROW_ASSIGN_OR_RAISE(auto label, variables->GetScalar(static_cast<int64_t>(i)));
    ARROW_ASSIGN_OR_RAISE(auto labels, MakeChunkedArrayFromScalar(*label, values[i], /*parallel=*/true));
    variable_chunks.insert(variable_chunks.end(), labels->chunks().begin(), labels->chunks().end());
  }
  for (size_t d = 0; d < id_columns.size(); ++d) {
    // The type is passed along because the chunk list may be empty and then carries no type of its
    // own.
    ARROW_ASSIGN_OR_RAISE(auto column, MakeChunkedArrayOrEmpty(std::move(id_chunks[d]), id_columns[d]->type(),
                                                               id_columns[d].get()));
    result.push_back(std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(auto variable, MakeChunkedArrayOrEmpty(std::move(variable_chunks), variables->type()));
  result.push_back(std::move(variable));
  ARROW_ASSIGN_OR_RAISE(auto value, MakeChunkedArrayOrEmpty(std::move(value_chunks), values.front()->type(),
                                                            values.front().get()));
  result.push_back(std::move(value));
  return result;
}

}  // namespace zuna
