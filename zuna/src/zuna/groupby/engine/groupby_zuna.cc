#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/flat_hash_map.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/float_sum.h"
#include "zuna/src/zuna/groupby/short_key.h"
#include "zuna/src/zuna/groupby/validity_words.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/sort/sort.h"

#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/groupby/engine/aggregation.h"
#include "zuna/src/zuna/groupby/engine/dense_groupers.h"
#include "zuna/src/zuna/groupby/engine/row_order_chains.h"

namespace zuna::internal::groupby_detail {
namespace {

using BufferPtr = std::shared_ptr<arrow::Buffer>;

ChunkedArrays SliceColumns(const ChunkedArrays& columns, int64_t offset, int64_t length) {
  ChunkedArrays sliced;
  for (const auto& column : columns) sliced.push_back(column->Slice(offset, length));
  return sliced;
}

std::vector<Aggregation> SliceAggregations(const std::vector<Aggregation>& aggregations,
                                           int64_t offset, int64_t length) {
  std::vector<Aggregation> sliced;
  for (const auto& aggregation : aggregations) {
    sliced.push_back({aggregation.values->Slice(offset, length), aggregation.function});
  }
  return sliced;
}

// GroupAndAggregatePerSlice: each slice grouped and aggregated on its own, into its own slot.
// One task per pool thread takes slices from a shared counter: submitting a task per slice
// keeps the pool's threads waiting for the submitting thread, in waves.
arrow::Result<AggregationSliceResults> aggSlice(int count, const std::vector<int64_t>& boundaries,
                                                const ChunkedArrays& keys,
                                                const std::vector<Aggregation>& aggregations,
                                                const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint, const RunsPlace& runs_plan) {
  AggregationSliceResults results(count);
  const bool with_runs = runs_plan.Any();
  if (with_runs) results.slice_runs.resize(static_cast<size_t>(count));
  std::atomic<bool> near_overflow{false};
  const int tasks = arrow::GetCpuThreadPoolCapacity();
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(options.parallel, count, tasks, [&](int i) -> arrow::Status {
    const int64_t offset = boundaries[static_cast<size_t>(i)];
    const int64_t length = boundaries[static_cast<size_t>(i) + 1] - offset;
    NearOverflowWatch watch;
    RunsPlace runs_at = runs_plan;
    runs_at.offset = offset;
    ARROW_ASSIGN_OR_RAISE(auto result, aggOneSlice(SliceColumns(keys, offset, length),
                                                   SliceAggregations(aggregations, offset, length), options, hint,
                                                   with_runs ? &runs_at : nullptr));
    if (watch.Seen()) near_overflow.store(true, std::memory_order_relaxed);
    if (with_runs) results.slice_runs[static_cast<size_t>(i)] = std::move(result.runs);
    results.slice_groups[static_cast<size_t>(i)] = std::move(result.groups);
    results.slice_states[static_cast<size_t>(i)] = std::move(result.states);
    return arrow::Status::OK();
  }));
  results.near_overflow = near_overflow.load();
  return results;
}

// AggregationsAsTasks: the slices grouped by one task each, then one task per (slice,
// aggregation).
arrow::Result<AggregationSliceResults> aggSliceSeparation(
    int count, const std::vector<int64_t>& boundaries, const ChunkedArrays& keys,
    const std::vector<Aggregation>& aggregations, const GroupByAggregateOptions& options,
    const GroupByAggregateHint& hint, const RunsPlace& runs_plan) {
  AggregationSliceResults results(count);
  const int m = static_cast<int>(aggregations.size());
  for (auto& states : results.slice_states) states.resize(static_cast<size_t>(m));
  if (runs_plan.Any()) {
    results.slice_runs.assign(static_cast<size_t>(count), std::vector<GroupRuns>(static_cast<size_t>(m)));
  }
  auto slice_of = [&](int s) {
    const int64_t offset = boundaries[static_cast<size_t>(s)];
    return std::make_pair(offset, boundaries[static_cast<size_t>(s) + 1] - offset);
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(options.parallel, count, [&](int s) -> arrow::Status {
    const auto [offset, length] = slice_of(s);
    ARROW_ASSIGN_OR_RAISE(results.slice_groups[static_cast<size_t>(s)],
                          groupingKeys(SliceColumns(keys, offset, length), options, hint));
    return arrow::Status::OK();
  }));
  std::atomic<bool> near_overflow{false};
  ARROW_RETURN_NOT_OK(OptionalParallelFor(options.parallel, count * m, [&](int t) -> arrow::Status {
    const int s = t / m;
    const int a = t % m;
    const auto [offset, length] = slice_of(s);
    const Aggregation& aggregation = aggregations[static_cast<size_t>(a)];
    NearOverflowWatch watch;
    ARROW_ASSIGN_OR_RAISE(
        results.slice_states[static_cast<size_t>(s)][static_cast<size_t>(a)],
        aggregateTargetSlice(aggregation.values->Slice(offset, length),
                             results.slice_groups[static_cast<size_t>(s)].grouper, aggregation.function.name,
                             aggregation.function.options, options));
    if (watch.Seen()) near_overflow.store(true, std::memory_order_relaxed);
    if (runs_plan.Checks(static_cast<size_t>(a))) {
      results.slice_runs[static_cast<size_t>(s)][static_cast<size_t>(a)] =
          CheckedRuns(*aggregation.values->Slice(offset, length), runs_plan.check_limit);
    } else if (runs_plan.Wants(static_cast<size_t>(a))) {
      ARROW_ASSIGN_OR_RAISE(results.slice_runs[static_cast<size_t>(s)][static_cast<size_t>(a)],
                            RunsByGroup(*aggregation.values->Slice(offset, length),
                                        results.slice_groups[static_cast<size_t>(s)].grouper, options.dropna,
                                        runs_plan.Steps(static_cast<size_t>(a)) ? nullptr
                                                                                : runs_plan.buffers[static_cast<size_t>(a)],
                                        offset));
    }
    return arrow::Status::OK();
  }));
  results.near_overflow = near_overflow.load();
  return results;
}

// The largest magnitude of whole numbers of which `rows` always sum exactly in float64.
double WholeSumsLimit(int64_t rows) { return 0x1p53 / static_cast<double>(std::max<int64_t>(rows, 1)); }

// Whether every slice found the values of column `j` whole (RowOrder::kChecked, GroupRuns::whole).
bool SlicesFoundWhole(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t j) {
  return std::all_of(slice_runs.begin(), slice_runs.end(),
                     [j](const std::vector<GroupRuns>& runs) { return j < runs.size() && runs[j].whole; });
}

arrow::Result<AggregationSliceResults> aggregateSlices(const ChunkedArrays& keys,
                                                       const std::vector<Aggregation>& aggregations,
                                                       int capacity, const GroupByAggregateOptions& options,
                                                       const GroupByAggregateHint& hint,
                                                       const std::vector<RowOrder>& row_order) {
  ZUNA_LOG(4) << "aggregate\n";
  int64_t slices_per_thread = options.slices_per_thread;
  if (options.slice_mode == GroupByAggregateOptions::GroupAndAggregatePerSlice &&
      ((FusedApplies(keys, aggregations, options, hint) && LooksFused(*keys[0], aggregations.size())) ||
       LooksLikeFewStringsAtStart(keys))) {
    slices_per_thread = std::max<int64_t>(slices_per_thread, kFusedSlicesPerThread);
  }
  const auto boundaries = SliceBoundaries(keys[0]->length(), capacity, slices_per_thread, kMinSliceRows);
  const auto count = static_cast<int64_t>(boundaries.size()) - 1;
  if (count * std::max<int64_t>(1, static_cast<int64_t>(aggregations.size())) > INT_MAX) {
    return arrow::Status::Invalid("too many slices: ", count);
  }
  ARROW_ASSIGN_OR_RAISE(const auto slice_mode, ToSliceMode(options.slice_mode));
  // The runs of every slice of a column share one buffer, a row's value at most at its row.
  RunsPlace runs_plan;
  runs_plan.buffers.resize(aggregations.size());
  runs_plan.steps.resize(aggregations.size());
  runs_plan.checks.resize(aggregations.size());
  runs_plan.check_limit = WholeSumsLimit(keys[0]->length());
  for (size_t j = 0; j < aggregations.size() && j < row_order.size(); ++j) {
    if (row_order[j] == RowOrder::kSteps) runs_plan.steps[j] = true;
    if (row_order[j] == RowOrder::kChecked) runs_plan.checks[j] = true;
    if (row_order[j] != RowOrder::kRuns) continue;
    ARROW_ASSIGN_OR_RAISE(runs_plan.buffers[j], AllocateIds<double>(keys[0]->length()));
  }
  if (slice_mode == GroupByAggregateOptions::AggregationsAsTasks) {
    return aggSliceSeparation(static_cast<int>(count), boundaries, keys, aggregations, options, hint, runs_plan);
  }
  return aggSlice(static_cast<int>(count), boundaries, keys, aggregations, options, hint, runs_plan);
}

arrow::Result<std::shared_ptr<arrow::ArrayData>> finalize(const std::shared_ptr<arrow::ArrayData>& state,
                                                          const AggregateFunction& function,
                                                          const GroupByAggregateOptions& options) {
  auto kernel = FindGroupByKernel(function.name, state->type);
  if (kernel == nullptr) return arrow::Status::NotImplemented("finalizer not found: ", function.name);
  if (!kernel->finalize) return state;
  return kernel->finalize(state, options);
}

// With fixed-range grouping: drops the groups that no row holds, by the key's used flags.
arrow::Status filterFixedRangeKeyResult(KeyArrays& keys, arrow::ArrayVector& results) {
  const auto& key = keys[0];
  if (key->child_data.empty()) return arrow::Status::Invalid("a fixed-range key array without its used flags");
  ARROW_ASSIGN_OR_RAISE(auto indices,
                        cp::internal::GetTakeIndices(arrow::ArraySpan(*key->child_data[0]),
                                                     cp::FilterOptions::DROP, EngineMemoryPool()));
  auto index_array = arrow::MakeArray(indices);
  auto plain = key->Copy();
  plain->child_data.clear();
  ARROW_ASSIGN_OR_RAISE(auto taken, TakeArray(arrow::MakeArray(plain), index_array));
  keys[0] = taken->data();
  return TakeAll(results, index_array);
}

arrow::ArrayVector MakeArrays(const KeyArrays& data) {
  arrow::ArrayVector arrays;
  for (const auto& d : data) arrays.push_back(arrow::MakeArray(d));
  return arrays;
}

// Moves the null group from last to its place of first appearance: pandas' order without
// `sort` and with nulls kept.
arrow::Status PlaceNullGroup(GroupResult& result, int64_t null_rank) {
  if (null_rank < 0 || result.first.empty()) return arrow::Status::OK();
  const int64_t n = result.first[0]->length();
  if (null_rank >= n - 1) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto order, NullGroupAt(n, null_rank));
  ARROW_RETURN_NOT_OK(TakeAll(result.first, order));
  return TakeAll(result.second, order);
}

