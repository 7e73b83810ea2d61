// Group-by over Arrow's row grouper and registered hash-aggregate kernels, with one grouper
// and one set of kernel states per pool thread, merged into thread 0's at the end.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/compute/exec.h>
#include <arrow/datum.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "zuna/src/zuna/groupby/groupby.h"

namespace zuna::internal {

// The group rows (a struct array) and, per non-empty batch in row order, the uint32 group
// of each of its rows.
using GroupByAndGroupIds = std::pair<arrow::Datum, std::vector<std::shared_ptr<arrow::Array>>>;

// Groups the rows of `keys` and runs aggregate i over `arguments[i]` (only the function name
// and options of an aggregate are read). The answer is a struct array, one row per group:
// one field per aggregate named by its function, then with `include_keys` the key values
// as "key_0", "key_1", .... A null key is a group like any other. Groups are numbered in
// order of first appearance when serial; with `use_threads` the numbering depends on the
// threads, the grouping does not. Arguments and keys (arrays or chunked arrays) must share
// one length; they are cut into batches at every chunk boundary of any column and at the
// context's exec chunk size. Refusals, Invalid: the aggregate count against the argument
// count, columns of differing lengths, and a call without argument and without
// `include_keys` ("grouper group-by needs a column").
arrow::Result<arrow::Datum> ComputeGroupByAggregate(const std::vector<arrow::Datum>& arguments,
                                                    const std::vector<arrow::Datum>& keys,
                                                    const std::vector<arrow::compute::Aggregate>& aggregates,
                                                    bool use_threads, bool include_keys,
                                                    arrow::compute::ExecContext* ctx);

// The same, with the group of every row; reading the id arrays in order gives the rows in
// input order.
arrow::Result<GroupByAndGroupIds> ComputeGroupByAggregateAndGroupId(
    const std::vector<arrow::Datum>& arguments, const std::vector<arrow::Datum>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, bool use_threads, bool include_keys,
    arrow::compute::ExecContext* ctx);

}  // namespace zuna::internal

namespace zuna::internal {

// The group-by transform over the grouper: per aggregate a column as long as the input, row
// r holding the aggregate of its group, in the common chunk layout of keys and values. A
// NaN key is a null key and a NaN value is missing; with `dropna` rows of a null key are
// null. "hash_approximate_median" is exact.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByTransformArrow(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> values, std::vector<std::shared_ptr<arrow::ChunkedArray>> keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions& options);

}  // namespace zuna::internal
