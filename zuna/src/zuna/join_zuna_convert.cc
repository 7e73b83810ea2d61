// Key conversion links of the own join: timestamp keys as int64 counts; dictionary keys and
// payloads as indices, turned back into dictionary columns after the join.
#include <utility>

#include <arrow/array/array_dict.h>
#include <arrow/type.h>

#include "zuna/cast.h"
#include "zuna/dict.h"
#include "zuna/join.h"
#include "zuna/join_zuna.h"
#include "zuna/join_zuna_impl.h"

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

arrow::Result<ChunkedArrayPtr> TimestampAsCount(const ChunkedArrayPtr& key) {
  if (key->type()->id() != arrow::Type::TIMESTAMP) return key;
  // The stored counts, viewed without a copy: the key keeps its chunk layout.
  return ReinterpretCastTo(key, arrow::int64(), true);
}

// A dictionary column replaced by its indices, with what turns it back.
struct DictionaryColumn {
  size_t position = 0;
  std::shared_ptr<arrow::DataType> type;
  std::shared_ptr<arrow::Array> dictionary;  // null for a column without chunks
};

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
std::vector<DictionaryColumn> ReplaceByIndices(ColumnVector& columns) {
  std::vector<DictionaryColumn> replaced;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->type()->id() != arrow::Type::DICTIONARY) continue;
    DictionaryColumn record{i, columns[i]->type(), nullptr};
    if (columns[i]->num_chunks() > 0) {
      record.dictionary = static_cast<const arrow::DictionaryArray&>(*columns[i]->chunk(0)).dictionary();
    }
    columns[i] = IndicesOf(*columns[i]);
    replaced.push_back(std::move(record));
  }
  return replaced;
}

// The output columns of replaced payloads turned back into dictionary columns.
arrow::Status Revert(const std::vector<DictionaryColumn>& replaced, ColumnVector& outputs) {
  for (const auto& record : replaced) {
    auto& column = outputs[record.position];
    arrow::ArrayVector chunks;
    for (const auto& indices : column->chunks()) {
      auto dictionary = record.dictionary;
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
arrow::Status CommonIndices(ChunkedArrayPtr& leftKey, ChunkedArrayPtr& rightKey) {
  arrow::ArrayVector chunks = leftKey->chunks();
  chunks.insert(chunks.end(), rightKey->chunks().begin(), rightKey->chunks().end());
  ARROW_ASSIGN_OR_RAISE(
      auto both, UnifyDictionaryChunkedArray(
                     std::make_shared<arrow::ChunkedArray>(std::move(chunks), leftKey->type()),
                     nullptr, true));
  const int split = leftKey->num_chunks();
  arrow::ArrayVector left(both->chunks().begin(), both->chunks().begin() + split);
  arrow::ArrayVector right(both->chunks().begin() + split, both->chunks().end());
  leftKey = IndicesOf(arrow::ChunkedArray(std::move(left), both->type()));
  rightKey = IndicesOf(arrow::ChunkedArray(std::move(right), both->type()));
  return arrow::Status::OK();
}

}  // namespace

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

arrow::Result<JoinResult> WithConvertingTimestampKeys(
    const ChunkedArrayPtr& leftKey, const ChunkedArrayPtr& rightKey, ColumnVector leftPayload,
    ColumnVector rightPayload, const ChunkedArrayPtr& leftMask, const ChunkedArrayPtr& rightMask,
    JT joinType, const JoinOptions& options, const JoinZunaMiddleware& next) {
  JOIN_ZUNA_LOG << "JoinZuna: WithConvertingTimestampKeys\n";
  ARROW_ASSIGN_OR_RAISE(auto left, TimestampAsCount(leftKey));
  ARROW_ASSIGN_OR_RAISE(auto right, TimestampAsCount(rightKey));
  return next(left, right, std::move(leftPayload), std::move(rightPayload), leftMask, rightMask,
              joinType, options);
}

arrow::Result<JoinResult> WithConvertingDictionary(
    const ChunkedArrayPtr& leftKey, const ChunkedArrayPtr& rightKey, ColumnVector leftPayload,
    ColumnVector rightPayload, const ChunkedArrayPtr& leftMask, const ChunkedArrayPtr& rightMask,
    JT joinType, const JoinOptions& options, const JoinZunaMiddleware& next) {
  ARROW_ASSIGN_OR_RAISE(leftPayload, UnifyDictionariesKeepingOrdered(std::move(leftPayload)));
  ARROW_ASSIGN_OR_RAISE(rightPayload, UnifyDictionariesKeepingOrdered(std::move(rightPayload)));
  ChunkedArrayPtr left = leftKey, right = rightKey;
  if (left->type()->id() == arrow::Type::DICTIONARY) {
    ARROW_RETURN_NOT_OK(CommonIndices(left, right));
  }
  const auto leftReplaced = ReplaceByIndices(leftPayload);
  const auto rightReplaced = ReplaceByIndices(rightPayload);
  ARROW_ASSIGN_OR_RAISE(JoinResult result,
                        next(left, right, std::move(leftPayload), std::move(rightPayload),
                             leftMask, rightMask, joinType, options));
  ARROW_RETURN_NOT_OK(Revert(leftReplaced, result.first));
  ARROW_RETURN_NOT_OK(Revert(rightReplaced, result.second));
  return result;
}

}  // namespace zuna::internal