// Whether the merged states of a function merge again as its slices' states do, a group
// that a run of slices lacks adding nothing: the slices' states may then merge in runs, and
// the runs' states after them. Float sums and means do so while no sum comes near overflow
// (SumsFarFromOverflow); the merge checks that before it takes the runs.
bool MergesInRuns(const std::string& name, const arrow::DataType& state_type) {
  return name == "hash_mean" || name == "hash_count" ||
         (name == "hash_sum" && (state_type.id() == arrow::Type::INT64 || state_type.id() == arrow::Type::DOUBLE));
}

// The buffers of the sums and of their errors in a float64 sum or mean state, or nothing for
// a state of another kind.
std::optional<std::pair<size_t, size_t>> FloatSumBuffers(const std::string& name, const arrow::ArrayData& state) {
  if (state.type->id() != arrow::Type::DOUBLE) return std::nullopt;
  if (name == "hash_sum" && state.buffers.size() == 3) return std::make_pair(size_t{1}, size_t{2});
  if (name == "hash_mean" && state.buffers.size() == 4) return std::make_pair(size_t{1}, size_t{3});
  return std::nullopt;
}

// Whether every entry of a float sum or mean state lies so far inside the float range that
// no order of adding up `slices` such entries reaches it. Only then do a group's sums merge
// in runs as in slice order (up to the rounding of their errors): an overflow and a NaN
// depend on where the additions meet, and a group that a run lacks holds (0, 0), which after
// an overflow would turn the sum into NaN.
bool SumsFarFromOverflow(const arrow::ArrayData& state, std::pair<size_t, size_t> buffers, int64_t slices) {
  const double limit = std::numeric_limits<double>::max() / static_cast<double>(2 * std::max<int64_t>(slices, 1));
  const double* sums = state.GetValues<double>(static_cast<int>(buffers.first));
  const double* errors = state.GetValues<double>(static_cast<int>(buffers.second));
  if (state.length > 0 && (sums == nullptr || errors == nullptr)) return false;
  bool far = true;
  // No branch per entry: NaN fails both tests.
  for (int64_t k = 0; k < state.length; ++k) far &= (std::fabs(sums[k]) <= limit) & (std::fabs(errors[k]) <= limit);
  return far;
}

// The entries of the slices' states of one aggregation.
int64_t StateEntries(const std::vector<KeyArrays>& slice_states) {
  int64_t entries = 0;
  for (const auto& states : slice_states) entries += states.empty() ? 0 : states[0]->length;
  return entries;
}

