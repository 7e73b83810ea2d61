#include "zuna/src/zuna/aggregate/numpy_sum.h"

#include <algorithm>
#include <array>

namespace zuna {
namespace {

template <typename T>
T Pairwise(const T* values, size_t n) {
  if (n < 8) {
    T sum = 0;
    for (size_t i = 0; i < n; ++i) sum += values[i];
    return sum;
  }
  if (n <= 128) {
    T r[8];
    for (size_t j = 0; j < 8; ++j) r[j] = values[j];
    size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (size_t j = 0; j < 8; ++j) r[j] += values[i + j];
    }
    T sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += values[i];
    return sum;
  }
  size_t half = n / 2;
  half -= half % 8;
  return Pairwise(values, half) + Pairwise(values + half, n - half);
}

// One lane's step as the vector instructions take it: the second value unless the first is
// strictly beyond it.
template <typename T>
T Pick(T a, T b, bool greatest) {
  return (greatest ? a > b : a < b) ? a : b;
}

// The first value, then the rest in blocks of eight vectors, single vectors and single values;
// the lanes folded by halves before the single values.
template <typename T>
T Extreme(const T* values, size_t n, bool greatest) {
  constexpr size_t kLanes = 32 / sizeof(T);
  if (n == 0) return T{};
  std::array<T, kLanes> acc;
  acc.fill(values[0]);
  const T* in = values + 1;
  size_t left = n - 1;
  const auto fold = [&](std::array<T, kLanes>& into, const std::array<T, kLanes>& with) {
    for (size_t l = 0; l < kLanes; ++l) into[l] = Pick(into[l], with[l], greatest);
  };
  const auto load = [&](const T* at) {
    std::array<T, kLanes> v;
    std::copy(at, at + kLanes, v.begin());
    return v;
  };
  for (; left >= 8 * kLanes; left -= 8 * kLanes, in += 8 * kLanes) {
    std::array<std::array<T, kLanes>, 8> v;
    for (size_t k = 0; k < 8; ++k) v[k] = load(in + k * kLanes);
    for (size_t k = 0; k < 8; k += 2) fold(v[k], v[k + 1]);
    fold(v[0], v[2]);
    fold(v[4], v[6]);
    fold(v[0], v[4]);
    fold(acc, v[0]);
  }
  for (; left >= kLanes; left -= kLanes, in += kLanes) fold(acc, load(in));
  for (size_t width = kLanes / 2; width >= 1; width /= 2) {
    for (size_t l = 0; l < width; ++l) acc[l] = Pick(acc[l], acc[l + width], greatest);
  }
  T r = acc[0];
  for (; left > 0; --left, ++in) r = Pick(r, *in, greatest);
  return r;
}

}  // namespace

double PairwiseSum(const double* values, size_t n) { return Pairwise(values, n); }
float PairwiseSum(const float* values, size_t n) { return Pairwise(values, n); }

double BufferedSum(const std::vector<double>& values) {
  constexpr size_t kBuffer = 8192;
  double sum = 0.;
  for (size_t start = 0; start < values.size(); start += kBuffer) {
    sum += PairwiseSum(values.data() + start, std::min(kBuffer, values.size() - start));
  }
  return sum;
}

float SequentialProduct(const float* values, size_t n) {
  float product = 1.f;
  for (size_t i = 0; i < n; ++i) product *= values[i];
  return product;
}

double NumPyExtreme(const double* values, size_t n, bool greatest) { return Extreme(values, n, greatest); }
float NumPyExtreme(const float* values, size_t n, bool greatest) { return Extreme(values, n, greatest); }

}  // namespace zuna
