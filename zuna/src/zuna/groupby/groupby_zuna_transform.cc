// The own engine's transform: the engine's grouping, aggregation and merge, then every
// group's result broadcast back to the rows of the group, slice by slice.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"
#include "zuna/src/zuna/groupby/float_sum.h"
#include "zuna/src/zuna/groupby/for_each_id.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/rechunk.h"

namespace zuna::internal {
namespace {

namespace bit_util = arrow::bit_util;
namespace cp = arrow::compute;

// Only the first n bits are set; the bytes come unzeroed, so spare bits after them in the last
// byte have no defined value. Callers start from all rows valid and clear the bit of each row that
// becomes null.
arrow::Result<std::shared_ptr<arrow::Buffer>> AllBitsSet(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(auto bitmap, AllocateMutableBufferWithoutZeroPadding(bit_util::BytesForBits(n)));
  bit_util::SetBitmap(bitmap->mutable_data(), 0, n);
  return std::shared_ptr<arrow::Buffer>(std::move(bitmap));
}

// Composes both lookups in one pass: out[r] = values[mapping[ids[r]]]. With values [10, 20, 30],
// mapping [2, 0] and ids [1, 0, -1], the rows become 10, 30 and then either null under DropNA or
// 30, the last value. A negative id thus skips mapping altogether, so without DropNA the null
// group must be the last entry of values.
template <typename IndexType, typename ValueType, bool DropNA>
arrow::Result<std::shared_ptr<arrow::Array>> TakeArrayWithTwoLevelsImpl(const std::shared_ptr<arrow::Array>& values,
                                                                        const std::shared_ptr<arrow::Array>& ids,
                                                                        const std::shared_ptr<arrow::Array>& mapping,
                                                                        bool has_null) {
  const int64_t n = ids->length();
  const IndexType* id = ids->data()->GetValues<IndexType>(1);
  const IndexType* map = mapping->data()->GetValues<IndexType>(1);
  const ValueType* in = values->data()->GetValues<ValueType>(1);
  const arrow::ArrayData& value_data = *values->data();
  // Left null when the values hold no nulls, which selects the loops that skip the per-row
  // validity test. GetValues has already applied the array offset to the value pointer but a
  // bitmap has to be read from its first bit, hence the separate in_offset.
  const uint8_t* in_valid = value_data.GetNullCount() > 0 ? value_data.buffers[0]->data() : nullptr;
  const int64_t in_offset = value_data.offset;
  const int64_t last = values->length() - 1;

  ARROW_ASSIGN_OR_RAISE(auto data, AllocateMutableBufferWithoutZeroPadding(n * static_cast<int64_t>(sizeof(ValueType))));
  auto* out = reinterpret_cast<ValueType*>(data->mutable_data());
  std::shared_ptr<arrow::Buffer> bitmap;
  // These are the two cases in which set_null can run, and it writes through bitmap without
  // checking it. A new path that produces nulls must widen this condition as well.
  if (in_valid != nullptr || (DropNA && has_null)) {
    ARROW_ASSIGN_OR_RAISE(bitmap, AllBitsSet(n));
  }
  int64_t null_count = 0;
  auto set_null = [&](int64_t r) {
    bit_util::ClearBit(bitmap->mutable_data(), r);
    // The slot under a null gets a defined value because the data buffer was allocated without
    // being initialised.
    out[r] = ValueType{};
    ++null_count;
  };
  // Without has_null the ids are not tested for sign, here or in the last loop, so a caller that
  // passes false guarantees that no id is negative; -1 would read before the start of map.
  if (!has_null && in_valid == nullptr) {
    for (int64_t r = 0; r < n; ++r) out[r] = in[map[id[r]]];
  } else if (in_valid == nullptr) {
    for (int64_t r = 0; r < n; ++r) {
      if (id[r] >= 0) {
        out[r] = in[map[id[r]]];
      } else if constexpr (DropNA) {
        set_null(r);
      } else {
        out[r] = in[last];
      }
    }
  } else {
    for (int64_t r = 0; r < n; ++r) {
      int64_t g;
      if (!has_null || id[r] >= 0) {
        g = map[id[r]];
      } else if constexpr (DropNA) {
        set_null(r);
        continue;
      } else {
        g = last;
      }
      // The bit needs the offset and the value does not: with in_offset 3 and g 2, validity is bit
      // 5 while the value is in[2]. A null result of a group becomes null in each row of that
      // group.
      if (bit_util::GetBit(in_valid, in_offset + g)) {
        out[r] = in[g];
      } else {
        set_null(r);
      }
    }
  }
  // The bitmap may have been allocated for nulls that no row reached, for instance a null result
  // of a group absent from this slice. It is then dropped, so the array carries no validity
  // buffer.
  if (null_count == 0) bitmap.reset();
  return arrow::MakeArray(arrow::ArrayData::Make(values->type(), n, {std::move(bitmap), std::move(data)}, null_count));
}

// Turns the runtime value type and dropna flag into template arguments, so the row loops carry
// neither test.
template <typename IndexType>
arrow::Result<std::shared_ptr<arrow::Array>> TakeWithIndexType(const std::shared_ptr<arrow::Array>& values,
                                                                const std::shared_ptr<arrow::Array>& ids,
                                                                const std::shared_ptr<arrow::Array>& mapping,
                                                                bool has_null, bool dropna) {
  auto take = [&](auto tag) {
    using ValueType = typename decltype(tag)::CType;
    return dropna ? TakeArrayWithTwoLevelsImpl<IndexType, ValueType, true>(values, ids, mapping, has_null)
                  : TakeArrayWithTwoLevelsImpl<IndexType, ValueType, false>(values, ids, mapping, has_null);
  };
  return VisitType<SignedNumericTypes32Or64>(*values->type(), take, [&] {
    // The status code matters: broadcastSlice falls back to its two-step path on NotImplemented
    // and passes on other errors, so a different code here would make the whole transform fail for
    // such types.
    return arrow::Status::NotImplemented("Unsupporeted DataType of Array : ", values->type()->ToString());
  });
}

// The result values of one aggregate from its state.
arrow::Result<std::shared_ptr<arrow::Array>> Finalize(const std::shared_ptr<arrow::ArrayData>& state,
                                                      const std::string& function,
                                                      const GroupByAggregateOptions& options) {
  // The kernel is looked up by the type of the state, which need not be the type of the input
  // column or of the result.
  auto kernel = FindGroupByKernel(function, state->type);
  if (kernel == nullptr) return arrow::Status::NotImplemented("finalizer not found: ", function);
  // A kernel without a finalize step keeps its state in the form of the result, so the state array
  // is returned as it stands.
  if (!kernel->finalize) return arrow::MakeArray(state);
  ARROW_ASSIGN_OR_RAISE(auto result, kernel->finalize(state, options));
  return arrow::MakeArray(result);
}

// The function name and options are references into the caller's aggregates, so that vector must
// outlive this struct and must not be resized meanwhile.
struct TransformAggregation {
  std::shared_ptr<arrow::ChunkedArray> values;
  const std::string& function;
  const std::shared_ptr<cp::FunctionOptions>& function_options;
};

// The groups of one run of rows and one partial state per aggregation.
struct SliceAggregates {
  // Group ids here are local to the run: the same key may be group 0 in one slice and group 3 in
  // another until the merge supplies a mapping. The states are in the order of the aggregations
  // and are indexed by the same j.
  KeyGroups groups;
  KeyArrays states;
};

// Groups the keys of rows [offset, offset + length) once and then reuses that grouper for each
// aggregation. Keys and values are cut with the same offset and length, so position r in the
// grouper's ids and position r in the values are the same row.
arrow::Result<SliceAggregates> AggregateRows(const ChunkedArrays& keys,
                                             const std::vector<TransformAggregation>& aggregations,
                                             int64_t offset, int64_t length, const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint) {
  ChunkedArrays sliced;
  for (const auto& key : keys) sliced.push_back(key->Slice(offset, length));
  SliceAggregates out;
  ARROW_ASSIGN_OR_RAISE(out.groups, groupingKeys(sliced, options, hint));
  for (const auto& aggregation : aggregations) {
    ARROW_ASSIGN_OR_RAISE(auto state, aggregateTargetSlice(aggregation.values->Slice(offset, length),
                                                           out.groups.grouper, aggregation.function,
                                                           aggregation.function_options, options));
    out.states.push_back(std::move(state));
  }
  return out;
}

// One slice's output: every aggregation's result broadcast to the slice's rows.
arrow::Status broadcastSlice(const TargetGrouper& slice_grouper, const TargetGrouper& mapping,
                             const arrow::ArrayVector& results, bool dropna, arrow::ArrayVector& out) {
  // ids takes each row to its local group and map takes each local group to its merged group;
  // results are indexed by merged group. The two are composed either in one pass or through an
  // explicit index.
  std::shared_ptr<arrow::Array> ids = arrow::MakeArray(slice_grouper.ids);
  const std::shared_ptr<arrow::Array> map = arrow::MakeArray(mapping.ids);
  // With a single result the index never needs to be stored. With several, the row-to-merged-group
  // index below is built once and shared by all of them.
  if (results.size() == 1) {
    auto fused = TakeArrayWithTwoLevels(results[0], ids, map, slice_grouper.has_null, dropna);
    if (fused.ok()) {
      out[0] = std::move(*fused);
      return arrow::Status::OK();
    }
    // Only a value type without the fused path takes the two steps below.
    if (!fused.status().IsNotImplemented()) return fused.status();
  }
  if (slice_grouper.has_null) {
    // Here a null row is sent to the slice's last local group, and map then leads to the merged
    // group. The fused path goes straight to the last merged result. The two agree as long as the
    // null group is last both in the slice and after the merge.
    ARROW_ASSIGN_OR_RAISE(ids, ConvertNegativeIndex(ids, map->length(), dropna));
  }
  ARROW_ASSIGN_OR_RAISE(auto global, TakeArray(map, ids));
  for (size_t a = 0; a < results.size(); ++a) {
    ARROW_ASSIGN_OR_RAISE(out[a], TakeArray(results[a], global));
  }
  return arrow::Status::OK();
}

// Makes negative ids usable as take indices. Under dropna, [0, -1, 2] keeps its numbers and gains
// a bitmap that marks row 1 null. Otherwise, with 4 groups, it becomes [0, 3, 2], which requires
// group_count to include the null group and that group to be the last.
template <typename Id>
arrow::Result<std::shared_ptr<arrow::Array>> ConvertNegative(const std::shared_ptr<arrow::Array>& ids,
                                                             int64_t group_count, bool dropna) {
  const arrow::ArrayData& data = *ids->data();
  const int64_t n = data.length;
  if (dropna) {
    const Id* id = data.GetValues<Id>(1);
    ARROW_ASSIGN_OR_RAISE(auto bitmap, AllBitsSet(n));
    int64_t nulls = 0;
    for (int64_t r = 0; r < n; ++r) {
      if (id[r] < 0) {
        bit_util::ClearBit(bitmap->mutable_data(), r);
        ++nulls;
      }
    }
    return arrow::MakeArray(arrow::ArrayData::Make(ids->type(), n, {std::move(bitmap), data.buffers[1]}, nulls,
                                                   data.offset));
  }
  if (group_count < 1) return arrow::Status::Invalid("ConvertNegativeIndex: a null row needs a null group");
  if (!data.buffers[1]->is_mutable()) return arrow::Status::Invalid("ConvertNegativeIndex: ids are not mutable");
  // The replacement is done in place, so whatever else shares this buffer, including the grouper
  // the ids came from, sees the new ids and can no longer recognise null rows by their sign.
  Id* id = reinterpret_cast<Id*>(data.buffers[1]->mutable_data()) + data.offset;
  for (int64_t r = 0; r < n; ++r) {
    if (id[r] < 0) id[r] = static_cast<Id>(group_count - 1);
  }
  return arrow::MakeArray(arrow::ArrayData::Make(ids->type(), n, {nullptr, data.buffers[1]}, 0, data.offset));
}

// Every row's merged group, in row order over the slices: a row of a null key in the merged
// null group, or -1 under `dropna`. Ids of type Id, which must hold every group.
template <typename Id>
arrow::Result<TargetGrouper> MergedRowGroupsAs(const std::vector<SliceAggregates>& sliced, const MergedKeys& merged,
                                               int64_t n, bool dropna, bool parallel) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> ids,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(Id)), EngineMemoryPool()));
  auto* out = reinterpret_cast<Id*>(ids->mutable_data());
  std::vector<int64_t> offsets{0};
  // Running row totals give each slice its place in the output: slices of 3 and 2 rows yield 0, 3,
  // 5, so the second writes from row 3. The last total must equal n, or part of the uninitialised
  // id buffer would stay unwritten.
  for (const auto& slice : sliced) offsets.push_back(offsets.back() + slice.groups.grouper.ids->length);
  if (offsets.back() != n || merged.groupers.size() != sliced.size()) {
    return arrow::Status::Invalid("the slices' groups do not cover the rows");
  }
  const int64_t groups = merged.groupers.empty() ? 0 : merged.groupers[0].num_groups;
  std::atomic<bool> missing{false}, within{true};
  const auto is_id = [](const arrow::ArrayData& ids) {
    return ids.type->id() == arrow::Type::INT32 || ids.type->id() == arrow::Type::INT64;
  };
  // Tasks write disjoint ranges of the id buffer and share nothing else but the two atomics. A bad
  // id is recorded rather than returned at once, and is turned into an error after the loop.
  ARROW_RETURN_NOT_OK(OptionalParallelFor(parallel, static_cast<int>(sliced.size()), [&](int s) -> arrow::Status {
    const TargetGrouper& local = sliced[static_cast<size_t>(s)].groups.grouper;
    const arrow::ArrayData& map = *merged.groupers[static_cast<size_t>(s)].ids;
    std::vector<Id> global(static_cast<size_t>(map.length));
    bool ok = is_id(map) && is_id(*local.ids);
    if (ok) {
      ForEachId(map, [&](int64_t g, int64_t to) {
        ok &= to >= 0 && to < groups;
        global[static_cast<size_t>(g)] = static_cast<Id>(to);
      });
    }
    // The last local group is taken as the null group. With local ids [0, -1, 1] and a map of [4,
    // 2, 7], the rows become [4, 7, 2]; under dropna, with a map of [4, 2], they become [4, -1,
    // 2].
    const Id null_group = dropna || map.length == 0 ? Id{-1} : global.back();
    Id* rows = out + offsets[static_cast<size_t>(s)];
    bool any_missing = false;
    if (ok) {
      ForEachId(*local.ids, [&](int64_t r, int64_t g) {
        ok &= g >= -1 && g < map.length;
        // The range is tested again here since ok only records the failure and the loop carries
        // on; an id outside the map must not index global.
        const Id to = g < 0 || g >= map.length ? null_group : global[static_cast<size_t>(g)];
        any_missing |= to < 0;
        rows[r] = to;
      });
    }
    if (!ok) within.store(false);
    if (any_missing) missing.store(true);
    return arrow::Status::OK();
  }));
  if (!within.load()) return arrow::Status::Invalid("a slice's group id out of range");
  auto grouped = arrow::ArrayData::Make(arrow::CTypeTraits<Id>::type_singleton(), n, {nullptr, std::move(ids)}, 0);
  // The has_null flag is set from the ids actually written, so it is true exactly when some row
  // holds -1.
  return TargetGrouper{std::move(grouped), groups, missing.load()};
}