// The runs of consecutive slices whose states an aggregation merges on tasks of their own.
// One run unless the slices hold many groups together: each state entry is then a write at
// random into states past the inner caches, and one task per aggregation would leave the
// pool's other threads idle.
int StateMergeRuns(const std::vector<KeyArrays>& slice_states, const std::vector<Aggregation>& aggregations,
                   const GroupByAggregateOptions& options) {
  constexpr int64_t kManyEntries = int64_t{1} << 18;
  int64_t mergeable = 0;
  for (size_t j = 0; j < aggregations.size(); ++j) {
    mergeable += MergesInRuns(aggregations[j].function.name, *slice_states[0][j]->type) ? 1 : 0;
  }
  if (!options.parallel || mergeable == 0 || slice_states.size() < 4) return 1;
  if (StateEntries(slice_states) < kManyEntries) return 1;
  const int64_t threads = arrow::GetCpuThreadPoolCapacity();
  return static_cast<int>(std::clamp<int64_t>(threads / mergeable, 1, static_cast<int64_t>(slice_states.size()) / 2));
}

// The ids 0 .. n - 1: a state over the merged groups mapped onto itself.
arrow::Result<TargetGrouper> IdentityGrouper(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<int64_t>(n));
  int64_t* out = MutableIds<int64_t>(ids);
  for (int64_t g = 0; g < n; ++g) out[g] = g;
  return TargetGrouper{IdArray<int64_t>(std::move(ids), n), n, false};
}

// A state buffer of `n` entries of T from `offset` on: `values`' (zeros where null), zeros
// before them.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Buffer>> StateBuffer(const T* values, int64_t n, int64_t offset) {
  const int64_t bytes = (offset + n) * static_cast<int64_t>(sizeof(T));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer, arrow::AllocateBuffer(bytes, EngineMemoryPool()));
  std::memset(buffer->mutable_data(), 0, static_cast<size_t>(bytes));
  if (values != nullptr) {
    std::memcpy(reinterpret_cast<T*>(buffer->mutable_data()) + offset, values, static_cast<size_t>(n) * sizeof(T));
  }
  return buffer;
}

// A merged float sum or mean state whose sums are `sums` in pandas' steps, its errors 0.
arrow::Result<std::shared_ptr<arrow::ArrayData>> StateWithSums(const std::shared_ptr<arrow::ArrayData>& state,
                                                               const std::string& function,
                                                               const std::vector<double>& sums) {
  const auto buffers = FloatSumBuffers(function, *state);
  if (!buffers || state->length != static_cast<int64_t>(sums.size())) {
    return arrow::Status::Invalid("group-by: row-order sums for a state of another kind");
  }
  auto replaced = state->Copy();
  ARROW_ASSIGN_OR_RAISE(replaced->buffers[buffers->first], StateBuffer(sums.data(), state->length, state->offset));
  ARROW_ASSIGN_OR_RAISE(replaced->buffers[buffers->second],
                        StateBuffer<double>(nullptr, state->length, state->offset));
  return replaced;
}

// A merged variance state whose counts, means and sums of squared deviations are `moments`,
// taken in pandas' steps.
arrow::Result<std::shared_ptr<arrow::ArrayData>> StateWithMoments(const std::shared_ptr<arrow::ArrayData>& state,
                                                                  const GroupMoments& moments) {
  const auto n = static_cast<size_t>(state->length);
  if (state->type->id() != arrow::Type::DOUBLE || state->buffers.size() != 4 || moments.counts.size() != n ||
      moments.means.size() != n || moments.m2.size() != n) {
    return arrow::Status::Invalid("group-by: row-order moments for a state of another kind");
  }
  auto replaced = state->Copy();
  ARROW_ASSIGN_OR_RAISE(replaced->buffers[1], StateBuffer(moments.m2.data(), state->length, state->offset));
  ARROW_ASSIGN_OR_RAISE(replaced->buffers[2], StateBuffer(moments.counts.data(), state->length, state->offset));
  ARROW_ASSIGN_OR_RAISE(replaced->buffers[3], StateBuffer(moments.means.data(), state->length, state->offset));
  return replaced;
}

