#include "zuna/src/zuna/aggregate/rolling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::kCapacities;
using testing::ScopedPoolCapacity;
using Rows = std::vector<std::optional<double>>;

std::shared_ptr<arrow::ChunkedArray> Roll(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window,
                                          const std::string& name, RollingAggregateOptions options = {}) {
  auto result = RollingAggregate(column, window, {name}, &options);
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.ok() ? result->front() : nullptr;
}

std::string Message(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window,
                    const std::vector<std::string>& names, RollingAggregateOptions options = {}) {
  auto result = RollingAggregate(column, window, names, &options);
  return result.ok() ? "ok" : result.status().ToString();
}

// The rows of a numeric column as doubles, null as nullopt.
Rows RowsOf(const std::shared_ptr<arrow::ChunkedArray>& column) {
  auto cast = arrow::compute::Cast(column, arrow::float64(), arrow::compute::CastOptions::Unsafe());
  EXPECT_TRUE(cast.ok()) << cast.status().ToString();
  Rows rows;
  for (const auto& chunk : cast->chunked_array()->chunks()) {
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < doubles.length(); ++i) {
      rows.push_back(doubles.IsValid(i) ? std::optional<double>(doubles.Value(i)) : std::nullopt);
    }
  }
  return rows;
}

// pandas' answer, computed window by window: NaN and infinities are missing (count counts
// the infinities), a window needs `threshold` values (count: rows), an empty window gives 0
// for count and sum and nothing otherwise, var and std need two values.
Rows Reference(const Rows& input, int64_t window, int64_t min_periods, const std::string& name) {
  const int64_t threshold = min_periods < 0 ? window : min_periods;
  Rows out;
  for (int64_t r = 0; r < static_cast<int64_t>(input.size()); ++r) {
    std::vector<long double> values;
    for (int64_t i = std::max<int64_t>(0, r - window + 1); i <= r; ++i) {
      const auto& v = input[static_cast<size_t>(i)];
      if (!v.has_value() || std::isnan(*v) || (name != "count" && std::isinf(*v))) continue;
      values.push_back(*v);
    }
    const auto n = static_cast<int64_t>(values.size());
    const int64_t counted = name == "count" ? std::min(window, r + 1) : n;
    if (counted < threshold || (n == 0 && name != "count" && name != "sum") ||
        (n < 2 && (name == "var" || name == "std"))) {
      out.push_back(std::nullopt);
      continue;
    }
    long double sum = 0;
    for (long double v : values) sum += v;
    const long double mean = n == 0 ? 0 : sum / n;
    long double squares = 0;
    for (long double v : values) squares += (v - mean) * (v - mean);
    std::sort(values.begin(), values.end());
    long double value = 0;
    if (name == "count") value = n;
    if (name == "sum") value = sum;
    if (name == "mean") value = mean;
    if (name == "median") value = (values[(n - 1) / 2] + values[n / 2]) / 2;
    if (name == "var") value = squares / (n - 1);
    if (name == "std") value = std::sqrt(squares / (n - 1));
    if (name == "min") value = values.front();
    if (name == "max") value = values.back();
    out.push_back(static_cast<double>(value));
  }
  return out;
}

void ExpectRows(const Rows& got, const Rows& want, double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].has_value(), want[i].has_value());
    if (!got[i].has_value()) continue;
    if (tolerance == 0) {
      EXPECT_EQ(*got[i], *want[i]);
    } else {
      EXPECT_NEAR(*got[i], *want[i], tolerance * std::max(1.0, std::abs(*want[i])));
    }
  }
}

const std::vector<std::string> kNames = {"count", "sum", "mean", "median", "var", "std", "min", "max"};

