// Template bodies of the own hash join, included only by the files that instantiate them
// for their key types.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/exec.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/allocation_limit.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_builders.h"
#include "zuna/src/zuna/join/join_dense_index.h"
#include "zuna/src/zuna/join/join_string_index.h"
#include "zuna/src/zuna/join/join_run_gather.h"
#include "zuna/src/zuna/join/join_zuna.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

// Progress lines of the own join, tagged with its one source name.
#define JOIN_ZUNA_LOG                                  \
  if (::zuna::LogMessage::getMinLogLevel() < 4) {      \
  } else                                               \
    ::zuna::LogMessage("zuna/src/zuna/join_zuna", __LINE__)

namespace zuna::internal {

// The keys of one chunk, read from its raw buffers.
template <typename K>
struct KeyChunk {
  explicit KeyChunk(const arrow::ArrayData& data) : values(data.GetValues<K>(1)) {}
  K operator[](int64_t i) const { return values[i]; }
  const K* values;
};

template <>
struct KeyChunk<std::string_view> {
  explicit KeyChunk(const arrow::ArrayData& data)
      : offsets(data.GetValues<int32_t>(1)),
        bytes(data.buffers[2] != nullptr ? reinterpret_cast<const char*>(data.buffers[2]->data())
                                         : "") {}
  std::string_view operator[](int64_t i) const {
    return {bytes + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])};
  }
  const int32_t* offsets;
  const char* bytes;
};

// Validity of one chunk: null bits when the chunk holds no nulls.
struct Validity {
  Validity(const uint8_t* bits, int64_t offset) : bits(bits), offset(offset) {}
  explicit Validity(const arrow::ArrayData& data)
      : bits(data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr), offset(data.offset) {}
  bool valid(int64_t i) const { return arrow::bit_util::GetBit(bits, offset + i); }
  const uint8_t* bits;
  int64_t offset;
};

// Rows of a boolean mask chunk that are valid and true.
struct Selection {
  explicit Selection(const arrow::ArrayData& data)
      : values(data.buffers[1] != nullptr ? data.buffers[1]->data() : nullptr),
        validity(data) {}
  bool selected(int64_t i) const {
    return arrow::bit_util::GetBit(values, validity.offset + i) &&
           (validity.bits == nullptr || validity.valid(i));
  }
  const uint8_t* values;
  Validity validity;
};

// Calls fn(const IndexT*) for a uint16 or uint32 index array.
template <typename Fn>
arrow::Status VisitMaskIndices(const arrow::Array& indices, Fn&& fn) {
  switch (indices.type_id()) {
    case arrow::Type::UINT16:
      fn(indices.data()->GetValues<uint16_t>(1));
      return arrow::Status::OK();
    case arrow::Type::UINT32:
      fn(indices.data()->GetValues<uint32_t>(1));
      return arrow::Status::OK();
    default:
      return arrow::Status::NotImplemented("index type : ", indices.type()->ToString());
  }
}

template <typename K>
size_t MultiHashMap<K>::NumKeys() const {
  size_t n = 0;
  for (const auto& table : partitions) n += table.size();
  return n;
}

template <typename K>
arrow::Status MultiHashMap<K>::initUsedFlags(const std::shared_ptr<arrow::ChunkedArray>& keys,
                                             arrow::ArrayVector indices) {
  const int n = keys->num_chunks();
  arrow::ArrayVector arrays(static_cast<size_t>(n));
  std::vector<uint8_t*> data(static_cast<size_t>(n));
  ARROW_RETURN_NOT_OK(ParallelFor(n, [&](int i) -> arrow::Status {
    const int64_t length = keys->chunk(i)->length();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                          arrow::AllocateBuffer(length, EngineMemoryPool()));
    data[static_cast<size_t>(i)] = buffer->mutable_data();
    if (length > 0) std::memset(buffer->mutable_data(), 0, static_cast<size_t>(length));
    arrays[static_cast<size_t>(i)] = arrow::MakeArray(
        arrow::ArrayData::Make(arrow::int8(), length, {nullptr, std::move(buffer)}, 0, 0));
    return arrow::Status::OK();
  }));
  // The type given: a key column of no chunks has flags of no chunks.
  ARROW_ASSIGN_OR_RAISE(usedFlags, arrow::ChunkedArray::Make(std::move(arrays), arrow::int8()));
  usedFlagData = std::move(data);
  maskIndices = std::move(indices);
  return arrow::Status::OK();
}

template <typename K>
void MultiHashMap<K>::clear() {
  // Nothing to report: clearing a table cannot fail.
  (void)ParallelFor(static_cast<int>(partitions.size()), [&](int p) {
    partitions[static_cast<size_t>(p)].clear();
    return arrow::Status::OK();
  });
}

// One build row of a partition: its key and address.
template <typename K>
struct BuildEntry {
  K key;
  ChunkedIndex at;
};

// Appends the non-null keys of one chunk that fall in partition p; key i has the row
// rows(i).
template <typename K, typename Rows>
void CollectPartitionRows(std::vector<BuildEntry<K>>& entries, uint64_t p, uint64_t mask,
                          const arrow::ArrayData& chunk, int32_t chunkNumber, Rows&& rows) {
  const KeyChunk<K> keys(chunk);
  const Validity validity(chunk);
  const int64_t length = chunk.length;
  auto collect = [&](int64_t i) {
    const K key = keys[i];
    if (KeyPartition(key, mask) != p) return;
    entries.push_back({key, ChunkedIndex{chunkNumber, rows(i)}});
  };
  if (validity.bits == nullptr) {
    for (int64_t i = 0; i < length; ++i) collect(i);
  } else {
    for (int64_t i = 0; i < length; ++i) {
      if (validity.valid(i)) collect(i);
    }
  }
}

