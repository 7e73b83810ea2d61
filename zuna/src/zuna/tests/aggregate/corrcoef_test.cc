/*
 * Checks both forms of ComputeCorrelation: two columns giving one scalar, and a list of columns
 * giving a matrix held as one result column per input. Pair results are compared as printed text,
 * matrix entries within a tolerance against Reference, which works on the plain doubles that
 * MakeFixture keeps beside the Arrow columns. The two main tests repeat their work at several pool
 * capacities with threads on and off, and another runs the matrix from within a pool task.
 */
#include "zuna/src/zuna/aggregate/corrcoef.h"

#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <limits>
#include <random>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;
using testing::kCapacities;
using testing::ScopedPoolCapacity;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

TEST(ComputeCorrelation, CompleteRowsOnly) {
  // `x` is read as int64 and `y` as float64. Their chunk borders need not agree, only their total
  // lengths.
  struct Case {
    std::vector<std::string> x, y;
    uint32_t min_periods;
    std::string want;
  };
  // min_periods is compared with the number of complete rows: three rows pass 3 and fail 4. A
  // single row gives null even at 0, since it has no spread. In the overflow row the squared
  // deviations sum to 2.4e37 and 2.4e287, whose product is beyond float64, so one root over that
  // product would divide by infinity. The int64 sum of that `x`, -1.2e19, would not fit either.
  const std::vector<Case> cases = {
      // Rows 2 (null) and 3 (NaN) take no part; chunk layouts differ.
      {{"[1, 2]", "[null, 7, 3]"}, {"[2.0, 4.0, 5.0, NaN]", "[6.0]"}, 1, "1"},
      {{"[1, 2, 3]"}, {"[3.0, 2.0, 1.0]"}, 3, "-1"},
      {{"[1, 2, 3]"}, {"[3.0, 2.0, 1.0]"}, 4, "null"},
      {{"[1, 2, 3]"}, {"[5.0, 5.0, 5.0]"}, 1, "null"},  // a constant side
      {{"[1]"}, {"[2.0]"}, 0, "null"},
      {{"[1, 2, 3]"}, {"[1.0, 2.0, 3.0]"}, 0, "1"},
      {{"[1, 2, 3]"}, {"[-1.0, -2.0, -3.0]"}, 0, "-1"},
      {{"[4, 4, 4]"}, {"[1.0, 2.0, 3.0]"}, 0, "null"},  // a constant integer side
      {{"[1, 2, 3]"}, {"[null, null, null]"}, 0, "null"},
      {{"[1, 2, 3]"}, {"[null, 0.1, 0.1]"}, 0, "null"},  // constant over the complete rows
      // An infinity in a complete row makes the coefficient NaN (pandas' Series.corr).
      {{"[1, 2, 3]"}, {"[1.0, Inf, 2.0]"}, 0, "nan"},
      // NumPy's steps round (pandas' Series.corr gives the same).
      {{"[1, 2, null]"}, {"[1.0, 3.0, Inf]"}, 2, "0.9999999999999999"},
      // Deviations whose squared product overflows.
      {{"[-6000000000000000000, 0, -6000000000000000000]"}, {"[-6e143, 0.0, -6e143]"}, 0, "0.9999999999999999"},
  };
  for (const Case& c : cases) {
    for (int capacity : kCapacities) {
      ScopedPoolCapacity pool(capacity);
      for (bool threads : {true, false}) {
        const CorrelationOptions options{.use_threads = threads};
        auto got = ComputeCorrelation(ChunkedFromJSON(arrow::int64(), c.x),
                                      ChunkedFromJSON(arrow::float64(), c.y), c.min_periods, &options);
        ASSERT_TRUE(got.ok()) << got.status().ToString();
        EXPECT_TRUE((*got)->type->Equals(*arrow::float64()));
        // Text comparison tells 0.9999999999999999 from 1, so the rounding has to come out the
        // same at each capacity and with threads on or off.
        EXPECT_EQ((*got)->ToString(), c.want) << c.x[0] << " " << c.y[0];
      }
    }
  }
  // Lengths of 2 and 1 are refused rather than cut to the shorter.
  auto lengths = ComputeCorrelation(ChunkedFromJSON(arrow::int64(), {"[1, 2]"}),
                                    ChunkedFromJSON(arrow::int64(), {"[1]"}), 0, nullptr);
  EXPECT_EQ(lengths.status().message(), "All ChunkedArrays in groups must have the same length.");
}

