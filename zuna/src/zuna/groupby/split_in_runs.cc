#include "zuna/src/zuna/groupby/split_in_runs.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/column/sortedness.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/groupby/for_each_id.h"
#include "zuna/src/zuna/common/repeated_columns.h"
#include "zuna/src/zuna/groupby/cardinality.h"
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"
#include "zuna/src/zuna/groupby/float_sum.h"
#include "zuna/src/zuna/groupby/welford_step.h"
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

// ---------------------------------------------------------------------------------------
// Float sums that round, and variances, carried from run to run.
//
// pandas adds a group's values by its compensated step in row order, and updates its variance
// by Welford's step in row order, which no merge of two runs' states reproduces. A part's rows
// of run r all come after its rows of run r - 1, so each part keeps, per group and per such
// aggregate, the step's two numbers after the last run, and the next run's rows continue them.
// The part's other aggregates merge their runs' partials as before, and the carried ones take
// their places beside them.

// The step a carried aggregate continues.
enum class Carried { kNo, kSum, kWelford };

// pandas' step of `function` over values of `type` where it rounds otherwise in merged runs:
// float sums and means with compensated sums, and variances and standard deviations (of
// float64, and of integers converted to it) in any sum mode, as the one-slice kernel takes
// Welford's step in every mode.
Carried CarriedStepOf(const std::string& function, const arrow::DataType& type,
                      const GroupByAggregateOptions& options) {
  if (options.sum_mode == GroupByAggregateOptions::CompensatedSum && RoundsSum(function, type)) return Carried::kSum;
  const auto id = type.id();
  const bool converted = id == arrow::Type::DOUBLE || id == arrow::Type::INT64 || id == arrow::Type::INT32;
  return IsMomentFunction(function) && converted ? Carried::kWelford : Carried::kNo;
}

// The grouping of the carry and of the runs' partials: by hash, in no order of keys, so that
// every run's groups and the carry's merge alike.
GroupByAggregateOptions CarryGrouping(const GroupByAggregateOptions& options) {
  GroupByAggregateOptions grouping = options;
  grouping.parallel = false;
  grouping.sort = false;
  grouping.key_grouping_mode = GroupByAggregateOptions::HashGrouping;
  return grouping;
}

struct RowOrderCarry {
  KeyArrays keys;  // the part's groups so far
  // A group's step: a sum and its compensation, or a mean and the sum of squared deviations, and
  // the count of values taken; side by side, as a row reads all three.
  struct Cell {
    double a = 0, b = 0;
    int64_t count = 0;
  };
  using Cells = std::vector<Cell>;
  // Per aggregate, one cell per group: filled for the carried aggregates that own their cells
  // (CellsOwner).
  std::vector<Cells> cells;
};

// Ids of int32 or int64 without nulls, each in [lowest, bound).
arrow::Status CheckRunIds(const arrow::ArrayData& ids, int64_t lowest, int64_t bound) {
  const auto id = ids.type->id();
  if ((id != arrow::Type::INT32 && id != arrow::Type::INT64) || ids.GetNullCount() != 0) {
    return arrow::Status::Invalid("split in runs: group ids of an unexpected form");
  }
  bool within = true;
  ForEachId(ids, [&](int64_t, int64_t g) { within &= g >= lowest && g < bound; });
  return within ? arrow::Status::OK() : arrow::Status::Invalid("split in runs: a group id out of range");
}

// pandas' steps over one run's values of a carried aggregate, rows in order: `group` the carry
// group of each row, -1 for a row in no group. Missing values (null, NaN) are skipped.
template <typename T, Carried kStep>
void StepRows(const arrow::ChunkedArray& values, const std::vector<int64_t>& group, RowOrderCarry::Cells& cells) {
  RowOrderCarry::Cell* cell = cells.data();
  int64_t row = 0;
  for (const auto& chunk : values.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    const T* v = data.GetValues<T>(1);
    const uint8_t* valid = data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
    for (int64_t i = 0; i < data.length; ++i, ++row) {
      const int64_t g = group[static_cast<size_t>(row)];
      if (g < 0 || (valid != nullptr && !arrow::bit_util::GetBit(valid, data.offset + i))) continue;
      const double x = static_cast<double>(v[i]);
      if (std::isnan(x)) continue;
      auto& c = cell[g];
      if constexpr (kStep == Carried::kSum) {
        AddCompensated(x, c.a, c.b);
        ++c.count;
      } else {
        WelfordStep<double>(x, static_cast<double>(++c.count), c.a, c.b);
      }
    }
  }
}