// Picks the narrower id while the group count fits: the largest id is groups - 1, so a count of
// 2147483647 still takes int32 and one more moves to int64.
arrow::Result<TargetGrouper> MergedRowGroups(const std::vector<SliceAggregates>& sliced, const MergedKeys& merged,
                                             int64_t n, bool dropna, bool parallel) {
  const int64_t groups = merged.groupers.empty() ? 0 : merged.groupers[0].num_groups;
  if (groups <= std::numeric_limits<int32_t>::max()) {
    return MergedRowGroupsAs<int32_t>(sliced, merged, n, dropna, parallel);
  }
  return MergedRowGroupsAs<int64_t>(sliced, merged, n, dropna, parallel);
}

// Returns one vector of chunks per aggregate, in the order of the aggregates. The parallel path
// gives one chunk per slice and the row-order path a single chunk, so callers cannot rely on the
// number of chunks. Control may leave the parallel path for the row-order one after slicing or
// after merging, and the work done so far is then discarded.
arrow::Result<std::vector<arrow::ArrayVector>> GroupByTransformZunaImpl(
    const ChunkedArrays& values, const ChunkedArrays& keys, const std::vector<cp::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& caller_hint) {
  ZUNA_LOG(4) << "GroupByTransformZuna_\n";
  if (keys.empty()) return arrow::Status::Invalid("no key given");
  if (!IsGroupByZunaAvailable(values, keys, aggregates, options)) {
    return arrow::Status::NotImplemented("groupby zuna is not available");
  }
  std::vector<TransformAggregation> aggregations;
  for (const auto& aggregate : aggregates) {
    ARROW_RETURN_NOT_OK(checkFunctionOptionsType(aggregate.function, aggregate.options));
    ARROW_ASSIGN_OR_RAISE(auto target, AggregateTarget(aggregate, values.size()));
    const auto& column = values[static_cast<size_t>(target)];
    // Equal lengths are required because keys and values are later sliced with the same offsets
    // and paired by row position.
    if (column->length() != keys[0]->length()) {
      return arrow::Status::Invalid("value and key columns differ in length");
    }
    aggregations.push_back({column, aggregate.function, aggregate.options});
  }
  if (options.slices_per_thread < 1) return arrow::Status::Invalid("slices_per_thread must be at least 1");
  GroupByAggregateOptions copy = options;
  // The caller's grouping mode is overridden for all paths below, since they work from copy or
  // from options derived from it.
  copy.key_grouping_mode = GroupByAggregateOptions::HashGrouping;
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  // A pool thread never waits on other pool tasks.
  if (capacity == 1 || arrow::internal::GetCpuThreadPool()->OwnsThisThread()) copy.parallel = false;
  ARROW_ASSIGN_OR_RAISE(auto rechunked, RechunkChunkedArraysConsistently(keys, 0, false, false));
  GroupByAggregateHint hint;
  hint.keys_sorted = caller_hint.keys_sorted;
  const int64_t n = rechunked[0]->length();
  const size_t m = aggregations.size();
  std::vector<arrow::ArrayVector> output(m);

  // Compensated float sums that cancelled or came near overflow end as pandas' do only by its
  // steps over the rows in row order (SumsCancelled).
  const bool compensated = copy.sum_mode == GroupByAggregateOptions::CompensatedSum;
  // Reports false at once for any other sum mode, as the loop condition includes compensated. The
  // states must be in the order of the aggregations.
  const auto cancelled = [&](const KeyArrays& states) {
    bool any = false;
    for (size_t j = 0; compensated && j < m; ++j) any |= SumsCancelled(aggregations[j].function, *states[j]);
    return any;
  };
  // The rows in row order on the calling thread, as at capacity 1.
  const auto in_row_order = [&](bool row_order_sums) -> arrow::Result<std::vector<arrow::ArrayVector>> {
    GroupByAggregateOptions serial = copy;
    serial.parallel = false;
    if (row_order_sums && compensated) serial.sum_mode = GroupByAggregateOptions::RowOrderSum;
    ARROW_ASSIGN_OR_RAISE(auto one, AggregateRows(rechunked, aggregations, 0, n, serial, hint));
    if (!row_order_sums && cancelled(one.states)) {
      serial.sum_mode = GroupByAggregateOptions::RowOrderSum;
      ARROW_ASSIGN_OR_RAISE(one, AggregateRows(rechunked, aggregations, 0, n, serial, hint));
    }
    const TargetGrouper& grouper = one.groups.grouper;
    std::shared_ptr<arrow::Array> ids = arrow::MakeArray(grouper.ids);
    if (grouper.has_null) {
      // This comes after the aggregation, which reads the grouper with its null rows still
      // negative; the conversion may overwrite those ids in place.
      ARROW_ASSIGN_OR_RAISE(ids, ConvertNegativeIndex(ids, grouper.num_groups, options.dropna));
    }
    for (size_t j = 0; j < m; ++j) {
      ARROW_ASSIGN_OR_RAISE(auto result, Finalize(one.states[j], aggregations[j].function, options));
      ARROW_ASSIGN_OR_RAISE(auto broadcast, TakeArray(result, ids));
      output[j].push_back(std::move(broadcast));
    }
    return output;
  };
  // One slice over the rows in row order: float sums that round take pandas' steps.
  if (!copy.parallel || n == 0) return in_row_order(RoundsSums(values, aggregates, copy));

  const auto boundaries = SliceBoundaries(n, capacity, copy.slices_per_thread);
  // Boundaries hold one entry more than there are slices: {0, 4, 10} means two slices, the second
  // with offset 4 and length 6. The count is checked against INT_MAX because the parallel loop is
  // indexed by int.
  const auto count = static_cast<int64_t>(boundaries.size()) - 1;
  if (count > INT_MAX) return arrow::Status::Invalid("too many slices: ", count);
  const int slices = static_cast<int>(count);
  std::vector<SliceAggregates> sliced(static_cast<size_t>(slices));
  ZUNA_LOG(4) << "aggregate\n";
  std::atomic<bool> near_overflow{false};
  ARROW_RETURN_NOT_OK(ParallelFor(slices, [&](int s) -> arrow::Status {
    const int64_t offset = boundaries[static_cast<size_t>(s)];
    // Created before the aggregation so that it is in place while the sums run, and asked once
    // they are done. One slice that reports is enough to send the whole input to the row-order
    // path.
    NearOverflowWatch watch;
    ARROW_ASSIGN_OR_RAISE(sliced[static_cast<size_t>(s)],
                          AggregateRows(rechunked, aggregations, offset,
                                        boundaries[static_cast<size_t>(s) + 1] - offset, copy, hint));
    if (watch.Seen()) near_overflow.store(true, std::memory_order_relaxed);
    return arrow::Status::OK();
  }));
  // Merged, sums that came near overflow could end otherwise than in row order.
  if (near_overflow.load() || count > kMaxMergedSlices) {
    // Frees the partial states before the rows are grouped again from the rechunked keys, so both
    // sets are not held at the same time.
    sliced.clear();
    return in_row_order(true);
  }
  ZUNA_LOG(4) << "merge\n";
  std::vector<KeyArrays> slice_keys;
  // Only the keys are moved out. The groupers and states stay in sliced and are still needed for
  // the merge of states and for the broadcast.
  for (auto& slice : sliced) slice_keys.push_back(std::move(slice.groups.keys));
  // For slice s, merged.groupers[s].ids gives the merged group of each local group; the merge of
  // states and the broadcast both go through it.
  ARROW_ASSIGN_OR_RAISE(auto merged, mergeKeySlices(slice_keys, {}, copy, hint));
  slice_keys.clear();
  arrow::ArrayVector results(m);
  KeyArrays merged_states(m);
  // Float sums that round, and variances, take pandas' steps over every row in row order, on
  // one task each: merged, the slices' sums and moments could end otherwise.
  std::vector<bool> in_rows(m, false);
  for (size_t j = 0; compensated && j < m; ++j) {
    const auto& function = aggregations[j].function;
    in_rows[j] = RoundsSum(function, *aggregations[j].values->type()) || IsMomentFunction(function);
  }
  TargetGrouper row_groups;
  GroupByAggregateOptions row_order = copy;
  // Each aggregation below already runs as a task of a parallel loop, so its own work must stay
  // serial: a pool thread must not wait on other pool tasks.
  row_order.parallel = false;
  row_order.sum_mode = GroupByAggregateOptions::RowOrderSum;
  if (std::find(in_rows.begin(), in_rows.end(), true) != in_rows.end()) {
    // Built once before the tasks start and then only read by them, so aggregations that go over
    // all rows share a single set of row ids.
    ARROW_ASSIGN_OR_RAISE(row_groups, MergedRowGroups(sliced, merged, n, options.dropna, copy.parallel));
  }
  // One task per aggregation. Results and states were sized to m beforehand, so each task assigns
  // its own slot and no vector grows while others use it.
  ARROW_RETURN_NOT_OK(ParallelFor(static_cast<int>(m), [&](int j) -> arrow::Status {
    const auto& aggregation = aggregations[static_cast<size_t>(j)];
    if (in_rows[static_cast<size_t>(j)]) {
      // This takes the whole value column with ids for all n rows, not a slice, so the slices'
      // partial states for this aggregation are not used.
      ARROW_ASSIGN_OR_RAISE(auto state, aggregateTargetSlice(aggregation.values, row_groups, aggregation.function,
                                                             aggregation.function_options, row_order));
      ARROW_ASSIGN_OR_RAISE(results[static_cast<size_t>(j)], Finalize(state, aggregation.function, row_order));
      merged_states[static_cast<size_t>(j)] = std::move(state);
      return arrow::Status::OK();
    }
    std::vector<ArrayMapping> mappings;
    for (size_t s = 0; s < sliced.size(); ++s) {
      // Pairs a slice's state with its map to merged groups. For a sum, states [5, 7] mapped to
      // [0, 1] and [3] mapped to [1] merge into [5, 10].
      mappings.push_back({sliced[s].states[static_cast<size_t>(j)], merged.groupers[s]});
    }
    auto kernel = FindGroupByKernel(aggregation.function, mappings[0].values->type);
    if (kernel == nullptr) return arrow::Status::NotImplemented("merger not found: ", aggregation.function);
    ARROW_ASSIGN_OR_RAISE(auto state, kernel->merge(mappings, static_cast<size_t>(merged.groupers[0].num_groups),
                                                    copy));
    ARROW_ASSIGN_OR_RAISE(results[static_cast<size_t>(j)], Finalize(state, aggregation.function, copy));
    // The unfinalized state is kept since the cancellation check after the loop inspects states,
    // not results.
    merged_states[static_cast<size_t>(j)] = std::move(state);
    return arrow::Status::OK();
  }));
  // This must be settled before output is resized, because the row-order path appends its chunks
  // to empty vectors.
  if (cancelled(merged_states)) {
    sliced.clear();
    return in_row_order(true);
  }
  // Sizing the chunk lists first lets the tasks assign separate slots at the same time. Chunk s
  // covers the rows of slice s, so the chunks in order give the rows in their original order,
  // whichever task ends first.
  for (auto& chunks : output) chunks.resize(static_cast<size_t>(slices));
  ARROW_RETURN_NOT_OK(ParallelFor(slices, [&](int s) -> arrow::Status {
    const auto slice = static_cast<size_t>(s);
    arrow::ArrayVector out(m);
    ARROW_RETURN_NOT_OK(broadcastSlice(sliced[slice].groups.grouper, merged.groupers[slice], results,
                                       options.dropna, out));
    for (size_t j = 0; j < m; ++j) output[j][slice] = std::move(out[j]);
    return arrow::Status::OK();
  }));
  return output;
}

}  // namespace

