// NumPy's sums of doubles, whose rounding pandas' reductions of times inherit: a float64 array
// is summed pairwise, an int64 array summed with dtype=float64 buffer by buffer.
#pragma once

#include <cstddef>
#include <vector>

namespace zuna {

// NumPy's pairwise sum: eight accumulators over blocks of at most 128 values, halves above.
double PairwiseSum(const double* values, size_t n);

// The sum NumPy gives an int64 array (here already as doubles) with dtype=float64: each
// buffer of 8192 values summed pairwise, the buffers' sums added in order.
double BufferedSum(const std::vector<double>& values);

}  // namespace zuna
