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

// The side's columns and mask cut into one chunk layout whose chunks a ChunkedIndex
// addresses; the key is the first key column, the payloads are the columns the output list
// names, or all of them.
arrow::Result<JoinSide> PrepareSide(const JoinInput& input) {
  const int64_t rows = input.columns.front()->length();
  const int64_t minChunks = (rows - 1) / static_cast<int64_t>(UINT32_MAX) + 1;
  ColumnVector group = input.columns;
  if (input.mask != nullptr) group.push_back(input.mask);
  ARROW_ASSIGN_OR_RAISE(group, RechunkChunkedArraysConsistently(group, minChunks, false, false));
  JoinSide side;
  if (input.mask != nullptr) {
    side.mask = group.back();
    group.pop_back();
  }
  side.key = group[input.keys[0]];
  if (input.outputs.empty()) {
    side.payload = std::move(group);
  } else {
    for (uint32_t position : input.outputs) side.payload.push_back(group[position]);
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

arrow::Result<JoinResult> JoinZunaMiddlewareLast::operator()(JoinSide left, JoinSide right,
                                                             JT joinType,
                                                             const JoinOptions& options) const {
  // Matched rows of an inner join hold equal keys: the right key is not gathered.
  int64_t sharedLeft = -1, sharedRight = -1;
  if (joinType == JT::INNER) {
    sharedLeft = FindObject(left.payload, left.key);
    sharedRight = FindObject(right.payload, right.key);
    if (sharedLeft < 0 || sharedRight < 0) {
      sharedLeft = sharedRight = -1;
    } else {
      right.payload.erase(right.payload.begin() + sharedRight);
    }
  }
  auto run = [&](auto tag) {
    using K = decltype(tag);
    return joinZunaImpl<K>(left, right, joinType, options);
  };
  arrow::Result<JoinResult> result;
  switch (left.key->type()->id()) {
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
                                           left.key->type()->ToString());
  }
  if (result.ok() && sharedRight >= 0) {
    auto& out = *result;
    out.second.insert(out.second.begin() + sharedRight, out.first[static_cast<size_t>(sharedLeft)]);
  }
  return result;
}

arrow::Result<ColumnVector> JoinZuna(const JoinInput& left, const JoinInput& right, JT joinType,
                                     const JoinOptions& options) {
  JOIN_ZUNA_LOG << "JoinZuna\n";
  if (left.mask != nullptr) {
    JOIN_ZUNA_LOG << "joinZuna : leftMask is given.\n";
  }
  if (right.mask != nullptr) {
    JOIN_ZUNA_LOG << "joinZuna : rightMask is given.\n";
  }
  ARROW_ASSIGN_OR_RAISE(JoinSide a, PrepareSide(left));
  ARROW_ASSIGN_OR_RAISE(JoinSide b, PrepareSide(right));
  std::unique_ptr<JoinZunaMiddleware> chain = std::make_unique<JoinZunaMiddlewareLast>();
  chain = JoinZunaMiddleware::Make(WithConvertingDictionary, std::move(chain));
  chain = JoinZunaMiddleware::Make(WithConvertingTimestampKeys, std::move(chain));
  chain = JoinZunaMiddleware::Make(JoinSelect, std::move(chain));
  ARROW_ASSIGN_OR_RAISE(JoinResult result, (*chain)(std::move(a), std::move(b), joinType, options));
  ColumnVector out = std::move(result.first);
  out.insert(out.end(), result.second.begin(), result.second.end());
  return out;
}

}  // namespace zuna::internal
