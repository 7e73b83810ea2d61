/*
 * Checks variance, stddev, skew and kurt of the own scalar-aggregate path against fixed pandas
 * results. Moment() calls that path directly, so a refusal fails the test instead of being
 * answered by Arrow, and it turns the scalar into an optional double for ExpectMoment() to
 * compare. Number, NaN and null are kept apart as three different outcomes. Many columns are split
 * into chunks, some of them empty or all null, so that combining partial results is tested along
 * with the formulas.
 */
#include "zuna/src/zuna/compute/moments.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <limits>
#include <optional>

#include "zuna/src/zuna/compute/scalar_aggregate.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;
using testing::ChunkedFromJSON;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Stands for a null scalar, the answer when there are too few values. NaN in contrast is a valid
// scalar.
const std::optional<double> kNull;

// The statistic through the own scalar-aggregate path (which must not refuse).
std::optional<double> Moment(const std::string& name,
                             const std::shared_ptr<arrow::ChunkedArray>& column,
                             const cp::FunctionOptions* options = nullptr) {
  cp::ExecContext ctx;
  auto result = internal::executeScalarAggregateFunction(name, {column}, options, &ctx);
  EXPECT_TRUE(result.ok()) << name << ": " << result.status().ToString();
  // The failure is already recorded by the EXPECT above; returning here avoids reading a value
  // from an error.
  if (!result.ok()) return kNaN;
  // The result is float64 for integer and boolean columns too, and the cast below relies on it.
  EXPECT_TRUE(result->type()->Equals(*arrow::float64()));
  const auto& scalar = result->scalar_as<arrow::DoubleScalar>();
  if (!scalar.is_valid) return std::nullopt;
  return scalar.value;
}

void ExpectMoment(std::optional<double> got, std::optional<double> want, const std::string& label) {
  ASSERT_EQ(got.has_value(), want.has_value()) << label;
  if (!want) return;
  // NaN is not near anything, itself included, so it needs its own check.
  if (std::isnan(*want)) {
    EXPECT_TRUE(std::isnan(*got)) << label << ": " << *got;
  } else {
    // The tolerance is relative above 1 and absolute below: about 2.1e-11 for 21.41, but 1e-12 for
    // an expected 0.0, where a purely relative bound would allow no rounding at all.
    EXPECT_NEAR(*got, *want, 1e-12 * std::max(1.0, std::abs(*want))) << label;
  }
}

// Expected values are pandas': pd.Series(values).var(ddof=...), .std(ddof=...), .skew()
// and .kurt(), computed with pandas 2.3.
TEST(Moments, VarianceAndStddevFollowPandas) {
  auto i64 = arrow::int64();
  auto f64 = arrow::float64();
  auto one_to_four = ChunkedFromJSON(i64, {"[1, 2]", "[3, 4]"});
  cp::VarianceOptions ddof0(0), ddof1(1), ddof4(4);
  // The mean is 2.5 and the squared deviations sum to 5, so ddof=1 gives 5/3, ddof=0 gives 5/4.
  // Without options ddof is 0, unlike the default of 1 in pandas.
  ExpectMoment(Moment("variance", one_to_four, &ddof1), 1.6666666666666667, "var ddof=1");
  ExpectMoment(Moment("variance", one_to_four, &ddof0), 1.25, "var ddof=0");
  ExpectMoment(Moment("variance", one_to_four, nullptr), 1.25, "var default ddof");
  // Four values with ddof=4 leave a divisor of 0; the answer is null rather than infinity.
  ExpectMoment(Moment("variance", one_to_four, &ddof4), kNull, "var ddof=4");
  ExpectMoment(Moment("stddev", one_to_four, &ddof1), 1.2909944487358056, "std ddof=1");
  ExpectMoment(Moment("stddev", one_to_four, &ddof4), kNull, "std ddof=4");
  ExpectMoment(Moment("variance", ChunkedFromJSON(f64, {"[1.0, null]", "[3.0]"}), &ddof1), 2.0,
               "var with null");
  ExpectMoment(Moment("variance", ChunkedFromJSON(i64, {"[2, 2, 2]"})), 0.0, "var constant");
  // 0.1 has no exact binary form, so rounding may leave a tiny remainder instead of 0. It must not
  // be negative, because stddev takes the square root of the variance.
  auto tenths = Moment("variance", ChunkedFromJSON(f64, {"[0.1, 0.1, 0.1]"}));
  ASSERT_TRUE(tenths.has_value());
  EXPECT_GE(*tenths, 0.0);
  EXPECT_LT(*tenths, 1e-30);

  // pd.Series([1.5, -2.0, 3.25, None, 8.0, 0.5, -7.0, 2.0]).var() and .std()
  auto mixed = ChunkedFromJSON(f64, {"[1.5, -2.0, 3.25]", "[null, 8.0]", "[0.5, -7.0, 2.0]"});
  ExpectMoment(Moment("variance", mixed, &ddof1), 21.413690476190478, "var mixed");
  ExpectMoment(Moment("stddev", mixed, &ddof1), 4.627492893153968, "std mixed");

  cp::VarianceOptions strict(1, /*skip_nulls=*/false), min_count_4(1, true, /*min_count=*/4);
  auto with_null = ChunkedFromJSON(f64, {"[1.0, null, 3.0]"});
  // One null is enough to make the strict result null. With min_count=4 the two valid values are
  // too few, although ddof=1 alone would accept them.
  ExpectMoment(Moment("variance", with_null, &strict), kNull, "var skip_nulls=false");
  ExpectMoment(Moment("variance", with_null, &min_count_4), kNull, "var min_count=4");
}