// With `cancelled` given, notes there whether some float sum's values cancelled (SumsCancelled).
// With `slice_runs` (AggregationSliceResults::slice_runs), the float sums and variances that have
// runs take pandas' steps over them in slice order, in place of the merged states.
arrow::Result<GroupResult> mergeSlices(std::vector<KeyGroups>& slice_groups,
                                       const std::vector<KeyArrays>& slice_states,
                                       const std::vector<Aggregation>& aggregations,
                                       const GroupByAggregateOptions& options,
                                       const GroupByAggregateHint& hint, bool* cancelled,
                                       const std::vector<std::vector<GroupRuns>>* slice_runs = nullptr,
                                       bool* steps_unproven = nullptr) {
  ZUNA_LOG(4) << "merge\n";
  std::vector<KeyArrays> slice_keys;
  std::vector<int64_t> null_ranks;
  for (auto& groups : slice_groups) {
    slice_keys.push_back(std::move(groups.keys));
    null_ranks.push_back(groups.null_rank);
  }
  ARROW_ASSIGN_OR_RAISE(auto merged, mergeKeySlices(slice_keys, null_ranks, options, hint));
  slice_keys.clear();
  ZUNA_LOG(4) << "merge: keys merged\n";
  const auto num_groups = static_cast<size_t>(merged.groupers[0].num_groups);
  std::vector<std::shared_ptr<GroupByKernel>> kernels;
  for (size_t j = 0; j < aggregations.size(); ++j) {
    auto kernel = FindGroupByKernel(aggregations[j].function.name, slice_states[0][j]->type);
    if (kernel == nullptr) {
      return arrow::Status::NotImplemented("merger not found: ", aggregations[j].function.name);
    }
    kernels.push_back(std::move(kernel));
  }
  // Each aggregation's slices merge in runs of consecutive slices, the runs' states then in
  // run order: every group still meets its slices in slice order.
  const int runs = StateMergeRuns(slice_states, aggregations, options);
  // One aggregation's few entries merge and finish faster on this thread than pool tasks start.
  constexpr int64_t kFewEntries = 4096;
  const bool parallel_states = options.parallel && (runs > 1 || (aggregations.size() > 1 &&
                                                                 StateEntries(slice_states) >= kFewEntries));
  const auto runs_of = [&](size_t j) {
    return MergesInRuns(aggregations[j].function.name, *slice_states[0][j]->type) ? runs : 1;
  };
  std::vector<std::pair<size_t, int>> tasks;
  for (size_t j = 0; j < aggregations.size(); ++j) {
    for (int r = 0; r < runs_of(j); ++r) tasks.emplace_back(j, r);
  }
  std::vector<KeyArrays> run_states(aggregations.size());
  for (size_t j = 0; j < aggregations.size(); ++j) run_states[j].resize(static_cast<size_t>(runs_of(j)));
  const size_t slice_count = slice_states.size();
  const auto merge_slices = [&](size_t j, size_t first, size_t end) {
    std::vector<ArrayMapping> mappings;
    for (size_t s = first; s < end; ++s) mappings.push_back({slice_states[s][j], merged.groupers[s]});
    return kernels[j]->merge(mappings, num_groups, options);
  };
  // The float sums of a run whose entries come near overflow: that aggregation's slices then
  // merge in slice order after all.
  std::vector<std::atomic<bool>> near_overflow(aggregations.size());
  ARROW_RETURN_NOT_OK(OptionalParallelFor(
      parallel_states, static_cast<int>(tasks.size()), [&](int t) -> arrow::Status {
        const auto [j, r] = tasks[static_cast<size_t>(t)];
        const auto count = static_cast<size_t>(runs_of(j));
        const size_t first = slice_count * static_cast<size_t>(r) / count;
        const size_t end = slice_count * (r + 1) / count;
        if (count > 1) {
          const auto buffers = FloatSumBuffers(aggregations[j].function.name, *slice_states[0][j]);
          for (size_t s = first; buffers && s < end; ++s) {
            if (!SumsFarFromOverflow(*slice_states[s][j], *buffers, static_cast<int64_t>(slice_count))) {
              near_overflow[j].store(true, std::memory_order_relaxed);
              return arrow::Status::OK();
            }
          }
        }
        ARROW_ASSIGN_OR_RAISE(run_states[j][static_cast<size_t>(r)], merge_slices(j, first, end));
        return arrow::Status::OK();
      }));
  for (size_t j = 0; j < aggregations.size(); ++j) {
    if (!near_overflow[j].load(std::memory_order_relaxed)) continue;
    run_states[j].resize(1);
    ARROW_ASSIGN_OR_RAISE(run_states[j][0], merge_slices(j, 0, slice_count));
  }
  ZUNA_LOG(4) << "merge: " << tasks.size() << " state merges\n";
  // The sums and moments in pandas' steps, on the pool's threads by group.
  std::vector<std::vector<double>> row_order_sums(aggregations.size());
  std::vector<std::optional<GroupMoments>> row_order_moments(aggregations.size());
  for (size_t j = 0; slice_runs != nullptr && !slice_runs->empty() && j < aggregations.size(); ++j) {
    if ((*slice_runs)[0].size() <= j || !(*slice_runs)[0][j].Any()) continue;
    if ((*slice_runs)[0][j].checked) {
      // The merged states serve where every slice's values are whole numbers within the limit.
      if (!SlicesFoundWhole(*slice_runs, j)) {
        if (steps_unproven == nullptr) return arrow::Status::Invalid("group-by: values not checked whole");
        *steps_unproven = true;
        return GroupResult{};
      }
      continue;
    }
    if ((*slice_runs)[0][j].steps != nullptr) {
      bool proven = false;
      row_order_sums[j].resize(num_groups);
      ARROW_RETURN_NOT_OK(SumStepsInSliceOrder(*slice_runs, j, merged.groupers, static_cast<int64_t>(num_groups),
                                               options.parallel, row_order_sums[j].data(), &proven));
      if (!proven) {
        if (steps_unproven == nullptr) return arrow::Status::Invalid("group-by: unproven step summaries");
        *steps_unproven = true;
        return GroupResult{};
      }
      continue;
    }
    if (IsMomentFunction(aggregations[j].function.name)) {
      ARROW_RETURN_NOT_OK(MomentsOfRunsInSliceOrder(*slice_runs, j, merged.groupers,
                                                    static_cast<int64_t>(num_groups), options.parallel,
                                                    &row_order_moments[j].emplace()));
      continue;
    }
    row_order_sums[j].resize(num_groups);
    ARROW_RETURN_NOT_OK(SumRunsInSliceOrder(*slice_runs, j, merged.groupers, static_cast<int64_t>(num_groups),
                                            options.parallel, row_order_sums[j].data()));
  }
  std::optional<TargetGrouper> identity;
  if (runs > 1) {
    ARROW_ASSIGN_OR_RAISE(identity, IdentityGrouper(static_cast<int64_t>(num_groups)));
  }
  arrow::ArrayVector results(aggregations.size());
  std::atomic<bool> any_cancelled{false};
  ARROW_RETURN_NOT_OK(OptionalParallelFor(
      parallel_states, static_cast<int>(aggregations.size()), [&](int index) -> arrow::Status {
        const auto j = static_cast<size_t>(index);
        auto state = run_states[j][0];
        if (run_states[j].size() > 1) {
          std::vector<ArrayMapping> mappings;
          for (auto& run_state : run_states[j]) mappings.push_back({std::move(run_state), *identity});
          ARROW_ASSIGN_OR_RAISE(state, kernels[j]->merge(mappings, num_groups, options));
        }
        if (!row_order_sums[j].empty()) {
          ARROW_ASSIGN_OR_RAISE(state, StateWithSums(state, aggregations[j].function.name, row_order_sums[j]));
        }
        if (row_order_moments[j]) {
          ARROW_ASSIGN_OR_RAISE(state, StateWithMoments(state, *row_order_moments[j]));
        }
        if (cancelled != nullptr && SumsCancelled(aggregations[j].function.name, *state)) {
          any_cancelled.store(true, std::memory_order_relaxed);
        }
        ARROW_ASSIGN_OR_RAISE(state, finalize(state, aggregations[j].function, options));
        results[j] = arrow::MakeArray(state);
        return arrow::Status::OK();
      }));
  ZUNA_LOG(4) << "merge: states final\n";
  if (cancelled != nullptr) *cancelled = any_cancelled.load();
  if (options.key_grouping_mode == kFixedRange) {
    ARROW_RETURN_NOT_OK(filterFixedRangeKeyResult(merged.keys, results));
  }
  GroupResult result{MakeArrays(merged.keys), std::move(results)};
  if (!options.sort && !options.dropna) ARROW_RETURN_NOT_OK(PlaceNullGroup(result, merged.null_rank));
  return result;
}

