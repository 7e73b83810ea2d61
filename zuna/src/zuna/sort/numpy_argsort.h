// NumPy's argsort of kind "quicksort" (np.argsort's default) of float values, with equal values
// (zeros of both signs) in the order NumPy's sort routine for this CPU leaves them: pandas'
// group-by quantiles pick their values through it.
#pragma once

#include <cstdint>
#include <vector>

namespace zuna {

// The positions of `values` in NumPy's order. Where the CPU has AVX-512 (F, CD, VL, BW, DQ) or
// AVX2 (with FMA), NumPy sorts by its vectorised quicksort in 8 or 4 lanes: bitonic networks up
// to 256 values, partitions about a median of samples above; values already in order keep their
// order, and an array holding NaN is sorted by std::sort, NaN last. Without them NumPy's
// introsort serves, which is not followed: ties keep their order there.
std::vector<int64_t> NumPyArgsort(const double* values, int64_t n);
std::vector<int64_t> NumPyArgsort(const float* values, int64_t n);

namespace internal {

// The routine NumPyArgsort takes: 8 or 4 lanes of the vectorised sort, 0 for the introsort.
int NumPyArgsortLanes();

// NumPyArgsort as it runs with `lanes` (8, 4, or 0), whatever the CPU.
std::vector<int64_t> NumPyArgsortWith(const double* values, int64_t n, int lanes);
std::vector<int64_t> NumPyArgsortWith(const float* values, int64_t n, int lanes);

}  // namespace internal
}  // namespace zuna