// Rows a partition's table is sized for at most before its inserts: a build side of few
// distinct keys must not reserve a slot per row.
inline constexpr size_t kMaxReserve = size_t{1} << 20;

// Inserts a partition's entries in their order into its table, sized once; the slots of a
// key are loaded a few entries ahead of its insert.
template <typename K>
void InsertPartitionEntries(typename MultiHashMap<K>::Table& table,
                            const std::vector<BuildEntry<K>>& entries) {
  constexpr size_t kAhead = 16;
  table.reserve(std::min(entries.size(), kMaxReserve));
  const size_t n = entries.size();
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) table.prefetch(entries[k + kAhead].key);
    table[entries[k].key].push_back(entries[k].at);
  }
}

template <typename K, bool withUsedFlags>
arrow::Result<BuiltMap<K>> makeMultiHashMap(std::shared_ptr<arrow::ChunkedArray> buildKey,
                                            std::shared_ptr<arrow::ChunkedArray> buildMask) {
  JOIN_ZUNA_LOG << "JoinZuna: makeMultiHashMap\n";
  if (buildMask != nullptr) {
    return makeMultiHashMapWithMask<K, withUsedFlags>(std::move(buildKey), std::move(buildMask));
  }
  MultiHashMap<K> map(PartitionCount());
  const uint64_t mask = map.partitionMask;
  ARROW_RETURN_NOT_OK(
      ParallelFor(static_cast<int>(map.partitions.size()), [&](int p) -> arrow::Status {
        std::vector<BuildEntry<K>> entries;
        entries.reserve(static_cast<size_t>(buildKey->length() / map.partitions.size() + 1));
        for (int c = 0; c < buildKey->num_chunks(); ++c) {
          CollectPartitionRows<K>(entries, static_cast<uint64_t>(p), mask,
                                  *buildKey->chunk(c)->data(), c,
                                  [](int64_t i) { return static_cast<uint32_t>(i); });
        }
        InsertPartitionEntries<K>(map.partitions[static_cast<size_t>(p)], entries);
        return arrow::Status::OK();
      }));
  JOIN_ZUNA_LOG << "JoinZuna: makeMultiHashMap done\n";
  if constexpr (withUsedFlags) ARROW_RETURN_NOT_OK(map.initUsedFlags(buildKey, {}));
  const bool unique = static_cast<int64_t>(map.NumKeys()) == buildKey->length();
  return BuiltMap<K>(std::move(map), unique);
}

template <typename K, bool withUsedFlags>
arrow::Result<BuiltMap<K>> makeMultiHashMapWithMask(
    std::shared_ptr<arrow::ChunkedArray> buildKey, std::shared_ptr<arrow::ChunkedArray> buildMask) {
  JOIN_ZUNA_LOG << "JoinZuna: makeMultiHashMapWithMask\n";
  MultiHashMap<K> map(PartitionCount());
  const int numChunks = buildKey->num_chunks();
  arrow::ArrayVector indices(static_cast<size_t>(numChunks));
  ARROW_RETURN_NOT_OK(ParallelFor(numChunks, [&](int i) -> arrow::Status {
    const arrow::ArraySpan span(*buildMask->chunk(i)->data());
    ARROW_ASSIGN_OR_RAISE(auto data, arrow::compute::internal::GetTakeIndices(
                                         span, arrow::compute::FilterOptions::DROP,
                                         EngineMemoryPool()));
    indices[static_cast<size_t>(i)] = arrow::MakeArray(std::move(data));
    return arrow::Status::OK();
  }));
  arrow::ArrayVector selected(static_cast<size_t>(numChunks));
  ARROW_RETURN_NOT_OK(ParallelFor(numChunks, [&](int i) -> arrow::Status {
    arrow::compute::ExecContext context(EngineMemoryPool());
    context.set_use_threads(false);
    context.set_preallocate_contiguous(false);
    const auto options = arrow::compute::TakeOptions::NoBoundsCheck();
    ARROW_ASSIGN_OR_RAISE(
        arrow::Datum taken,
        zuna::CallFunction("array_take", {buildKey->chunk(i), indices[static_cast<size_t>(i)]},
                           &options, &context));
    selected[static_cast<size_t>(i)] = taken.make_array();
    return arrow::Status::OK();
  }));
  const uint64_t mask = map.partitionMask;
  ARROW_RETURN_NOT_OK(
      ParallelFor(static_cast<int>(map.partitions.size()), [&](int p) -> arrow::Status {
        std::vector<BuildEntry<K>> entries;
        for (int c = 0; c < numChunks; ++c) {
          ARROW_RETURN_NOT_OK(
              VisitMaskIndices(*indices[static_cast<size_t>(c)], [&](const auto* rows) {
                CollectPartitionRows<K>(entries, static_cast<uint64_t>(p), mask,
                                        *selected[static_cast<size_t>(c)]->data(), c,
                                        [rows](int64_t i) { return static_cast<uint32_t>(rows[i]); });
              }));
        }
        InsertPartitionEntries<K>(map.partitions[static_cast<size_t>(p)], entries);
        return arrow::Status::OK();
      }));
  int64_t numSelected = 0;
  for (const auto& array : indices) numSelected += array->length();
  const bool unique = static_cast<int64_t>(map.NumKeys()) == numSelected;
  // String keys view the gathered chunks.
  if constexpr (std::is_same_v<K, std::string_view>) map.keyStorage = std::move(selected);
  if constexpr (withUsedFlags) ARROW_RETURN_NOT_OK(map.initUsedFlags(buildKey, std::move(indices)));
  return BuiltMap<K>(std::move(map), unique);
}