// With `cancelled` given, notes there whether some float sum's values cancelled (SumsCancelled).
arrow::Result<GroupResult> OneSlicePath(const ChunkedArrays& keys, const std::vector<Aggregation>& aggregations,
                                        const GroupByAggregateOptions& options,
                                        const GroupByAggregateHint& hint, bool* cancelled) {
  ARROW_ASSIGN_OR_RAISE(auto aggregated, aggOneSlice(keys, aggregations, options, hint));
  arrow::ArrayVector results;
  for (size_t j = 0; j < aggregations.size(); ++j) {
    if (cancelled != nullptr) *cancelled |= SumsCancelled(aggregations[j].function.name, *aggregated.states[j]);
    ARROW_ASSIGN_OR_RAISE(auto state, finalize(aggregated.states[j], aggregations[j].function, options));
    results.push_back(arrow::MakeArray(state));
  }
  KeyArrays& key_data = aggregated.groups.keys;
  const bool fixed_range = options.key_grouping_mode == kFixedRange;
  if (fixed_range) ARROW_RETURN_NOT_OK(filterFixedRangeKeyResult(key_data, results));
  GroupResult result{MakeArrays(key_data), std::move(results)};
  if (options.sort && !fixed_range) {
    ARROW_ASSIGN_OR_RAISE(auto order, GroupOrder(key_data, options));
    ARROW_RETURN_NOT_OK(TakeAll(result.first, order));
    ARROW_RETURN_NOT_OK(TakeAll(result.second, order));
  } else if (!options.sort && !options.dropna && !fixed_range) {
    ARROW_RETURN_NOT_OK(PlaceNullGroup(result, aggregated.groups.null_rank));
  }
  return result;
}

