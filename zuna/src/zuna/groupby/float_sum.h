// The float sum of the group-by kernels.
//
// pandas adds a group's values with a compensated step in row order. The engine cuts the rows
// into slices whose count follows the pool's capacity, so a sum that depended on where its
// additions meet would depend on the pool. This sum keeps, beside the rounded sum, the exact
// rounding error of every addition (an error-free transformation): the two together hold the
// sum to twice the precision, slices merge without loss, and the result rounds once at the
// end. It is pandas' compensated sum wherever that one is accurate, on any slicing.
//
// Infinities and overflow end as pandas' compensated step ends them: once the sum is not
// finite every addition takes that step, with the negated error as its compensation, so an
// infinity stays, inf - inf is NaN, and an overflow of finite values leaves an infinite
// compensation that turns the next addition into NaN. A slice's state leaves a group that had
// no value there invalid, so that merging skips it, as pandas skips missing values.
//
// Where a finite sum comes near the end of the float range, whether pandas' row order
// overflows depends on what the earlier slices added, which a slice cannot know: a slice may
// go past 1e308 and back, or overflow where the earlier rows would have kept it finite. Such a
// step marks its thread (NearOverflowWatch), and a caller that merges slices takes the rows
// in row order instead. Below the mark every slice's running sums stay within 2^1000, so up to
// kMaxMergedSlices slices merged in any grouping stay within half the range.
//
// pandas' own answer is its compensated step in row order (AddCompensated). Where the values
// cancel, it can end far from the exact sum (2^63, 627, -2^63 gives 1024): FloatSum::Cancelled
// tells such sums, whose aggregations then take pandas' steps in row order.
//
// Units that include this header build with -ffp-contract=off: a fused multiply-add would
// change the error terms.
#pragma once

#include <cmath>
#include <cstdint>

#include <arrow/util/macros.h>

namespace zuna::internal {

namespace float_sum_mark {
// Set by a finite float sum's step past kNear, on the thread that took it.
inline thread_local bool near_overflow = false;
constexpr double kNear = 0x1p1000;
}  // namespace float_sum_mark

// The most slices whose unmarked sums merge without reaching the end of the float range.
constexpr int64_t kMaxMergedSlices = int64_t{1} << 22;

// Whether some float sum on this thread came near overflow while the watch lived. Watches
// nest: an outer watch also sees what an inner one saw.
class NearOverflowWatch {
 public:
  NearOverflowWatch() : outer_(float_sum_mark::near_overflow) { float_sum_mark::near_overflow = false; }
  ~NearOverflowWatch() { float_sum_mark::near_overflow |= outer_; }
  NearOverflowWatch(const NearOverflowWatch&) = delete;
  NearOverflowWatch& operator=(const NearOverflowWatch&) = delete;

  bool Seen() const { return float_sum_mark::near_overflow; }

 private:
  bool outer_;
};

// pandas' compensated step in row order, in the values' type: an infinite value leaves a NaN
// compensation, reset to 0 so that the sum stays infinite.
template <typename T>
ARROW_FORCE_INLINE void AddCompensated(T v, T& sum, T& compensation) {
  const T y = v - compensation;
  const T t = sum + y;
  const T c = (t - sum) - y;
  compensation = std::isnan(c) ? T{0} : c;
  sum = t;
}

struct FloatSum {
  double sum = 0;
  double error = 0;

  // Inlined wherever used: a call per value would cost more than the step (hot loops over
  // rows grow past the compiler's own inlining limits).
  ARROW_FORCE_INLINE void Add(double x) { AddKept(x, true); }

  // Add(x) where `keep`, nothing otherwise, where `x` is 0 (a missing value masked to 0, which
  // leaves a finite sum as it is, with no branch per value).
  ARROW_FORCE_INLINE void AddKept(double x, bool keep) { Step<false>(x, keep); }

  // AddKept(x, keep), except that a kept NaN adds nothing (a missing value, as pandas skips
  // it) and returns true. The test for NaN sits on the path of a sum that is no longer finite,
  // which a NaN takes: none while the sum stays finite.
  ARROW_FORCE_INLINE bool AddKeptSkippingNaN(double x, bool keep) { return Step<true>(x, keep); }

  // The sum of `other`'s values added after this one's.
  void Merge(const FloatSum& other) {
    Add(other.sum);
    if (std::isfinite(sum)) {
      error += other.error;
    } else if (!std::isfinite(other.error)) {
      error = other.error;  // an overflow in `other` that its last values did not settle
    }
  }

  double Value() const { return std::isfinite(sum) ? sum + error : sum; }

  // Whether the kept error is large against the finite sum: the values cancelled, so that
  // pandas' step in row order may end far from Value().
  //
  // Each step's error is at most 2^-53 of the partial sum it rounds, so values whose partial
  // sums stay within |sum| leave |error| <= n 2^-53 |sum|: below 2^-30 |sum| for groups of up
  // to 2^23 values (and near sqrt(n) 2^-53 |sum| in practice). A larger error means partial
  // sums far above the final one, whose low digits pandas' step may lose. This is a measure, not
  // a proof: below the mark the two answers can still differ, by Kahan's bound 2^-52 sum|x|,
  // which values of both signs can leave above a unit in the last place of the sum.
  bool Cancelled() const { return std::isfinite(sum) && !(std::fabs(error) <= 0x1p-30 * std::fabs(sum)); }

  // A group without values holds (0, 0), and so does one whose values sum to 0 exactly; a
  // merge after an overflow must tell them apart (the first adds nothing, the second turns the
  // sum into NaN), so a state with such entries marks the groups that received values.
  bool Zero() const { return sum == 0 && error == 0; }

 private:
  template <bool kSkipNaN>
  ARROW_FORCE_INLINE bool Step(double x, bool keep) {
    const double t = sum + x;
    if (std::fabs(t) <= float_sum_mark::kNear) [[likely]] {
      AddFinite(x, t);
      return false;
    }
    if (!keep) return false;
    if (kSkipNaN && std::isnan(x)) return true;
    AddFar(x);
    return false;
  }

  // The error-free step to the finite sum t = sum + x.
  ARROW_FORCE_INLINE void AddFinite(double x, double t) {
    const double b = t - sum;
    error += (sum - (t - b)) + (x - b);
    sum = t;
  }

  // A step that ends past kNear, out of the loops over rows. Only finite values bring a finite
  // sum near overflow; an infinity ends it whatever the order.
  ARROW_NOINLINE void AddFar(double x) {
    if (std::isfinite(sum) && std::isfinite(x)) float_sum_mark::near_overflow = true;
    const double t = sum + x;
    if (std::isfinite(t)) {
      AddFinite(x, t);
    } else {
      AddNotFinite(x);
    }
  }

  void AddNotFinite(double x) {
    const double y = x + error;
    const double t = sum + y;
    const double c = (t - sum) - y;
    error = std::isnan(c) ? 0.0 : -c;
    sum = t;
  }
};

}  // namespace zuna::internal