// An append-only list of plain records: an append is one compare and one store, the
// growth kept out of line. Held in Arrow's default pool, which keeps freed memory for reuse:
// a probe's list is as long as its output, and memory from the system is faulted in page by
// page on every call.
template <typename T>
class PlanList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PlanList() = default;
  PlanList(const PlanList&) = delete;
  PlanList& operator=(const PlanList&) = delete;
  ~PlanList() {
    if (capacity_ > 0) Pool()->Free(reinterpret_cast<uint8_t*>(data_), Bytes(capacity_));
  }

  void reserve(size_t n) {
    if (n > capacity_) grow(n);
  }
  // Always inlined: a probe loop calls it once per output row, and a large caller's unit
  // otherwise decides by its own size.
  [[gnu::always_inline]] void push_back(const T& value) {
    if (ARROW_PREDICT_FALSE(size_ == capacity_)) grow(std::max<size_t>(16, 2 * capacity_));
    data_[size_++] = value;
  }
  T& back() { return data_[size_ - 1]; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const T* data() const { return data_; }

 private:
  static arrow::MemoryPool* Pool() { return arrow::default_memory_pool(); }
  static int64_t Bytes(size_t n) { return static_cast<int64_t>(n * sizeof(T)); }

  // Raw storage: the records are written before they are read, so none is constructed.
  [[gnu::noinline]] void grow(size_t n) {
    auto* data = reinterpret_cast<uint8_t*>(data_);
    const arrow::Status grown =
        capacity_ == 0 ? Pool()->Allocate(Bytes(n), &data) : Pool()->Reallocate(Bytes(capacity_), Bytes(n), &data);
    if (!grown.ok()) throw std::bad_alloc();
    data_ = reinterpret_cast<T*>(data);
    capacity_ = n;
  }
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// What a probe slice outputs, recorded before any column is written: the probe-side rows in
// output order as runs of one chunk (a row matched twice starts a new run; a run over a
// whole chunk hands the chunk through) and the build-side rows, one per output row (a null
// row where the probe row has no partner).
struct ProbePlan {
  static constexpr int32_t kNullRow = kGatherNullRow;
  PlanList<RowRun> probe;
  PlanList<ChunkedIndex> build;
};

// The first build row of a key's matches: of the multimap's list, or the dense index's slot.
inline const ChunkedIndex& FirstMatch(const ChunkedIndex& slot) { return slot; }
template <typename List>
const ChunkedIndex& FirstMatch(const List& list) {
  return list[0];
}

// Plans the output of probe rows against `Map`: a MultiHashMap<K>, or for unique integer
// keys without used flags a DenseKeyIndex<K>.
template <typename K, bool unique, bool outerHash, typename Map = MultiHashMap<K>>
class SlicePlanner {
 public:
  SlicePlanner(const Map& map, bool keepUnmatched, ProbePlan& plan)
      : map_(map), keepUnmatched_(keepUnmatched), plan_(plan) {}

  // Rows [from, length) of key chunk c, row by row.
  template <bool hasMask, bool hasNulls>
  void Rows(const KeyChunk<K>& keys, const Validity& validity, const Selection* selection,
            int32_t c, int64_t from, int64_t length) {
    for (int64_t r = from; r < length; ++r) {
      if (r + kLookAhead < length) map_.prefetch(keys[r + kLookAhead]);
      if constexpr (hasMask) {
        if (!selection->selected(r)) continue;
      }
      const auto row = static_cast<uint32_t>(r);
      decltype(map_.find(keys[r])) list = nullptr;
      if (!hasNulls || validity.valid(r)) list = map_.find(keys[r]);
      if (list == nullptr) {
        if (keepUnmatched_) {
          AddProbeRow(c, row);
          plan_.build.push_back({ProbePlan::kNullRow, 0});
        }
        continue;
      }
      if constexpr (unique) {
        AddProbeRow(c, row);
        Match(FirstMatch(*list));
      } else {
        for (const ChunkedIndex& e : *list) {
          AddProbeRow(c, row);
          Match(e);
        }
      }
    }
  }

  // Inner join of chunk c with its probe rows handed through while every key is found;
  // false once a key is missing (the rows so far then form a run). No nulls.
  bool WholeChunk(const KeyChunk<K>& keys, int32_t c, int64_t length) {
    for (int64_t r = 0; r < length; ++r) {
      if (r + kLookAhead < length) map_.prefetch(keys[r + kLookAhead]);
      const auto* list = map_.find(keys[r]);
      if (list != nullptr) {
        Match(FirstMatch(*list));
        continue;
      }
      if (r > 0) plan_.probe.push_back({c, 0, static_cast<uint32_t>(r)});
      Rows<false, false>(keys, Validity{nullptr, 0}, nullptr, c, r + 1, length);
      return false;
    }
    plan_.probe.push_back({c, 0, static_cast<uint32_t>(length)});
    return true;
  }

  // Left join of chunk c: the probe chunk handed through, one build row or null per row.
  template <bool hasNulls>
  void OuterChunk(const KeyChunk<K>& keys, const Validity& validity, int32_t c, int64_t length) {
    for (int64_t r = 0; r < length; ++r) {
      if (r + kLookAhead < length) map_.prefetch(keys[r + kLookAhead]);
      decltype(map_.find(keys[r])) list = nullptr;
      if (!hasNulls || validity.valid(r)) list = map_.find(keys[r]);
      if (list == nullptr) {
        plan_.build.push_back({ProbePlan::kNullRow, 0});
      } else {
        Match(FirstMatch(*list));
      }
    }
    plan_.probe.push_back({c, 0, static_cast<uint32_t>(length)});
  }

 private:
  // Rows between a key's prefetch and its lookup: enough to hide a cache miss.
  static constexpr int64_t kLookAhead = 16;

  // Row `row` of chunk c next in the output: the last run grows when it ends just before.
  // Always inlined: the probe loops call it per row, and in a unit with more of them the
  // compiler otherwise keeps it out of line.
  [[gnu::always_inline]] void AddProbeRow(int32_t c, uint32_t row) {
    if (!plan_.probe.empty()) {
      RowRun& last = plan_.probe.back();
      if (last.end == row && last.chunk == c) {
        last.end = row + 1;
        return;
      }
    }
    plan_.probe.push_back({c, row, row + 1});
  }

  void Match(const ChunkedIndex& e) {
    plan_.build.push_back(e);
    if constexpr (outerHash) {
      std::atomic_ref<uint8_t>(map_.usedFlagData[static_cast<size_t>(e.chunk)][e.row])
          .store(1, std::memory_order_relaxed);
    }
  }

  const Map& map_;
  const bool keepUnmatched_;
  ProbePlan& plan_;
};

// The probe-side output columns of a slice: the chunks a run covers whole handed through,
// the runs between them gathered (a column without a typed gather goes through its builder).
template <bool unique>
arrow::Status EmitProbeColumns(const ProbePlan& plan, const ColumnVector& payload,
                               int64_t capacity, std::vector<arrow::ArrayVector>& out) {
  // The plan's groups of runs, found once for every column: [begin, end) of runs, or a run
  // over a whole chunk (begin = end = its entry).
  struct Group {
    int64_t begin, end;
  };
  const RowRun* runs = plan.probe.data();
  const auto planRuns = static_cast<int64_t>(plan.probe.size());
  std::vector<Group> groups;
  if (!payload.empty()) {
    const arrow::ChunkedArray& layout = *payload.front();
    auto whole = [&](const RowRun& run) {
      return run.begin == 0 && run.end == layout.chunk(run.chunk)->length();
    };
    for (int64_t r = 0; r < planRuns;) {
      if (whole(runs[r])) {
        groups.push_back({r, r});
        ++r;
        continue;
      }
      int64_t end = r + 1;
      while (end < planRuns && !whole(runs[end])) ++end;
      groups.push_back({r, end});
      r = end;
    }
  }
  for (size_t j = 0; j < payload.size(); ++j) {
    const arrow::ChunkedArray& column = *payload[j];
    arrow::ArrayVector& chunks = out[j];
    std::shared_ptr<ColumnBuilder> builder;
    if (!IsGatherable(*column.type())) {
      ARROW_ASSIGN_OR_RAISE(builder, makeColumnBuilder<unique>(payload[j], capacity, false));
    }
    bool initialised = false;
    for (const Group& group : groups) {
      const bool whole = group.begin == group.end;
      if (builder != nullptr) {
        // A builder outputs its chunks taken as is before the rows it built: once rows
        // were appended, whole chunks are appended as rows too.
        if (whole && !initialised) {
          ARROW_RETURN_NOT_OK(builder->PushChunkAsIs(runs[group.begin].chunk));
          continue;
        }
        if (!initialised) ARROW_RETURN_NOT_OK(builder->Init());
        initialised = true;
        std::vector<ChunkedIndex> rows;
        for (int64_t r = group.begin; r < std::max(group.end, group.begin + 1); ++r) {
          for (uint32_t row = runs[r].begin; row < runs[r].end; ++row) rows.push_back({runs[r].chunk, row});
        }
        ARROW_RETURN_NOT_OK(builder->AppendRows(rows.data(), static_cast<int64_t>(rows.size())));
      } else if (whole) {
        chunks.push_back(column.chunk(runs[group.begin].chunk));
      } else {
        ARROW_ASSIGN_OR_RAISE(arrow::ArrayVector gathered,
                              GatherRuns(column, runs + group.begin, group.end - group.begin));
        chunks.insert(chunks.end(), gathered.begin(), gathered.end());
      }
    }
    if (builder != nullptr) {
      ARROW_ASSIGN_OR_RAISE(chunks, builder->Finish());
    } else if (chunks.empty()) {
      ARROW_ASSIGN_OR_RAISE(chunks, GatherRuns(column, nullptr, 0));
    }
  }
  return arrow::Status::OK();
}

// The build-side output columns of a slice: one row per output row, null where the plan
// has a null row (only when `withNullRows`).
template <bool unique>
arrow::Status EmitBuildColumns(const ProbePlan& plan, const ColumnVector& payload,
                               int64_t capacity, bool withNullRows,
                               std::vector<arrow::ArrayVector>& out) {
  const ChunkedIndex* build = plan.build.data();
  const auto buildRows = static_cast<int64_t>(plan.build.size());
  for (size_t j = 0; j < payload.size(); ++j) {
    if (IsGatherable(*payload[j]->type())) {
      ARROW_ASSIGN_OR_RAISE(out[j], GatherRows(*payload[j], build, buildRows, withNullRows));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto builder,
                          makeColumnBuilder<unique>(payload[j], capacity, withNullRows));
    ARROW_RETURN_NOT_OK(builder->Init());
    // Rows in runs between the null rows, each run copied in one call.
    for (int64_t r = 0; r < buildRows;) {
      if (build[r].chunk == ProbePlan::kNullRow) {
        ARROW_RETURN_NOT_OK(builder->AppendNull());
        ++r;
        continue;
      }
      int64_t end = r + 1;
      while (end < buildRows && build[end].chunk != ProbePlan::kNullRow) ++end;
      ARROW_RETURN_NOT_OK(builder->AppendRows(build + r, end - r));
      r = end;
    }
    ARROW_ASSIGN_OR_RAISE(out[j], builder->Finish());
  }
  return arrow::Status::OK();
}

// probeSlice against either kind of build side.
template <typename K, bool unique, bool outerHash, typename Map>
arrow::Result<ProbeResult> ProbeSliceOn(const JoinSide& probe, const ColumnVector& buildPayload,
                                        const Map& map, arrow::acero::JoinType joinType) {
  using JT = arrow::acero::JoinType;
  const std::shared_ptr<arrow::ChunkedArray>& probeKey = probe.key;
  const std::shared_ptr<arrow::ChunkedArray>& probeMask = probe.mask;
  const ColumnVector& probePayload = probe.payload;
  const bool inner = joinType == JT::INNER;
  const bool leftOuter = joinType == JT::LEFT_OUTER;
  int64_t capacity = probeKey->length();
  if (probeMask != nullptr) {
    capacity = 0;
    for (const auto& chunk : probeMask->chunks()) {
      capacity += static_cast<const arrow::BooleanArray&>(*chunk).true_count();
    }
  }
  const bool passThrough = unique && probeMask == nullptr &&
                           ((inner && probeKey->null_count() == 0) || (leftOuter && !outerHash));

  JOIN_ZUNA_LOG << "JoinZuna: probeSlice\n";
  ProbePlan plan;
  if (inner || leftOuter) {
    // Runs are fewer than rows wherever matches come in stretches; the list grows if not.
    plan.probe.reserve(static_cast<size_t>(capacity / 4 + 16));
    plan.build.reserve(static_cast<size_t>(capacity));
    SlicePlanner<K, unique, outerHash, Map> planner(map, leftOuter && !outerHash, plan);
    bool handThrough = passThrough;
    for (int c = 0; c < probeKey->num_chunks(); ++c) {
      const arrow::ArrayData& data = *probeKey->chunk(c)->data();
      const KeyChunk<K> keys(data);
      const Validity validity(data);
      const bool nulls = validity.bits != nullptr;
      if (handThrough && inner) {
        handThrough = planner.WholeChunk(keys, c, data.length);
      } else if (handThrough) {
        nulls ? planner.template OuterChunk<true>(keys, validity, c, data.length)
              : planner.template OuterChunk<false>(keys, validity, c, data.length);
      } else if (probeMask != nullptr) {
        const Selection selection(*probeMask->chunk(c)->data());
        nulls ? planner.template Rows<true, true>(keys, validity, &selection, c, 0, data.length)
              : planner.template Rows<true, false>(keys, validity, &selection, c, 0, data.length);
      } else {
        nulls ? planner.template Rows<false, true>(keys, validity, nullptr, c, 0, data.length)
              : planner.template Rows<false, false>(keys, validity, nullptr, c, 0, data.length);
      }
    }
  }

  JOIN_ZUNA_LOG << "JoinZuna: probeSlice planned\n";
  ProbeResult result;
  result.probeColumns.resize(probePayload.size());
  result.buildColumns.resize(buildPayload.size());
  ARROW_RETURN_NOT_OK(EmitProbeColumns<unique>(plan, probePayload, capacity, result.probeColumns));
  ARROW_RETURN_NOT_OK(
      EmitBuildColumns<unique>(plan, buildPayload, capacity, !inner, result.buildColumns));
  return result;
}

template <typename K, bool unique, bool outerHash>
arrow::Result<ProbeResult> probeSlice(const JoinSide& probe, const ColumnVector& buildPayload,
                                      MultiHashMap<K>& map, arrow::acero::JoinType joinType) {
  return ProbeSliceOn<K, unique, outerHash>(probe, buildPayload, map, joinType);
}

template <typename K>
arrow::Result<JoinResult> appendUnsedRows(const ColumnVector& probePayload,
                                          const ColumnVector& buildPayload,
                                          const std::vector<ProbeResult>& probeResults,
                                          const MultiHashMap<K>& map) {
  const auto sliceCount = static_cast<int32_t>(probeResults.size());
  const std::shared_ptr<arrow::ChunkedArray> flags = map.usedFlags;
  const int numChunks = flags != nullptr ? flags->num_chunks() : 0;
  const bool masked = !map.maskIndices.empty();
  if (masked && map.maskIndices.size() != static_cast<size_t>(numChunks)) {
    return arrow::Status::Invalid("JoinZuna: mask indices do not match the used flags");
  }
  auto flagBytes = [&](int i) {
    return flags->chunk(i)->data()->template GetValues<uint8_t>(1);
  };
  // Calls fn(r) for every candidate row r of build chunk i whose flag stayed 0.
  auto visitUnused = [&](int i, auto&& fn) -> arrow::Status {
    const uint8_t* used = flagBytes(i);
    if (!masked) {
      const int64_t length = flags->chunk(i)->length();
      for (int64_t r = 0; r < length; ++r) {
        if (used[r] == 0) fn(static_cast<uint32_t>(r));
      }
      return arrow::Status::OK();
    }
    const arrow::Array& indices = *map.maskIndices[static_cast<size_t>(i)];
    return VisitMaskIndices(indices, [&](const auto* rows) {
      for (int64_t j = 0; j < indices.length(); ++j) {
        if (used[rows[j]] == 0) fn(static_cast<uint32_t>(rows[j]));
      }
    });
  };

  std::vector<uint32_t> unused(static_cast<size_t>(numChunks), 0);
  std::atomic<bool> anyUnused{false};
  ARROW_RETURN_NOT_OK(ParallelFor(numChunks, [&](int i) -> arrow::Status {
    uint32_t count = 0;
    if (!masked) {
      const uint8_t* used = flagBytes(i);
      count = static_cast<uint32_t>(std::count(used, used + flags->chunk(i)->length(), 0));
    } else {
      ARROW_RETURN_NOT_OK(visitUnused(i, [&](uint32_t) { ++count; }));
    }
    unused[static_cast<size_t>(i)] = count;
    if (count != 0) anyUnused.store(true, std::memory_order_relaxed);
    return arrow::Status::OK();
  }));

  std::vector<ProbeResult> extra;
  if (anyUnused.load()) {
    extra.resize(static_cast<size_t>(numChunks));
    ARROW_RETURN_NOT_OK(ParallelFor(numChunks, [&](int i) -> arrow::Status {
      const int64_t count = unused[static_cast<size_t>(i)];
      if (count == 0) return arrow::Status::OK();
      ColumnVector probeSources, buildSources;
      for (const auto& column : probePayload) {
        ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(column->type(), EngineMemoryPool()));
        probeSources.push_back(std::move(empty));
      }
      for (const auto& column : buildPayload) {
        ARROW_ASSIGN_OR_RAISE(auto one, arrow::ChunkedArray::Make({column->chunk(i)}));
        buildSources.push_back(std::move(one));
      }
      ARROW_ASSIGN_OR_RAISE(auto probeBuilders,
                            makeColumnBuilders<true>(probeSources, count, true, false));
      ARROW_ASSIGN_OR_RAISE(auto buildBuilders,
                            makeColumnBuilders<true>(buildSources, count, true, false));
      std::vector<uint32_t> rows;
      rows.reserve(static_cast<size_t>(count));
      ARROW_RETURN_NOT_OK(visitUnused(i, [&](uint32_t r) { rows.push_back(r); }));
      for (const auto& builder : buildBuilders) {
        for (uint32_t r : rows) ARROW_RETURN_NOT_OK(builder->Append(ChunkedIndex{0, r}));
      }
      for (const auto& builder : probeBuilders) {
        for (size_t k = 0; k < rows.size(); ++k) ARROW_RETURN_NOT_OK(builder->AppendNull());
      }
      ProbeResult& out = extra[static_cast<size_t>(i)];
      ARROW_ASSIGN_OR_RAISE(out.probeColumns, finishBuilders(probeBuilders));
      ARROW_ASSIGN_OR_RAISE(out.buildColumns, finishBuilders(buildBuilders));
      return arrow::Status::OK();
    }));
  }
  const int32_t total = sliceCount + static_cast<int32_t>(extra.size());
  auto part = [&](int32_t s) -> const ProbeResult& {
    return s < sliceCount ? probeResults[static_cast<size_t>(s)]
                          : extra[static_cast<size_t>(s - sliceCount)];
  };
  JoinResult result;
  ARROW_ASSIGN_OR_RAISE(result.first,
                        mergeSliceResults(probePayload.size(), total,
                                          [&](int32_t s) -> const std::vector<arrow::ArrayVector>& {
                                            return part(s).probeColumns;
                                          }));
  ARROW_ASSIGN_OR_RAISE(result.second,
                        mergeSliceResults(buildPayload.size(), total,
                                          [&](int32_t s) -> const std::vector<arrow::ArrayVector>& {
                                            return part(s).buildColumns;
                                          }));
  return result;
}