// The reference: Pearson over the rows where both values are finite, two passes.
std::optional<double> Reference(const std::vector<double>& x, const std::vector<double>& y, int64_t min_rows) {
  int64_t n = 0;
  double sx = 0, sy = 0;
  bool x_constant = true, y_constant = true;
  double x0 = 0, y0 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // Nulls are stored as NaN in the fixture's values, so this one test drops nulls, NaN and
    // infinities. The second pass must use the same condition, or its rows would not match `n` and
    // the sums.
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    if (n == 0) {
      x0 = x[i];
      y0 = y[i];
    }
    // Constancy is tested by exact equality with the first complete row, because a rounded mean
    // can leave tiny deviations: three times 0.1 averages to 0.10000000000000002, not 0.1.
    x_constant &= x[i] == x0;
    y_constant &= y[i] == y0;
    ++n;
    sx += x[i];
    sy += y[i];
  }
  // At least two rows are needed whatever `min_rows` says, so 0 and 1 act alike. No complete row
  // at all also ends here, before the division by `n`.
  if (n < std::max<int64_t>(min_rows, 2) || x_constant || y_constant) return std::nullopt;
  double xx = 0, yy = 0, xy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    const double dx = x[i] - sx / static_cast<double>(n), dy = y[i] - sy / static_cast<double>(n);
    xx += dx * dx;
    yy += dy * dy;
    xy += dx * dy;
  }
  if (xx * yy == 0) return std::nullopt;
  return xy / std::sqrt(xx * yy);
}

// Random columns of 300 rows in three chunks: complete ones (one of them integer, one
// constant) and ones with nulls, NaN and infinities (missing pairwise), sixteen in all so
// that both layouts of the blocked kernel run.
struct Fixture {
  // Entry c here and entry c of `values` describe the same column, row by row.
  Columns columns;
  std::vector<std::vector<double>> values;  // NaN where null
};

// The fixed seed makes repeated calls yield the same data. Missing kinds accumulate with the
// column number: nulls from column 10, NaN from 12, infinities from 14.
Fixture MakeFixture() {
  std::mt19937 rng(42);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 19);
  Fixture f;
  const int64_t rows = 300;
  for (int c = 0; c < 16; ++c) {
    std::vector<double> v(rows);
    arrow::DoubleBuilder builder;
    for (int64_t i = 0; i < rows; ++i) {
      // Column 3 is the constant one. The others add a seven-row sawtooth, scaled by the column
      // number, to the noise, so later columns correlate more strongly.
      v[i] = c == 3 ? 2.5 : normal(rng) + 0.3 * c * (i % 7);
      // One roll out of 20 decides the row, so each kind of missing value has a 1 in 20 chance and
      // no row gets two of them.
      const int roll = pick(rng);
      if (c >= 10 && roll == 0) {
        EXPECT_TRUE(builder.AppendNull().ok());
        v[i] = std::nan("");
        // Skips the append below, which would otherwise add a second entry for this row and shift
        // the column.
        continue;
      }
      if (c >= 12 && roll == 1) v[i] = std::numeric_limits<double>::quiet_NaN();
      if (c >= 14 && roll == 2) v[i] = i % 2 == 0 ? HUGE_VAL : -HUGE_VAL;
      EXPECT_TRUE(builder.Append(v[i]).ok());
    }
    auto array = *builder.Finish();
    // Slice takes an offset and a length, so the chunks hold 100, 150 and 50 rows. The last two
    // start at bit offsets 100 and 250 of the validity bitmap, neither on a byte border.
    f.columns.push_back(std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{array->Slice(0, 100), array->Slice(100, 150), array->Slice(250)}));
    f.values.push_back(std::move(v));
  }
  // An integer column: cast to float64 first.
  auto ints = *arrow::compute::Cast(arrow::Datum(f.columns[5]), arrow::int64(), arrow::compute::CastOptions::Unsafe());
  f.columns[5] = ints.chunked_array();
  // Truncation toward zero matches what the cast did to the Arrow column, which keeps the
  // reference values equal to it. Column 5 has no missing rows to protect.
  for (auto& value : f.values[5]) value = std::trunc(value);
  return f;
}

