// The own join's entry: each side rechunked into one chunk layout, its key, payloads and
// mask picked, and the chain of links run down to the key type's driver.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_zuna.h"
#include "zuna/src/zuna/join/join_zuna_impl.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"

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

// The chunks of an integer key of type T widened to int64, in the key's chunk layout and with
// its nulls. Blocks of rows are widened as pool tasks (inline when called on a pool thread).
template <typename T>
arrow::Result<ChunkedArrayPtr> WidenedTo64(const arrow::ChunkedArray& key) {
  constexpr int64_t kBlock = int64_t{1} << 16;
  struct Block {
    const T* from;
    int64_t* to;
    int64_t length;
  };
  std::vector<Block> blocks;
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(key.num_chunks()));
  for (const auto& chunk : key.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                          arrow::AllocateBuffer(data.length * 8, EngineMemoryPool()));
    std::shared_ptr<arrow::Buffer> validity;
    if (data.GetNullCount() > 0) {
      if (data.offset % 8 == 0) {
        validity = arrow::SliceBuffer(data.buffers[0], data.offset / 8,
                                      arrow::bit_util::BytesForBits(data.length));
      } else {
        ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(EngineMemoryPool(),
                                                                    data.buffers[0]->data(),
                                                                    data.offset, data.length));
      }
    }
    const T* from = data.GetValues<T>(1);
    auto* to = reinterpret_cast<int64_t*>(values->mutable_data());
    for (int64_t begin = 0; begin < data.length; begin += kBlock) {
      blocks.push_back({from + begin, to + begin, std::min(kBlock, data.length - begin)});
    }
    chunks.push_back(arrow::MakeArray(arrow::ArrayData::Make(
        arrow::int64(), data.length, {std::move(validity), std::move(values)}, data.GetNullCount())));
  }
  ARROW_RETURN_NOT_OK(ParallelFor(static_cast<int>(blocks.size()), [&](int b) -> arrow::Status {
    const Block& block = blocks[static_cast<size_t>(b)];
    for (int64_t i = 0; i < block.length; ++i) block.to[i] = block.from[i];
    return arrow::Status::OK();
  }));
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::int64());
}

// The join runs one integer driver: int8, int16 and int32 keys are joined as int64 keys, which
// match and order the rows alike. Keys of other types are left as they are.
arrow::Result<ChunkedArrayPtr> KeyAsDriven(const ChunkedArrayPtr& key) {
  if (key == nullptr) return key;
  switch (key->type()->id()) {
    case arrow::Type::INT8:
      return WidenedTo64<int8_t>(*key);
    case arrow::Type::INT16:
      return WidenedTo64<int16_t>(*key);
    case arrow::Type::INT32:
      return WidenedTo64<int32_t>(*key);
    default:
      return key;
  }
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
  arrow::Result<JoinResult> result;
  switch (left.key->type()->id()) {
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32: {
      if (right.key != nullptr && !right.key->type()->Equals(*left.key->type())) {
        return arrow::Status::Invalid("JoinZuna: right key type ", right.key->type()->ToString(),
                                      " is not ", left.key->type()->ToString());
      }
      ARROW_ASSIGN_OR_RAISE(left.key, KeyAsDriven(left.key));
      ARROW_ASSIGN_OR_RAISE(right.key, KeyAsDriven(right.key));
      result = joinZunaImpl<int64_t>(left, right, joinType, options);
      break;
    }
    case arrow::Type::INT64:
      result = joinZunaImpl<int64_t>(left, right, joinType, options);
      break;
    case arrow::Type::STRING:
      result = joinZunaImpl<std::string_view>(left, right, joinType, options);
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