// Under dropna the negative ids become null entries and the number buffer is left alone; otherwise
// they are overwritten with group_count - 1 in the caller's own buffer, which must be mutable.
arrow::Result<std::shared_ptr<arrow::Array>> ConvertNegativeIndex(const std::shared_ptr<arrow::Array>& ids,
                                                                  int64_t group_count, bool dropna) {
  if (ids->type_id() == arrow::Type::INT32) return ConvertNegative<int32_t>(ids, group_count, dropna);
  if (ids->type_id() == arrow::Type::INT64) return ConvertNegative<int64_t>(ids, group_count, dropna);
  return arrow::Status::Invalid("ConvertNegativeIndex: ids of type ", ids->type()->ToString());
}

// Both index arrays must have the same width. A mix, such as int32 ids with an int64 mapping,
// yields NotImplemented, which broadcastSlice treats as a request for the two-step path.
arrow::Result<std::shared_ptr<arrow::Array>> TakeArrayWithTwoLevels(const std::shared_ptr<arrow::Array>& values,
                                                                    const std::shared_ptr<arrow::Array>& ids,
                                                                    const std::shared_ptr<arrow::Array>& mapping,
                                                                    bool has_null, bool dropna) {
  const auto id_type = ids->type_id();
  if (id_type == arrow::Type::INT32 && mapping->type_id() == arrow::Type::INT32) {
    return TakeWithIndexType<int32_t>(values, ids, mapping, has_null, dropna);
  }
  if (id_type == arrow::Type::INT64 && mapping->type_id() == arrow::Type::INT64) {
    return TakeWithIndexType<int64_t>(values, ids, mapping, has_null, dropna);
  }
  return arrow::Status::NotImplemented("Unsupporeted DataTypes of INDEX : ", ids->type()->ToString(), ",",
                                       mapping->type()->ToString());
}

arrow::Result<std::vector<arrow::ArrayVector>> GroupByTransformZuna_(
    const ChunkedArrays& values, const ChunkedArrays& keys, const std::vector<cp::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  // The containers used by the transform report exhausted memory by throwing, while the rest of it
  // reports through Status, so the whole run is wrapped here.
  return CatchOutOfMemory([&] { return GroupByTransformZunaImpl(values, keys, aggregates, options, hint); });
}

}  // namespace zuna::internal
