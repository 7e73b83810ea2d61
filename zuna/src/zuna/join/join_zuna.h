// The library's own hash join for one key column of int8, int16, int32, int64 or utf8.
//
// The build side is hashed into a multimap of P partitions (P the largest power of two not
// above the CPU pool's capacity), each filled by its own task. An unmasked build side whose
// keys are all distinct skips the multimap: integers of a narrow range go to a dense index
// by value, strings to one flat table. The probe side is cut into one slice per pool
// thread; each slice plans its output rows against the build side and then gathers its
// output columns (typed bulk gathers; list columns through their builders); the slices are
// then stitched in order. Output rows follow the probe rows; a
// probe row's matches follow the build rows' order. A null key matches nothing.
//
// With the hash on the outer side of a left outer join (`outerHash`) the map keeps one used
// flag per build row; probes raise the flags of the rows they match and the rows left
// unflagged are appended after the probe rows, with nulls on the probe side.
//
// Inputs: each side's key, mask (boolean or null) and payload columns share one chunk
// layout, no chunk holds more than 2^32 - 1 rows. The driver checks this and refuses
// anything else. The pool capacity is read once per phase that depends on it; a change of
// capacity during a join changes no result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <arrow/acero/options.h>
#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "zuna/src/zuna/common/flat_hash_map.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/rows/gather.h"

namespace zuna {
struct JoinInput;
struct JoinOptions;
}

namespace zuna::internal {

using ColumnVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Output columns of a join: first the left (or probe) side, second the right (or build).
using JoinResult = std::pair<ColumnVector, ColumnVector>;

// One side of the own join as its links and drivers take it: the key column, the payload
// columns (the side's output, in order) and the mask (boolean; null: every row takes part).
struct JoinSide {
  std::shared_ptr<arrow::ChunkedArray> key;
  ColumnVector payload;
  std::shared_ptr<arrow::ChunkedArray> mask;
};

// Output of one probe slice: per payload column of each side, its finished chunks.
struct ProbeResult {
  std::vector<arrow::ArrayVector> probeColumns;
  std::vector<arrow::ArrayVector> buildColumns;
};

// Whether the own join can run this join; never fails. A refusal logs its reason at level 4.
bool IsJoinZunaAvailable(const ColumnVector& left, const ColumnVector& right,
                         const std::vector<uint32_t>& leftKeys,
                         const std::vector<uint32_t>& rightKeys, arrow::acero::JoinType joinType,
                         const JoinOptions& options);

// A link of the own join's chain. A link function gets the join's arguments and the next
// link, which it calls to go on; the last link overrides operator() instead.
class JoinZunaMiddleware {
 public:
  using Link = std::function<arrow::Result<JoinResult>(
      JoinSide left, JoinSide right, arrow::acero::JoinType joinType, const JoinOptions& options,
      const JoinZunaMiddleware& next)>;

  JoinZunaMiddleware(Link link, std::unique_ptr<JoinZunaMiddleware> next);
  virtual ~JoinZunaMiddleware();

  // The link function with this link's next; a link without next hands the function a
  // next link that answers Invalid.
  virtual arrow::Result<JoinResult> operator()(JoinSide left, JoinSide right,
                                               arrow::acero::JoinType joinType,
                                               const JoinOptions& options) const;

  static std::unique_ptr<JoinZunaMiddleware> Make(Link link,
                                                  std::unique_ptr<JoinZunaMiddleware> next);

 protected:
  JoinZunaMiddleware() = default;

 private:
  Link link_;
  std::unique_ptr<JoinZunaMiddleware> next_;
};

// The Arrow type that holds keys of type K.
template <typename K>
std::shared_ptr<arrow::DataType> KeyDataType() {
  if constexpr (std::is_same_v<K, int8_t>) return arrow::int8();
  if constexpr (std::is_same_v<K, int16_t>) return arrow::int16();
  if constexpr (std::is_same_v<K, int32_t>) return arrow::int32();
  if constexpr (std::is_same_v<K, int64_t>) return arrow::int64();
  if constexpr (std::is_same_v<K, std::string_view>) return arrow::utf8();
}

// Partition count of a map made now: the largest power of two not above the pool capacity.
size_t PartitionCount();

// The partition of a key: integers sign-extended to 64 bits, strings by their first byte
// as a signed byte (the empty string in 0), AND mask.
template <typename K>
inline uint64_t KeyPartition(K key, uint64_t mask) {
  if constexpr (std::is_same_v<K, std::string_view>) {
    if (key.empty()) return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(key[0]))) & mask;
  } else {
    return static_cast<uint64_t>(static_cast<int64_t>(key)) & mask;
  }
}