// The rows a probe of `key` outputs against a build side with repeated keys: each probe row
// once per partner, and once without one when `keepUnmatched`. One lookup per row.
template <typename K>
int64_t CountProbeOutput(const std::shared_ptr<arrow::ChunkedArray>& key,
                         const std::shared_ptr<arrow::ChunkedArray>& mask, const MultiHashMap<K>& map,
                         bool keepUnmatched) {
  int64_t total = 0;
  for (int c = 0; c < key->num_chunks(); ++c) {
    const arrow::ArrayData& data = *key->chunk(c)->data();
    const KeyChunk<K> keys(data);
    const Validity validity(data);
    const std::optional<Selection> selection =
        mask != nullptr ? std::optional<Selection>(*mask->chunk(c)->data()) : std::nullopt;
    for (int64_t r = 0; r < data.length; ++r) {
      if (selection && !selection->selected(r)) continue;
      const auto* list =
          validity.bits == nullptr || validity.valid(r) ? map.find(keys[r]) : nullptr;
      total += list != nullptr ? static_cast<int64_t>(list->size()) : (keepUnmatched ? 1 : 0);
    }
  }
  return total;
}

// A join whose build side repeats keys multiplies group sizes: its output is counted and
// refused with MemoryError before a row of it is planned when the machine cannot hold it.
template <typename K>
arrow::Status CheckProductOfGroups(const JoinSide& probe, const ColumnVector& buildPayload,
                                   const MultiHashMap<K>& map, arrow::acero::JoinType joinType) {
  const std::shared_ptr<arrow::ChunkedArray>& probeKey = probe.key;
  const std::shared_ptr<arrow::ChunkedArray>& probeMask = probe.mask;
  const int n = std::max(1, arrow::GetCpuThreadPoolCapacity());
  const int64_t rows = probeKey->length();
  const int64_t sliceLength = (rows + n - 1) / n;
  const bool keepUnmatched = joinType == arrow::acero::JoinType::LEFT_OUTER;
  std::vector<int64_t> counts(static_cast<size_t>(n), 0);
  ARROW_RETURN_NOT_OK(ParallelFor(n, [&](int i) -> arrow::Status {
    const int64_t start = i * sliceLength;
    const int64_t length = std::min(rows - start, sliceLength);
    if (length < 1) return arrow::Status::OK();
    counts[static_cast<size_t>(i)] = CountProbeOutput<K>(
        probeKey->Slice(start, length), probeMask != nullptr ? probeMask->Slice(start, length) : nullptr,
        map, keepUnmatched);
    return arrow::Status::OK();
  }));
  int64_t total = 0;
  for (int64_t count : counts) {
    if (__builtin_add_overflow(total, count, &total)) total = std::numeric_limits<int64_t>::max();
  }
  ColumnVector output = probe.payload;
  output.insert(output.end(), buildPayload.begin(), buildPayload.end());
  // The plan keeps one build position (8 bytes) per output row besides the columns.
  return CheckOutputRows(total, output, /*extra_width=*/8);
}

