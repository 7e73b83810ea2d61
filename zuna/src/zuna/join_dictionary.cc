/*
 * Lets dictionary columns pass through a join as plain index columns and restores them afterwards.
 * Payload columns are swapped for their indices while type and dictionary are set aside, and the
 * output columns are later wrapped with these again. Keys need more, as indices can be compared
 * only when both sides use one dictionary, so they are unified together first.
 */
#include "zuna/join_dictionary.h"

#include <utility>

#include <arrow/array/array_dict.h>
#include <arrow/array/util.h>
#include <arrow/type.h>

#include "zuna/dict.h"

namespace zuna::internal {

using ColumnVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

// The index type is passed explicitly because a column without chunks has nothing to infer it
// from.
ChunkedArrayPtr IndicesOf(const arrow::ChunkedArray& column) {
  const auto& type = static_cast<const arrow::DictionaryType&>(*column.type());
  arrow::ArrayVector indices;
  for (const auto& chunk : column.chunks()) {
    indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(indices), type.index_type());
}

// Every dictionary column of `columns` replaced by its indices (its chunks share one
// dictionary); the replaced columns in order.
std::vector<DictionaryColumn> ReplaceDictionariesByIndices(ColumnVector& columns) {
  std::vector<DictionaryColumn> replaced;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->type()->id() != arrow::Type::DICTIONARY) continue;
    // The type is saved here because the column is overwritten below; the dictionary stays null
    // for a column without chunks.
    DictionaryColumn record{i, columns[i]->type(), nullptr};
    if (columns[i]->num_chunks() > 0) {
      // The first chunk's dictionary stands for the whole column, so chunks with differing
      // dictionaries must be unified before this call, or their indices would later decode to
      // wrong values.
      record.dictionary = static_cast<const arrow::DictionaryArray&>(*columns[i]->chunk(0)).dictionary();
    }
    columns[i] = IndicesOf(*columns[i]);
    replaced.push_back(std::move(record));
  }
  return replaced;
}

// The output columns of replaced payloads turned back into dictionary columns.
arrow::Status RevertDictionaries(const std::vector<DictionaryColumn>& replaced, ColumnVector& outputs) {
  for (const auto& record : replaced) {
    // Positions are those of the replaced input columns, so `outputs` must keep the same column
    // order.
    auto& column = outputs[record.position];
    arrow::ArrayVector chunks;
    for (const auto& indices : column->chunks()) {
      auto dictionary = record.dictionary;
      // A column that had no chunks can still come out with some, such as the nulls of an outer
      // join. An empty dictionary is enough there, as null indices refer to no value.
      if (dictionary == nullptr) {
        const auto& type = static_cast<const arrow::DictionaryType&>(*record.type);
        ARROW_ASSIGN_OR_RAISE(dictionary, arrow::MakeEmptyArray(type.value_type()));
      }
      chunks.push_back(std::make_shared<arrow::DictionaryArray>(record.type, indices, dictionary));
    }
    column = std::make_shared<arrow::ChunkedArray>(std::move(chunks), record.type);
  }
  return arrow::Status::OK();
}

// Both dictionary keys over one dictionary, as their indices.
arrow::Status CommonDictionaryIndices(ChunkedArrayPtr& leftKey, ChunkedArrayPtr& rightKey) {
  // Chunks of both keys go into one column so that a value gets the same index on either side:
  // with dictionaries a, b and b, c, the value b starts as 1 on the left and 0 on the right, and a
  // join on these would miss the match.
  arrow::ArrayVector chunks = leftKey->chunks();
  for (const auto& chunk : rightKey->chunks()) {
    // Under the left key's type: the two may differ in their ordered flag only.
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    chunks.push_back(std::make_shared<arrow::DictionaryArray>(leftKey->type(), dict.indices(),
                                                              dict.dictionary()));
  }
  ARROW_ASSIGN_OR_RAISE(
      auto both, UnifyDictionaryChunkedArray(
                     std::make_shared<arrow::ChunkedArray>(std::move(chunks), leftKey->type()),
                     nullptr, true));
  // Cutting at the left key's chunk count relies on unification keeping the number and order of
  // chunks.
  const int split = leftKey->num_chunks();
  arrow::ArrayVector left(both->chunks().begin(), both->chunks().begin() + split);
  arrow::ArrayVector right(both->chunks().begin() + split, both->chunks().end());
  leftKey = IndicesOf(arrow::ChunkedArray(std::move(left), both->type()));
  rightKey = IndicesOf(arrow::ChunkedArray(std::move(right), both->type()));
  return arrow::Status::OK();
}

arrow::Result<ColumnVector> UnifyDictionariesKeepingOrdered(ColumnVector columns) {
  for (auto& column : columns) {
    if (column->type()->id() != arrow::Type::DICTIONARY) continue;
    // Built per column, so that each one is unified with its own ordered flag.
    const UnifyDictionaryOptions keep{
        .ordered = static_cast<const arrow::DictionaryType&>(*column->type()).ordered(),
        .force = false};
    ARROW_ASSIGN_OR_RAISE(column, UnifyDictionaryChunkedArray(column, &keep, true));
  }
  return columns;
}

}  // namespace zuna::internal