// Build side of the join: key -> addresses of the build rows holding it, in build order.
template <typename K>
struct MultiHashMap {
  using List = absl::InlinedVector<ChunkedIndex, 1, TableAllocator<ChunkedIndex>>;
  using Table = FlatHashMap<K, List>;

  explicit MultiHashMap(size_t numPartitions)
      : partitions(numPartitions), partitionMask(numPartitions - 1) {}
  MultiHashMap(MultiHashMap&&) = default;
  MultiHashMap& operator=(MultiHashMap&&) = default;

  // The addresses of `key`, or null.
  const List* find(K key) const {
    const Table& table = partitions[KeyPartition(key, partitionMask)];
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
  }
  // Starts loading the table slots of `key`, so that a later find does not wait for them.
  void prefetch(K key) const { partitions[KeyPartition(key, partitionMask)].prefetch(key); }
  size_t NumKeys() const;

  // One zeroed int8 flag per row of every chunk of `keys`; keeps `indices`.
  arrow::Status initUsedFlags(const std::shared_ptr<arrow::ChunkedArray>& keys,
                              arrow::ArrayVector indices);
  // Empties every partition, one task each; the flags stay.
  void clear();

  std::vector<Table> partitions;
  uint64_t partitionMask;
  // Null without used flags.
  std::shared_ptr<arrow::ChunkedArray> usedFlags;
  // Per build chunk, the rows the build mask selected (uint16 or uint32), ascending; only
  // after a masked build with used flags.
  arrow::ArrayVector maskIndices;
  // Per build chunk, the first byte of its used flags.
  std::vector<uint8_t*> usedFlagData;
  // The arrays that string keys view when they are not the build key column's own chunks.
  arrow::ArrayVector keyStorage;
};

template <typename K>
using BuiltMap = std::pair<MultiHashMap<K>, bool>;

// The map over `buildKey` (over the rows `buildMask` selects, when given) and whether every
// taking-part row has a distinct non-null key.
template <typename K, bool withUsedFlags>
arrow::Result<BuiltMap<K>> makeMultiHashMap(std::shared_ptr<arrow::ChunkedArray> buildKey,
                                            std::shared_ptr<arrow::ChunkedArray> buildMask);
template <typename K, bool withUsedFlags>
arrow::Result<BuiltMap<K>> makeMultiHashMapWithMask(
    std::shared_ptr<arrow::ChunkedArray> buildKey, std::shared_ptr<arrow::ChunkedArray> buildMask);

// Joins one slice of probe rows against the map.
template <typename K, bool unique, bool outerHash>
arrow::Result<ProbeResult> probeSlice(const JoinSide& probe, const ColumnVector& buildPayload,
                                      MultiHashMap<K>& map, arrow::acero::JoinType joinType);

// Probes every slice and stitches them: probe-side columns first.
template <typename K, bool outerHash>
arrow::Result<JoinResult> makeResult(const JoinSide& probe, const ColumnVector& buildPayload,
                                     MultiHashMap<K>& map, arrow::acero::JoinType joinType,
                                     bool unique);

// The stitched slices followed by the build rows whose used flag stayed 0 (nulls on the
// probe side); probe-side columns first.
template <typename K>
arrow::Result<JoinResult> appendUnsedRows(const ColumnVector& probePayload,
                                          const ColumnVector& buildPayload,
                                          const std::vector<ProbeResult>& probeResults,
                                          const MultiHashMap<K>& map);

// The join of two sides on one key pair of type K; left output columns first. Only INNER
// and LEFT_OUTER produce rows; LeftHash hashes the left side of a LEFT_OUTER.
template <typename K>
arrow::Result<JoinResult> joinZunaImpl(const JoinSide& left, const JoinSide& right,
                                       arrow::acero::JoinType joinType,
                                       const JoinOptions& options);
