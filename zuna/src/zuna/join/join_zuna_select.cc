// Build-side choice of the own join: which side is hashed, and right outer joins turned into
// left outer joins of the exchanged sides.
#include <utility>

#include <arrow/array/array_primitive.h>

#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_zuna.h"

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

int64_t RowsTakingPart(const ChunkedArrayPtr& key, const ChunkedArrayPtr& mask) {
  return mask != nullptr ? countMask(mask) : key->length();
}

// The next link with the sides exchanged; the result's halves exchanged back.
arrow::Result<JoinResult> Exchanged(const ChunkedArrayPtr& leftKey, const ChunkedArrayPtr& rightKey,
                                    ColumnVector leftPayload, ColumnVector rightPayload,
                                    const ChunkedArrayPtr& leftMask, const ChunkedArrayPtr& rightMask,
                                    JT joinType, const JoinOptions& options,
                                    const JoinZunaMiddleware& next) {
  ARROW_ASSIGN_OR_RAISE(JoinResult result,
                        next(rightKey, leftKey, std::move(rightPayload), std::move(leftPayload),
                             rightMask, leftMask, joinType, options));
  std::swap(result.first, result.second);
  return result;
}

}  // namespace

int64_t countMask(const ChunkedArrayPtr& mask) {
  int64_t count = 0;
  for (const auto& chunk : mask->chunks()) {
    count += static_cast<const arrow::BooleanArray&>(*chunk).true_count();
  }
  return count;
}

arrow::Result<JoinResult> LeftOuterJoin(const ChunkedArrayPtr& leftKey,
                                        const ChunkedArrayPtr& rightKey, ColumnVector leftPayload,
                                        ColumnVector rightPayload, const ChunkedArrayPtr& leftMask,
                                        const ChunkedArrayPtr& rightMask,
                                        const JoinOptions& options,
                                        const JoinZunaMiddleware& next) {
  JoinOptions settled = options;
  if (settled.BuildMode == JoinOptions::AutoHash) {
    if (settled.row_order == JoinOptions::LeftFirst) {
      settled.BuildMode = JoinOptions::RightHash;
    } else if (settled.row_order == JoinOptions::RightFirst) {
      settled.BuildMode = JoinOptions::LeftHash;
    } else {
      const int64_t outer = RowsTakingPart(leftKey, leftMask);
      const int64_t inner = RowsTakingPart(rightKey, rightMask);
      settled.BuildMode = inner > 4 * outer ? JoinOptions::LeftHash : JoinOptions::RightHash;
    }
  }
  return next(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload), leftMask,
              rightMask, JT::LEFT_OUTER, settled);
}

arrow::Result<JoinResult> JoinSelect(const ChunkedArrayPtr& leftKey, const ChunkedArrayPtr& rightKey,
                                     ColumnVector leftPayload, ColumnVector rightPayload,
                                     const ChunkedArrayPtr& leftMask,
                                     const ChunkedArrayPtr& rightMask, JT joinType,
                                     const JoinOptions& options, const JoinZunaMiddleware& next) {
  switch (joinType) {
    case JT::INNER: {
      const int64_t left = RowsTakingPart(leftKey, leftMask);
      const int64_t right = RowsTakingPart(rightKey, rightMask);
      const bool hashRight =
          options.BuildMode != JoinOptions::LeftHash &&
          (options.BuildMode != JoinOptions::AutoHash || options.row_order == JoinOptions::LeftFirst ||
           (options.row_order != JoinOptions::RightFirst && left >= right));
      if (hashRight) {
        return next(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload), leftMask,
                    rightMask, JT::INNER, options);
      }
      return Exchanged(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload),
                       leftMask, rightMask, JT::INNER, options, next);
    }
    case JT::LEFT_OUTER:
      return LeftOuterJoin(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload),
                           leftMask, rightMask, options, next);
    case JT::RIGHT_OUTER: {
      JoinOptions mirrored = options;
      mirrored.BuildMode = Mirrored(mirrored.BuildMode);
      mirrored.row_order = Mirrored(mirrored.row_order);
      ARROW_ASSIGN_OR_RAISE(JoinResult result,
                            LeftOuterJoin(rightKey, leftKey, std::move(rightPayload),
                                          std::move(leftPayload), rightMask, leftMask, mirrored,
                                          next));
      std::swap(result.first, result.second);
      return result;
    }
    default:
      return arrow::Status::NotImplemented("Unsupported join type: ",
                                           arrow::acero::ToString(joinType));
  }
}

}  // namespace zuna::internal
