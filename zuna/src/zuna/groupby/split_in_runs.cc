#include "zuna/src/zuna/groupby/split_in_runs.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/column/sortedness.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/repeated_columns.h"
#include "zuna/src/zuna/groupby/cardinality.h"
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"
#include "zuna/src/zuna/sort/row_partition.h"

namespace zuna::internal {
namespace {

// Each run adds one partial per partition, every group's state again: more runs would cost
// more in states than they save in copies.
constexpr int kMaxRuns = 8;

// The offsets (of type O) and string bytes of a binary-like column.
template <typename O>
int64_t BinaryBytes(const arrow::ChunkedArray& column) {
  int64_t bytes = 0;
  for (const auto& chunk : column.chunks()) {
    const auto& data = *chunk->data();
    const O* offsets = data.GetValues<O>(1);
    bytes += static_cast<int64_t>(sizeof(O)) * (data.length + 1) +
             (data.length > 0 ? static_cast<int64_t>(offsets[data.length] - offsets[0]) : 0);
  }
  return bytes;
}

// The bytes the scatter writes for `column`: values or offsets and string bytes, and one
// validity byte per row where the column has nulls.
int64_t CopyBytes(const arrow::ChunkedArray& column) {
  const auto id = column.type()->id();
  const int64_t validity = column.null_count() > 0 ? column.length() : 0;
  if (id == arrow::Type::STRING || id == arrow::Type::BINARY) return validity + BinaryBytes<int32_t>(column);
  if (id == arrow::Type::LARGE_STRING || id == arrow::Type::LARGE_BINARY) return validity + BinaryBytes<int64_t>(column);
  return validity + column.length() * static_cast<const arrow::FixedWidthType&>(*column.type()).bit_width() / 8;
}

GroupByColumns ChunkedOf(const arrow::ArrayVector& arrays) {
  GroupByColumns columns;
  for (const auto& array : arrays) columns.push_back(std::make_shared<arrow::ChunkedArray>(array));
  return columns;
}

}  // namespace

bool IsStringKeyWithNulls(const GroupByColumns& keys) {
  return keys.size() == 1 && keys[0]->type()->id() == arrow::Type::STRING && keys[0]->null_count() > 0;
}

int SplitParts(const arrow::ChunkedArray& key, int capacity, int64_t part_keys) {
  // More parts hold more partials per run and more streams for the scatter to write: eight
  // per thread keep a million keys' tables within the cores' caches. Fewer string keys still
  // take four per thread: range cuts from samples leave parts uneven (the last one holds the
  // null rows too), and more parts than threads let the pool even them out.
  constexpr int kPartsPerThread = 8;
  constexpr int kFewKeyPartsPerThread = 4;
  if (key.type()->id() != arrow::Type::STRING) return capacity;
  if (LooksLikeFewShortStrings(key, part_keys * capacity)) return std::min(256, kFewKeyPartsPerThread * capacity);
  return std::min(256, kPartsPerThread * capacity);
}

int RunCount(int64_t bytes, int64_t run_bytes, int max_runs) {
  if (bytes <= run_bytes) return 1;
  return static_cast<int>(std::min<int64_t>(max_runs, (bytes + run_bytes - 1) / run_bytes));
}

arrow::Result<std::optional<std::vector<GroupByColumns>>> GroupByAggregateSplitInRuns(
    const GroupByColumns& values, const GroupByColumns& keys, const std::vector<arrow::compute::Aggregate>& aggregates,
    const std::vector<size_t>& splittable, const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  const bool parallel = options.parallel && !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
  const auto& split = options.split_options;
  if (!parallel || capacity < 2 || split.splitByNextKey || keys.empty() || keys[0]->length() == 0) {
    return std::nullopt;
  }
  GroupByColumns columns = keys;
  columns.insert(columns.end(), values.begin(), values.end());
  std::vector<uint64_t> index_map;
  const GroupByColumns reduced = RemoveDuplicatedChunkedArrays(columns, index_map);
  for (const auto& column : reduced) {
    if (!IsScatterType(*column->type())) return std::nullopt;
  }
  const size_t split_key = ChooseSplitKey(keys, splittable, options.sort);
  const auto& key = reduced[static_cast<size_t>(index_map[split_key])];
  if (!IsPartitionableKeyType(*key->type())) return std::nullopt;
  int64_t bytes = 0;
  for (const auto& column : reduced) bytes += CopyBytes(*column);
  const int runs = RunCount(bytes, options.split_run_bytes, kMaxRuns);
  // One run is the plain split's work, but that does not cut a string key with nulls.
  if (runs < 2 && !IsStringKeyWithNulls(keys)) return std::nullopt;
  if (!split.disableSortedSplit) {
    ARROW_ASSIGN_OR_RAISE(const auto order, CheckSorted(key, parallel, /*strict=*/false));
    if (order == ArrayOrder::Sorted || order == ArrayOrder::ChunkwiseSorted) return std::nullopt;
  }

  ZUNA_LOG(4) << "GroupByAggregateSplitInRuns: " << runs << " runs of " << bytes << " bytes\n";
  ARROW_ASSIGN_OR_RAISE(auto rechunked, RechunkChunkedArraysConsistently(reduced, capacity, false, parallel));
  ScalarRanges ranges;
  const auto& rechunked_key = rechunked[static_cast<size_t>(index_map[split_key])];
  ARROW_ASSIGN_OR_RAISE(auto partition, PartitionRows(rechunked_key, SplitParts(*rechunked_key, capacity),
                                                      split.argSplitOptions, &ranges));
  const int parts = partition.num_parts;
  GroupByAggregateOptions local = options;
  local.parallel = false;
  std::vector<GroupByAggregateHint> hints;
  for (int p = 0; p < parts; ++p) hints.push_back(PartitionHint(hint, ranges, static_cast<size_t>(p), split_key));

  const size_t blocks = partition.blocks.size();
  const size_t k = keys.size();
  // The part's rows as the key and value columns of the request.
  const auto part_columns = [&](GroupByColumns& part) -> arrow::Result<std::pair<GroupByColumns, GroupByColumns>> {
    ARROW_ASSIGN_OR_RAISE(auto full, ReduplicateChunkedArrays(part, index_map));
    part.clear();
    return std::make_pair(GroupByColumns(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(k)),
                          GroupByColumns(full.begin() + static_cast<std::ptrdiff_t>(k), full.end()));
  };
  if (runs == 1) {
    // Every part whole at once: grouped to its result straight away, as the plain split groups
    // its parts, with no partials to merge (and its sums in row order).
    ZUNA_LOG(4) << "GroupByAggregateSplitInRuns: scatter the one run\n";
    ARROW_ASSIGN_OR_RAISE(auto moved, ScatterByPartition(rechunked, partition, parallel));
    partition = RowPartition{};
    ZUNA_LOG(4) << "GroupByAggregateSplitInRuns: group the one run\n";
    std::vector<GroupByColumns> results(static_cast<size_t>(parts));
    ARROW_RETURN_NOT_OK(ParallelFor(parts, [&](int p) -> arrow::Status {
      auto& part = moved[static_cast<size_t>(p)];
      if (part.empty() || part[0]->length() == 0) return arrow::Status::OK();
      ARROW_ASSIGN_OR_RAISE(const auto columns, part_columns(part));
      ARROW_ASSIGN_OR_RAISE(auto grouped, GroupByAggregateZuna_(columns.second, columns.first, aggregates,
                                                                PartOptions(options), hints[static_cast<size_t>(p)]));
      auto& result = results[static_cast<size_t>(p)];
      result = ChunkedOf(grouped.first);
      const auto aggregated = ChunkedOf(grouped.second);
      result.insert(result.end(), aggregated.begin(), aggregated.end());
      return arrow::Status::OK();
    }));
    ZUNA_LOG(4) << "GroupByAggregateSplitInRuns: grouped\n";
    results.erase(std::remove_if(results.begin(), results.end(), [](const auto& r) { return r.empty(); }),
                  results.end());
    return results;
  }
  std::vector<std::vector<ZunaPartial>> partials(static_cast<size_t>(parts));
  for (int r = 0; r < runs; ++r) {
    const BlockRange run{blocks * static_cast<size_t>(r) / static_cast<size_t>(runs),
                         blocks * static_cast<size_t>(r + 1) / static_cast<size_t>(runs)};
    ZUNA_LOG(4) << "GroupByAggregateSplitInRuns: scatter run " << r << "\n";
    ARROW_ASSIGN_OR_RAISE(auto moved, ScatterByPartition(rechunked, partition, parallel, run));
    ZUNA_LOG(4) << "GroupByAggregateSplitInRuns: group run " << r << "\n";
    // The run's partition numbers are no longer needed.
    for (size_t b = run.first; b < run.end; ++b) partition.ids[b].reset();
    ARROW_RETURN_NOT_OK(ParallelFor(parts, [&](int p) -> arrow::Status {
      auto& part = moved[static_cast<size_t>(p)];
      if (part.empty() || part[0]->length() == 0) return arrow::Status::OK();
      ARROW_ASSIGN_OR_RAISE(const auto columns, part_columns(part));
      ARROW_ASSIGN_OR_RAISE(auto partial, GroupByAggregateZunaPartial_(columns.second, columns.first, aggregates, local,
                                                                        hints[static_cast<size_t>(p)]));
      partials[static_cast<size_t>(p)].push_back(std::move(partial));
      return arrow::Status::OK();
    }));
  }

  // Float sums that came near overflow in a partial, or cancelled in a part's merged partials,
  // end as pandas' row order adds their rows only when the whole input is grouped in row
  // order: into one part, on this thread.
  const auto in_row_order = [&]() -> arrow::Result<std::optional<std::vector<GroupByColumns>>> {
    partials.clear();
    GroupByAggregateOptions serial = options;
    serial.parallel = false;
    ARROW_ASSIGN_OR_RAISE(auto whole, GroupByAggregateZuna_(values, keys, aggregates, serial, hint));
    GroupByColumns result = ChunkedOf(whole.first);
    const auto aggregated = ChunkedOf(whole.second);
    result.insert(result.end(), aggregated.begin(), aggregated.end());
    return std::vector<GroupByColumns>{std::move(result)};
  };
  for (const auto& mine : partials) {
    for (const auto& partial : mine) {
      if (partial.near_overflow) return in_row_order();
    }
  }

  ZUNA_LOG(4) << "GroupByAggregateSplitInRuns: merge partials\n";
  std::vector<GroupByColumns> results(static_cast<size_t>(parts));
  std::vector<uint8_t> cancelled(static_cast<size_t>(parts), 0);
  ARROW_RETURN_NOT_OK(ParallelFor(parts, [&](int p) -> arrow::Status {
    auto& mine = partials[static_cast<size_t>(p)];
    if (mine.empty()) return arrow::Status::OK();
    bool part_cancelled = false;
    ARROW_ASSIGN_OR_RAISE(auto merged, MergeZunaPartials_(std::move(mine), aggregates, local,
                                                          hints[static_cast<size_t>(p)], &part_cancelled));
    cancelled[static_cast<size_t>(p)] = part_cancelled ? 1 : 0;
    auto& result = results[static_cast<size_t>(p)];
    result = ChunkedOf(merged.first);
    const auto aggregated = ChunkedOf(merged.second);
    result.insert(result.end(), aggregated.begin(), aggregated.end());
    return arrow::Status::OK();
  }));
  ZUNA_LOG(4) << "GroupByAggregateSplitInRuns: merged\n";
  if (std::find(cancelled.begin(), cancelled.end(), 1) != cancelled.end()) {
    results.clear();
    return in_row_order();
  }
  results.erase(std::remove_if(results.begin(), results.end(), [](const auto& r) { return r.empty(); }),
                results.end());
  return results;
}

}  // namespace zuna::internal