// Every loop against the window-by-window answer, over three input chunks with nulls (and
// NaN and infinities for floats), for windows shorter and longer than a slice, every
// min_periods kind, at every pool capacity: counts, min and max exactly, the rest within
// 1e-12 relative.
TEST(RollingAggregateTest, LoopsMatchWindowByWindowAnswerAtEveryCapacity) {
  const std::vector<std::string> ints = {"[5, null, -3, 7, 7, 7, 2]", "[]", "[9, -1, null, null, 4, 4, 0, 8]"};
  const std::vector<std::string> floats = {"[0.5, null, -3.25, 7, 7, 7, 1e3]", "[]",
                                           "[9, NaN, Inf, null, 4.5, -Inf, 0.1, 0.1, 8]"};
  for (const auto& type : {arrow::int32(), arrow::int64(), arrow::uint32(), arrow::uint64(), arrow::float32(),
                           arrow::float64()}) {
    SCOPED_TRACE(type->ToString());
    std::vector<std::string> chunks = arrow::is_floating(type->id()) ? floats : ints;
    if (arrow::is_unsigned_integer(type->id())) {
      for (auto& chunk : chunks) std::replace(chunk.begin(), chunk.end(), '-', ' ');
    }
    const auto column = ChunkedFromJSON(type, chunks);
    const Rows input = RowsOf(column);
    for (int capacity : kCapacities) {
      ScopedPoolCapacity pool(capacity);
      SCOPED_TRACE(capacity);
      for (int64_t window : {1, 2, 3, 6, 40}) {
        for (int64_t min_periods : {-1, 0, 1, 2}) {
          if (min_periods > window) continue;
          for (const auto& name : kNames) {
            SCOPED_TRACE(name + " window " + std::to_string(window) + " min_periods " + std::to_string(min_periods));
            const auto got = Roll(column, window, name, {.min_periods = min_periods});
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->length(), column->length());
            const bool exact = name == "count" || name == "min" || name == "max";
            ExpectRows(RowsOf(got), Reference(input, window, min_periods, name), exact ? 0 : 1e-12);
          }
        }
      }
    }
  }
}

// Sums and moments carry their rounding from window to window; the slices that start afresh
// do not follow the pool's size, so a column of several slices (values at the int64 limit
// beside small ones, whose sums round) gives the same bits at every capacity and serially.
TEST(RollingAggregateTest, CarriedRoundingDoesNotDependOnThePool) {
  const int64_t rows = (int64_t{1} << 16) * 3 + 17;
  arrow::Int64Builder builder;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t v = i % 7 == 0 ? std::numeric_limits<int64_t>::max() - i : (i % 13) - 6;
    ASSERT_TRUE(builder.Append(i % 11 == 0 ? -v : v).ok());
  }
  const auto column = std::make_shared<arrow::ChunkedArray>(builder.Finish().ValueOrDie());
  for (const std::string name : {"sum", "mean", "var", "skew"}) {
    SCOPED_TRACE(name);
    const auto serial = Roll(column, 5, name, {.parallel = false});
    ASSERT_NE(serial, nullptr);
    for (int capacity : kCapacities) {
      ScopedPoolCapacity pool(capacity);
      const auto got = Roll(column, 5, name);
      ASSERT_NE(got, nullptr);
      EXPECT_TRUE(got->Equals(*serial)) << "capacity " << capacity;
    }
  }
}

// Of equal values the window keeps the sign of zero and no rounding residue, as pandas: the
// sum and mean of one -0.0, the latest of equal extremes, the median by order of entry.
TEST(RollingAggregateTest, EqualValuesAndSignedZeros) {
  const auto column = ChunkedFromJSON(arrow::float64(), {"[0.1, 0.2, 0.3, -0.0, 0.0, -0.0]"});
  const auto bits = [](const std::shared_ptr<arrow::ChunkedArray>& got) {
    std::vector<bool> negative;
    for (const auto& row : RowsOf(got)) negative.push_back(row.has_value() && std::signbit(*row));
    return negative;
  };
  EXPECT_EQ(bits(Roll(column, 1, "sum")), (std::vector<bool>{false, false, false, true, false, true}));
  EXPECT_EQ(bits(Roll(column, 1, "mean")), (std::vector<bool>{false, false, false, true, false, true}));
  EXPECT_EQ(bits(Roll(column, 2, "max")), (std::vector<bool>{false, false, false, false, false, true}));
  EXPECT_EQ(bits(Roll(column, 2, "min")), (std::vector<bool>{false, false, false, true, false, true}));
  // Equal values order by the row they entered in, so the median is the later of two zeros.
  const auto zeros = ChunkedFromJSON(arrow::float64(), {"[-0.0, 0.0, 2.5, -0.0]"});
  EXPECT_EQ(bits(Roll(zeros, 3, "median")), (std::vector<bool>{false, false, false, true}));
  const auto tenths = ChunkedFromJSON(arrow::float64(), {"[1e16, 0.1, 0.1, 0.1]"});
  EXPECT_EQ(RowsOf(Roll(tenths, 3, "mean")).back(), 0.1);
  EXPECT_EQ(RowsOf(Roll(tenths, 3, "sum")).back(), 0.1 * 3);
}

