// The join's Arrow path: a chain of links over Arrow's hash-join node.
//
// `zuna::Join` calls the chain WithConvertingListType -> JoinMiddlewareLast, whose last link
// is JoinArrow: sides prepared (row numbers when an order is asked, null-typed columns out,
// the smaller side of an inner join hashed), JoinImpl runs the Acero plan, then the null
// columns are put back, merged key pairs folded and the row order restored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "zuna/src/zuna/common/logging.h"

// Trace lines of the join entry and the Arrow path, tagged with their one source name.
#define JOIN_LOG                                       \
  if (::zuna::LogMessage::getMinLogLevel() < 4) {      \
  } else                                               \
    ::zuna::LogMessage("zuna/src/zuna/join", __LINE__)

namespace zuna {
struct JoinInput;
struct JoinOptions;
}

namespace zuna::internal {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// A link of the Arrow path's chain: the join's sides (their masks already applied, so null),
// its type and options, and the next link.
class JoinMiddleware {
 public:
  using Link = std::function<arrow::Result<ChunkedArrayVector>(
      const JoinInput& left, const JoinInput& right, arrow::acero::JoinType joinType,
      const JoinOptions* options, const JoinMiddleware& next)>;

  JoinMiddleware(Link link, std::unique_ptr<JoinMiddleware> next);
  virtual ~JoinMiddleware();

  // The link function with this link's next (Invalid when the link has no next).
  virtual arrow::Result<ChunkedArrayVector> operator()(const JoinInput& left,
                                                       const JoinInput& right,
                                                       arrow::acero::JoinType joinType,
                                                       const JoinOptions* options) const;

  static std::unique_ptr<JoinMiddleware> Make(Link link, std::unique_ptr<JoinMiddleware> next);

 protected:
  JoinMiddleware() = default;

 private:
  Link link_;
  std::unique_ptr<JoinMiddleware> next_;
};

// The last link: JoinArrow.
class JoinMiddlewareLast final : public JoinMiddleware {
 public:
  arrow::Result<ChunkedArrayVector> operator()(const JoinInput& left, const JoinInput& right,
                                               arrow::acero::JoinType joinType,
                                               const JoinOptions* options) const override;
};

// Link: list and large_list columns stay out of the hash join; each side with such columns
// joins a row-number column instead, by which the lists are gathered afterwards (a null row
// number gives a null list). List keys, output lists and semi/anti joins beside list columns
// are NotImplemented.
arrow::Result<ChunkedArrayVector> WithConvertingListType(const JoinInput& left,
                                                         const JoinInput& right,
                                                         arrow::acero::JoinType joinType,
                                                         const JoinOptions* options,
                                                         const JoinMiddleware& next);

// The join on Arrow's hash-join node: left outputs, then right outputs. Empty output lists
// output every column of each side the join type outputs; only a right list outputs no left
// column. Keys match as pandas merges (null equals null, NaN is null).
arrow::Result<ChunkedArrayVector> JoinArrow(const JoinInput& left, const JoinInput& right,
                                            arrow::acero::JoinType joinType,
                                            const JoinOptions* options);

// One Acero plan joining the two sides under `node`: the node's left outputs, then its right
// outputs. Each side is rechunked to at least trunc(min_chunks_factor x pool capacity)
// chunks and fed one batch per chunk. An inner join does not gather a right key output that
// a left key output equals: that left column object stands in both places. `rows` (may be
// null) receives the plan's row count.
arrow::Result<ChunkedArrayVector> JoinImpl(const ChunkedArrayVector& left,
                                           const ChunkedArrayVector& right,
                                           arrow::acero::HashJoinNodeOptions node,
                                           const JoinOptions* options, int64_t* rows = nullptr);

// `column` (dictionary) with every chunk's type given the `ordered` flag; each chunk keeps
// its own indices and dictionary.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> alignOrdered(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool ordered);

// int64 row numbers 0, 1, ... laid out like `column`; an empty int64 column for a column
// without chunks.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> makeInt64Index(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// What removeAllNullColumns kept and renumbered.
struct RemoveResult {
  bool removed = false;
  ChunkedArrayVector columns;
  std::vector<arrow::FieldRef> keys;
  std::vector<arrow::FieldRef> outputs;
  std::vector<bool> removedOutputs;  // one per output given, set where it was taken out
};

// The side without its null-typed, all-null columns that are not keys; key and output
// references renumbered.
RemoveResult removeAllNullColumns(const ChunkedArrayVector& columns,
                                  const std::vector<arrow::FieldRef>& keys,
                                  const std::vector<arrow::FieldRef>& outputs);

// `joined` (every left column, then every right column) with each merged key pair folded
// into the left key's place (the left value, else the right one; dictionaries over one
// dictionary) and the right key left out.
arrow::Result<ChunkedArrayVector> mergeJoinedKeys(const ChunkedArrayVector& joined,
                                                  uint64_t leftCount, uint64_t rightCount,
                                                  const std::vector<uint32_t>& leftKeys,
                                                  const std::vector<uint32_t>& rightKeys,
                                                  const std::vector<bool>& mergeFlags);

}  // namespace zuna::internal