TEST(Moments, SkewAndKurtFollowPandas) {
  auto i64 = arrow::int64();
  auto f64 = arrow::float64();
  struct Case {
    std::string label;
    std::shared_ptr<arrow::ChunkedArray> column;
    // skew needs at least 3 valid values and kurt at least 4; below that the expected value is
    // kNull.
    std::optional<double> skew, kurt;
  };
  // Worked through for [1,2,3,10]: the mean is 4 and the deviations are -3, -2, -1 and 6, with
  // power sums 50, 180 and 1394. Skew is 4*sqrt(3)/2 * 180/50^1.5 = 1.7636, and kurt is
  // 60*1394/(2*50^2) - 27/2 = 3.228.
  const std::vector<Case> cases = {
      {"[0,0,0,1]", ChunkedFromJSON(i64, {"[0, 0]", "[0, 1]"}), 1.9999999999999998, 4.0},
      {"[1,2,3,10]", ChunkedFromJSON(f64, {"[1, 2, 3, 10]"}), 1.763632614803888,
       3.2280000000000015},
      {"[1,2,3,10] split", ChunkedFromJSON(i64, {"[1]", "[2, 3]", "[]", "[10]"}),
       1.763632614803888, 3.2280000000000015},
      {"[1,2,3,4]", ChunkedFromJSON(i64, {"[1, 2, 3, 4]"}), 0.0, -1.1999999999999993},
      {"mixed", ChunkedFromJSON(f64, {"[1.5, -2.0, 3.25]", "[null, 8.0]", "[0.5, -7.0, 2.0]"}),
       -0.33508374254708934, 1.2506452119817197},
      {"[True,False,True]", ChunkedFromJSON(arrow::boolean(), {"[true, false, true]"}),
       -1.732050807568877, kNull},
      // Too few values: null before any constant test, as pandas gives NaN.
      {"[1,2]", ChunkedFromJSON(i64, {"[1, 2]"}), kNull, kNull},
      {"[1,2,3]", ChunkedFromJSON(i64, {"[1, 2, 3]"}), 0.0, kNull},
      {"[1.0,1.0]", ChunkedFromJSON(f64, {"[1.0, 1.0]"}), kNull, kNull},
      {"all null", ChunkedFromJSON(f64, {"[null, null]", "[null, null]"}), kNull, kNull},
      {"one empty chunk", ChunkedFromJSON(f64, {"[]"}), kNull, kNull},
      // Constant columns are 0.
      {"[2.5,2.5,2.5]", ChunkedFromJSON(f64, {"[2.5, 2.5]", "[2.5]"}), 0.0, kNull},
      {"[2.5,None,2.5,2.5]", ChunkedFromJSON(f64, {"[2.5, null]", "[2.5, 2.5]"}), 0.0, kNull},
      {"[0.1,None,0.1,0.1,0.1]", ChunkedFromJSON(f64, {"[0.1, null, 0.1]", "[0.1, 0.1]"}), 0.0,
       0.0},
      {"[7,7,7]", ChunkedFromJSON(i64, {"[7, 7, 7]"}), 0.0, kNull},
      {"[5,5,5,5]", ChunkedFromJSON(i64, {"[5, 5]", "[5, 5]"}), 0.0, 0.0},
      // The library keeps a NaN as a value (pandas would skip it): the answer is NaN.
      {"[1,NaN,3,4]", ChunkedFromJSON(f64, {"[1.0, NaN, 3.0, 4.0]"}), kNaN, kNaN},
  };
  // The minimum applies to valid values, not to length: [2.5,None,2.5,2.5] has four entries but
  // three values, so its skew is 0 and its kurt null.
  for (const auto& c : cases) {
    ExpectMoment(Moment("skew", c.column), c.skew, c.label + " skew");
    ExpectMoment(Moment("kurt", c.column), c.kurt, c.label + " kurt");
  }
  // skip_nulls false and min_count, from either options record.
  auto with_null = ChunkedFromJSON(f64, {"[1, 2, null, 3, 10]"});
  cp::SkewOptions strict(/*skip_nulls=*/false, /*biased=*/false);
  // The column has five entries but four valid values, so min_count=5 is not met.
  cp::ScalarAggregateOptions min_count_5(/*skip_nulls=*/true, /*min_count=*/5);
  ExpectMoment(Moment("skew", with_null, &strict), kNull, "skew skip_nulls=false");
  ExpectMoment(Moment("kurt", with_null, &min_count_5), kNull, "kurt min_count=5");
  ExpectMoment(Moment("skew", with_null, &min_count_5), kNull, "skew min_count=5");
}

TEST(Moments, IntegerAndDoubleColumnsAgree) {
  auto ints = ChunkedFromJSON(arrow::int32(), {"[3, -1, 4]", "[1, -5, 9, 2]"});
  auto doubles = ChunkedFromJSON(arrow::float64(), {"[3, -1, 4, 1, -5, 9, 2]"});
  for (const std::string name : {"variance", "stddev", "skew", "kurt"}) {
    // The expected value is the double column's own answer, so this shows only that types and
    // chunk layouts agree. The sum is 13 over 7 values, which makes the mean inexact.
    ExpectMoment(Moment(name, ints), Moment(name, doubles), name);
  }
}

}  // namespace
}  // namespace zuna
