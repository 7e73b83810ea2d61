#pragma once

// pandas' float group sums and variances across the slices of the parallel path: each group's
// values are its rows' in row order, and pandas' steps over them (AddCompensated, WelfordStep)
// have no merge that keeps their bits. So every slice sorts the values of each such column by
// its own group, in row order, and each merged group then takes pandas' step over its slices'
// runs in slice order.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/status.h>

#include "zuna/src/zuna/groupby/engine/sum_steps.h"
#include "zuna/src/zuna/groupby/groupby_kernels.h"

namespace zuna::internal::groupby_detail {

// Whether x (NaN aside, as the sums skip it) is a whole number of magnitude at most `limit`
// (below 2^53): sums of fewer than 2^53 / limit such numbers are exact in float64, in any order.
template <typename T>
bool WholeWithin(T x, double limit) {
  if constexpr (std::is_floating_point_v<T>) {
    // (a + 2^52) - 2^52 is a rounded to a whole number below 2^52, a itself where it is one.
    const double a = std::fabs(static_cast<double>(x));
    return a != a || (a <= limit && (a + 0x1p52) - 0x1p52 == a);
  } else if constexpr (std::is_signed_v<T>) {
    return std::fabs(static_cast<double>(x)) <= limit;
  } else {
    return static_cast<double>(x) <= limit;
  }
}

// Whether every valid value of rows [begin, begin + n) of a float64, int64 or uint64 chunk is
// WholeWithin `limit`; false for another type.
bool ValuesWholeWithin(const arrow::ArrayData& data, int64_t begin, int64_t n, double limit);

// One slice's valid, non-NaN values of a float64 column by its group, in row order: group l's
// lie in the ranges segments[firsts[l]] .. segments[firsts[l + 1] - 1] of `values`. Or, for a
// sum whose runs are summaries of pandas' steps, those (`steps`) in place of the values. Or, for
// a sum merged where its values allow (RowOrder::kChecked), whether the slice's do (`whole`).
struct GroupRuns {
  std::vector<int64_t> firsts;
  std::vector<std::pair<int64_t, int64_t>> segments;
  std::shared_ptr<arrow::Buffer> values;
  std::shared_ptr<const GroupSumSteps> steps;
  bool checked = false;
  bool whole = false;

  bool Any() const { return values != nullptr || steps != nullptr || checked; }
};

// Where the runs of a slice go: per aggregation the values of its runs for all slices (none
// for an aggregation without runs), a row's value at most at the row's place, and the place
// of the slice's first row. An aggregation marked in `steps` takes summaries of pandas' steps
// (SumStepsBuilder) in place of its values' runs; one marked in `checks` only the test of its
// values against `check_limit` (ValuesWholeWithin).
struct RunsPlace {
  std::vector<std::shared_ptr<arrow::Buffer>> buffers;
  int64_t offset = 0;
  std::vector<bool> steps;
  std::vector<bool> checks;
  double check_limit = 0;

  bool Steps(size_t j) const { return j < steps.size() && steps[j]; }
  bool Checks(size_t j) const { return j < checks.size() && checks[j]; }
  bool Wants(size_t j) const { return (j < buffers.size() && buffers[j] != nullptr) || Steps(j) || Checks(j); }
  bool Any() const {
    for (size_t j = 0; j < std::max({buffers.size(), steps.size(), checks.size()}); ++j) {
      if (Wants(j)) return true;
    }
    return false;
  }
};

// The rows a slice hands to its runs at a time (RunsBuilder::Add): their values stay in a
// core's cache while they are sorted by group. With many groups, more: some 32 rows a group, so
// that a group's runs are not cut too short.
inline int64_t RunStretchRows(int64_t groups) { return std::max<int64_t>(int64_t{1} << 15, 32 * groups); }

// The runs of a slice's rows, taken a stretch of rows at a time.
class RunsBuilder {
 public:
  // The slice's `rows` rows go to `buffer` from row `offset` on.
  arrow::Status Reserve(std::shared_ptr<arrow::Buffer> buffer, int64_t offset, int64_t rows);
  // The rows go to summaries of pandas' steps (SumStepsBuilder) instead.
  void ReserveSteps() { steps_.emplace(); }
  // The rows' values are only tested against `limit` (ValuesWholeWithin) instead.
  void ReserveCheck(double limit) { check_limit_ = limit; }
  bool Steps() const { return steps_.has_value(); }
  // The summaries' builder, where the rows go to summaries (the caller then adds them).
  SumStepsBuilder* StepsBuilder() { return steps_ ? &*steps_ : nullptr; }
  bool Checks() const { return check_limit_.has_value(); }
  // The test only: rows [begin, begin + n) of a chunk. (Summaries take their rows through
  // JointSumSteps, from StepsBuilder.)
  void AddChecked(const arrow::ArrayData& data, int64_t begin, int64_t n);
  // Rows [begin, begin + n) of a float64 chunk.
  struct Piece {
    const arrow::ArrayData* data;
    int64_t begin;
    int64_t n;
  };
  // The rows of `pieces` in turn: row i's group is ids[i] when in [0, groups), the null group
  // when -1, none otherwise. Every stretch costs O(groups) besides its rows. More rows than
  // reserved: Invalid.
  arrow::Status Add(const std::vector<Piece>& pieces, const int32_t* ids, int64_t groups);
  // The runs over `groups` groups, the null group's the last.
  arrow::Result<GroupRuns> Finish(int64_t groups);

 private:
  std::shared_ptr<arrow::Buffer> values_;
  int64_t reserved_ = 0;
  int64_t used_ = 0;
  std::vector<int64_t> next_;
  std::vector<double> staging_;
  std::vector<uint32_t> counts_;
  std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> segments_;  // (group or -1, range)
  std::optional<SumStepsBuilder> steps_;
  std::optional<double> check_limit_;
  bool whole_ = true;
};

// The test of a slice's `values` (RowOrder::kChecked) as its runs.
GroupRuns CheckedRuns(const arrow::ChunkedArray& values, double limit);

// The runs of a slice's float64 `values` over the grouper of its rows (ids as the kernels read
// them: a row of id -1 belongs to the last group, or to none with `dropna`); without a `buffer`,
// the summaries of pandas' steps.
arrow::Result<GroupRuns> RunsByGroup(const arrow::ChunkedArray& values, const TargetGrouper& grouper, bool dropna,
                                     std::shared_ptr<arrow::Buffer> buffer, int64_t offset);

// Per merged group g of `num_groups`, into sums[g]: pandas' step from 0 over the runs of
// column `column` of its slices (slice_runs[s][column]) in slice order, slice s's group l being
// merged group to_global[s].ids[l].
arrow::Status SumRunsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                  const std::vector<TargetGrouper>& to_global, int64_t num_groups, bool parallel,
                                  double* sums);

// As SumRunsInSliceOrder over slices whose runs of `column` are summaries of pandas' steps; into
// `proven` whether every group's summaries proved them (else `sums` are undefined).
arrow::Status SumStepsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                   const std::vector<TargetGrouper>& to_global, int64_t num_groups, bool parallel,
                                   double* sums, bool* proven);

// Per merged group, its count, mean and sum of squared deviations in pandas' steps.
struct GroupMoments {
  std::vector<int64_t> counts;
  std::vector<double> means;
  std::vector<double> m2;
};

// As SumRunsInSliceOrder, pandas' variance steps from an empty group over the runs, into
// `moments` (sized to `num_groups`).
arrow::Status MomentsOfRunsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                        const std::vector<TargetGrouper>& to_global, int64_t num_groups,
                                        bool parallel, GroupMoments* moments);

}  // namespace zuna::internal::groupby_detail
