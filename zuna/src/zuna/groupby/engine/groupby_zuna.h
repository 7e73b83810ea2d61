// The library's own parallel hash group-by engine.
//
// The rows are cut into contiguous slices, one or a few per CPU-pool thread. Every slice
// groups its keys into slice-local ids (in order of first appearance) and folds each value
// column into a partial state with the group-by kernels; the slices' key arrays are then
// merged into global groups, the partial states merged over the slices and finalized. With
// one pool thread, `parallel` off, no rows, or when called from a pool thread, the whole
// input is one slice on the calling thread.
//
// A null key, and a NaN of a float key, is missing: its rows belong to no group under
// `dropna`, else to the one null group (per key component with two keys). -0.0 and 0.0 are
// one key. Groups come in order of first appearance (pandas' sort=False, the null group at
// its first row), or ordered by key with `sort`, nulls last. One int32 or int64 key whose
// range the hint knows (a dictionary's indices) is grouped by fixed range under `sort`, when
// every key lies in the range.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/status.h>

#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/groupby/groupby_kernels.h"

namespace zuna::internal {

using ChunkedArrays = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using KeyArrays = std::vector<std::shared_ptr<arrow::ArrayData>>;

// The groups of a run of rows: key array g holds the keys of group g (element g of every key
// array), and the grouper the group id of every row.
struct KeyGroups {
  KeyArrays keys;
  TargetGrouper grouper;
  // One key with a null group kept: the number of groups opened before the first null row;
  // -1 otherwise.
  int64_t null_rank = -1;
};

// Whether the own engine can serve the request: one or two int32, int64, float or double
// keys, or (with `allow_binary_key`) one utf8 or fixed_size_binary key; a kernel for every
// aggregate and value type; function options only for hash_count, hash_stddev and
// hash_variance. Aggregate targets must have passed `AggregateTarget`.
bool IsGroupByZunaAvailable(const ChunkedArrays& values, const ChunkedArrays& keys,
                            const std::vector<arrow::compute::Aggregate>& aggregates,
                            const GroupByAggregateOptions& options);

// Whether one int32, int64, float or double key column looks as if it held only integers
// spanning at most `max_range` values (nulls and NaN aside, and at least one key), judged from
// 64 runs of 1024 rows spread over it (every row of a shorter column): the engine groups such
// keys through a table indexed by key, no hashing (and hashes a key that proves otherwise).
bool LooksLikeDenseKeyRange(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t max_range);

// Function options that the kernels implement: CountOptions for hash_count (else Invalid
// "FunctionOption is not CountOptions"), VarianceOptions(ddof 1) for hash_stddev and
// hash_variance (else Invalid "FunctionOption is not VarianceOptions" or NotImplemented
// "Unsupported VarianceOptions"); no check for other functions.
arrow::Status checkFunctionOptionsType(
    const std::string& function,
    const std::shared_ptr<arrow::compute::FunctionOptions>& function_options);

// Whether a float sum or mean state (hash_sum, hash_mean over double states) holds a group
// whose values cancelled (FloatSum::Cancelled): pandas' answer then comes only from its own
// steps over the rows in row order (GroupByAggregateOptions::RowOrderSum).
bool SumsCancelled(const std::string& function, const arrow::ArrayData& state);

// Whether `function` over values of `type` is a float64 sum or mean or an int64 mean, whose
// compensated float sums round: pandas' answer is its steps over each group's rows in row order.
bool RoundsSum(const std::string& function, const arrow::DataType& type);

// Whether `function` is a variance or standard deviation, whose state is the variance state of
// moment_kernels.cc (validity, m2, int64 counts, means) and whose steps are pandas' Welford
// update in row order (welford_step.h).
bool IsMomentFunction(const std::string& function);

// Whether a request with compensated sums has some aggregate that RoundsSum.
bool RoundsSums(const ChunkedArrays& values, const std::vector<arrow::compute::Aggregate>& aggregates,
                const GroupByAggregateOptions& options);

// Whether a parallel request of `rows` rows has sums that round and too many rows for one
// thread (WithRowOrderSums): the rows are then best cut by key into parts that keep their
// row order, each part's sums taken in pandas' steps (a split).
bool SumsInPartsAtScale(const ChunkedArrays& values, const std::vector<arrow::compute::Aggregate>& aggregates,
                        int64_t rows, const GroupByAggregateOptions& options);

// The options of one whole part of a split, which holds its rows in row order: on the calling
// thread, compensated float sums in pandas' steps (RowOrderSum), its bits.
GroupByAggregateOptions PartOptions(const GroupByAggregateOptions& options);

// `options` as a request of `rows` rows runs them. Below a threshold of rows, a request with
// compensated sums and some float64 sum or mean or int64 mean (which pandas converts to float64
// first) runs on one thread as one slice, its float sums in pandas' steps in row order
// (GroupByAggregateOptions::RowOrderSum): pandas' own answer, bit for bit, where the exactly
// rounded sum of the slices can differ from it in the last units. One thread costs little at
// that size, and the choice depends on the input alone, never on the pool. Otherwise unchanged.
GroupByAggregateOptions WithRowOrderSums(const ChunkedArrays& values,
                                         const std::vector<arrow::compute::Aggregate>& aggregates, int64_t rows,
                                         const GroupByAggregateOptions& options);

// The value column an aggregate names: the one index of its target's field path, which must
// lie in [0, num_values).
arrow::Result<int> AggregateTarget(const arrow::compute::Aggregate& aggregate, size_t num_values);

// The distinct keys (one array per key column, in key order) and one result array per
// aggregate, entry g of every array belonging to group g.
arrow::Result<std::pair<arrow::ArrayVector, arrow::ArrayVector>> GroupByAggregateZuna_(
    const ChunkedArrays& values, const ChunkedArrays& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions& options,
    const GroupByAggregateHint& hint);

// The groups and partial states of one run of rows, on the calling thread: runs of the
// same request, merged by MergeZunaPartials_, give what GroupByAggregateZuna_ gives for all
// their rows together, so that a caller can group rows a run at a time and drop each run's
// rows once grouped.
struct ZunaPartial {
  KeyArrays keys;
  int64_t null_rank = -1;
  KeyArrays states;  // one per aggregate, not finalized
  int32_t key_grouping_mode = 0;
  // Some float sum came near overflow (NearOverflowWatch) or cancelled (SumsCancelled): merged
  // with other runs' partials, it could end otherwise than pandas' row order.
  bool near_overflow = false;
};
arrow::Result<ZunaPartial> GroupByAggregateZunaPartial_(const ChunkedArrays& values, const ChunkedArrays& keys,
                                                        const std::vector<arrow::compute::Aggregate>& aggregates,
                                                        const GroupByAggregateOptions& options,
                                                        const GroupByAggregateHint& hint);

// The partials of runs of rows (in row order) merged and finalized, on the calling thread.
// No partial, or partials grouped differently: Invalid. With `cancelled` given, notes there
// whether some merged float sum cancelled (SumsCancelled): values that cancel across runs, whose
// answer then comes only from pandas' steps over the rows in row order.
arrow::Result<std::pair<arrow::ArrayVector, arrow::ArrayVector>> MergeZunaPartials_(
    std::vector<ZunaPartial> partials, const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint, bool* cancelled = nullptr);

// ---------------------------------------------------------------------------------------
// The engine's steps, for its tests.

// The row offsets of the slices of `rows` rows: capacity * slices_per_thread slices when
// every one gets a row, else min(capacity, rows), and no more than leave each slice
// `min_rows` rows; the first rows % count slices one row longer. count + 1 offsets from 0 to
// rows.
std::vector<int64_t> SliceBoundaries(int64_t rows, int capacity, int64_t slices_per_thread, int64_t min_rows = 1);

// The groups of one slice's key columns (one chunk layout). One key: hash grouping, fixed
// range with `key_grouping_mode` 31 (the hint's range for key 0, which every key must lie
// in), or runs of equal keys under the hint's `keys_sorted`. Two numeric keys: pairs. The
// null group, when kept, is the last group; its rows have id -1 and `has_null`, except with
// two keys, where a null component is an ordinary key value.
arrow::Result<KeyGroups> groupingKeys(const ChunkedArrays& keys, const GroupByAggregateOptions& options,
                                      const GroupByAggregateHint& hint);

// The slices' key arrays merged into global groups: the global key arrays, and per slice the
// global id of each of its groups. `null_ranks` (one per slice, or empty) place the null
// group by first appearance: `null_rank` of the result is the number of global groups
// opened before the first null row, -1 when there is none or the null group is placed
// otherwise (`sort`, fixed range). Group order as the engine's. No slice: Invalid.
struct MergedKeys {
  KeyArrays keys;
  std::vector<TargetGrouper> groupers;
  int64_t null_rank = -1;
};
arrow::Result<MergedKeys> mergeKeySlices(const std::vector<KeyArrays>& slice_keys,
                                         const std::vector<int64_t>& null_ranks,
                                         const GroupByAggregateOptions& options,
                                         const GroupByAggregateHint& hint);

// values[indices[i]] for every i, on the calling thread; indices are not bounds-checked.
arrow::Result<std::shared_ptr<arrow::Array>> TakeArray(const std::shared_ptr<arrow::Array>& values,
                                                       const std::shared_ptr<arrow::Array>& indices);

// The partial state of one value column over a grouper whose ids cover its rows. A utf8
// column without `allow_binary_key`, or no kernel: NotImplemented "Aggregator not found: "
// and the function name.
arrow::Result<std::shared_ptr<arrow::ArrayData>> aggregateTargetSlice(
    const std::shared_ptr<arrow::ChunkedArray>& values, const TargetGrouper& grouper,
    const std::string& function, const std::shared_ptr<arrow::compute::FunctionOptions>& function_options,
    const GroupByAggregateOptions& options);

}  // namespace zuna::internal