// The smallest and largest non-null value of an integer column, if it has one.
template <typename T>
std::optional<std::pair<int64_t, int64_t>> MinMax(const arrow::ChunkedArray& column) {
  T lo = std::numeric_limits<T>::max();
  T hi = std::numeric_limits<T>::min();
  bool any = false;
  for (const auto& chunk : column.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    const T* values = data.GetValues<T>(1);
    const uint8_t* validity = NullBitmap(data);
    for (int64_t i = 0; i < data.length; ++i) {
      if (validity != nullptr && !bit_util::GetBit(validity, data.offset + i)) continue;
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return std::make_pair(static_cast<int64_t>(lo), static_cast<int64_t>(hi));
}

template <typename T>
bool KeysFitRange(const arrow::ChunkedArray& column, int64_t min, int64_t max) {
  if (!MakeFixedRange<T>(min, max)) return false;
  const auto extremes = MinMax<T>(column);
  return !extremes || (extremes->first >= min && extremes->second <= max);
}

// The key grouping mode to run: fixed range when there is one int32 or int64 key, the
// hint knows its range (or the caller asked for it) and every key lies in the range; hash
// grouping otherwise.
arrow::Result<int32_t> ResolveKeyGroupingMode(const ChunkedArrays& keys,
                                              const GroupByAggregateOptions& options,
                                              const GroupByAggregateHint& hint) {
  const bool asked = options.key_grouping_mode == kFixedRange;
  const auto it = hint.key_ranges.find(0);
  // Fixed-range groups come in key order: a known range serves only under `sort`; without
  // it hashing keeps the order of first appearance.
  const bool known = it != hint.key_ranges.end() && std::get<2>(it->second) && options.sort;
  if (keys.size() != 1 || !(asked || known)) return asked ? kHash : options.key_grouping_mode;
  const auto type = keys[0]->type()->id();
  if (type != arrow::Type::INT32 && type != arrow::Type::INT64) return kHash;
  if (it == hint.key_ranges.end()) return arrow::Status::Invalid("fixed-range grouping needs a key range");
  const int64_t min = std::get<0>(it->second);
  const int64_t max = std::get<1>(it->second);
  const bool fits = type == arrow::Type::INT32 ? KeysFitRange<int32_t>(*keys[0], min, max)
                                               : KeysFitRange<int64_t>(*keys[0], min, max);
  return fits ? kFixedRange : kHash;
}

// A request checked and made ready for the engine: the aggregations over their value
// columns, the options with the key grouping resolved, the keys in one chunk layout.
struct Request {
  std::vector<Aggregation> aggregations;
  GroupByAggregateOptions options;
  ChunkedArrays keys;
};

arrow::Result<Request> Prepare(const ChunkedArrays& values, const ChunkedArrays& keys,
                               const std::vector<cp::Aggregate>& aggregates, const GroupByAggregateOptions& options,
                               const GroupByAggregateHint& hint) {
  std::vector<int> targets;
  for (const auto& aggregate : aggregates) {
    ARROW_ASSIGN_OR_RAISE(auto target, AggregateTarget(aggregate, values.size()));
    targets.push_back(target);
  }
  if (!IsGroupByZunaAvailable(values, keys, aggregates, options)) {
    return arrow::Status::NotImplemented("groupby zuna is not available");
  }
  if (keys.empty()) return arrow::Status::NotImplemented("MultiKey is disabled");
  Request request;
  for (size_t j = 0; j < aggregates.size(); ++j) {
    ARROW_RETURN_NOT_OK(checkFunctionOptionsType(aggregates[j].function, aggregates[j].options));
    const auto& column = values[static_cast<size_t>(targets[j])];
    if (column->length() != keys[0]->length()) {
      return arrow::Status::Invalid("value and key columns differ in length");
    }
    request.aggregations.push_back({column, {aggregates[j].function, aggregates[j].options}});
  }
  if (options.slices_per_thread < 1) return arrow::Status::Invalid("slices_per_thread must be at least 1");

  request.options = options;
  // A pool thread never waits on other pool tasks.
  if (arrow::GetCpuThreadPoolCapacity() == 1 || arrow::internal::GetCpuThreadPool()->OwnsThisThread()) {
    request.options.parallel = false;
  }
  ARROW_ASSIGN_OR_RAISE(request.options.key_grouping_mode, ResolveKeyGroupingMode(keys, request.options, hint));
  ARROW_ASSIGN_OR_RAISE(request.keys, RechunkChunkedArraysConsistently(keys, 0, false, false));
  return request;
}

// Whether one key, in 16 runs of 128 spread over it, spans so few integers, or holds so few short
// texts, that its groups average more than 2^16 rows. A float64 sum or mean whose values share one
// sign (SampledSignsMix) then takes pandas' steps across the slices by summaries of each slice's
// steps (SumStepsBuilder): a pass over each slice's values in cache, about as fast as sorting
// every value by group, without a buffer of them all. Past 2^23 rows either costs about as much
// as the query again: the slices' merged compensated sums serve there, pandas' own steps in all
// but some 2 in 1000 of the groups.
bool FewLongGroups(const ChunkedArrays& keys) {
  constexpr int64_t kLongGroupRows = int64_t{1} << 16;
  if (keys.size() != 1 || keys[0]->length() < 2 * kLongGroupRows) return false;
  const arrow::ChunkedArray& key = *keys[0];
  const int64_t most = key.length() / kLongGroupRows;
  const arrow::ArrayVector pieces = SpreadRuns(key, 16, 128);
  if (key.type()->id() == arrow::Type::STRING) {
    const auto texts = DistinctShortStrings(pieces);
    return texts && *texts <= most;
  }
  bool few = false;
  const auto visited = VisitNumericKey(*key.type(), [&](auto tag) -> arrow::Status {
    using T = typename decltype(tag)::CType;
    KeyExtent<T> extent;
    for (const auto& piece : pieces) extent.Add(ExtentOf<T>(*piece->data()));
    few = DenseRangeOf(extent, most).has_value();
    return arrow::Status::OK();
  });
  return visited.ok() && few;
}

// Whether the valid values of a float64, int64 or uint64 column, in 64 runs of 1024 rows spread
// over it (every row of a shorter one), hold both a negative and a positive number.
template <typename T>
bool SampledSignsMix(const arrow::ChunkedArray& column) {
  // A missing value's slot may hold any number: it is passed over.
  bool negative = false, positive = false;
  for (const auto& piece : SpreadRuns(column, 64, 1024)) {
    const arrow::ArrayData& data = *piece->data();
    const T* v = data.GetValues<T>(1);
    const uint8_t* valid = data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
    for (int64_t i = 0; i < data.length; ++i) {
      const bool present = valid == nullptr || arrow::bit_util::GetBit(valid, data.offset + i);
      negative |= present & (v[i] < 0);
      positive |= present & (v[i] > 0);
    }
    if (negative && positive) return true;
  }
  return false;
}

// Whether the values of a column, in 64 runs of 1024 rows spread over it, are WholeWithin `limit`.
bool SampledWholeWithin(const arrow::ChunkedArray& column, double limit) {
  for (const auto& piece : SpreadRuns(column, 64, 1024)) {
    if (!ValuesWholeWithin(*piece->data(), 0, piece->length(), limit)) return false;
  }
  return true;
}

arrow::Result<GroupResult> GroupByAggregateZunaImpl(const ChunkedArrays& values, const ChunkedArrays& keys,
                                                    const std::vector<cp::Aggregate>& aggregates,
                                                    const GroupByAggregateOptions& options,
                                                    const GroupByAggregateHint& hint) {
  if (options.parallel) {
    ZUNA_LOG(4) << "GroupByAggregateZuna_\n";
  }
  ARROW_ASSIGN_OR_RAISE(auto request, Prepare(values, keys, aggregates, options, hint));
  const auto& copy = request.options;
  // Compensated float sums (the engine's own) that cancelled or came near overflow end as
  // pandas' do only by its steps over the rows in row order, on this thread.
  const bool compensated = copy.sum_mode == GroupByAggregateOptions::CompensatedSum;
  bool cancelled = false;
  bool* const watch = compensated ? &cancelled : nullptr;
  const auto in_row_order = [&] {
    GroupByAggregateOptions serial = copy;
    serial.parallel = false;
    if (compensated) serial.sum_mode = GroupByAggregateOptions::RowOrderSum;
    return OneSlicePath(request.keys, request.aggregations, serial, hint, nullptr);
  };
  const auto or_in_row_order = [&](arrow::Result<GroupResult> result) {
    return result.ok() && cancelled ? in_row_order() : std::move(result);
  };
  // One slice on this thread: its float sums in pandas' steps cost no more than compensated ones.
  if (!copy.parallel || request.keys[0]->length() == 0) return in_row_order();
  ARROW_RETURN_NOT_OK(ToSliceMode(copy.slice_mode).status());
  if (request.keys[0]->length() < 2 * kMinSliceRows) {
    // Too few rows for a second slice: one pass on this thread, no merge.
    return in_row_order();
  }
  // Compensated float64 sums and means take pandas' steps per group across the slices. Variances
  // always do: merged moments part from pandas' steps in most groups, few long ones too, by up to
  // some 100 ulps.
  std::vector<RowOrder> row_order(request.aggregations.size(), RowOrder::kMerged);
  const bool few_long = compensated && FewLongGroups(request.keys);
  constexpr int64_t kMergedSumRows = int64_t{1} << 23;
  const bool many_rows = request.keys[0]->length() >= kMergedSumRows;
  const double limit = WholeSumsLimit(request.keys[0]->length());
  std::vector<bool> one_signs(request.aggregations.size(), false);
  // A float sum or mean, or an integer mean, whose values are not all small whole numbers: pandas'
  // steps across the slices, by summaries for one-sign floats of few long groups, else by runs.
  const auto in_steps_or_runs = [&](size_t j) -> arrow::Status {
    auto& aggregation = request.aggregations[j];
    const auto id = aggregation.values->type()->id();
    if (one_signs[j] && id == arrow::Type::DOUBLE) {
      row_order[j] = RowOrder::kSteps;
      return arrow::Status::OK();
    }
    if (id != arrow::Type::DOUBLE) {
      // pandas converts each integer to float64 before its steps: the mean of those floats.
      ARROW_ASSIGN_OR_RAISE(auto doubles, CastTo(aggregation.values, arrow::float64(), false, true));
      aggregation.values = doubles.chunked_array();
    }
    row_order[j] = RowOrder::kRuns;
    return arrow::Status::OK();
  };
  for (size_t j = 0; compensated && j < request.aggregations.size(); ++j) {
    auto& aggregation = request.aggregations[j];
    const auto& name = aggregation.function.name;
    const auto id = aggregation.values->type()->id();
    if (IsMomentFunction(name)) {
      // Every value enters pandas' variance steps as a float64 (int32, boolean and float32
      // exactly), which the runs hold.
      if (id != arrow::Type::DOUBLE) {
        ARROW_ASSIGN_OR_RAISE(auto doubles, CastTo(aggregation.values, arrow::float64(), false, true));
        aggregation.values = doubles.chunked_array();
      }
      row_order[j] = RowOrder::kRuns;
      continue;
    }
    const bool integers = name == "hash_mean" && (id == arrow::Type::INT64 || id == arrow::Type::UINT64);
    if ((name != "hash_sum" && name != "hash_mean") || (id != arrow::Type::DOUBLE && !integers)) continue;
    const auto& column = *aggregation.values;
    one_signs[j] = few_long && (id == arrow::Type::UINT64 ||
                                !(id == arrow::Type::DOUBLE ? SampledSignsMix<double>(column)
                                                            : SampledSignsMix<int64_t>(column)));
    if (one_signs[j] && many_rows) continue;
    // Whole numbers, as a sample of the column suggests: the slices test every value as they
    // pass, and their states merge where it holds.
    if (SampledWholeWithin(column, limit)) {
      row_order[j] = RowOrder::kChecked;
      continue;
    }
    ARROW_RETURN_NOT_OK(in_steps_or_runs(j));
  }
  for (;;) {
    ARROW_ASSIGN_OR_RAISE(auto sliced, aggregateSlices(request.keys, request.aggregations,
                                                       arrow::GetCpuThreadPoolCapacity(), copy, hint, row_order));
    if (sliced.near_overflow || sliced.slice_states.size() > static_cast<size_t>(kMaxMergedSlices)) {
      sliced = AggregationSliceResults(0);
      return in_row_order();
    }
    bool unproven = false;
    auto merged = mergeSlices(sliced.slice_groups, sliced.slice_states, request.aggregations, copy, hint, watch,
                              &sliced.slice_runs, &unproven);
    std::vector<size_t> not_whole;
    for (size_t j = 0; j < row_order.size(); ++j) {
      if (row_order[j] == RowOrder::kChecked && !SlicesFoundWhole(sliced.slice_runs, j)) not_whole.push_back(j);
    }
    sliced = AggregationSliceResults(0);
    if (!merged.ok() || !unproven) return or_in_row_order(std::move(merged));
    if (!not_whole.empty()) {
      // A checked column holds a value that is no small whole number: pandas' steps for it.
      for (const size_t j : not_whole) ARROW_RETURN_NOT_OK(in_steps_or_runs(j));
      continue;
    }
    // Some group's step summaries could not prove pandas' steps: its values' runs then.
    std::replace(row_order.begin(), row_order.end(), RowOrder::kSteps, RowOrder::kRuns);
  }
}

// The key check of the availability test.
arrow::Status CheckKeys(const ChunkedArrays& keys, const GroupByAggregateOptions& options) {
  if (keys.size() == 1 && options.allow_binary_key) {
    const auto id = keys[0]->type()->id();
    if (id == arrow::Type::STRING || id == arrow::Type::FIXED_SIZE_BINARY) return arrow::Status::OK();
  }
  if (keys.size() > 2) return arrow::Status::NotImplemented("MultiKey is disabled");
  for (const auto& key : keys) {
    if (!IsNumericKey(*key->type())) {
      return arrow::Status::NotImplemented("Unsupported key data type: ", key->type()->ToString());
    }
  }
  return arrow::Status::OK();
}

}  // namespace

}  // namespace zuna::internal::groupby_detail

