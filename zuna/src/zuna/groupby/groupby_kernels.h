// The aggregation kernels of the own hash group-by engine, found by hash-aggregate name and
// value type.
//
// A kernel is three steps. aggregate folds the rows of one slice into a partial state with
// one entry per slice-local group; merge folds the partial states of all slices, one mapping
// per slice, into one state per global group; finalize, where a kernel has one, turns a state
// into the result column. Merge and finalize are looked up by the state's type, so every
// state type is registered under its kernel's name.
//
// Group of a row with id v, given the step's dropna (aggregate steps pass the options'
// dropna, merge steps false): without has_null v itself; with has_null and dropna a
// negative v belongs to no group; with has_null and without dropna a negative v belongs to
// group v + num_groups, the null key's group, the last. Ids outside the state's groups and
// bad mappings are Invalid, never read or written past a buffer.
//
// Missing data as in pandas: nulls and float NaN are skipped by every kernel but count's
// ONLY_NULL and ALL modes, which count them, and list, which keeps every value of a group
// (a null as a null element) in row order.
//
// "hash_list", "hash_approximate_median" (an exact median) and "hash_count_distinct" keep
// each group's values in one list state with int32 offsets: more than 2147483647 values
// in one state are Invalid, refused before anything is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/type.h>

#include "zuna/src/zuna/groupby/groupby.h"

namespace zuna::internal {

// The group ids of a run of rows (aggregate step) or of one slice's groups (merge step).
struct TargetGrouper {
  std::shared_ptr<arrow::ArrayData> ids;  // int32 or int64, read at its own offset
  int64_t num_groups = 0;                 // the number of groups the ids point into
  bool has_null = false;                  // some ids are -1: rows of a null key
};

// One input run of a step: a value chunk (aggregate) or a slice's partial state (merge),
// with the group of each of its entries.
struct ArrayMapping {
  std::shared_ptr<arrow::ArrayData> values;
  TargetGrouper grouper;
};

using AggregateStep = std::function<arrow::Result<std::shared_ptr<arrow::ArrayData>>(
    const std::vector<ArrayMapping>& mappings,
    const std::shared_ptr<arrow::compute::FunctionOptions>& function_options,
    const GroupByAggregateOptions& options)>;
using MergeStep = std::function<arrow::Result<std::shared_ptr<arrow::ArrayData>>(
    const std::vector<ArrayMapping>& mappings, size_t num_groups,
    const GroupByAggregateOptions& options)>;
using FinalizeStep = std::function<arrow::Result<std::shared_ptr<arrow::ArrayData>>(
    const std::shared_ptr<arrow::ArrayData>& state, const GroupByAggregateOptions& options)>;

struct GroupByKernel {
  GroupByKernel(AggregateStep aggregate, MergeStep merge, FinalizeStep finalize)
      : aggregate(std::move(aggregate)), merge(std::move(merge)), finalize(std::move(finalize)) {}

  const AggregateStep aggregate;
  const MergeStep merge;
  const FinalizeStep finalize;  // empty: the merged state is the result
};

// The kernel of (name, type id of `type`), or null when there is none. The registry is built
// on the first call, once, also when many threads ask at once.
std::shared_ptr<GroupByKernel> FindGroupByKernel(const std::string& name,
                                                 std::shared_ptr<arrow::DataType> type);

// Whether the kernels, not Arrow's, must answer an aggregate that another engine groups:
// sums of floats and means, which pandas adds with compensation and Arrow plainly, variances,
// which pandas updates value by value (Arrow's round otherwise), float32 products, which
// pandas multiplies in float32 (Arrow in double), and skews, which pandas updates value by value.
bool NeedsOwnKernel(const std::string& name, const arrow::DataType& type);

// Whether the kernels answer `aggregate` on a column of `type` where another engine groups: it
// needs its own kernel (NeedsOwnKernel), and its options are none or the only ones the kernel
// takes (a variance of ddof 1, or an unbiased skew, that skips missing values).
bool OwnKernelAnswers(const arrow::compute::Aggregate& aggregate, const arrow::DataType& type);

// Whether aggregate `name` of a column of `type` gives pandas' answer only over the rows in
// their order, one slice: engines that slice the rows and merge the slices do not take it.
bool InRowOrderOnly(const std::string& name, const arrow::DataType& type);

// The aggregates that only the kernels have, float64 means and deviations in pandas' steps in
// row order, carry this suffix; `ArrowAggregateName` gives the Arrow function of the same
// aggregate (for a first pass whose answer the kernel then replaces).
inline constexpr std::string_view kInRowOrderSuffix = "_in_row_order";
std::string ArrowAggregateName(const std::string& name);

// Whether aggregate `name` of a column of `type` runs on a categorical's codes, its categories
// taken back afterwards: first and last, and min and max of an ordered one (codes in category
// order).
bool RunsOnCodes(const std::string& name, const arrow::DataType& type);

// The aggregate `name` (no function options) of `values` over groups already numbered, by the
// kernel's steps on the calling thread: row i belongs to group ids[i] in [0, num_groups), or
// to none where ids[i] is null. `ids` (uint32) is as long as `values`, read in its order.
arrow::Result<std::shared_ptr<arrow::Array>> AggregateByGroupIds(const std::string& name,
                                                                 const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                 const std::shared_ptr<arrow::Array>& ids,
                                                                 int64_t num_groups);

}  // namespace zuna::internal