// ---------------------------------------------------------------------------------------
// The own engine's transform.

namespace zuna::internal {

// Per aggregate, the chunks of a column as long as the input: every row holds its group's
// aggregate; a row whose key is null holds null under `dropna`, else the null group's
// aggregate. One chunk per row slice, in row order. The hint's key ranges are not used.
arrow::Result<std::vector<arrow::ArrayVector>> GroupByTransformZuna_(
    const ChunkedArrays& values, const ChunkedArrays& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions& options,
    const GroupByAggregateHint& hint);

// Group ids (int32 or int64, offset 0, no nulls) whose -1 entries are rows of a null key:
// with `dropna` those rows become null ids, otherwise the last of `group_count` groups (the
// null group), written into the ids' own buffer.
arrow::Result<std::shared_ptr<arrow::Array>> ConvertNegativeIndex(const std::shared_ptr<arrow::Array>& ids,
                                                                  int64_t group_count, bool dropna);

// values[mapping[ids[r]]] for every row r in one pass; a row with id -1 (only looked for
// when `has_null`) is null with `dropna`, else takes the last entry of `values`. Ids and
// mapping both int32 or both int64; values int32, int64, float or double; other types are
// NotImplemented ("Unsupporeted DataTypes of INDEX : ", "Unsupporeted DataType of Array : ").
arrow::Result<std::shared_ptr<arrow::Array>> TakeArrayWithTwoLevels(const std::shared_ptr<arrow::Array>& values,
                                                                    const std::shared_ptr<arrow::Array>& ids,
                                                                    const std::shared_ptr<arrow::Array>& mapping,
                                                                    bool has_null, bool dropna);

}  // namespace zuna::internal