// makeResult against either kind of build side; the dense index always has unique keys.
template <typename K, bool outerHash, typename Map>
arrow::Result<JoinResult> MakeResultOn(const JoinSide& probe, const ColumnVector& buildPayload,
                                       Map& map, arrow::acero::JoinType joinType, bool unique) {
  JOIN_ZUNA_LOG << "JoinZuna: makeResult\n";
  // Only the multimap holds repeated keys; the dense index is unique by construction.
  if constexpr (std::is_same_v<Map, MultiHashMap<K>>) {
    if (!unique) ARROW_RETURN_NOT_OK(CheckProductOfGroups<K>(probe, buildPayload, map, joinType));
  }
  const ColumnVector& probePayload = probe.payload;
  const int n = std::max(1, arrow::GetCpuThreadPoolCapacity());
  const int64_t rows = probe.key->length();
  const int64_t sliceLength = (rows + n - 1) / n;
  std::vector<ProbeResult> slices(static_cast<size_t>(n));
  ARROW_RETURN_NOT_OK(ParallelFor(n, [&](int i) -> arrow::Status {
    const int64_t start = i * sliceLength;
    const int64_t length = std::min(rows - start, sliceLength);
    if (i > 0 && length < 1) return arrow::Status::OK();
    JoinSide slice;
    slice.key = probe.key->Slice(start, length);
    slice.mask = probe.mask != nullptr ? probe.mask->Slice(start, length) : nullptr;
    slice.payload.reserve(probePayload.size());
    for (const auto& column : probePayload) slice.payload.push_back(column->Slice(start, length));
    auto probed =
        [&]() -> arrow::Result<ProbeResult> {
          if constexpr (std::is_same_v<Map, MultiHashMap<K>>) {
            if (!unique) return ProbeSliceOn<K, false, outerHash>(slice, buildPayload, map, joinType);
          }
          return ProbeSliceOn<K, true, outerHash>(slice, buildPayload, map, joinType);
        }();
    ARROW_ASSIGN_OR_RAISE(slices[static_cast<size_t>(i)], std::move(probed));
    return arrow::Status::OK();
  }));
  JOIN_ZUNA_LOG << "JoinZuna: makeResult probed\n";
  if constexpr (outerHash) {
    return appendUnsedRows(probePayload, buildPayload, slices, map);
  } else {
    JoinResult result;
    ARROW_ASSIGN_OR_RAISE(result.first,
                          mergeSliceResults(probePayload.size(), n,
                                            [&](int32_t s) -> const std::vector<arrow::ArrayVector>& {
                                              return slices[static_cast<size_t>(s)].probeColumns;
                                            }));
    ARROW_ASSIGN_OR_RAISE(result.second,
                          mergeSliceResults(buildPayload.size(), n,
                                            [&](int32_t s) -> const std::vector<arrow::ArrayVector>& {
                                              return slices[static_cast<size_t>(s)].buildColumns;
                                            }));
    return result;
  }
}

