#pragma once

// pandas' float group sums across the slices without the slices' values. pandas adds a group's
// values by its compensated step (AddCompensated) in row order. Each slice sums up, per group,
// the steps of its values (SumStepsBuilder), so that the group's running sum over the earlier
// slices takes them in a few operations (JoinSumSteps), bit for bit, wherever the summary
// proves it.
//
// Why that holds. While a running sum s is large against the values x (|s| between 4 and 2^32
// times the largest values' binade), the step is exact in Q = s - c, the sum less its compensation:
// y = fl(x - c) is x - c rounded on the grid of x's binade, s lies on a coarser grid, so
// Q' = s + y is Q + x rounded on x's grid, ties to even, and s' = fl(Q'). A step is then a
// function of Q alone, which commutes with moving Q by a multiple of twice the coarsest grid G
// among the values. After a value of grid G, Q lies on G's grid; the steps from there are those
// from B or from B + G (B a large power of two), by Q's parity on that grid, moved by Q - B. The
// summary takes both ("a leap"); the join picks one and moves it exactly, in 113-bit floats.
//
// Values near the edges of their binade (where x - c may cross it), far below the leap's
// binade, infinite, and values of a higher binade are kept whole, to be stepped one by one at the
// join (a zero in a leap steps nothing); a leap of a few values keeps them too, and whole numbers
// at a slice's start add up exactly. The join checks every premise against the actual sums and
// answers false where one fails: the caller then takes pandas' steps over the values themselves.
//
// Units that include this header build with -ffp-contract=off: a fused multiply-add would
// change the steps.

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <arrow/result.h>
#include <arrow/util/macros.h>

#include "zuna/src/zuna/groupby/float_sum.h"

namespace zuna::internal::groupby_detail {

// pandas' running sum of a group: its sum and compensation.
struct SumStepState {
  double sum = 0;
  double compensation = 0;
  ARROW_FORCE_INLINE void Add(double x) { AddCompensated(x, sum, compensation); }
};

// A stretch of one group's values in a slice: whole numbers (at the slice's start), values kept
// whole, then a leap over the values after them.
struct SumStage {
  static constexpr int kKept = 8;
  bool whole = false;      // the stretch starts with whole numbers within 2^31
  double whole_sum = 0;    // their sum, exact
  double whole_abs = 0;    // the sum of their magnitudes, below 2^53
  double kept[kKept];
  int32_t kept_count = 0;
  int32_t exponent = 0;  // the leap's binade (the biased exponent of its grid's values); 0: no leap
  int64_t steps = 0;     // the values the leap took
  double sums[2] = {0, 0};
  double compensations[2] = {0, 0};  // the leap's steps from B and from B + G
  bool joined = false;               // the steps from B + G are those from B, moved by joined_by
  double joined_by = 0;              // 0 or 2G: Q from B + G less Q from B once they joined
  double head[kKept];  // the leap's first values, all of them within kKept
  uint32_t signs = 0;  // bit 0: a positive value, bit 1: a negative one
};

// One slice's summaries of the steps by group: group l's stages are stages[firsts[l] ..
// firsts[l + 1]), and from_zero[l] pandas' steps from 0 over its values (the group's sum where
// this slice holds its first values). A group that is not `proven` gave its summary up
// (infinite values, too many stages): only its steps from 0 serve.
struct GroupSumSteps {
  std::vector<int64_t> firsts;
  std::vector<SumStage> stages;
  std::vector<SumStepState> from_zero;
  std::vector<uint8_t> proven;
};

// pandas' steps over the values of a slice's group `l` after `state`, which holds the group's sum
// over the earlier slices; false, `state` then undefined, where the summary cannot prove them.
bool JoinSumSteps(const GroupSumSteps& steps, int64_t l, SumStepState* state);

// The summaries of one slice's values, taken in row order.
class SumStepsBuilder {
 public:
  // Value x of group g, where 0 <= g < groups; g = -1 the null group; any other g none. A NaN
  // adds nothing, as pandas skips it. From call to call `groups` never falls.
  ARROW_FORCE_INLINE void Add(int64_t g, int64_t groups, double x) {
    // A group's cell, once made: one test for the rows of the groups met so far.
    if (static_cast<uint64_t>(g) < cells_.size()) [[likely]] {
      AddTo(cells_[static_cast<size_t>(g)], g, x);
      return;
    }
    if (static_cast<uint64_t>(g) < static_cast<uint64_t>(groups)) {
      cells_.resize(static_cast<size_t>(g) + 1);
      AddTo(cells_[static_cast<size_t>(g)], g, x);
    } else if (g == -1) {
      null_cell_.used = true;
      AddTo(null_cell_, -1, x);
    }
  }

  // The summaries over `groups` groups, the null group's the last.
  arrow::Result<GroupSumSteps> Finish(int64_t groups);

 private:
  // (It keeps lane 1 of synced leaps at hand, and tests and steps them as AddTo does.)
  friend class JointSumSteps;