// Result types, and the cases where the simple rules meet the limits of a type.
TEST(RollingAggregateTest, TypesAndLimits) {
  const auto ints = ChunkedFromJSON(arrow::int32(), {"[1, null, 3, 4]"});
  EXPECT_EQ(Roll(ints, 2, "count")->type()->id(), arrow::Type::INT64);
  EXPECT_EQ(Roll(ints, 2, "sum")->type()->id(), arrow::Type::DOUBLE);
  EXPECT_EQ(Roll(ints, 2, "min")->type()->id(), arrow::Type::INT32);
  EXPECT_EQ(Roll(ints, 2, "median")->type()->id(), arrow::Type::DOUBLE);
  EXPECT_EQ(Roll(ints, 2, "count", {.output_type = arrow::float64()})->type()->id(), arrow::Type::DOUBLE);

  // 2^62 + 2^62 does not wrap; uint64 above 2^63 orders as unsigned.
  ExpectRows(RowsOf(Roll(ChunkedFromJSON(arrow::int64(), {"[4611686018427387904, 4611686018427387904]"}), 2, "sum")),
             {std::nullopt, 9223372036854775808.0}, 0);
  ExpectRows(RowsOf(Roll(ChunkedFromJSON(arrow::uint64(), {"[9223372036854775808, 1]"}), 2, "max")),
             {std::nullopt, 9223372036854775808.0}, 0);
  // Equal values in the window give exactly 0, not a rounding residue.
  ExpectRows(RowsOf(Roll(ChunkedFromJSON(arrow::float64(), {"[1, 0.1, 0.1, 0.1]"}), 3, "var")),
             {std::nullopt, std::nullopt, 0.27, 0.0}, 1e-12);
  // An infinity is missing, not a poison for the rest of the slice.
  ExpectRows(RowsOf(Roll(ChunkedFromJSON(arrow::float64(), {"[1, 2, Inf, 3, 4]"}), 2, "sum",
                         {.parallel = false, .min_periods = 1})),
             {1.0, 3.0, 2.0, 3.0, 7.0}, 0);
}

// int32, uint32, uint64 and float32 columns answer bit for bit as their values held as float64
// (nulls, NaN and sliced chunks included, over more than one slice), and min and max keep the
// column's type.
TEST(RollingAggregateTest, NarrowTypesAnswerAsTheirValuesInFloat64) {
  const int64_t rows = (int64_t{1} << 17) + 9;
  for (const auto& type : {arrow::int32(), arrow::uint32(), arrow::uint64(), arrow::float32()}) {
    SCOPED_TRACE(type->ToString());
    arrow::DoubleBuilder builder;
    for (int64_t i = 0; i < rows; ++i) {
      if (i % 17 == 3) {
        ASSERT_TRUE(builder.AppendNull().ok());
      } else if (type->id() == arrow::Type::FLOAT && i % 23 == 5) {
        ASSERT_TRUE(builder.Append(std::nan("")).ok());
      } else {
        const double big = type->id() == arrow::Type::UINT64 ? 9007199254740993.0 * 512 : 1e6;
        ASSERT_TRUE(builder.Append(i % 29 == 0 ? big : static_cast<double>((i * 7919) % 1000) / 8).ok());
      }
    }
    const auto doubles = builder.Finish().ValueOrDie();
    const auto cast = arrow::compute::Cast(*doubles, type, arrow::compute::CastOptions::Unsafe()).ValueOrDie();
    // Three chunks, the middle one a slice that starts inside a byte of the validity.
    const auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
        cast->Slice(0, 1001), cast->Slice(1001, 70001), cast->Slice(71002)});
    const auto wide =
        arrow::compute::Cast(column, arrow::float64(), arrow::compute::CastOptions::Unsafe()).ValueOrDie().chunked_array();
    for (const std::string name : {"count", "sum", "mean", "median", "var", "std", "skew", "kurt", "min", "max"}) {
      SCOPED_TRACE(name);
      const auto got = Roll(column, 7, name, {.min_periods = 2});
      const auto want = Roll(wide, 7, name, {.min_periods = 2});
      ASSERT_NE(got, nullptr);
      ASSERT_NE(want, nullptr);
      EXPECT_TRUE(got->type()->Equals(name == "min" || name == "max" ? type : want->type()));
      const Rows got_rows = RowsOf(got), want_rows = RowsOf(want);
      ASSERT_EQ(got_rows.size(), want_rows.size());
      for (size_t i = 0; i < got_rows.size(); ++i) {
        // bit for bit: NaN does not occur, a null is nullopt on both sides
        if (got_rows[i] != want_rows[i]) FAIL() << "row " << i;
      }
    }
  }
}

