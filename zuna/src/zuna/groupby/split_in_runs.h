// The own engine's split path for inputs whose copy into the partitions would be large.
//
// The plain split path moves every row of every column into its partition at once: a copy
// of the whole input beside it. Here the rows get their partition numbers once, then move
// into their partitions one run of rows at a time; each run is grouped into partial states
// per partition and dropped before the next run moves, and every partition merges its runs'
// partials at the end. The copy held at once is a run's, and its memory is reused by the
// next run.
#pragma once

#include <optional>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>

#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/groupby/groupby_middleware.h"

namespace zuna::internal {

// Per partition, in key order (empty partitions left out): the group keys, then one column
// per aggregate, as the plain split path's partitions give them. Nothing when this path does
// not serve: a single run would do (a small input, or one CPU), the key is sorted (the plain
// path cuts it without a copy), or the key or a column is of a type the scatter does not
// move.
arrow::Result<std::optional<std::vector<GroupByColumns>>> GroupByAggregateSplitInRuns(
    const GroupByColumns& values, const GroupByColumns& keys, const std::vector<arrow::compute::Aggregate>& aggregates,
    const std::vector<size_t>& splittable, const GroupByAggregateOptions& options, const GroupByAggregateHint& hint);

// Whether `keys` is one string key with nulls: the plain split does not cut it, this path
// does (its null rows in the last part).
bool IsStringKeyWithNulls(const GroupByColumns& keys);

// The parts to cut a split key into for `capacity` threads: one per thread for a numeric key;
// for a string key four per thread, and eight when its sampled keys look like more than
// `part_keys` per thread, so that each part's table of keys stays in a core's cache (at most
// 256 parts).
int SplitParts(const arrow::ChunkedArray& key, int capacity, int64_t part_keys = int64_t{1} << 14);

// The number of runs for a copy of `bytes` bytes: one per `run_bytes`, at most `max_runs`.
int RunCount(int64_t bytes, int64_t run_bytes, int max_runs);

}  // namespace zuna::internal