  struct Cell {
    // The leap's steps from B, and pandas' steps from 0; the leap's from B + G while apart.
    // (What every value of a leap reads comes first, on one cache line.)
    double sums[2] = {0, 0};
    double compensations[2] = {0, 0};
    int64_t steps = 0;
    int32_t exponent = 0;  // the leap's binade; 0 before any value
    int32_t leap_key = 0;  // the leap's binade, and in bit 11 the sign of the value before it
    uint32_t signs = 0;    // of the leap's values, the value before it counted
    // Once the leaps joined, pandas' steps from 0 (lane 1) may take the leap's Q to its end: from
    // where Q from B less B and Q from 0 differ by a multiple of 2G, with both sums far above the
    // values, they move alike. Lane 0 then rests; its Q at the end is its Q here moved as lane 1's.
    bool synced = false;
    bool whole = true;  // every value so far a whole number within 2^31
    bool leaping = false;
    bool proven = true;
    bool apart = false;
    bool used = false;  // a value came
    double apart_sum = 0, apart_compensation = 0;
    double grid = 0;  // the leap's grid G
    double joined_by = 0;
    double synced_sums[2] = {0, 0};
    double synced_compensations[2] = {0, 0};
    double whole_sum = 0, whole_abs = 0;
    int64_t whole_count = 0;
    double head[SumStage::kKept];
    int32_t stage = -1;  // the open stage in open_
    int32_t closed = 0;  // stages closed so far
  };

  ARROW_FORCE_INLINE void AddTo(Cell& cell, int64_t g, double x) {
    // Most values of a few long groups come while lane 1 alone steps the leap.
    if (cell.synced && InLeap(cell, x, cell.compensations[1])) [[likely]] {
      StepSynced(cell, x);
      return;
    }
    if (cell.whole) {
      // Whole numbers add exactly, as pandas' steps do while their sums stay below 2^53.
      const double magnitude = std::fabs(x);
      if (magnitude <= 0x1p31 && static_cast<double>(static_cast<int64_t>(x)) == x) [[likely]] {
        cell.whole_sum += x;
        cell.whole_abs += magnitude;
        ++cell.whole_count;
        if (cell.whole_abs > 0x1p52) [[unlikely]] LeaveWhole(cell);
        return;
      }
      if (std::isnan(x)) return;  // pandas skips it
      LeaveWhole(cell);
    }
    if (!(cell.leaping && InLeap(cell, x, cell.compensations[cell.synced ? 1 : 0]))) [[unlikely]] {
      AddOutsideLeap(cell, g, x);
      return;
    }
    StepLeap(cell, x);
  }

  // Whether the open leap takes x: x has the sign of the value before the leap, lies within 20
  // binades below the leap's and farther than 2^-21 of the leap's binade from its own binade's
  // edges; or from its upper edge only, while the compensation is 0 (LeapsOverLowerEdge). Zero,
  // NaN and infinities fail.
  static ARROW_FORCE_INLINE bool InLeap(const Cell& cell, double x, double compensation) {
    return InLeapOf(cell.leap_key, x, compensation);
  }
  // The same test of a leap of key `leap_key`: none of the keys from -2048 down takes a value.
  static ARROW_FORCE_INLINE bool InLeapOf(int32_t leap_key, double x, double compensation) {
    constexpr uint64_t kOne = uint64_t{1} << 52;
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    // The biased exponent with the sign above it: the other sign lies 2048 binades away.
    const auto exponent = static_cast<int32_t>(bits >> 52);
    const uint64_t fraction = bits & (kOne - 1);
    const auto shift = static_cast<uint32_t>(leap_key - exponent + 31);
    const uint64_t edge = uint64_t{1} << (shift & 63);
    // (Branches, well predicted where most values leap; the compensation is 0 without its sign.)
    if (shift - 31u > 20u || kOne - fraction <= edge) return false;
    return fraction > edge || (std::bit_cast<uint64_t>(compensation) << 1) == 0;
  }

  // x, of the sign in signs, into a leap that lane 1 steps alone (past its head: TrySync).
  static ARROW_FORCE_INLINE void StepSynced(Cell& cell, double x) {
    const double y = x - cell.compensations[1];
    const double t = cell.sums[1] + y;
    cell.compensations[1] = (t - cell.sums[1]) - y;
    cell.sums[1] = t;
    ++cell.steps;
  }

  // x into the leap, and pandas' steps from 0. The values of a leap are finite and far from
  // overflow: no compensation turns NaN.
  ARROW_FORCE_INLINE void StepLeap(Cell& cell, double x) {
    cell.signs |= static_cast<uint32_t>(std::bit_cast<uint64_t>(x) >> 63) + 1;
    if (cell.synced) {
      StepSynced(cell, x);
      return;
    }
    for (int k = 0; k < 2; ++k) {
      const double y = x - cell.compensations[k];
      const double t = cell.sums[k] + y;
      cell.compensations[k] = (t - cell.sums[k]) - y;
      cell.sums[k] = t;
    }
    if (cell.apart) {
      StepApart(cell, x);
    } else {
      TrySync(cell);
    }
    if (cell.steps < SumStage::kKept) [[unlikely]] cell.head[cell.steps] = x;
    ++cell.steps;
  }

  void StepApart(Cell& cell, double x);
  void TrySync(Cell& cell);
  void Unsync(Cell& cell);
  void LeaveWhole(Cell& cell);
  void AddOutsideLeap(Cell& cell, int64_t g, double x);
  void Keep(Cell& cell, int64_t g, double x);
  void CloseLeap(Cell& cell);
  void CloseStage(Cell& cell, int64_t g);
  SumStage& Open(Cell& cell);

  std::vector<Cell> cells_;
  Cell null_cell_;
  std::vector<SumStage> open_;  // each cell's open stage
  std::vector<std::pair<int64_t, SumStage>> closed_;  // (group, stage) in row order
};

}  // namespace zuna::internal::groupby_detail