TEST(RollingAggregateTest, WindowZeroAndEmptyColumn) {
  const auto column = ChunkedFromJSON(arrow::int32(), {"[1, 2, 3]"});
  ExpectRows(RowsOf(Roll(column, 0, "count")), {0.0, 0.0, 0.0}, 0);
  ExpectRows(RowsOf(Roll(column, 0, "sum")), {0.0, 0.0, 0.0}, 0);
  ExpectRows(RowsOf(Roll(column, 0, "mean")), {std::nullopt, std::nullopt, std::nullopt}, 0);
  EXPECT_EQ(Roll(column, 0, "count", {.output_type = arrow::float64()})->type()->id(), arrow::Type::DOUBLE);

  const auto empty = ChunkedFromJSON(arrow::int32(), {"[]"});
  EXPECT_EQ(Roll(empty, 3, "sum")->type()->id(), arrow::Type::DOUBLE);
  EXPECT_EQ(Roll(empty, 3, "max")->type()->id(), arrow::Type::INT32);
  EXPECT_EQ(Roll(empty, 3, "max", {.output_type = arrow::float64()})->type()->id(), arrow::Type::DOUBLE);
  EXPECT_EQ(Roll(empty, 3, "mean")->length(), 0);
}

// Types and names without loops go window by window through Arrow, with the same rules.
TEST(RollingAggregateTest, GeneralPath) {
  for (int capacity : {1, 4}) {
    ScopedPoolCapacity pool(capacity);
    const auto small = ChunkedFromJSON(arrow::int16(), {"[1, null, 3]", "[4, 10]"});
    const Rows input = RowsOf(small);
    for (const auto& name : kNames) {
      SCOPED_TRACE(name);
      for (int64_t min_periods : {-1, 0}) {
        ExpectRows(RowsOf(Roll(small, 2, name, {.min_periods = min_periods})),
                   Reference(input, 2, min_periods, name), 1e-12);
      }
    }
    EXPECT_EQ(Roll(small, 2, "sum")->type()->id(), arrow::Type::INT64);
    EXPECT_EQ(Roll(small, 2, "median")->type()->id(), arrow::Type::DOUBLE);
    // A name without loops: Arrow's "product", NaN and infinities skipped.
    const auto floats = ChunkedFromJSON(arrow::float64(), {"[2, NaN, 3, Inf, 5]"});
    ExpectRows(RowsOf(Roll(floats, 2, "product", {.min_periods = 1})), {2.0, 2.0, 3.0, 3.0, 5.0}, 0);
    ExpectRows(RowsOf(Roll(floats, 2, "product")), {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                    std::nullopt},
               0);
  }
}

TEST(RollingAggregateTest, Refusals) {
  const auto column = ChunkedFromJSON(arrow::float64(), {"[1, 2]"});
  EXPECT_EQ(Message(column, -1, {}), "Invalid: window must be an integer 0 or greater");
  EXPECT_EQ(Message(column, 2, {"sum"}, {.min_periods = 3}), "Invalid: ValueError: min_periods 3 must be <= window 2");
  EXPECT_EQ(Message(column, 0, {"sum"}, {.min_periods = 1}), "Invalid: ValueError: min_periods 1 must be <= window 0");
  EXPECT_NE(Message(column, 2, {"Std"}), "ok");  // only the exact "std" is an alias
  EXPECT_EQ(Message(ChunkedFromJSON(arrow::int8(), {"[1, 2]"}), 2, {"min"}, {.output_type = arrow::uint8()}), "ok");
  EXPECT_NE(Message(ChunkedFromJSON(arrow::int8(), {"[-1, 2]"}), 1, {"min"}, {.output_type = arrow::uint8()}), "ok");
  auto none = RollingAggregate(column, 2, {}, nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Called from a pool task, the slices run on that thread instead of waiting for the pool.
TEST(RollingAggregateTest, RunsInsidePoolTask) {
  ScopedPoolCapacity pool(2);
  const auto column = ChunkedFromJSON(arrow::float64(), {"[1, 2, 3, 4, 5, 6, 7]"});
  std::vector<arrow::Future<std::shared_ptr<arrow::ChunkedArray>>> futures;
  for (int i = 0; i < 2; ++i) {
    auto future = arrow::internal::GetCpuThreadPool()->Submit([&] { return Roll(column, 3, "mean"); });
    ASSERT_TRUE(future.ok());
    futures.push_back(*future);
  }
  for (auto& future : futures) {
    ASSERT_TRUE(future.result().ok());
    ExpectRows(RowsOf(*future.result()), {std::nullopt, std::nullopt, 2.0, 3.0, 4.0, 5.0, 6.0}, 0);
  }
}

}  // namespace
}  // namespace zuna