TEST(ComputeCorrelation, MatrixMatchesThePairwiseReferenceAtEveryCapacity) {
  const Fixture f = MakeFixture();
  const size_t n = f.columns.size();
  // Complete columns share 300 rows and pass both limits. A pair of columns that both have nulls
  // keeps about 300 * 0.95 * 0.95 = 271 rows, so 280 turns many such pairs into nulls.
  for (uint32_t min_periods : {1u, 280u}) {
    for (int capacity : kCapacities) {
      ScopedPoolCapacity pool(capacity);
      for (bool threads : {true, false}) {
        const CorrelationOptions options{.use_threads = threads};
        ASSERT_OK_AND_ASSIGN(auto matrix, ComputeCorrelation(f.columns, min_periods, &options));
        ASSERT_EQ(matrix.size(), n);
        for (size_t j = 0; j < n; ++j) {
          ASSERT_EQ(matrix[j]->num_chunks(), 1);
          const auto& column = static_cast<const arrow::DoubleArray&>(*matrix[j]->chunk(0));
          ASSERT_EQ(column.length(), static_cast<int64_t>(n));
          for (size_t i = 0; i < n; ++i) {
            // Output column j, row i is the pair (i, j). The diagonal is included: it is 1 for a
            // varying column, but null for the constant one.
            const auto want = Reference(f.values[i], f.values[j], min_periods);
            SCOPED_TRACE(::testing::Message() << "(" << i << ", " << j << ") threads " << threads);
            ASSERT_EQ(column.IsValid(static_cast<int64_t>(i)), want.has_value());
            if (want) {
              // The reference rounds in its own order of steps, so values agree only to a
              // tolerance; validity has to match exactly.
              EXPECT_NEAR(column.Value(static_cast<int64_t>(i)), *want, 1e-12);
            }
          }
        }
      }
    }
  }
}

TEST(ComputeCorrelation, MatrixEdgeCases) {
  ASSERT_OK_AND_ASSIGN(auto none, ComputeCorrelation(Columns{}, 1, nullptr));
  EXPECT_TRUE(none.empty());
  // A first column shorter than min_periods: one column of nulls in every position.
  const Columns two = {ChunkedFromJSON(arrow::int64(), {"[1, 2]"}), ChunkedFromJSON(arrow::float64(), {"[3, 1]"})};
  ASSERT_OK_AND_ASSIGN(auto short_, ComputeCorrelation(two, 3, nullptr));
  // Compares pointers: both positions hold the same ChunkedArray object, not just equal values.
  EXPECT_EQ(short_[0], short_[1]);
  ExpectSameValues(*short_[0], *ChunkedFromJSON(arrow::float64(), {"[null, null]"}));
  ASSERT_OK_AND_ASSIGN(auto pair, ComputeCorrelation(two, 0, nullptr));
  // Column 0 of the matrix: 1 with itself, and -1 with the second column, which falls from 3 to 1
  // while the first rises.
  ExpectSameValues(*pair[0], *ChunkedFromJSON(arrow::float64(), {"[1, -1]"}));
  const Columns empty = {ChunkedFromJSON(arrow::float64(), {"[]"}), ChunkedFromJSON(arrow::float64(), {"[]"})};
  // With zero rows the matrix still has two columns of two entries, null even on the diagonal.
  ASSERT_OK_AND_ASSIGN(auto zero_rows, ComputeCorrelation(empty, 0, nullptr));
  ExpectSameValues(*zero_rows[1], *ChunkedFromJSON(arrow::float64(), {"[null, null]"}));
  auto lengths = ComputeCorrelation({two[0], ChunkedFromJSON(arrow::float64(), {"[1, 2, 3]"})}, 1, nullptr);
  EXPECT_EQ(lengths.status().message(), "All ChunkedArrays in groups must have the same length.");
}

// Inside a pool task nothing fans out again, and the result is the same.
TEST(ComputeCorrelation, RunsInsideAPoolTask) {
  ScopedPoolCapacity pool(2);
  const Fixture f = MakeFixture();
  // Computed on the test's own thread first, as the expected result for the pool run.
  ASSERT_OK_AND_ASSIGN(auto outside, ComputeCorrelation(f.columns, 1, nullptr));
  // The lambda captures `f` by reference, so the fixture has to outlive the task; the blocking
  // result() call below ensures the task has finished before `f` goes away.
  auto future = arrow::internal::GetCpuThreadPool()->Submit([&] { return ComputeCorrelation(f.columns, 1, nullptr); });
  ASSERT_TRUE(future.ok());
  ASSERT_OK_AND_ASSIGN(auto inside, future->result());
  for (size_t j = 0; j < inside.size(); ++j) EXPECT_TRUE(inside[j]->ApproxEquals(*outside[j]));
}

}  // namespace
}  // namespace zuna
