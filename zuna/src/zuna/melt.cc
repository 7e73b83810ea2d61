/*
 * Turns a wide table into a long one by stacking the value columns under each other, beside a
 * column that tells which value column a row came from and the id columns repeated once per value
 * column. The value columns are first brought to a common type, then the output is put together
 * from lists of chunks, so id chunks are shared and not copied.
 */
#include "zuna/src/zuna/melt.h"

#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/cast.h"
#include "zuna/src/zuna/logging.h"
#include "zuna/src/zuna/type_reduction.h"

namespace zuna {

using ChunkedArrays = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Id and value columns must all have the same number of rows, or the output columns differ in
// length. With 2 rows and value columns x and y, the 4 output rows are x's two, then y's two.
arrow::Result<ChunkedArrays> Melt(const ChunkedArrays& id_columns, const ChunkedArrays& value_columns,
                                  const std::shared_ptr<arrow::Array>& variables,
                                  const std::shared_ptr<arrow::DataType>& empty_variable_type,
                                  const std::shared_ptr<arrow::DataType>& empty_value_type) {
  ZUNA_LOG(4) << "Melt\n";
  // Checked before the empty case, so even without value columns `variables` must be an array, of
  // length 0.
  if (variables == nullptr || variables->length() != static_cast<int64_t>(value_columns.size())) {
    return arrow::Status::Invalid("size mismatch");
  }
  ChunkedArrays result;
  // Ids are repeated zero times here, so they come out empty too, whatever their length. With no
  // value column to take types from, the caller's two types are used.
  if (value_columns.empty()) {
    for (const auto& column : id_columns) {
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(column->type()));
      result.push_back(std::move(empty));
    }
    for (const auto& type : {empty_variable_type, empty_value_type}) {
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(type));
      result.push_back(std::move(empty));
    }
    return result;
  }

  ChunkedArrays values = value_columns;
  bool same = true;
  for (const auto& column : values) same = same && column->type()->id() == values.front()->type()->id();
  if (!same) {
    std::shared_ptr<arrow::DataType> common = values.front()->type();
    // The common type is built up pairwise, so each column can widen what the earlier ones gave.
    for (const auto& column : values) {
      ARROW_ASSIGN_OR_RAISE(common, ReduceDataTypes({common, column->type()}));
    }
    for (auto& column : values) {
      if (!column->type()->Equals(*common)) {
        ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, common));
      }
    }
  }

  std::vector<arrow::ArrayVector> id_chunks(id_columns.size());
  arrow::ArrayVector variable_chunks, value_chunks;
  for (size_t i = 0; i < values.size(); ++i) {
    for (size_t d = 0; d < id_columns.size(); ++d) {
      const auto& chunks = id_columns[d]->chunks();
      id_chunks[d].insert(id_chunks[d].end(), chunks.begin(), chunks.end());
    }
    ARROW_ASSIGN_OR_RAISE(auto variable, variables->GetScalar(static_cast<int64_t>(i)));
    // One constant chunk per value chunk, of equal length, keeps both columns in the same chunk
    // layout.
    for (const auto& chunk : values[i]->chunks()) {
      value_chunks.push_back(chunk);
      ARROW_ASSIGN_OR_RAISE(auto repeated, arrow::MakeArrayFromScalar(*variable, chunk->length()));
      variable_chunks.push_back(std::move(repeated));
    }
  }
  for (size_t d = 0; d < id_columns.size(); ++d) {
    // The type is passed explicitly because the chunk list may be empty.
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(id_chunks[d]), id_columns[d]->type()));
    result.push_back(std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(auto variable, arrow::ChunkedArray::Make(std::move(variable_chunks), variables->type()));
  result.push_back(std::move(variable));
  ARROW_ASSIGN_OR_RAISE(auto value, arrow::ChunkedArray::Make(std::move(value_chunks), values.front()->type()));
  result.push_back(std::move(value));
  return result;
}

}  // namespace zuna
