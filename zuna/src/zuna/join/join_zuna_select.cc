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

// Decides which input of a hash join gets hashed, then hands the work to `next`. An inner join
// carries the choice in the argument order, the side to hash going second; an outer join keeps its
// outer side first and carries the choice in BuildMode. Sizes count the rows the mask lets through
// or, without a mask, all keys including nulls. Where the sides are exchanged, the result's halves
// are swapped back, so callers get their own left and right.
int64_t RowsTakingPart(const JoinSide& side) {
  return side.mask != nullptr ? countMask(side.mask) : side.key->length();
}

// The next link with the sides exchanged; the result's halves exchanged back.
arrow::Result<JoinResult> Exchanged(JoinSide left, JoinSide right, JT joinType,
                                    const JoinOptions& options, const JoinZunaMiddleware& next) {
  ARROW_ASSIGN_OR_RAISE(JoinResult result, next(std::move(right), std::move(left), joinType, options));
  std::swap(result.first, result.second);
  return result;
}

}  // namespace

// Null mask entries don't count, since true_count takes only valid true values. The cast is
// unchecked, so the mask must be boolean.
int64_t countMask(const ChunkedArrayPtr& mask) {
  int64_t count = 0;
  for (const auto& chunk : mask->chunks()) {
    count += static_cast<const arrow::BooleanArray&>(*chunk).true_count();
  }
  return count;
}

arrow::Result<JoinResult> LeftOuterJoin(JoinSide left, JoinSide right, const JoinOptions& options,
                                        const JoinZunaMiddleware& next) {
  JoinOptions settled = options;
  // An explicit BuildMode goes through as given, even against row_order.
  if (settled.BuildMode == JoinOptions::AutoHash) {
    if (settled.row_order == JoinOptions::LeftFirst) {
      settled.BuildMode = JoinOptions::RightHash;
    } else if (settled.row_order == JoinOptions::RightFirst) {
      settled.BuildMode = JoinOptions::LeftHash;
    } else {
      const int64_t outer = RowsTakingPart(left);
      const int64_t inner = RowsTakingPart(right);
      // With 100 outer rows, 400 inner rows still hash the right side, 401 the left.
      settled.BuildMode = inner > 4 * outer ? JoinOptions::LeftHash : JoinOptions::RightHash;
    }
  }
  return next(std::move(left), std::move(right), JT::LEFT_OUTER, settled);
}

arrow::Result<JoinResult> JoinSelect(JoinSide left, JoinSide right, JT joinType,
                                     const JoinOptions& options, const JoinZunaMiddleware& next) {
  switch (joinType) {
    case JT::INNER: {
      const int64_t leftRows = RowsTakingPart(left);
      const int64_t rightRows = RowsTakingPart(right);
      // An explicit BuildMode decides first, then row_order, then size: 1000 rows on both sides
      // hash the right, 999 left against 1000 right rows exchange the sides.
      const bool hashRight =
          options.BuildMode != JoinOptions::LeftHash &&
          (options.BuildMode != JoinOptions::AutoHash || options.row_order == JoinOptions::LeftFirst ||
           (options.row_order != JoinOptions::RightFirst && leftRows >= rightRows));
      if (hashRight) return next(std::move(left), std::move(right), JT::INNER, options);
      return Exchanged(std::move(left), std::move(right), JT::INNER, options, next);
    }
    case JT::LEFT_OUTER:
      return LeftOuterJoin(std::move(left), std::move(right), options, next);
    case JT::RIGHT_OUTER: {
      // Both settings name a side, so they must flip with the inputs; an unflipped LeftFirst would
      // mean the caller's right side.
      JoinOptions mirrored = options;
      mirrored.BuildMode = Mirrored(mirrored.BuildMode);
      mirrored.row_order = Mirrored(mirrored.row_order);
      ARROW_ASSIGN_OR_RAISE(JoinResult result,
                            LeftOuterJoin(std::move(right), std::move(left), mirrored, next));
      std::swap(result.first, result.second);
      return result;
    }
    default:
      return arrow::Status::NotImplemented("Unsupported join type: ",
                                           arrow::acero::ToString(joinType));
  }
}

}  // namespace zuna::internal
