// Key conversion links of the own join: timestamp keys as int64 counts; dictionary keys and
// payloads as indices, turned back into dictionary columns after the join.
#include <utility>

#include <arrow/array/array_dict.h>
#include <arrow/type.h>

#include "zuna/cast.h"
#include "zuna/join.h"
#include "zuna/join_dictionary.h"
#include "zuna/join_zuna.h"
#include "zuna/join_zuna_impl.h"

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

arrow::Result<ChunkedArrayPtr> TimestampAsCount(const ChunkedArrayPtr& key) {
  // A key of another type is passed on as it is, so callers need not test the type first.
  if (key->type()->id() != arrow::Type::TIMESTAMP) return key;
  // The stored counts, viewed without a copy: the key keeps its chunk layout.
  return ReinterpretCastTo(key, arrow::int64(), true);
}

}  // namespace

// Only the keys change, so the result of `next` is returned as it comes. A count carries no unit,
// so both keys need the same one: 1 second and 1000 milliseconds would become 1 and 1000 and not
// match.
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
  // Unifying has to precede the replacement below: a record keeps a single dictionary per column,
  // so an index must mean the same value in every chunk.
  ARROW_ASSIGN_OR_RAISE(leftPayload, UnifyDictionariesKeepingOrdered(std::move(leftPayload)));
  ARROW_ASSIGN_OR_RAISE(rightPayload, UnifyDictionariesKeepingOrdered(std::move(rightPayload)));
  ChunkedArrayPtr left = leftKey, right = rightKey;
  // Only the left key is tested, so the right one must be a dictionary too. With dictionaries [a,
  // b] and [b, c], b has index 1 on the left but 0 on the right; only indices into a common
  // dictionary can be compared.
  if (left->type()->id() == arrow::Type::DICTIONARY) {
    ARROW_RETURN_NOT_OK(CommonDictionaryIndices(left, right));
  }
  const auto leftReplaced = ReplaceDictionariesByIndices(leftPayload);
  const auto rightReplaced = ReplaceDictionariesByIndices(rightPayload);
  ARROW_ASSIGN_OR_RAISE(JoinResult result,
                        next(left, right, std::move(leftPayload), std::move(rightPayload),
                             leftMask, rightMask, joinType, options));
  // Positions recorded before the join are used on its output, so `next` must return each side's
  // payload columns in the order it received them.
  ARROW_RETURN_NOT_OK(RevertDictionaries(leftReplaced, result.first));
  ARROW_RETURN_NOT_OK(RevertDictionaries(rightReplaced, result.second));
  return result;
}

}  // namespace zuna::internal