template <typename K, bool outerHash>
arrow::Result<JoinResult> makeResult(const JoinSide& probe, const ColumnVector& buildPayload,
                                     MultiHashMap<K>& map, arrow::acero::JoinType joinType,
                                     bool unique) {
  return MakeResultOn<K, outerHash>(probe, buildPayload, map, joinType, unique);
}

// Refuses a side whose key, mask and payload do not share the key's chunk layout, whose
// key is not of type K, whose mask is not boolean or whose chunks exceed 2^32 - 1 rows.
template <typename K>
arrow::Status CheckJoinSide(const char* name, const JoinSide& side) {
  const std::shared_ptr<arrow::ChunkedArray>& key = side.key;
  const std::shared_ptr<arrow::ChunkedArray>& mask = side.mask;
  if (key == nullptr) return arrow::Status::Invalid("JoinZuna: no ", name, " key");
  if (key->type()->id() != KeyDataType<K>()->id()) {
    return arrow::Status::Invalid("JoinZuna: ", name, " key type ", key->type()->ToString(),
                                  " is not ", KeyDataType<K>()->ToString());
  }
  if (mask != nullptr && mask->type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("type of ", name, "Mask is not boolean");
  }
  auto sameLayout = [&](const arrow::ChunkedArray& column) {
    if (column.num_chunks() != key->num_chunks()) return false;
    for (int c = 0; c < key->num_chunks(); ++c) {
      if (column.chunk(c)->length() != key->chunk(c)->length()) return false;
    }
    return true;
  };
  for (const auto& chunk : key->chunks()) {
    if (chunk->length() > static_cast<int64_t>(UINT32_MAX)) {
      return arrow::Status::Invalid("JoinZuna: a ", name, " chunk exceeds 4294967295 rows");
    }
  }
  bool same = mask == nullptr || sameLayout(*mask);
  for (const auto& column : side.payload) same = same && column != nullptr && sameLayout(*column);
  if (!same) {
    return arrow::Status::Invalid("JoinZuna: the ", name,
                                  " key, mask and payload columns differ in their chunks");
  }
  return arrow::Status::OK();
}

