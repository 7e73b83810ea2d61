// The group-by middleware chain, shared by the grouped aggregate and the transform: each
// link changes the request on the way down (dictionary keys to their indices, time types to
// int64, the algorithm resolved, three or more int32 keys packed into one) and undoes the
// change on the result; the last link does the work.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>

#include "zuna/src/zuna/sort/argsplit.h"
#include "zuna/src/zuna/sort/splitby.h"
#include "zuna/src/zuna/groupby/groupby.h"

namespace zuna::internal {

using GroupByColumns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

class GroupByAggregateMiddleware {
 public:
  using Function = arrow::Result<GroupByColumns> (*)(GroupByColumns values, GroupByColumns keys,
                                                     const std::vector<arrow::compute::Aggregate>& aggregates,
                                                     const GroupByAggregateOptions& options,
                                                     const GroupByAggregateHint& hint, bool transform,
                                                     const GroupByAggregateMiddleware& next);

  static std::unique_ptr<GroupByAggregateMiddleware> Make(Function function,
                                                          std::unique_ptr<GroupByAggregateMiddleware>&& next) {
    return std::unique_ptr<GroupByAggregateMiddleware>(new GroupByAggregateMiddleware(function, std::move(next)));
  }

  virtual ~GroupByAggregateMiddleware() = default;

  virtual arrow::Result<GroupByColumns> operator()(GroupByColumns values, GroupByColumns keys,
                                                   const std::vector<arrow::compute::Aggregate>& aggregates,
                                                   const GroupByAggregateOptions& options,
                                                   const GroupByAggregateHint& hint, bool transform) const {
    return function_(std::move(values), std::move(keys), aggregates, options, hint, transform, *next_);
  }

 protected:
  GroupByAggregateMiddleware() = default;

 private:
  GroupByAggregateMiddleware(Function function, std::unique_ptr<GroupByAggregateMiddleware> next)
      : function_(function), next_(std::move(next)) {}

  Function function_ = nullptr;
  std::unique_ptr<GroupByAggregateMiddleware> next_;
};

// The chain's links, outermost first, ending in `last`.
std::unique_ptr<GroupByAggregateMiddleware> MakeGroupByMiddlewareChain(
    std::unique_ptr<GroupByAggregateMiddleware> last);

// The type of an aggregate's result over a value column of `type`.
std::shared_ptr<arrow::DataType> AggregateResultType(const std::string& name,
                                                     const std::shared_ptr<arrow::DataType>& type);

// The Arrow path of the grouped aggregate: the key columns of the groups, then one column
// per aggregate.
arrow::Result<GroupByColumns> GroupByAggregateArrow_(const GroupByColumns& values, const GroupByColumns& keys,
                                                     const std::vector<arrow::compute::Aggregate>& aggregates,
                                                     const GroupByAggregateOptions& options);

// The key a split path partitions by: the first splittable key, or under `sort` off the first
// splittable one whose cardinality estimate calls for splitting.
size_t ChooseSplitKey(const GroupByColumns& keys, const std::vector<size_t>& splittable, bool sort);

// The keys a split path can partition by; NotImplemented when there is none, or when `sort`
// needs the first key and it is not one of them.
arrow::Result<std::vector<size_t>> SplittableKeys(const GroupByColumns& keys, bool sort);

// The rows of a split path, range-partitioned by one key. A partition holds each distinct
// column of keys-then-values once; ReduplicateChunkedArrays(partition, index_map) lays it
// out as keys then values again.
struct KeySplit {
  size_t key = 0;  // the position among the keys of the key split by
  bool sorted = false;  // the partitions are slices of that key sorted over the whole column
  Partitions partitions;
  std::vector<uint64_t> index_map;
  ScalarRanges ranges;  // the split key's range in each partition, where SplitBy gives them
};

// `keys` then `values` split by the key ChooseSplitKey picks from `splittable`, into up to one
// partition per thread of the CPU pool.
arrow::Result<KeySplit> SplitByKey(const GroupByColumns& keys, const GroupByColumns& values,
                                   const std::vector<size_t>& splittable, const GroupByAggregateOptions& options);

// `hint` with the split key's range narrowed to partition `i`'s range, where the split gave
// integer ranges.
GroupByAggregateHint PartitionHint(const GroupByAggregateHint& hint, const ScalarRanges& ranges, size_t i,
                                   size_t split_key);

}  // namespace zuna::internal
