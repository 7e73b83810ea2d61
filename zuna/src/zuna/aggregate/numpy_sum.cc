#include "zuna/src/zuna/aggregate/numpy_sum.h"

#include <algorithm>

namespace zuna {

double PairwiseSum(const double* values, size_t n) {
  if (n < 8) {
    double sum = 0.;
    for (size_t i = 0; i < n; ++i) sum += values[i];
    return sum;
  }
  if (n <= 128) {
    double r[8];
    for (size_t j = 0; j < 8; ++j) r[j] = values[j];
    size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (size_t j = 0; j < 8; ++j) r[j] += values[i + j];
    }
    double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += values[i];
    return sum;
  }
  size_t half = n / 2;
  half -= half % 8;
  return PairwiseSum(values, half) + PairwiseSum(values + half, n - half);
}

double BufferedSum(const std::vector<double>& values) {
  constexpr size_t kBuffer = 8192;
  double sum = 0.;
  for (size_t start = 0; start < values.size(); start += kBuffer) {
    sum += PairwiseSum(values.data() + start, std::min(kBuffer, values.size() - start));
  }
  return sum;
}

}  // namespace zuna