template <typename K>
arrow::Result<JoinResult> joinZunaImpl(const JoinSide& left, const JoinSide& right,
                                       arrow::acero::JoinType joinType,
                                       const JoinOptions& options) {
  ARROW_RETURN_NOT_OK(CheckJoinSide<K>("left", left));
  ARROW_RETURN_NOT_OK(CheckJoinSide<K>("right", right));
  const bool outerHash =
      joinType == arrow::acero::JoinType::LEFT_OUTER && options.BuildMode == JoinOptions::LeftHash;
  if (outerHash) {
    ARROW_ASSIGN_OR_RAISE(auto built, (makeMultiHashMap<K, true>(left.key, left.mask)));
    ARROW_ASSIGN_OR_RAISE(JoinResult result,
                          (makeResult<K, true>(right, left.payload, built.first, joinType,
                                               built.second)));
    built.first.clear();
    return JoinResult(std::move(result.second), std::move(result.first));
  }
  // Distinct keys skip the multimap: strings in one flat table, integers of a narrow range
  // in a dense index.
  if constexpr (std::is_same_v<K, std::string_view>) {
    if (right.mask == nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto table, MakeStringKeyIndex(*right.key));
      JOIN_ZUNA_LOG << "JoinZuna: string index " << (table ? "built" : "refused") << "\n";
      if (table) return MakeResultOn<K, false>(left, right.payload, *table, joinType, true);
    }
  } else {
    if (right.mask == nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto dense, MakeDenseKeyIndex<K>(*right.key));
      JOIN_ZUNA_LOG << "JoinZuna: dense index " << (dense ? "built" : "refused") << "\n";
      if (dense) return MakeResultOn<K, false>(left, right.payload, *dense, joinType, true);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto built, (makeMultiHashMap<K, false>(right.key, right.mask)));
  ARROW_ASSIGN_OR_RAISE(JoinResult result,
                        (makeResult<K, false>(left, right.payload, built.first, joinType,
                                              built.second)));
  built.first.clear();
  return result;
}

}  // namespace zuna::internal

