// The own join as `zuna::Join` calls it: sides exchanged so that the asked row order and
// join type fit the engine's one form (probe rows in order, partners in build order), the
// side columns cut into one chunk layout, and the engine run for the key's type.
#include <optional>
#include <string_view>
#include <utility>

#include <arrow/type.h>
#include <arrow/util/thread_pool.h>

#include "zuna/join.h"
#include "zuna/join_zuna.h"
#include "zuna/join_zuna_impl.h"
#include "zuna/rechunk.h"

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;

// One side as the engine takes it.
struct Side {
  ColumnVector columns;
  std::shared_ptr<arrow::ChunkedArray> mask;
  uint32_t key = 0;
};

// Whether the engine's builders take every column and the key without conversion: plain
// integer or string keys, no dictionaries, masks without nulls.
bool TakesAsIs(const Side& side) {
  const auto key = side.columns[side.key]->type()->id();
  if (key != arrow::Type::INT8 && key != arrow::Type::INT16 && key != arrow::Type::INT32 &&
      key != arrow::Type::INT64 && key != arrow::Type::STRING) {
    JOIN_ZUNA_LOG << "JoinZuna: key type needs a conversion\n";
    return false;
  }
  for (const auto& column : side.columns) {
    if (column->type()->id() == arrow::Type::DICTIONARY) {
      JOIN_ZUNA_LOG << "JoinZuna: dictionary columns take the Arrow path\n";
      return false;
    }
  }
  return side.mask == nullptr || side.mask->null_count() == 0;
}

// The side's columns and mask cut into one chunk layout; at least `min_chunks` chunks.
arrow::Status Rechunk(Side& side, int64_t min_chunks) {
  ColumnVector all = side.columns;
  if (side.mask != nullptr) all.push_back(side.mask);
  ARROW_ASSIGN_OR_RAISE(all, RechunkChunkedArraysConsistently(all, min_chunks, false, true));
  if (side.mask != nullptr) {
    side.mask = all.back();
    all.pop_back();
  }
  side.columns = std::move(all);
  return arrow::Status::OK();
}

arrow::Result<JoinResult> RunEngine(const Side& left, const Side& right, JT joinType,
                                    const JoinOptions& options) {
  const auto& leftKey = left.columns[left.key];
  const auto& rightKey = right.columns[right.key];
  auto run = [&](auto tag) {
    using K = decltype(tag);
    return joinZunaImpl<K>(leftKey, rightKey, left.mask, right.mask, left.columns, right.columns,
                           joinType, options);
  };
  switch (leftKey->type()->id()) {
    case arrow::Type::INT8:
      return run(int8_t{});
    case arrow::Type::INT16:
      return run(int16_t{});
    case arrow::Type::INT32:
      return run(int32_t{});
    case arrow::Type::INT64:
      return run(int64_t{});
    case arrow::Type::STRING:
      return run(std::string_view{});
    default:
      return arrow::Status::Invalid("JoinZuna: key type ", leftKey->type()->ToString(),
                                    " is not supported");
  }
}

}  // namespace

arrow::Result<std::optional<ColumnVector>> JoinZuna(
    const ColumnVector& left, const ColumnVector& right,
    const std::shared_ptr<arrow::ChunkedArray>& leftMask,
    const std::shared_ptr<arrow::ChunkedArray>& rightMask,
    const std::vector<uint32_t>& leftKeys, const std::vector<uint32_t>& rightKeys,
    JT joinType, const JoinOptions& options) {
  if (options.algo == 1 || options.algo == 7) return std::nullopt;
  if (!IsJoinZunaAvailable(left, right, leftKeys, rightKeys, joinType, options)) {
    return std::nullopt;
  }
  Side a{left, leftMask, leftKeys[0]};
  Side b{right, rightMask, rightKeys[0]};
  if (!TakesAsIs(a) || !TakesAsIs(b)) return std::nullopt;

  // A right outer join is the left outer join of the exchanged sides.
  JoinOptions opts = options;
  bool exchanged = false;
  if (joinType == JT::RIGHT_OUTER) {
    std::swap(a, b);
    exchanged = true;
    joinType = JT::LEFT_OUTER;
    if (opts.row_order == 3 || opts.row_order == 4) opts.row_order = 7 - opts.row_order;
    if (opts.BuildMode == 1 || opts.BuildMode == 2) opts.BuildMode = 3 - opts.BuildMode;
  }
  const int64_t aRows = a.columns.front()->length();
  const int64_t bRows = b.columns.front()->length();
  // The engine keeps the probe (left) side's order, so row order 3 hashes the right side and
  // row order 4 the left one; with no order asked, the side of fewer rows is hashed.
  bool hashLeft = false;
  if (opts.row_order == 4) {
    hashLeft = true;
  } else if (opts.row_order == 0) {
    hashLeft = opts.BuildMode == 2 || (opts.BuildMode == 0 && aRows < bRows);
  }
  if (hashLeft && joinType == JT::INNER) {
    // An inner join hashes its right side: exchange the sides instead.
    std::swap(a, b);
    exchanged = !exchanged;
    hashLeft = false;
  }
  opts.BuildMode = hashLeft ? 2 : 1;

  int64_t minChunks = 0;
  if (opts.min_chunks_factor > 0) {
    minChunks = static_cast<int64_t>(opts.min_chunks_factor *
                                     static_cast<float>(arrow::GetCpuThreadPoolCapacity()));
  }
  ARROW_RETURN_NOT_OK(Rechunk(a, minChunks));
  ARROW_RETURN_NOT_OK(Rechunk(b, minChunks));
  JOIN_ZUNA_LOG << "JoinZuna: running, BuildMode=" << opts.BuildMode
                << " exchanged=" << exchanged << "\n";
  ARROW_ASSIGN_OR_RAISE(JoinResult result, RunEngine(a, b, joinType, opts));
  if (exchanged) std::swap(result.first, result.second);
  ColumnVector out = std::move(result.first);
  out.insert(out.end(), result.second.begin(), result.second.end());
  return out;
}

}  // namespace zuna::internal
