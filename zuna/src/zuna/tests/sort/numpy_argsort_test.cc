#include "zuna/src/zuna/sort/numpy_argsort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace zuna::internal {
namespace {

// Every routine gives a permutation that sorts the values, NaN last; the order of ties is
// checked against NumPy itself by the module's group-by quantile tests.
TEST(NumPyArgsort, EveryRoutineSortsWithNaNLast) {
  std::mt19937_64 rng(3);
  const std::vector<double> pool = {-0.0, 0.0, 1.5, -1.0, std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
  for (int lanes : {8, 4, 0}) {
    for (int64_t n : {0, 1, 2, 7, 8, 9, 255, 256, 257, 1000, 4097}) {
      for (bool nan : {false, true}) {
        std::vector<double> values(static_cast<size_t>(n));
        for (auto& v : values) v = pool[rng() % pool.size()];
        if (nan && n > 0) values[static_cast<size_t>(rng() % n)] = std::nan("");
        const std::vector<int64_t> order = NumPyArgsortWith(values.data(), n, lanes);
        std::vector<int64_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int64_t> all(static_cast<size_t>(n));
        std::iota(all.begin(), all.end(), 0);
        ASSERT_EQ(sorted, all) << lanes << " " << n;
        for (int64_t i = 1; i < n; ++i) {
          const double a = values[static_cast<size_t>(order[i - 1])], b = values[static_cast<size_t>(order[i])];
          ASSERT_TRUE(std::isnan(b) || (!std::isnan(a) && a <= b)) << lanes << " " << n << " at " << i;
        }
      }
    }
  }
}

TEST(NumPyArgsort, ValuesInOrderKeepTheirOrder) {
  // (a partition would reorder the tied zeros of a range past the networks)
  std::vector<float> values(600, -0.0f);
  std::fill(values.begin() + 200, values.begin() + 400, 0.0f);
  std::fill(values.begin() + 400, values.end(), 1.0f);
  std::vector<int64_t> identity(values.size());
  std::iota(identity.begin(), identity.end(), 0);
  for (int lanes : {8, 4, 0}) {
    EXPECT_EQ(NumPyArgsortWith(values.data(), static_cast<int64_t>(values.size()), lanes), identity);
  }
}

}  // namespace
}  // namespace zuna::internal
