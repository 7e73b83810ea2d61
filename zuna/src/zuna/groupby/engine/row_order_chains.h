#pragma once

// pandas' float group sums across the slices of the parallel path: each group's values are
// its rows' in row order, and pandas' step over them (AddCompensated) has no merge that keeps
// its bits. So every slice sorts the values of each such column by its own group, in row
// order, and each merged group then takes pandas' step over its slices' runs in slice order.

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/status.h>

#include "zuna/src/zuna/groupby/groupby_kernels.h"

namespace zuna::internal::groupby_detail {

// One slice's valid, non-NaN values of a float64 column by its group: group l's lie at
// [begins[l], ends[l]) of `values`, in row order.
struct GroupRuns {
  std::vector<int64_t> begins;
  std::vector<int64_t> ends;
  std::shared_ptr<arrow::Buffer> values;
};

// The runs of a slice's float64 `values` over the grouper of its rows (ids as the kernels read
// them: a row of id -1 belongs to the last group, or to none with `dropna`).
arrow::Result<GroupRuns> RunsByGroup(const arrow::ChunkedArray& values, const TargetGrouper& grouper, bool dropna);

// Per merged group g of `num_groups`, into sums[g]: pandas' step from 0 over the runs of
// column `column` of its slices (slice_runs[s][column]) in slice order, slice s's group l being
// merged group to_global[s].ids[l].
arrow::Status SumRunsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                  const std::vector<TargetGrouper>& to_global, int64_t num_groups, bool parallel,
                                  double* sums);

}  // namespace zuna::internal::groupby_detail