namespace zuna::internal {

using namespace groupby_detail;

// ---------------------------------------------------------------------------------------

bool IsGroupByZunaAvailable(const ChunkedArrays& values, const ChunkedArrays& keys,
                            const std::vector<cp::Aggregate>& aggregates,
                            const GroupByAggregateOptions& options) {
  const auto key_check = CheckKeys(keys, options);
  if (!key_check.ok()) {
    if (options.parallel) {
      ZUNA_LOG(4) << "IsGroupByZunaAvailable" << " checkKey failed: " << key_check.message() << "\n";
    }
    return false;
  }
  for (const auto& aggregate : aggregates) {
    const auto target = AggregateTarget(aggregate, values.size());
    if (!target.ok()) return false;
    const auto& type = values[static_cast<size_t>(*target)]->type();
    if (FindGroupByKernel(aggregate.function, type) == nullptr || InRowOrderOnly(aggregate.function, *type)) {
      if (options.parallel) {
        ZUNA_LOG(4) << "IsGroupByZunaAvailable" << " kernel not found for " << aggregate.function
                    << " with " << type->ToString() << "\n";
      }
      return false;
    }
    if (aggregate.options != nullptr && aggregate.function != "hash_count" &&
        aggregate.function != "hash_stddev" && aggregate.function != "hash_variance") {
      return false;
    }
  }
  return true;
}

arrow::Status checkFunctionOptionsType(const std::string& function,
                                       const FunctionOptionsPtr& function_options) {
  if (function_options == nullptr) return arrow::Status::OK();
  if (function == "hash_count") {
    if (dynamic_cast<const cp::CountOptions*>(function_options.get()) == nullptr) {
      return arrow::Status::Invalid("FunctionOption is not CountOptions");
    }
  } else if (IsMomentFunction(function)) {
    if (dynamic_cast<const cp::VarianceOptions*>(function_options.get()) == nullptr) {
      return arrow::Status::Invalid("FunctionOption is not VarianceOptions");
    }
    if (!function_options->Equals(cp::VarianceOptions(1, true, 0))) {
      return arrow::Status::NotImplemented("Unsupported VarianceOptions");
    }
  }
  return arrow::Status::OK();
}

bool SumsCancelled(const std::string& function, const arrow::ArrayData& state) {
  const auto buffers = FloatSumBuffers(function, state);
  if (!buffers || state.length == 0) return false;
  const double* sums = state.GetValues<double>(static_cast<int>(buffers->first));
  const double* errors = state.GetValues<double>(static_cast<int>(buffers->second));
  if (sums == nullptr || errors == nullptr) return false;
  bool cancelled = false;
  // No branch per entry.
  for (int64_t k = 0; k < state.length; ++k) cancelled |= FloatSum{sums[k], errors[k]}.Cancelled();
  return cancelled;
}

// Rows below which float sums take pandas' row order (WithRowOrderSums): one thread over them
// costs at most some 2 ms more than the parallel pass, and less than pandas' own group-by.
constexpr int64_t kRowOrderSumRows = int64_t{1} << 17;

bool RoundsSums(const ChunkedArrays& values, const std::vector<cp::Aggregate>& aggregates,
                const GroupByAggregateOptions& options) {
  if (options.sum_mode != GroupByAggregateOptions::CompensatedSum) return false;
  bool rounded = false;
  for (const auto& aggregate : aggregates) {
    const auto target = AggregateTarget(aggregate, values.size());
    if (!target.ok()) return false;  // the engine reports it
    rounded |= RoundsSum(aggregate.function, *values[static_cast<size_t>(*target)]->type());
  }
  return rounded;
}

bool RoundsSum(const std::string& function, const arrow::DataType& type) {
  const auto id = type.id();
  const bool mean = function == "hash_mean";
  return ((mean || function == "hash_sum") && id == arrow::Type::DOUBLE) ||
         (mean && (id == arrow::Type::INT64 || id == arrow::Type::UINT64));
}

bool IsMomentFunction(const std::string& function) {
  return function == "hash_variance" || function == "hash_stddev";
}

bool SumsInPartsAtScale(const ChunkedArrays& values, const std::vector<cp::Aggregate>& aggregates, int64_t rows,
                        const GroupByAggregateOptions& options) {
  return options.parallel && rows >= kRowOrderSumRows && RoundsSums(values, aggregates, options);
}

GroupByAggregateOptions PartOptions(const GroupByAggregateOptions& options) {
  GroupByAggregateOptions part = options;
  part.parallel = false;
  if (part.sum_mode == GroupByAggregateOptions::CompensatedSum) part.sum_mode = GroupByAggregateOptions::RowOrderSum;
  return part;
}

GroupByAggregateOptions WithRowOrderSums(const ChunkedArrays& values, const std::vector<cp::Aggregate>& aggregates,
                                         int64_t rows, const GroupByAggregateOptions& options) {
  if (rows >= kRowOrderSumRows || !RoundsSums(values, aggregates, options)) return options;
  GroupByAggregateOptions row_order = options;
  row_order.parallel = false;
  row_order.sum_mode = GroupByAggregateOptions::RowOrderSum;
  return row_order;
}

arrow::Result<int> AggregateTarget(const cp::Aggregate& aggregate, size_t num_values) {
  if (aggregate.target.size() != 1 || aggregate.target[0].field_path() == nullptr ||
      aggregate.target[0].field_path()->indices().size() != 1) {
    return arrow::Status::Invalid("Aggregate.target must name one value column by position");
  }
  const int target = aggregate.target[0].field_path()->indices()[0];
  if (target < 0 || static_cast<size_t>(target) >= num_values) {
    return arrow::Status::Invalid("Aggregate.target is out of range");
  }
  return target;
}

std::vector<int64_t> SliceBoundaries(int64_t rows, int capacity, int64_t slices_per_thread, int64_t min_rows) {
  const int64_t c = std::max(capacity, 1);
  const int64_t f = std::max<int64_t>(slices_per_thread, 1);
  const int64_t fewest = std::min<int64_t>(rows, 1);
  const int64_t count =
      std::min((f <= rows / c) ? c * f : std::min(c, rows), std::max(fewest, rows / std::max<int64_t>(min_rows, 1)));
  std::vector<int64_t> boundaries{0};
  if (count <= 0) return boundaries;
  const int64_t q = rows / count;
  const int64_t r = rows % count;
  for (int64_t i = 0; i < count; ++i) boundaries.push_back(boundaries.back() + q + (i < r ? 1 : 0));
  return boundaries;
}

arrow::Result<std::shared_ptr<arrow::Array>> TakeArray(const std::shared_ptr<arrow::Array>& values,
                                                       const std::shared_ptr<arrow::Array>& indices) {
  cp::ExecContext ctx(EngineMemoryPool());
  ctx.set_use_threads(false);
  const auto take_options = cp::TakeOptions::NoBoundsCheck();
  ARROW_ASSIGN_OR_RAISE(auto taken, zuna::CallFunction("array_take", {values, indices}, &take_options, &ctx));
  return taken.make_array();
}

arrow::Result<std::shared_ptr<arrow::ArrayData>> aggregateTargetSlice(
    const std::shared_ptr<arrow::ChunkedArray>& values, const TargetGrouper& grouper,
    const std::string& function, const FunctionOptionsPtr& function_options,
    const GroupByAggregateOptions& options) {
  const auto& type = values->type();
  if (type->id() == arrow::Type::STRING && !options.allow_binary_key) {
    return arrow::Status::NotImplemented("Aggregator not found: ", function);
  }
  auto kernel = FindGroupByKernel(function, type);
  if (kernel == nullptr) return arrow::Status::NotImplemented("Aggregator not found: ", function);
  std::vector<ArrayMapping> mappings;
  int64_t offset = 0;
  for (const auto& chunk : values->chunks()) {
    TargetGrouper sliced = grouper;
    sliced.ids = grouper.ids->Slice(offset, chunk->length());
    mappings.push_back({chunk->data(), std::move(sliced)});
    offset += chunk->length();
  }
  if (mappings.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(type, EngineMemoryPool()));
    mappings.push_back({empty->data(), grouper});
  }
  return kernel->aggregate(mappings, function_options, options);
}

