// Key conversion links of the own join: timestamp keys as int64 counts; dictionary keys and
// payloads as indices, turned back into dictionary columns after the join.
#include <utility>

#include <arrow/array/array_dict.h>
#include <arrow/type.h>

#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/join/join_dictionary.h"
#include "zuna/src/zuna/join/join_zuna.h"
#include "zuna/src/zuna/join/join_zuna_impl.h"

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

arrow::Result<ChunkedArrayPtr> TimestampAsCount(const ChunkedArrayPtr& key) {
  if (key->type()->id() != arrow::Type::TIMESTAMP) return key;
  // The stored counts, viewed without a copy: the key keeps its chunk layout.
  return ReinterpretCastTo(key, arrow::int64(), true);
}

// The outputs of converted payloads turned back into dictionary columns.
arrow::Status Revert(const std::vector<DictionaryConversionRecord>& records, ColumnVector& outputs) {
  for (const auto& record : records) {
    auto& column = outputs[static_cast<size_t>(record.position)];
    ARROW_ASSIGN_OR_RAISE(column, RevertToDictionaryChunkedArray(column, record.type, record.dictionary));
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<JoinResult> WithConvertingTimestampKeys(JoinSide left, JoinSide right, JT joinType,
                                                      const JoinOptions& options,
                                                      const JoinZunaMiddleware& next) {
  JOIN_ZUNA_LOG << "JoinZuna: WithConvertingTimestampKeys\n";
  ARROW_ASSIGN_OR_RAISE(left.key, TimestampAsCount(left.key));
  ARROW_ASSIGN_OR_RAISE(right.key, TimestampAsCount(right.key));
  return next(std::move(left), std::move(right), joinType, options);
}

arrow::Result<JoinResult> WithConvertingDictionary(JoinSide left, JoinSide right, JT joinType,
                                                   const JoinOptions& options,
                                                   const JoinZunaMiddleware& next) {
  ARROW_ASSIGN_OR_RAISE(left.payload, UnifyDictionariesKeepingOrdered(std::move(left.payload)));
  ARROW_ASSIGN_OR_RAISE(right.payload, UnifyDictionariesKeepingOrdered(std::move(right.payload)));
  if (left.key->type()->id() == arrow::Type::DICTIONARY) {
    ARROW_RETURN_NOT_OK(CommonDictionaryIndices(left.key, right.key));
  }
  ARROW_ASSIGN_OR_RAISE(const auto leftReplaced, ConvertDictionaryArraysToIndices(left.payload));
  ARROW_ASSIGN_OR_RAISE(const auto rightReplaced, ConvertDictionaryArraysToIndices(right.payload));
  ARROW_ASSIGN_OR_RAISE(JoinResult result, next(std::move(left), std::move(right), joinType, options));
  ARROW_RETURN_NOT_OK(Revert(leftReplaced, result.first));
  ARROW_RETURN_NOT_OK(Revert(rightReplaced, result.second));
  return result;
}

}  // namespace zuna::internal