// Instantiates every template of the own join for key type K.
#define ZUNA_INSTANTIATE_JOIN_ZUNA(K)                                                          \
  template struct ::zuna::internal::MultiHashMap<K>;                                           \
  template arrow::Result<::zuna::internal::BuiltMap<K>>                                        \
      zuna::internal::makeMultiHashMap<K, true>(std::shared_ptr<arrow::ChunkedArray>,          \
                                                std::shared_ptr<arrow::ChunkedArray>);         \
  template arrow::Result<::zuna::internal::BuiltMap<K>>                                        \
      zuna::internal::makeMultiHashMap<K, false>(std::shared_ptr<arrow::ChunkedArray>,         \
                                                 std::shared_ptr<arrow::ChunkedArray>);        \
  ZUNA_INSTANTIATE_PROBE_SLICE(K, true, true)                                                  \
  ZUNA_INSTANTIATE_PROBE_SLICE(K, true, false)                                                 \
  ZUNA_INSTANTIATE_PROBE_SLICE(K, false, true)                                                 \
  ZUNA_INSTANTIATE_PROBE_SLICE(K, false, false)                                                \
  template arrow::Result<::zuna::internal::JoinResult> zuna::internal::appendUnsedRows<K>(     \
      const ::zuna::internal::ColumnVector&, const ::zuna::internal::ColumnVector&,            \
      const std::vector<::zuna::internal::ProbeResult>&,                                       \
      const ::zuna::internal::MultiHashMap<K>&);                                               \
  template arrow::Result<::zuna::internal::JoinResult> zuna::internal::joinZunaImpl<K>(        \
      const ::zuna::internal::JoinSide&, const ::zuna::internal::JoinSide&,                    \
      arrow::acero::JoinType, const ::zuna::JoinOptions&);

#define ZUNA_INSTANTIATE_PROBE_SLICE(K, unique, outerHash)                                     \
  template arrow::Result<::zuna::internal::ProbeResult>                                        \
      zuna::internal::probeSlice<K, unique, outerHash>(                                        \
          const ::zuna::internal::JoinSide&, const ::zuna::internal::ColumnVector&,            \
          ::zuna::internal::MultiHashMap<K>&, arrow::acero::JoinType);
