// Group-by entry points of the kernel library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>

#include "zuna/src/zuna/sort/splitby.h"

namespace zuna {

// The options of every group-by call; a callee works on its own copy.
struct GroupByAggregateOptions {
  // The group-by algorithm; values other than those named are kept and treated as 0.
  enum Algo : int32_t {
    NoCardinalityEstimate = 0,
    Zuna = 4,
    Arrow = 5,
    SplitAndZuna = 6,
    SplitAndArrow = 7,
    Auto = 8,
  };

  // How the own engine divides its work over slices of the rows.
  enum SliceMode : int32_t {
    GroupAndAggregatePerSlice = 10,  // each slice grouped and aggregated by one task
    AggregationsAsTasks = 11,        // the slices grouped, then one task per (slice, aggregate)
  };

  // How float sums add up; any other number adds plainly, left to right.
  enum SumMode : int32_t {
    CompensatedSum = 21,
    LongDoubleSum = 22,
    RowOrderSum = 23,  // pandas' compensated step value by value: its answer over one slice in row order
  };

  // How the own engine groups one key column; any other number groups by hash.
  enum KeyGrouping : int32_t {
    HashGrouping = 30,
    FixedRangeGrouping = 31,  // integer keys in a known range: id = key - minimum
  };

  bool dropna = true;  // rows whose key is null belong to no group
  bool sort = true;    // groups ordered by key
  Algo algo = Auto;
  bool parallel = true;  // the engines run their tasks on the CPU pool
  int64_t slices_per_thread = 1;
  // The modes keep the number given, also one that names no mode: the engine refuses such a
  // slice mode (internal::ToSliceMode) and reads the others as their enums say.
  int32_t slice_mode = GroupAndAggregatePerSlice;  // a SliceMode
  int32_t sum_mode = CompensatedSum;               // a SumMode
  int32_t key_grouping_mode = HashGrouping;        // a KeyGrouping
  bool allow_binary_key = true;  // the own engine may take one string key
  // The own engine's split path moves an input whose copy would pass this many bytes into
  // its partitions a run of rows at a time, each run's copy about this size.
  int64_t split_run_bytes = int64_t{512} << 20;
  // The split paths' partitioning: {false, false, {true, false, {256, -1, 8, true}}}.
  SplitByOptions split_options;
};

// Facts about the key columns that one group-by stage hands to the next.
struct GroupByAggregateHint {
  bool keys_sorted = false;  // the single key column is sorted: equal keys are adjacent
  // Key column position -> (minimum, maximum, known).
  std::unordered_map<int64_t, std::tuple<int64_t, int64_t, bool>> key_ranges;
};

// The distinct values of `column` in one chunk, in order of first appearance, a null among
// them once when the column holds nulls (NaN counts as null). With `sort` they are ascending
// with the null last. A column without rows gives an empty column of its type; a dictionary
// column gives the values its rows use, of the dictionary's value type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_unique_elements(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool sort);

// The groups of `keys` with one value per aggregate: the key columns of the groups (one row
// per group) followed by one column per aggregate in list order. Aggregate targets are field
// positions into `values`. "hash_approximate_median" and "hash_tdigest" are exact (the
// tdigest answer a fixed-size list of one double per group). Groups come in first-appearance
// order, or ordered by the keys with `sort`; see `MakeGroupIds` for null keys.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByAggregate(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions* options);

// The key columns of the groups followed by the int64 row count of each group.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupBySize(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const GroupByAggregateOptions* options);

// One column per aggregate, as long as the input: every row holds its group's aggregate, null
// where the row belongs to no group.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByTransform(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions* options);

namespace internal {

// The slice mode a number names; NotImplemented "Undefined options" for any other number.
inline arrow::Result<GroupByAggregateOptions::SliceMode> ToSliceMode(int32_t number) {
  switch (number) {
    case GroupByAggregateOptions::GroupAndAggregatePerSlice:
      return GroupByAggregateOptions::GroupAndAggregatePerSlice;
    case GroupByAggregateOptions::AggregationsAsTasks:
      return GroupByAggregateOptions::AggregationsAsTasks;
    default:
      return arrow::Status::NotImplemented("Undefined options");
  }
}

// The name of an algorithm: "NoCardinalityEstimate", "Zuna", "Arrow", "SplitAndZuna",
// "SplitAndArrow", "Auto", or "Invalid" for any other value.
std::string ToString(GroupByAggregateOptions::Algo algo);

// The algorithm to run. 4 to 7 are kept as given; Auto splits by a splittable key (key 0
// when `sort`) whose keys look high-cardinality, and otherwise, like every other value,
// takes the own engine when it can serve the request and Arrow when not. The bool is unused.
GroupByAggregateOptions::Algo ResolveGroupByAlgorithm(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions& options,
    bool unused);

// The request checks of a grouped aggregate or transform, each an Invalid status: "no key
// given"; "number of length of data array is different from that of key length";
// "Aggregate.target is not FieldPath", "... is not a valid index" (not one index), "... is
// out of range".
arrow::Status checkInput(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
                         const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                         const std::vector<arrow::compute::Aggregate>& aggregates);

// The value columns with the cast copies that some aggregates need appended (one copy per
// column and type), and the aggregates pointing at them: booleans summed as int64, their
// moments and quantiles read as int32; "hash_any" and "hash_all" of other columns read as
// booleans. Targets must have passed checkInput.
arrow::Result<std::pair<std::vector<std::shared_ptr<arrow::ChunkedArray>>, std::vector<arrow::compute::Aggregate>>>
CastTargets(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
            const std::vector<arrow::compute::Aggregate>& aggregates);

}  // namespace internal
}  // namespace zuna
