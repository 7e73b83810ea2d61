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
// Units that include this header build with -ffp-contract=off: a fused multiply-add would
// change the error terms.
#pragma once

#include <cmath>

#include <arrow/util/macros.h>

namespace zuna::internal {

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

  // A group without values holds (0, 0), and so does one whose values sum to 0 exactly; a
  // merge after an overflow must tell them apart (the first adds nothing, the second turns the
  // sum into NaN), so a state with such entries marks the groups that received values.
  bool Zero() const { return sum == 0 && error == 0; }

 private:
  template <bool kSkipNaN>
  ARROW_FORCE_INLINE bool Step(double x, bool keep) {
    const double t = sum + x;
    if (std::isfinite(t)) [[likely]] {
      const double b = t - sum;
      error += (sum - (t - b)) + (x - b);
      sum = t;
      return false;
    }
    if (!keep) return false;
    if (kSkipNaN && std::isnan(x)) return true;
    AddNotFinite(x);
    return false;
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
