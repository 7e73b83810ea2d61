// The own join's entry: each side rechunked into one chunk layout, its key, payloads and
// mask picked, and the chain of links run down to the key type's driver.
#include <string_view>
#include <utility>

#include <arrow/type.h>

#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_zuna.h"
#include "zuna/src/zuna/join/join_zuna_impl.h"
#include "zuna/src/zuna/column/rechunk.h"

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

// One side as the chain takes it.
struct Side {
  ChunkedArrayPtr key;
  ColumnVector payload;
  ChunkedArrayPtr mask;
};

// The side's columns and mask cut into one chunk layout whose chunks a ChunkedIndex
// addresses; the payloads are the columns `outputs` names, or all of them.
arrow::Result<Side> PrepareSide(const ColumnVector& columns, const ChunkedArrayPtr& mask,
                                uint32_t key, const std::vector<uint32_t>& outputs) {
  const int64_t rows = columns.front()->length();
  const int64_t minChunks = (rows - 1) / static_cast<int64_t>(UINT32_MAX) + 1;
  ColumnVector group = columns;
  if (mask != nullptr) group.push_back(mask);
  ARROW_ASSIGN_OR_RAISE(group, RechunkChunkedArraysConsistently(group, minChunks, false, false));
  Side side;
  if (mask != nullptr) {
    side.mask = group.back();
    group.pop_back();
  }
  side.key = group[key];
  if (outputs.empty()) {
    side.payload = std::move(group);
  } else {
    for (uint32_t position : outputs) side.payload.push_back(group[position]);
  }
  return side;
}

// The first position of `column` (the object) in `columns`, or -1.
int64_t FindObject(const ColumnVector& columns, const ChunkedArrayPtr& column) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == column) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

arrow::Result<JoinResult> JoinZunaMiddlewareLast::operator()(
    const ChunkedArrayPtr& leftKey, const ChunkedArrayPtr& rightKey, ColumnVector leftPayload,
    ColumnVector rightPayload, const ChunkedArrayPtr& leftMask, const ChunkedArrayPtr& rightMask,
    JT joinType, const JoinOptions& options) const {
  // Matched rows of an inner join hold equal keys: the right key is not gathered.
  int64_t sharedLeft = -1, sharedRight = -1;
  if (joinType == JT::INNER) {
    sharedLeft = FindObject(leftPayload, leftKey);
    sharedRight = FindObject(rightPayload, rightKey);
    if (sharedLeft < 0 || sharedRight < 0) {
      sharedLeft = sharedRight = -1;
    } else {
      rightPayload.erase(rightPayload.begin() + sharedRight);
    }
  }
  auto run = [&](auto tag) {
    using K = decltype(tag);
    return joinZunaImpl<K>(leftKey, rightKey, leftMask, rightMask, leftPayload, rightPayload,
                           joinType, options);
  };
  arrow::Result<JoinResult> result;
  switch (leftKey->type()->id()) {
    case arrow::Type::INT8:
      result = run(int8_t{});
      break;
    case arrow::Type::INT16:
      result = run(int16_t{});
      break;
    case arrow::Type::INT32:
      result = run(int32_t{});
      break;
    case arrow::Type::INT64:
      result = run(int64_t{});
      break;
    case arrow::Type::STRING:
      result = run(std::string_view{});
      break;
    default:
      return arrow::Status::NotImplemented("Unsupported probe key type: ",
                                           leftKey->type()->ToString());
  }
  if (result.ok() && sharedRight >= 0) {
    auto& out = *result;
    out.second.insert(out.second.begin() + sharedRight, out.first[static_cast<size_t>(sharedLeft)]);
  }
  return result;
}

arrow::Result<ColumnVector> JoinZuna(const ColumnVector& left, const ColumnVector& right,
                                     std::shared_ptr<arrow::ChunkedArray> leftMask,
                                     std::shared_ptr<arrow::ChunkedArray> rightMask,
                                     const std::vector<uint32_t>& leftKeys,
                                     const std::vector<uint32_t>& rightKeys, JT joinType,
                                     const std::vector<uint32_t>& leftOutputs,
                                     const std::vector<uint32_t>& rightOutputs,
                                     const JoinOptions& options) {
  JOIN_ZUNA_LOG << "JoinZuna\n";
  if (leftMask != nullptr) {
    JOIN_ZUNA_LOG << "joinZuna : leftMask is given.\n";
  }
  if (rightMask != nullptr) {
    JOIN_ZUNA_LOG << "joinZuna : rightMask is given.\n";
  }
  ARROW_ASSIGN_OR_RAISE(Side a, PrepareSide(left, leftMask, leftKeys[0], leftOutputs));
  ARROW_ASSIGN_OR_RAISE(Side b, PrepareSide(right, rightMask, rightKeys[0], rightOutputs));
  std::unique_ptr<JoinZunaMiddleware> chain = std::make_unique<JoinZunaMiddlewareLast>();
  chain = JoinZunaMiddleware::Make(WithConvertingDictionary, std::move(chain));
  chain = JoinZunaMiddleware::Make(WithConvertingTimestampKeys, std::move(chain));
  chain = JoinZunaMiddleware::Make(JoinSelect, std::move(chain));
  ARROW_ASSIGN_OR_RAISE(JoinResult result,
                        (*chain)(a.key, b.key, std::move(a.payload), std::move(b.payload), a.mask,
                                 b.mask, joinType, options));
  ColumnVector out = std::move(result.first);
  out.insert(out.end(), result.second.begin(), result.second.end());
  return out;
}

arrow::Result<ColumnVector> JoinZuna(const ColumnVector& left, const ColumnVector& right,
                                     std::shared_ptr<arrow::ChunkedArray> leftMask,
                                     std::shared_ptr<arrow::ChunkedArray> rightMask,
                                     const std::vector<uint32_t>& leftKeys,
                                     const std::vector<uint32_t>& rightKeys, JT joinType,
                                     const JoinOptions& options) {
  return JoinZuna(left, right, std::move(leftMask), std::move(rightMask), leftKeys, rightKeys,
                  joinType, {}, {}, options);
}

arrow::Result<ColumnVector> JoinZuna(const ColumnVector& left, const ColumnVector& right,
                                     const std::vector<uint32_t>& leftKeys,
                                     const std::vector<uint32_t>& rightKeys, JT joinType,
                                     const std::vector<uint32_t>& leftOutputs,
                                     const std::vector<uint32_t>& rightOutputs,
                                     const JoinOptions& options) {
  return JoinZuna(left, right, nullptr, nullptr, leftKeys, rightKeys, joinType, leftOutputs,
                  rightOutputs, options);
}

arrow::Result<ColumnVector> JoinZuna(const ColumnVector& left, const ColumnVector& right,
                                     const std::vector<uint32_t>& leftKeys,
                                     const std::vector<uint32_t>& rightKeys, JT joinType,
                                     const JoinOptions& options) {
  return JoinZuna(left, right, nullptr, nullptr, leftKeys, rightKeys, joinType, {}, {}, options);
}

}  // namespace zuna::internal
