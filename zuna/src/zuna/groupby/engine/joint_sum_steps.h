#pragma once

// pandas' steps over several float columns' values of a block of rows at once, for the step
// summaries of few long groups (SumStepsBuilder). Nearly every value of such groups lies in a
// leap that lane 1 steps alone (pandas' steps from 0): the loop keeps that lane's state per group
// and column at hand, all columns of a group on one line, and steps it in place. Any other value
// takes its builder's own path, the lane's state handed back to the cell before and taken again
// after, so the summaries are those the builders make one value at a time.
//
// Units that include this header build with -ffp-contract=off: a fused multiply-add would
// change the steps.

#include <cstdint>
#include <vector>

#include <arrow/array/data.h>

#include "zuna/src/zuna/groupby/engine/sum_steps.h"

namespace zuna::internal::groupby_detail {

class JointSumSteps {
 public:
  static constexpr int kColumns = 4;

  // Up to kColumns builders, one per column, which take no value elsewhere while this lives.
  explicit JointSumSteps(std::vector<SumStepsBuilder*> builders);
  // Hands every lane back (Flush).
  ~JointSumSteps();
  JointSumSteps(const JointSumSteps&) = delete;
  JointSumSteps& operator=(const JointSumSteps&) = delete;

  // Rows [begin, begin + n) of float64 chunks, columns[j] builder j's: row begin + i of slot
  // slots[i], the group's below `null_slot`, the null group's at it, none above (as
  // RunsBuilder::AddSlots). Missing values and NaN add nothing, as pandas skips them.
  void AddSlots(const arrow::ArrayData* const* columns, int64_t begin, int64_t n, const int32_t* slots,
                int64_t null_slot, int64_t groups);

  // The lanes' states back into their builders' cells.
  void Flush();

 private:
  // A group's lanes, one per column: kNoLeap where the cell's state is the cell's own.
  struct alignas(32) Lanes {
    double sums[kColumns];
    double compensations[kColumns];
    int64_t leap_keys[kColumns];
    int64_t steps[kColumns];
  };
  static constexpr int64_t kNoLeap = -4096;

  template <int M>
  void AddRows(const double* const* values, const uint64_t* const* validity, int64_t n, const int32_t* slots,
               int64_t null_slot, int64_t groups);
  template <int M>
  void AddRowsAvx2(const double* const* values, const uint64_t* const* validity, int64_t n, const int32_t* slots,
                   int64_t null_slot, int64_t groups);
  // Column j's value x of group g (a row of no group: g < 0) by its builder's own path.
  void AddApart(int64_t g, int j, double x, int64_t groups);
  void Take(int64_t g, int j);
  void Give(int64_t g, int j);

  std::vector<SumStepsBuilder*> builders_;
  std::vector<Lanes> lanes_;
  std::vector<uint64_t> words_[kColumns];  // a block's validity, per column
};

}  // namespace zuna::internal::groupby_detail