arrow::Result<std::pair<arrow::ArrayVector, arrow::ArrayVector>> GroupByAggregateZuna_(
    const ChunkedArrays& values, const ChunkedArrays& keys, const std::vector<cp::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  return CatchOutOfMemory([&] { return GroupByAggregateZunaImpl(values, keys, aggregates, options, hint); });
}

arrow::Result<ZunaPartial> GroupByAggregateZunaPartial_(const ChunkedArrays& values, const ChunkedArrays& keys,
                                                        const std::vector<cp::Aggregate>& aggregates,
                                                        const GroupByAggregateOptions& options,
                                                        const GroupByAggregateHint& hint) {
  return CatchOutOfMemory([&]() -> arrow::Result<ZunaPartial> {
    GroupByAggregateOptions serial = options;
    serial.parallel = false;
    ARROW_ASSIGN_OR_RAISE(auto request, Prepare(values, keys, aggregates, serial, hint));
    NearOverflowWatch watch;
    ARROW_ASSIGN_OR_RAISE(auto aggregated, aggOneSlice(request.keys, request.aggregations, request.options, hint));
    // Sums that cancelled merge as pandas' row order adds them no more than sums near overflow.
    bool cancelled = false;
    for (size_t j = 0; request.options.sum_mode == GroupByAggregateOptions::CompensatedSum &&
                       j < request.aggregations.size();
         ++j) {
      cancelled |= SumsCancelled(request.aggregations[j].function.name, *aggregated.states[j]);
    }
    // The merge reads the keys and states only: the row-sized ids go now.
    return ZunaPartial{std::move(aggregated.groups.keys), aggregated.groups.null_rank, std::move(aggregated.states),
                       request.options.key_grouping_mode, watch.Seen() || cancelled};
  });
}

arrow::Result<std::pair<arrow::ArrayVector, arrow::ArrayVector>> MergeZunaPartials_(
    std::vector<ZunaPartial> partials, const std::vector<cp::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint, bool* cancelled) {
  if (partials.empty()) return arrow::Status::Invalid("MergeZunaPartials_: no partial to merge");
  GroupByAggregateOptions merge = options;
  merge.parallel = false;
  merge.key_grouping_mode = partials[0].key_grouping_mode;
  std::vector<Aggregation> aggregations;
  for (const auto& aggregate : aggregates) aggregations.push_back({nullptr, {aggregate.function, aggregate.options}});
  std::vector<KeyGroups> groups;
  std::vector<KeyArrays> states;
  for (auto& partial : partials) {
    if (partial.key_grouping_mode != merge.key_grouping_mode || partial.states.size() != aggregates.size()) {
      return arrow::Status::Invalid("MergeZunaPartials_: partials of different groupings");
    }
    KeyGroups g;
    g.keys = std::move(partial.keys);
    g.null_rank = partial.null_rank;
    groups.push_back(std::move(g));
    states.push_back(std::move(partial.states));
  }
  partials.clear();
  bool* const watch = options.sum_mode == GroupByAggregateOptions::CompensatedSum ? cancelled : nullptr;
  if (cancelled != nullptr) *cancelled = false;
  return CatchOutOfMemory([&] { return mergeSlices(groups, states, aggregations, merge, hint, watch); });
}

}  // namespace zuna::internal
