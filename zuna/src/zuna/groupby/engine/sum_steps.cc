#include "zuna/src/zuna/groupby/engine/sum_steps.h"

#include <algorithm>
#include <cmath>

#include <arrow/status.h>

namespace zuna::internal::groupby_detail {
namespace {

// The stages a cell, and a slice, keep at most; past them the cell's summary is given up.
constexpr int32_t kMaxCellStages = 1024;
constexpr size_t kMaxSliceStages = size_t{1} << 16;
// Leaps over binades from 2^-895 to 2^968 only: their grids and sums stay normal floats.
constexpr int32_t kLowestLeap = 128;
constexpr int32_t kHighestLeap = 1023 + 968;
// A leap starts at no value below 2^-25 of the slice's sum so far: the sums of up to 64 such
// slices before it leave compensations below its values' units by 2^-31 (Leap's premises).
constexpr int32_t kSmallAgainstSum = 25;
// The values kept at most while a leap waits for one of the last leap's binade.
constexpr int32_t kWaitForLeapBinade = 4;

int32_t BiasedExponent(double x) { return static_cast<int32_t>((std::bit_cast<uint64_t>(x) >> 52) & 0x7ff); }

// Whether x lies farther than 2^shift of its own units in the last place from its binade's edges.
bool FarFromEdges(double x, int shift) {
  constexpr uint64_t kOne = uint64_t{1} << 52;
  const uint64_t fraction = std::bit_cast<uint64_t>(x) & (kOne - 1);
  const uint64_t edge = uint64_t{1} << shift;
  return fraction > edge && kOne - fraction > edge;
}

// Whether a leap of binade `leap` with compensation `compensation` takes x, of `exponent`, near
// the lower edge of its binade (a power of two, say): x - c may fall a binade, where its grid is
// finer, but where Q lies on x's grid, as the leap's does exactly when the actual one does (they
// differ by a multiple of the leap's grid), x - c is exact in either binade.
bool LeapsOverLowerEdge(double x, int32_t exponent, int32_t leap, double compensation) {
  if (exponent == 0 || exponent > leap || exponent + 20 < leap || !std::isfinite(x)) return false;
  constexpr uint64_t kOne = uint64_t{1} << 52;
  const uint64_t fraction = std::bit_cast<uint64_t>(x) & (kOne - 1);
  if (kOne - fraction <= uint64_t{1} << (leap - exponent + 31)) return false;  // near the upper edge
  const double units = compensation / std::ldexp(1.0, exponent - 1075);
  return units == std::trunc(units);
}

// The leap's steps from the actual sum after its stage's kept values, where its premises hold.
bool Leap(const SumStage& stage, SumStepState* state) {
  const int32_t l = stage.exponent - 1023;
  const double grid = std::ldexp(1.0, stage.exponent - 1075);
  const double base = std::ldexp(1.0, l + 31);
  const double low = std::ldexp(1.0, l + 2);
  const double high = std::ldexp(1.0, l + 32);
  // Values of one sign: every sum between the first and the last, the leap's own and the
  // actual ones, stays far from 0 and below 2^32 of the binade.
  if (stage.signs == 3) return false;
  for (int p = 0; p < (stage.joined ? 1 : 2); ++p) {
    if (!(std::min(base, stage.sums[p]) >= low && std::max(base, stage.sums[p]) < high)) return false;
  }
  const double from = state->sum;
  const double to = from + (stage.sums[0] - base);
  const double slack = std::ldexp(1.0, l + 1);
  const bool one_sign = (from > 0) == (to > 0);
  if (!one_sign || std::min(std::fabs(from), std::fabs(to)) < low + slack ||
      std::max(std::fabs(from), std::fabs(to)) + slack >= high ||
      !(std::fabs(state->compensation) < std::ldexp(1.0, l - 21))) {
    return false;
  }
  // Q = sum - compensation on the leap's grid (the sum lies on a coarser one): its parity there
  // picks the leap from B or from B + G.
  const double units = -state->compensation / grid;
  if (units != std::trunc(units)) return false;
  const int p = static_cast<int>(static_cast<int64_t>(units) & 1);
  using Wide = __float128;
  const int lane = p == 1 && !stage.joined ? 1 : 0;
  const double moved = p == 0 ? 0.0 : -grid + (stage.joined ? stage.joined_by : 0.0);
  const Wide q = (static_cast<Wide>(from) - static_cast<Wide>(state->compensation)) +
                 (static_cast<Wide>(stage.sums[lane]) - static_cast<Wide>(base)) -
                 static_cast<Wide>(stage.compensations[lane]) + static_cast<Wide>(moved);
  const auto sum = static_cast<double>(q);
  const Wide rest = static_cast<Wide>(sum) - q;
  const auto compensation = static_cast<double>(rest);
  if (!std::isfinite(sum) || static_cast<Wide>(compensation) != rest) return false;
  state->sum = sum;
  state->compensation = compensation;
  return true;
}

}  // namespace

bool JoinSumSteps(const GroupSumSteps& steps, int64_t l, SumStepState* state) {
  if (steps.proven[static_cast<size_t>(l)] == 0) return false;
  for (int64_t i = steps.firsts[static_cast<size_t>(l)]; i < steps.firsts[static_cast<size_t>(l) + 1]; ++i) {
    const SumStage& stage = steps.stages[static_cast<size_t>(i)];
    if (stage.whole) {
      // pandas' steps over whole numbers from a whole sum without compensation stay exact; over
      // zeros, from a sum its compensation leaves as it is, they step nothing.
      if (stage.whole_abs == 0 && state->sum - state->compensation == state->sum) {
      } else if (state->compensation == 0 && state->sum == std::trunc(state->sum) &&
                 std::fabs(state->sum) + stage.whole_abs < 0x1p53) {
        state->sum += stage.whole_sum;
      } else {
        return false;
      }
    }
    for (int32_t k = 0; k < stage.kept_count; ++k) state->Add(stage.kept[k]);
    if (stage.exponent == 0 || stage.steps == 0) continue;
    if (stage.steps <= SumStage::kKept) {
      for (int64_t k = 0; k < stage.steps; ++k) state->Add(stage.head[k]);
      continue;
    }
    if (!Leap(stage, state)) return false;
  }
  return true;
}

SumStage& SumStepsBuilder::Open(Cell& cell) {
  if (cell.stage < 0) {
    cell.stage = static_cast<int32_t>(open_.size());
    open_.emplace_back();
  }
  return open_[static_cast<size_t>(cell.stage)];
}

void SumStepsBuilder::CloseStage(Cell& cell, int64_t g) {
  if (cell.stage < 0) return;
  SumStage& stage = open_[static_cast<size_t>(cell.stage)];
  if (!stage.whole && stage.kept_count == 0 && stage.exponent == 0) return;
  if (++cell.closed > kMaxCellStages || closed_.size() >= kMaxSliceStages) {
    cell.proven = false;
    cell.leaping = false;
    return;
  }
  closed_.emplace_back(g, stage);
  stage = SumStage{};
}

void SumStepsBuilder::StepApart(Cell& cell, double x) {
  const double y = x - cell.apart_compensation;
  const double t = cell.apart_sum + y;
  cell.apart_compensation = (t - cell.apart_sum) - y;
  cell.apart_sum = t;
  // The two leaps' Q differ by G at first, by 0 or 2G after a tie of the leap's grid: from then
  // on by that, whatever follows. Where they do, one serves for both. (The compensations lie on
  // the values' grids within 2^51 of the finest: c - 2G is exact.)
  if (cell.apart_sum != cell.sums[0]) return;
  const double by = cell.compensations[0] - cell.apart_compensation;
  if (by == 0 || by == 2 * cell.grid) {
    cell.apart = false;
    cell.joined_by = by;
  }
}

void SumStepsBuilder::TrySync(Cell& cell) {
  // Not before the leap's head is full: the synced steps keep none.
  if (cell.steps < SumStage::kKept) return;
  // Both sums (and B) lie on grids of 2G or coarser: Q from B less B and Q from 0 differ by a
  // multiple of 2G where their compensations do, exactly.
  const double low = std::ldexp(1.0, cell.exponent - 1023 + 2);
  const double high = std::ldexp(1.0, cell.exponent - 1023 + 32);
  const double zero_sum = std::fabs(cell.sums[1]);
  if (!(zero_sum >= low && zero_sum < high)) return;
  const double a = cell.compensations[1];
  const double b = -cell.compensations[0];
  const double d = a + b;
  const double bb = d - a;
  if ((a - (d - bb)) + (b - bb) != 0) return;  // not exact
  const double units = d / (2 * cell.grid);
  if (units != std::trunc(units)) return;
  cell.synced = true;
  std::copy(cell.sums, cell.sums + 2, cell.synced_sums);
  std::copy(cell.compensations, cell.compensations + 2, cell.synced_compensations);
}

void SumStepsBuilder::LeaveWhole(Cell& cell) {
  cell.whole = false;
  cell.sums[1] = cell.whole_sum;
  cell.compensations[1] = 0;
  if (cell.whole_count == 0) return;
  SumStage& stage = Open(cell);
  stage.whole = true;
  stage.whole_sum = cell.whole_sum;
  stage.whole_abs = cell.whole_abs;
}

void SumStepsBuilder::Unsync(Cell& cell) {
  // Lane 0's Q at the end: its Q at the sync moved as lane 1's, exactly in 113 bits (both lie
  // on the grid of the leap's values, within 2^105 of it). Its sum is that Q rounded, as each
  // step leaves it.
  using Wide = __float128;
  const auto q = [](double sum, double compensation) {
    return static_cast<Wide>(sum) - static_cast<Wide>(compensation);
  };
  const Wide end = q(cell.synced_sums[0], cell.synced_compensations[0]) +
                   (q(cell.sums[1], cell.compensations[1]) - q(cell.synced_sums[1], cell.synced_compensations[1]));
  const auto sum = static_cast<double>(end);
  const Wide rest = static_cast<Wide>(sum) - end;
  const auto compensation = static_cast<double>(rest);
  // Lane 1 stays far above the values to the end: its values share one sign (Leap checks the
  // signs), so its sum moved away from 0 from the sync, and no further than 2^32 of the binade.
  const double high = std::ldexp(1.0, cell.exponent - 1023 + 32);
  const bool away = (cell.sums[1] > 0) == (cell.synced_sums[1] > 0) &&
                    std::fabs(cell.sums[1]) >= std::fabs(cell.synced_sums[1]);
  if (static_cast<Wide>(compensation) != rest || !away || !(std::fabs(cell.sums[1]) < high)) {
    cell.proven = false;
    cell.leaping = false;
  }
  cell.sums[0] = sum;
  cell.compensations[0] = compensation;
  cell.synced = false;
}

void SumStepsBuilder::CloseLeap(Cell& cell) {
  if (cell.synced) Unsync(cell);
  SumStage& stage = Open(cell);
  stage.exponent = cell.exponent;
  stage.steps = cell.steps;
  stage.signs = cell.signs;
  stage.sums[0] = cell.sums[0];
  stage.compensations[0] = cell.compensations[0];
  stage.joined = !cell.apart;
  stage.joined_by = cell.joined_by;
  stage.sums[1] = cell.apart_sum;
  stage.compensations[1] = cell.apart_compensation;
  std::copy(cell.head, cell.head + std::min<int64_t>(cell.steps, SumStage::kKept), stage.head);
  cell.leaping = false;
}

void SumStepsBuilder::Keep(Cell& cell, int64_t g, double x) {
  SumStage* stage = &Open(cell);
  if (stage->kept_count == SumStage::kKept) {
    CloseStage(cell, g);
    if (!cell.proven) return;
    stage = &Open(cell);
  }
  stage->kept[stage->kept_count++] = x;
}

void SumStepsBuilder::AddOutsideLeap(Cell& cell, int64_t g, double x) {
  if (std::isnan(x)) return;
  const int32_t exponent = x == 0 ? 0 : BiasedExponent(x);
  // (Once lane 1 took over, Q on x's grid in one lane is Q on it in the other.)
  if (cell.leaping && LeapsOverLowerEdge(x, exponent, cell.exponent, cell.compensations[cell.synced ? 1 : 0])) {
    StepLeap(cell, x);
    return;
  }
  // A value the leap does not take ends it (a zero aside, which leaves every Q as it is): lane 0
  // takes its Q at the end before lane 1 steps on.
  if (cell.synced && x != 0) Unsync(cell);
  AddCompensated(x, cell.sums[1], cell.compensations[1]);
  if (!cell.proven) return;
  if (std::isinf(x)) {
    cell.proven = false;
    cell.leaping = false;
    return;
  }
  if (x == 0 && cell.leaping) return;  // in a leap a zero steps nothing
  if (cell.leaping) {
    CloseLeap(cell);
    CloseStage(cell, g);
    if (!cell.proven) return;
  }
  Keep(cell, g, x);
  // After a value far from its binade's edges, Q lies on that binade's grid: a leap over it
  // starts, unless the value is so small against the slice's sum so far that the earlier slices'
  // may hold a compensation near its units. It waits a few values for one of the last leap's
  // binade or above, whose leap a value above ends less often.
  const int32_t sum_exponent = BiasedExponent(cell.sums[1]);
  if (!cell.proven || exponent < kLowestLeap || exponent > kHighestLeap || !FarFromEdges(x, 31) ||
      exponent + kSmallAgainstSum < sum_exponent ||
      (exponent < cell.exponent && Open(cell).kept_count < kWaitForLeapBinade)) {
    return;
  }
  cell.exponent = exponent;
  cell.grid = std::ldexp(1.0, exponent - 1075);
  cell.sums[0] = cell.apart_sum = std::ldexp(1.0, exponent - 1023 + 31);
  cell.compensations[0] = 0;
  cell.apart_compensation = -cell.grid;
  cell.apart = true;
  cell.joined_by = 0;
  cell.synced = false;
  cell.leap_key = exponent | (std::signbit(x) ? 0x800 : 0);
  cell.steps = 0;
  // The leap's own test lets in only values of x's sign.
  cell.signs = std::signbit(x) ? 2 : 1;
  cell.leaping = true;
}

arrow::Result<GroupSumSteps> SumStepsBuilder::Finish(int64_t groups) {
  if (groups < 0 || static_cast<size_t>(groups) < cells_.size()) {
    return arrow::Status::Invalid("group-by: step summaries of a group that is not");
  }
  const bool with_null = null_cell_.used;
  if (with_null && groups == 0) return arrow::Status::Invalid("group-by: step summaries of a null group that is not");
  const auto close = [&](Cell& cell, int64_t g) {
    if (cell.whole) LeaveWhole(cell);
    if (cell.leaping) CloseLeap(cell);
    CloseStage(cell, g);
  };
  for (size_t g = 0; g < cells_.size(); ++g) close(cells_[g], static_cast<int64_t>(g));
  close(null_cell_, -1);
  GroupSumSteps out;
  out.firsts.assign(static_cast<size_t>(groups) + 1, 0);
  out.from_zero.resize(static_cast<size_t>(groups));
  out.proven.assign(static_cast<size_t>(groups), 1);
  const auto group_of = [groups](int64_t g) { return static_cast<size_t>(g < 0 ? groups - 1 : g); };
  for (const auto& [g, stage] : closed_) ++out.firsts[group_of(g) + 1];
  for (size_t g = 1; g < out.firsts.size(); ++g) out.firsts[g] += out.firsts[g - 1];
  out.stages.resize(closed_.size());
  std::vector<int64_t> next(out.firsts.begin(), out.firsts.end() - 1);
  for (const auto& [g, stage] : closed_) out.stages[static_cast<size_t>(next[group_of(g)]++)] = stage;
  const auto finish = [&](const Cell& cell, size_t g) {
    out.from_zero[g] = {cell.sums[1], cell.compensations[1]};
    out.proven[g] = cell.proven ? 1 : 0;
  };
  for (size_t g = 0; g < cells_.size(); ++g) finish(cells_[g], g);
  if (with_null) finish(null_cell_, static_cast<size_t>(groups) - 1);
  closed_.clear();
  open_.clear();
  cells_.clear();
  return out;
}

}  // namespace zuna::internal::groupby_detail
