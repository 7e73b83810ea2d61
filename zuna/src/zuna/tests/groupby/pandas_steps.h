// The tests' reference for float group sums: pandas' compensated step over a group's values in
// row order, written out apart from the engine's own.
#pragma once

#include <cmath>
#include <cstdint>

namespace zuna::testing {

struct PandasSteps {
  double sum = 0, compensation = 0;
  int64_t count = 0;
  void Add(double x) {
    if (std::isnan(x)) return;  // pandas skips it
    const double y = x - compensation;
    const double t = sum + y;
    const double c = (t - sum) - y;
    compensation = std::isnan(c) ? 0.0 : c;
    sum = t;
    ++count;
  }
};

}  // namespace zuna::testing
