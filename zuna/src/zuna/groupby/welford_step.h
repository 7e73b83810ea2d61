// pandas' group variance step: per group, in row order over its valid values, the running
// mean and sum of squared deviations (Welford's update). The serial kernel and the merge of
// slices over their rows in slice order take this one step, so that both round as pandas'.
//
// Units that include this header build with -ffp-contract=off: a fused multiply-add would
// round the sum of squares otherwise than pandas.
#pragma once

#include <cmath>
#include <cstdint>

#include <arrow/util/macros.h>

namespace zuna::internal {

// One more value x of a group whose count, x counted, is `count`, in the type of the steps
// (float64, or float32 for pandas' float32 variance).
template <typename T>
ARROW_FORCE_INLINE void WelfordStep(T x, T count, T& mean, T& m2) {
  const T previous = mean;
  mean = previous + (x - previous) / count;
  m2 = m2 + (x - mean) * (x - previous);
}

// pandas' variance of a group's `count` values from their sum of squared deviations, m2 over
// count - 1, or its square root: false under two values, where pandas' answer is missing.
inline bool FinishVariance(double m2, int64_t count, bool square_root, double& out) {
  if (count < 2) return false;
  const double variance = m2 / (static_cast<double>(count) - 1.0);
  out = square_root ? std::sqrt(variance) : variance;
  return true;
}

}  // namespace zuna::internal
