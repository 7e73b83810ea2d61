#include "zuna/src/zuna/aggregate/numpy_sum.h"

#include "zuna/src/zuna/common/numpy_vector_width.h"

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

// The 512-bit horizontal fold takes the upper half as the first operand while halves are 128
// bits or wider, the lower one below; the 256-bit fold always the lower one.
struct VectorShape {
  size_t bytes;
  bool upper_first_above_64_bits;
};

VectorShape NumPyVectorShape() {
  switch (NumPyDispatchedWidth()) {
    case NumPyVectorWidth::kAvx512:
      return {64, true};
    case NumPyVectorWidth::kAvx2:
      return {32, false};
    case NumPyVectorWidth::kNone:
      break;
  }
  return {16, false};
}

// The first value, then the rest in blocks of eight vectors, single vectors and single values;
// the lanes folded by halves before the single values.
template <typename T>
T Extreme(const T* values, size_t n, bool greatest) {
  constexpr size_t kMaxLanes = 64 / sizeof(T);
  if (n == 0) return T{};
  const VectorShape shape = NumPyVectorShape();
  const size_t lanes = shape.bytes / sizeof(T);
  using Vector = std::array<T, kMaxLanes>;
  Vector acc;
  acc.fill(values[0]);
  const T* in = values + 1;
  size_t left = n - 1;
  const auto fold = [&](Vector& into, const Vector& with) {
    for (size_t l = 0; l < lanes; ++l) into[l] = Pick(into[l], with[l], greatest);
  };
  const auto load = [&](const T* at) {
    Vector v;
    std::copy(at, at + lanes, v.begin());
    return v;
  };
  for (; left >= 8 * lanes; left -= 8 * lanes, in += 8 * lanes) {
    std::array<Vector, 8> v;
    for (size_t k = 0; k < 8; ++k) v[k] = load(in + k * lanes);
    for (size_t k = 0; k < 8; k += 2) fold(v[k], v[k + 1]);
    fold(v[0], v[2]);
    fold(v[4], v[6]);
    fold(v[0], v[4]);
    fold(acc, v[0]);
  }
  for (; left >= lanes; left -= lanes, in += lanes) fold(acc, load(in));
  for (size_t width = lanes / 2; width >= 1; width /= 2) {
    const bool upper_first = shape.upper_first_above_64_bits && width * sizeof(T) >= 16;
    for (size_t l = 0; l < width; ++l) {
      acc[l] = upper_first ? Pick(acc[l + width], acc[l], greatest) : Pick(acc[l], acc[l + width], greatest);
    }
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