template <Carried kStep>
arrow::Status StepRunOf(const arrow::ChunkedArray& values, const std::vector<int64_t>& group,
                        RowOrderCarry::Cells& cells) {
  switch (values.type()->id()) {
    case arrow::Type::DOUBLE:
      StepRows<double, kStep>(values, group, cells);
      return arrow::Status::OK();
    case arrow::Type::INT64:
      StepRows<int64_t, kStep>(values, group, cells);
      return arrow::Status::OK();
    case arrow::Type::UINT64:
      StepRows<uint64_t, kStep>(values, group, cells);
      return arrow::Status::OK();
    case arrow::Type::INT32:
      StepRows<int32_t, kStep>(values, group, cells);
      return arrow::Status::OK();
    default:
      return arrow::Status::Invalid("split in runs: no carried step over ", values.type()->ToString());
  }
}

arrow::Status StepRun(const arrow::ChunkedArray& values, const std::vector<int64_t>& group, Carried step,
                      RowOrderCarry::Cells& cells) {
  if (values.length() != static_cast<int64_t>(group.size())) {
    return arrow::Status::Invalid("split in runs: values and keys of a run differ in length");
  }
  if (step == Carried::kWelford) return StepRunOf<Carried::kWelford>(values, group, cells);
  return StepRunOf<Carried::kSum>(values, group, cells);
}

// The aggregate whose cells carry aggregate j's steps: the first one over j's column that takes
// j's step, as a sum and a mean of one column do, or a variance and a standard deviation.
size_t CellsOwner(const std::vector<arrow::compute::Aggregate>& aggregates, const std::vector<Carried>& carried,
                  size_t j) {
  for (size_t i = 0; i < j; ++i) {
    if (carried[i] == carried[j] && aggregates[i].target == aggregates[j].target) return i;
  }
  return j;
}

