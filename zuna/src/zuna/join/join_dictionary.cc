/*
 * Prepares dictionary columns for a join. A key pair is merged into one chunked column, unified
 * over a single dictionary, cut back into its two sides and reduced to indices, so the join can
 * compare integers. Other columns are unified one by one, with no dictionary shared between them.
 */
#include "zuna/src/zuna/join/join_dictionary.h"

#include <utility>

#include <arrow/array/array_dict.h>
#include <arrow/type.h>

#include "zuna/src/zuna/compute/dict.h"

namespace zuna::internal {

using ColumnVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

arrow::Status CommonDictionaryIndices(ChunkedArrayPtr& leftKey, ChunkedArrayPtr& rightKey) {
  arrow::ArrayVector chunks = leftKey->chunks();
  for (const auto& chunk : rightKey->chunks()) {
    // Under the left key's type: the two may differ in their ordered flag only.
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    chunks.push_back(std::make_shared<arrow::DictionaryArray>(leftKey->type(), dict.indices(),
                                                              dict.dictionary()));
  }
  // Both sides go through as one column because unification gives one dictionary per column, not
  // per pair.
  ARROW_ASSIGN_OR_RAISE(
      auto both, UnifyDictionaryChunkedArray(
                     std::make_shared<arrow::ChunkedArray>(std::move(chunks), leftKey->type()),
                     nullptr, true));
  // The left chunks come first: with 2 left and 3 right chunks, 0-1 go back to the left and 2-4 to
  // the right. Read before leftKey is replaced below.
  const int split = leftKey->num_chunks();
  ColumnVector keys = {
      std::make_shared<arrow::ChunkedArray>(
          arrow::ArrayVector(both->chunks().begin(), both->chunks().begin() + split), both->type()),
      std::make_shared<arrow::ChunkedArray>(
          arrow::ArrayVector(both->chunks().begin() + split, both->chunks().end()), both->type())};
  ARROW_RETURN_NOT_OK(ConvertDictionaryArraysToIndices(keys).status());
  leftKey = std::move(keys[0]);
  rightKey = std::move(keys[1]);
  return arrow::Status::OK();
}

arrow::Result<ColumnVector> UnifyDictionariesKeepingOrdered(ColumnVector columns) {
  for (auto& column : columns) {
    if (column->type()->id() != arrow::Type::DICTIONARY) continue;
    const UnifyDictionaryOptions keep{
        .ordered = static_cast<const arrow::DictionaryType&>(*column->type()).ordered(),
        .force = false};
    ARROW_ASSIGN_OR_RAISE(column, UnifyDictionaryChunkedArray(column, &keep, true));
  }
  return columns;
}

}  // namespace zuna::internal