// Instantiated, with everything it calls, in join_zuna_wide.cc only: the last link joins
// int8, int16 and int32 keys as int64 keys.
extern template arrow::Result<JoinResult> joinZunaImpl<int64_t>(
    const JoinSide&, const JoinSide&, arrow::acero::JoinType, const JoinOptions&);
extern template arrow::Result<JoinResult> joinZunaImpl<std::string_view>(
    const JoinSide&, const JoinSide&, arrow::acero::JoinType, const JoinOptions&);

// The last link of the own join's chain: the key type's driver. An inner join whose key
// columns are also payloads on both sides gathers the key once and gives the right side the
// left key's output column object.
class JoinZunaMiddlewareLast final : public JoinZunaMiddleware {
 public:
  arrow::Result<JoinResult> operator()(JoinSide left, JoinSide right,
                                       arrow::acero::JoinType joinType,
                                       const JoinOptions& options) const override;
};

// Rows of a boolean mask that take part: its true, non-null values.
int64_t countMask(const std::shared_ptr<arrow::ChunkedArray>& mask);

// Link: the side the driver hashes. An inner join hashes the right side unless LeftHash,
// RightFirst, or (automatic, no order) fewer rows take part on the left; then the sides are
// exchanged. A right outer join runs as the left outer join of the exchanged sides, with
// BuildMode and row_order mirrored too. Other join types are NotImplemented.
arrow::Result<JoinResult> JoinSelect(JoinSide left, JoinSide right,
                                     arrow::acero::JoinType joinType, const JoinOptions& options,
                                     const JoinZunaMiddleware& next);

// The left outer join with BuildMode settled: automatic mode hashes the inner (right) side
// for LeftFirst, the outer side for RightFirst, and otherwise the inner side unless it has more
// than four times the outer side's rows taking part.
arrow::Result<JoinResult> LeftOuterJoin(JoinSide left, JoinSide right, const JoinOptions& options,
                                        const JoinZunaMiddleware& next);

// Link: timestamp keys join as their int64 counts; payloads stay as they are.
arrow::Result<JoinResult> WithConvertingTimestampKeys(JoinSide left, JoinSide right,
                                                      arrow::acero::JoinType joinType,
                                                      const JoinOptions& options,
                                                      const JoinZunaMiddleware& next);

// Link: dictionary keys join on their indices into one dictionary common to both keys;
// dictionary payloads travel as their indices and come back as dictionary columns over
// their (per column unified) dictionaries, a row without partner null.
arrow::Result<JoinResult> WithConvertingDictionary(JoinSide left, JoinSide right,
                                                   arrow::acero::JoinType joinType,
                                                   const JoinOptions& options,
                                                   const JoinZunaMiddleware& next);

// The own join of `zuna::Join` for a call that `IsJoinZunaAvailable` accepted: left outputs,
// then right outputs. Each side is rechunked so that its columns and mask share one chunk
// layout of chunks below 2^32 rows; the payloads are the columns an output list names, in
// its order, or every column for an empty list. The chain runs JoinSelect,
// WithConvertingTimestampKeys, WithConvertingDictionary and JoinZunaMiddlewareLast.
arrow::Result<ColumnVector> JoinZuna(const JoinInput& left, const JoinInput& right,
                                     arrow::acero::JoinType joinType, const JoinOptions& options);

// One output column per entry: the chunks of slices 0 .. sliceCount - 1, in order, where
// accessor(s) gives slice s's chunk lists of one side (empty: the slice adds nothing).
template <typename Accessor>
arrow::Result<ColumnVector> mergeSliceResults(size_t columnCount, int32_t sliceCount,
                                              Accessor&& accessor) {
  ColumnVector columns(columnCount);
  ARROW_RETURN_NOT_OK(ParallelFor(static_cast<int>(columnCount), [&](int c) -> arrow::Status {
    arrow::ArrayVector chunks;
    for (int32_t s = 0; s < sliceCount; ++s) {
      const std::vector<arrow::ArrayVector>& lists = accessor(s);
      if (lists.empty()) continue;
      const arrow::ArrayVector& list = lists[static_cast<size_t>(c)];
      chunks.insert(chunks.end(), list.begin(), list.end());
    }
    ARROW_ASSIGN_OR_RAISE(columns[static_cast<size_t>(c)],
                          arrow::ChunkedArray::Make(std::move(chunks)));
    return arrow::Status::OK();
  }));
  return columns;
}

}  // namespace zuna::internal