// One run's partial of a part for the aggregates not carried, grouped by CarryGrouping, and the
// run's rows stepped into the carry.
arrow::Result<ZunaPartial> CarriedRunPartial(const GroupByColumns& values, const GroupByColumns& keys,
                                             const std::vector<arrow::compute::Aggregate>& aggregates,
                                             const std::vector<Carried>& carried,
                                             const GroupByAggregateOptions& options, RowOrderCarry& carry) {
  const auto grouping = CarryGrouping(options);
  ARROW_ASSIGN_OR_RAISE(const auto rechunked, RechunkChunkedArraysConsistently(keys, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(auto groups, groupingKeys(rechunked, grouping, GroupByAggregateHint{}));
  const auto& grouper = groups.grouper;
  if (grouper.ids->type->id() != arrow::Type::INT32 && grouper.ids->type->id() != arrow::Type::INT64) {
    return arrow::Status::Invalid("split in runs: group ids of an unexpected form");
  }
  if (groups.keys.empty() || groups.keys[0]->length != grouper.num_groups) {
    return arrow::Status::Invalid("split in runs: a run's groups of an unexpected form");
  }
  ZunaPartial partial;
  partial.key_grouping_mode = grouping.key_grouping_mode;
  partial.null_rank = groups.null_rank;
  const bool compensated = options.sum_mode == GroupByAggregateOptions::CompensatedSum;
  for (size_t j = 0; j < aggregates.size(); ++j) {
    if (carried[j] != Carried::kNo) continue;
    ARROW_ASSIGN_OR_RAISE(const int target, AggregateTarget(aggregates[j], values.size()));
    NearOverflowWatch watch;
    ARROW_ASSIGN_OR_RAISE(auto state, aggregateTargetSlice(values[static_cast<size_t>(target)], grouper,
                                                           aggregates[j].function, aggregates[j].options, grouping));
    partial.near_overflow |= watch.Seen() || (compensated && SumsCancelled(aggregates[j].function, *state));
    partial.states.push_back(std::move(state));
  }

  // The run's groups merged into the carry's: every carried cell moves to its merged group.
  std::vector<KeyArrays> slices;
  if (!carry.keys.empty()) slices.push_back(carry.keys);
  slices.push_back(groups.keys);
  ARROW_ASSIGN_OR_RAISE(auto merged, mergeKeySlices(slices, {}, grouping, GroupByAggregateHint{}));
  const auto total = static_cast<size_t>(merged.groupers[0].num_groups);
  const auto* moved = carry.keys.empty() ? nullptr : merged.groupers[0].ids.get();
  if (moved != nullptr) ARROW_RETURN_NOT_OK(CheckRunIds(*moved, 0, static_cast<int64_t>(total)));
  carry.cells.resize(aggregates.size());
  for (size_t j = 0; j < aggregates.size(); ++j) {
    if (carried[j] == Carried::kNo || CellsOwner(aggregates, carried, j) != j) continue;
    auto& cells = carry.cells[j];
    RowOrderCarry::Cells next(total);
    if (moved != nullptr) {
      ForEachId(*moved, [&](int64_t g, int64_t to) { next[static_cast<size_t>(to)] = cells[static_cast<size_t>(g)]; });
    }
    cells = std::move(next);
  }
  // Each row's carry group: a row of a null key is in the null group (the run's last) unless
  // `dropna` leaves it in none.
  const auto& local = *merged.groupers.back().ids;
  ARROW_RETURN_NOT_OK(CheckRunIds(local, 0, static_cast<int64_t>(total)));
  std::vector<int64_t> to_carry(static_cast<size_t>(local.length));
  ForEachId(local, [&](int64_t g, int64_t to) { to_carry[static_cast<size_t>(g)] = to; });
  const int64_t null_group = options.dropna || grouper.num_groups < 1 ? -1 : grouper.num_groups - 1;
  std::vector<int64_t> row_groups(static_cast<size_t>(grouper.ids->length));
  bool within = grouper.ids->GetNullCount() == 0;
  ForEachId(*grouper.ids, [&](int64_t row, int64_t g) {
    within &= g >= -1 && g < grouper.num_groups;
    g = g < 0 ? null_group : std::min(g, grouper.num_groups - 1);
    row_groups[static_cast<size_t>(row)] = g < 0 ? -1 : to_carry[static_cast<size_t>(g)];
  });
  if (!within) return arrow::Status::Invalid("split in runs: a group id out of range");
  carry.keys = std::move(merged.keys);
  for (size_t j = 0; j < aggregates.size(); ++j) {
    if (carried[j] == Carried::kNo || CellsOwner(aggregates, carried, j) != j) continue;
    const int target = *AggregateTarget(aggregates[j], values.size());
    ARROW_RETURN_NOT_OK(StepRun(*values[static_cast<size_t>(target)], row_groups, carried[j], carry.cells[j]));
  }
  partial.keys = std::move(groups.keys);
  return partial;
}

// A part's result: its group keys and the merged aggregates that are not carried (`merged`), in
// the merge's group order, with one column per aggregate in request order. A carried aggregate's
// column comes from the carry: pandas' sum, that sum over the count for a mean (null without
// values), or the variance or standard deviation of the one-slice kernel (FinishVariance).
arrow::Result<GroupByColumns> WithCarried(const std::pair<arrow::ArrayVector, arrow::ArrayVector>& merged,
                                          const std::vector<arrow::compute::Aggregate>& aggregates,
                                          const std::vector<Carried>& carried, const GroupByAggregateOptions& options,
                                          const RowOrderCarry& carry) {
  const size_t num_keys = merged.first.size();
  if (num_keys == 0) return arrow::Status::Invalid("split in runs: a part without keys");
  KeyArrays final_keys;
  for (const auto& key : merged.first) final_keys.push_back(key->data());
  const int64_t n = final_keys[0]->length;
  // Per group of the carry, its place in the result.
  std::vector<int64_t> carried_at;
  if (n > 0) {
    if (carry.keys.empty()) return arrow::Status::Invalid("split in runs: groups without their carried sums");
    // The key merge takes a null key group last, where groups in order of appearance may hold it
    // earlier: `order` gives each merged position its place in the result.
    std::vector<int64_t> order(static_cast<size_t>(n));
    for (int64_t f = 0; f < n; ++f) order[static_cast<size_t>(f)] = f;
    if (num_keys == 1 && final_keys[0]->GetNullCount() > 0) {
      const arrow::ArrayData& key = *final_keys[0];
      int64_t null_at = n - 1;
      for (int64_t f = 0; f < n; ++f) {
        if (!arrow::bit_util::GetBit(key.buffers[0]->data(), key.offset + f)) null_at = f;
      }
      std::rotate(order.begin() + null_at, order.begin() + null_at + 1, order.end());
      auto indices = std::make_shared<arrow::Int64Array>(n, arrow::Buffer::FromVector(order));
      ARROW_ASSIGN_OR_RAISE(auto taken, TakeArray(arrow::MakeArray(final_keys[0]), indices));
      final_keys[0] = taken->data();
    }
    ARROW_ASSIGN_OR_RAISE(auto aligned, mergeKeySlices({final_keys, carry.keys}, {}, CarryGrouping(options),
                                                       GroupByAggregateHint{}));
    if (aligned.groupers[0].num_groups != n || aligned.groupers[1].ids->length != n) {
      return arrow::Status::Invalid("split in runs: the carried groups are not the merged ones");
    }
    ARROW_RETURN_NOT_OK(CheckRunIds(*aligned.groupers[0].ids, 0, n));
    ARROW_RETURN_NOT_OK(CheckRunIds(*aligned.groupers[1].ids, 0, n));
    std::vector<int64_t> position(static_cast<size_t>(n), -1);
    ForEachId(*aligned.groupers[0].ids, [&](int64_t i, int64_t g) {
      position[static_cast<size_t>(g)] = order[static_cast<size_t>(i)];
    });
    carried_at.resize(static_cast<size_t>(n));
    ForEachId(*aligned.groupers[1].ids, [&](int64_t g, int64_t to) {
      carried_at[static_cast<size_t>(g)] = position[static_cast<size_t>(to)];
    });
    for (const int64_t f : carried_at) {
      if (f < 0) return arrow::Status::Invalid("split in runs: a carried group is not among the merged ones");
    }
  }
  GroupByColumns result;
  for (const auto& key : merged.first) result.push_back(std::make_shared<arrow::ChunkedArray>(key));
  size_t kept = 0;
  for (size_t j = 0; j < aggregates.size(); ++j) {
    if (carried[j] == Carried::kNo) {
      if (kept >= merged.second.size()) return arrow::Status::Invalid("split in runs: an aggregate not merged");
      result.push_back(std::make_shared<arrow::ChunkedArray>(merged.second[kept++]));
      continue;
    }
    const auto& cells = carry.cells[CellsOwner(aggregates, carried, j)];
    if (n > 0 && cells.size() != carried_at.size()) {
      return arrow::Status::Invalid("split in runs: carried steps of an unexpected form");
    }
    // answer(g, out): group g's value, or false where it has none.
    const auto column = [&](auto&& answer) -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                            arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(double)), EngineMemoryPool()));
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity, arrow::AllocateBitmap(n, EngineMemoryPool()));
      double* out = reinterpret_cast<double*>(values->mutable_data());
      uint8_t* valid = validity->mutable_data();
      int64_t nulls = 0;
      for (size_t g = 0; g < carried_at.size(); ++g) {
        const int64_t f = carried_at[g];
        const bool has = answer(g, out[f]);
        if (!has) out[f] = 0.0;
        arrow::bit_util::SetBitTo(valid, f, has);
        nulls += has ? 0 : 1;
      }
      if (nulls == 0) validity.reset();
      return std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(
          arrow::ArrayData::Make(arrow::float64(), n, {std::move(validity), std::move(values)}, nulls)));
    };
    const std::string& function = aggregates[j].function;
    std::shared_ptr<arrow::ChunkedArray> answers;
    if (carried[j] == Carried::kWelford) {
      const bool root = function == "hash_stddev";
      ARROW_ASSIGN_OR_RAISE(answers, column([&](size_t g, double& out) {
                              return FinishVariance(cells[g].b, cells[g].count, root, out);
                            }));
    } else if (function == "hash_mean") {
      ARROW_ASSIGN_OR_RAISE(answers, column([&](size_t g, double& out) {
                              out = cells[g].a / static_cast<double>(cells[g].count);
                              return cells[g].count > 0;
                            }));
    } else {
      ARROW_ASSIGN_OR_RAISE(answers, column([&](size_t g, double& out) {
                              out = cells[g].a;
                              return true;
                            }));
    }
    result.push_back(std::move(answers));
  }
  return result;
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

  // The engine's refusals of options come first: a carried variance does not pass its kernel.
  for (const auto& aggregate : aggregates) {
    ARROW_RETURN_NOT_OK(checkFunctionOptionsType(aggregate.function, aggregate.options));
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
  // Float sums that round and variances continue pandas' steps from run to run (RowOrderCarry).
  std::vector<Carried> carried(aggregates.size(), Carried::kNo);
  if (IsGroupByZunaAvailable(values, keys, aggregates, options)) {
    for (size_t j = 0; j < aggregates.size(); ++j) {
      ARROW_ASSIGN_OR_RAISE(const int target, AggregateTarget(aggregates[j], values.size()));
      carried[j] = CarriedStepOf(aggregates[j].function, *values[static_cast<size_t>(target)]->type(), options);
    }
  }
  const bool carry = std::find_if(carried.begin(), carried.end(), [](Carried c) { return c != Carried::kNo; }) !=
                     carried.end();
  bool other_float_sums = false;
  for (size_t j = 0; j < aggregates.size(); ++j) {
    other_float_sums |= carried[j] == Carried::kNo &&
                        (aggregates[j].function == "hash_sum" || aggregates[j].function == "hash_mean");
  }
  std::vector<RowOrderCarry> carries(carry ? static_cast<size_t>(parts) : 0);
  // The aggregates whose runs' partials merge: all but the carried ones.
  std::vector<arrow::compute::Aggregate> merged_aggregates;
  for (size_t j = 0; j < aggregates.size(); ++j) {
    if (carried[j] == Carried::kNo) merged_aggregates.push_back(aggregates[j]);
  }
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
      ZunaPartial partial;
      if (carry) {
        ARROW_ASSIGN_OR_RAISE(partial, CarriedRunPartial(columns.second, columns.first, aggregates, carried, local,
                                                         carries[static_cast<size_t>(p)]));
      } else {
        ARROW_ASSIGN_OR_RAISE(partial, GroupByAggregateZunaPartial_(columns.second, columns.first, aggregates, local,
                                                                    hints[static_cast<size_t>(p)]));
      }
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
    // Carried sums that cancelled are pandas' own: only the others' cancelling counts.
    bool part_cancelled = false;
    ARROW_ASSIGN_OR_RAISE(auto merged, MergeZunaPartials_(std::move(mine), merged_aggregates, local,
                                                          hints[static_cast<size_t>(p)],
                                                          carry && !other_float_sums ? nullptr : &part_cancelled));
    cancelled[static_cast<size_t>(p)] = part_cancelled ? 1 : 0;
    auto& result = results[static_cast<size_t>(p)];
    if (carry) {
      ARROW_ASSIGN_OR_RAISE(result, WithCarried(merged, aggregates, carried, local, carries[static_cast<size_t>(p)]));
      carries[static_cast<size_t>(p)] = RowOrderCarry{};
      return arrow::Status::OK();
    }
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
