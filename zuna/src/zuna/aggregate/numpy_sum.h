// NumPy's sums of doubles, whose rounding pandas' reductions of times inherit: a float64 array
// is summed pairwise, an int64 array summed with dtype=float64 buffer by buffer. Float32
// arrays are summed, multiplied and compared in float32 by the same rules.
#pragma once

#include <cstddef>
#include <vector>

namespace zuna {

// NumPy's pairwise sum: eight accumulators over blocks of at most 128 values, halves above.
double PairwiseSum(const double* values, size_t n);
float PairwiseSum(const float* values, size_t n);

// PairwiseSum of `n` values that `next(block, k)` writes into `block` in order, at most 128 at
// a time: the same sum without the values in one buffer.
template <typename T, typename Next>
T PairwiseSumOf(size_t n, Next& next) {
  if (n <= 128) {
    T block[128];
    next(block, n);
    return PairwiseSum(block, n);
  }
  size_t half = n / 2;
  half -= half % 8;
  const T left = PairwiseSumOf<T>(half, next);  // the left half's values come first
  return left + PairwiseSumOf<T>(n - half, next);
}

// The sum NumPy gives an int64 array (here already as doubles) with dtype=float64: each
// buffer of 8192 values summed pairwise, the buffers' sums added in order.
double BufferedSum(const std::vector<double>& values);

// NumPy's product of a float array: the values multiplied in order, in their own type.
float SequentialProduct(const float* values, size_t n);

// The least (or greatest) value as NumPy's vectorised reduction picks it on this CPU:
// where values tie (zeros of both signs), the one it keeps. `values` holds no NaN.
double NumPyExtreme(const double* values, size_t n, bool greatest);
float NumPyExtreme(const float* values, size_t n, bool greatest);

}  // namespace zuna
