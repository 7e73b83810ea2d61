/*
 * Checks CallFunctionBetween, which tells for each row of a column whether it lies between two
 * bounds, with each end inclusive or exclusive. The Between helper runs the call and demands a
 * chunked result without nulls, and ExpectBools compares that result with a JSON list of booleans.
 * A null or NaN row, like a null or NaN bound, yields false and not null. Later tests cover bounds
 * at the edge of a type's range, timestamps of other units, time zones, arguments of other shapes
 * and empty columns. Failing calls and plain arrays go to CallFunctionBetween directly.
 */
#include "zuna/src/zuna/elementwise/between.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

// Returns null after a failed call, since gtest's ASSERT macros need a void function; callers must
// test the pointer before reading it. The null count check covers the rule that missing rows
// answer false.
std::shared_ptr<arrow::ChunkedArray> Between(const arrow::Datum& x, const arrow::Datum& lower,
                                             const arrow::Datum& upper, bool left, bool right,
                                             bool use_threads = true) {
  auto result = CallFunctionBetween({x, lower, upper}, left, right, use_threads);
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  if (!result.ok()) return nullptr;
  EXPECT_TRUE(result->is_chunked_array());
  EXPECT_EQ(result->null_count(), 0);
  return result->chunked_array();
}

// The assertion leaves just this helper, so a failed call is reported and the remaining cases of
// the calling test still run.
void ExpectBools(const std::shared_ptr<arrow::ChunkedArray>& got, const std::string& want) {
  ASSERT_NE(got, nullptr);
  testing::ExpectSameValues(*got, *ChunkedFromJSON(arrow::boolean(), {want}));
}

struct Mode {
  bool left, right;
  std::string want;
};

// pd.Series([2, 3, None, 4, 5, np.nan, 6]).between(3, 5, inclusive=...)
const std::vector<Mode> kModes = {
    {true, true, "[false, true, false, true, true, false, false]"},
    {true, false, "[false, true, false, true, false, false, false]"},
    {false, true, "[false, false, false, true, true, false, false]"},
    {false, false, "[false, false, false, true, false, false, false]"},
};

TEST(Between, FourInclusiveModesWithNullsAndNaN) {
  auto doubles = ChunkedFromJSON(arrow::float64(), {"[2, 3, null]", "[4, 5, NaN, 6]"});
  // The NaN slot holds 0 here, which is below 3, so both columns share the expected lists in
  // kModes.
  auto ints = ChunkedFromJSON(arrow::int64(), {"[2, 3, null]", "[4, 5, 0, 6]"});
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pinned(capacity);
    for (const auto& mode : kModes) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << " " << mode.left
                                        << mode.right);
      ExpectBools(Between(doubles, arrow::MakeScalar(3.0), arrow::MakeScalar(5.0), mode.left,
                          mode.right),
                  mode.want);
      ExpectBools(Between(ints, arrow::MakeScalar(int64_t{3}), arrow::MakeScalar(int64_t{5}),
                          mode.left, mode.right),
                  mode.want);
      // int32 bounds on an int64 column: Arrow's comparisons, same answer.
      ExpectBools(Between(ints, arrow::MakeScalar(int32_t{3}), arrow::MakeScalar(int32_t{5}),
                          mode.left, mode.right),
                  mode.want);
    }
  }
}

TEST(Between, NativeTypesAndBoundsThatSelectNothing) {
  auto bytes = ChunkedFromJSON(arrow::uint8(), {"[0, 7, 255, null, 9]"});
  // 255 is the largest uint8, so an inclusive upper bound there must not be turned into a test
  // against 256 in the same type.
  ExpectBools(Between(bytes, arrow::MakeScalar(uint8_t{7}), arrow::MakeScalar(uint8_t{255}),
                      true, true),
              "[false, true, true, false, true]");
  ExpectBools(Between(bytes, arrow::MakeScalar(int64_t{7}), arrow::MakeScalar(int64_t{8}),
                      true, false),
              "[false, true, false, false, false]");
  auto floats = ChunkedFromJSON(arrow::float32(), {"[1.5, 2.5]"});
  ExpectBools(Between(floats, arrow::MakeScalar(2.0f), arrow::MakeScalar(3.0f), true, true),
              "[false, true]");
  // Lower lies above upper, which is an empty range and not an error.
  ExpectBools(Between(floats, arrow::MakeScalar(3.0f), arrow::MakeScalar(2.0f), true, true),
              "[false, false]");
  // Comparisons with NaN are false, so a NaN lower bound rejects both rows, even 1.5, which is
  // below the upper bound.
  ExpectBools(Between(floats, arrow::MakeScalar(std::nanf("")), arrow::MakeScalar(3.0f), true,
                      true),
              "[false, false]");
  // A null bound: false everywhere, on the native path and on Arrow's.
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2, null]"});
  for (const auto& null_bound : {arrow::MakeNullScalar(arrow::int64()),
                                 arrow::MakeNullScalar(arrow::null())}) {
    ExpectBools(Between(ints, null_bound, arrow::MakeScalar(int64_t{5}), true, true),
                "[false, false, false]");
    ExpectBools(Between(ints, arrow::MakeScalar(int64_t{0}), null_bound, true, true),
                "[false, false, false]");
  }
  // 17 rows: two full output bytes and one bit, without and with nulls.
  auto seventeen = ChunkedFromJSON(
      arrow::int16(), {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]"});
  // The range is above 1 and up to 16, so rows 0 and 1 are false and row 16, alone in the third
  // output byte, is true.
  ExpectBools(Between(seventeen, arrow::MakeScalar(int16_t{1}), arrow::MakeScalar(int16_t{16}),
                      false, true, /*use_threads=*/false),
              "[false, false, true, true, true, true, true, true, true, true, true, true, "
              "true, true, true, true, true]");
}

// Exclusive bounds at the ends of a type's range, and around zero and infinity for floats.
TEST(Between, ExclusiveBoundsAtTheEndsOfTheRange) {
  struct Case {
    double lower, upper;
    bool left, right;
    std::string want;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // No double lies between zero and this value, so the open range from -0.0 to denorm is empty.
  // Both zeros compare equal: neither passes an exclusive bound of 0.0 and both pass an inclusive
  // one.
  const double denorm = std::numeric_limits<double>::denorm_min();
  // pd.Series([-inf, -1.5, -0.0, 0.0, 5e-324, inf, nan]).between(lower, upper, inclusive=...)
  const std::vector<Case> float_cases = {
      {-kInf, kInf, false, false, "[false, true, true, true, true, false, false]"},
      {-0.0, denorm, false, false, "[false, false, false, false, false, false, false]"},
      {0.0, kInf, false, true, "[false, false, false, false, true, true, false]"},
      {-denorm, 0.0, false, true, "[false, false, true, true, false, false, false]"},
      {kInf, kInf, false, true, "[false, false, false, false, false, false, false]"},
      {kInf, kInf, true, true, "[false, false, false, false, false, true, false]"},
      {-kInf, -kInf, true, false, "[false, false, false, false, false, false, false]"},
  };
  arrow::DoubleBuilder builder;
  ASSERT_TRUE(builder.AppendValues({-kInf, -1.5, -0.0, 0.0, denorm, kInf, std::nan("")}).ok());
  auto doubles = std::make_shared<arrow::ChunkedArray>(*builder.Finish());
  for (const auto& c : float_cases) {
    SCOPED_TRACE(::testing::Message() << c.lower << " " << c.upper << " " << c.left << c.right);
    ExpectBools(Between(doubles, arrow::MakeScalar(c.lower), arrow::MakeScalar(c.upper), c.left,
                        c.right),
                c.want);
  }
  // pd.Series([-128, -127, 0, 126, 127, None], dtype="Int8").between(lower, upper, ...)
  struct IntCase {
    int8_t lower, upper;
    bool left, right;
    std::string want;
  };
  // An exclusive bound at the end of the range has no neighbour in int8. With lower 127 exclusive,
  // 127 + 1 would wrap to -128 and accept all valid rows, whereas the right answer is none; upper
  // -128 exclusive is the mirror case.
  const std::vector<IntCase> int_cases = {
      {-128, 127, false, false, "[false, true, true, true, false, false]"},
      {-128, 127, true, true, "[true, true, true, true, true, false]"},
      {127, 127, false, true, "[false, false, false, false, false, false]"},
      {-128, -128, true, false, "[false, false, false, false, false, false]"},
      {-128, -127, false, true, "[false, true, false, false, false, false]"},
  };
  auto int8s = ChunkedFromJSON(arrow::int8(), {"[-128, -127, 0, 126, 127, null]"});
  for (const auto& c : int_cases) {
    // Widened to int because an int8_t streams as a character.
    SCOPED_TRACE(::testing::Message() << int{c.lower} << " " << int{c.upper} << " " << c.left
                                      << c.right);
    ExpectBools(Between(int8s, arrow::MakeScalar(c.lower), arrow::MakeScalar(c.upper), c.left,
                        c.right),
                c.want);
  }
}

TEST(Between, ArrowComparesOtherTypes) {
  auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", null])", R"(["c"])"});
  ExpectBools(Between(strings, arrow::MakeScalar("b"), arrow::MakeScalar("c"), true, false),
              "[false, true, false, false]");
  auto dates = ChunkedFromJSON(arrow::date32(), {"[1, 2, 3]"});
  ExpectBools(Between(dates, *arrow::MakeScalar(arrow::date32(), 2),
                      *arrow::MakeScalar(arrow::date32(), 3), true, true),
              "[false, true, true]");
}

TEST(Between, TimestampBoundsOfOtherUnitsAreExact) {
  auto micros = arrow::timestamp(arrow::TimeUnit::MICRO);
  auto nanos = arrow::timestamp(arrow::TimeUnit::NANO);
  auto column = ChunkedFromJSON(micros, {"[1000, 1001, null]"});
  auto ns = [&](int64_t v) { return *arrow::MakeScalar(nanos, v); };
  auto us = [&](int64_t v) { return *arrow::MakeScalar(micros, v); };
  // pd.Series(datetime64[us] [1000, 1001]).between(pd.Timestamp(1000500, unit="ns"), ...)
  ExpectBools(Between(column, ns(1000500), us(5000), true, true), "[false, true, false]");
  ExpectBools(Between(column, us(0), ns(1000500), true, true), "[true, false, false]");
  // 1001000 ns is exactly 1001 microseconds, so here the inclusive flag decides whether the row at
  // 1001 counts.
  ExpectBools(Between(column, ns(1001000), us(5000), true, true), "[false, true, false]");
  ExpectBools(Between(column, ns(1001000), us(5000), false, true), "[false, false, false]");
  ExpectBools(Between(column, us(0), ns(1001000), true, false), "[true, false, false]");
  // The upper end is 1000.001 microseconds. Cut to 1000 and kept exclusive, it would wrongly drop
  // the row at 1000.
  ExpectBools(Between(column, ns(-1500), ns(1000001), false, false), "[true, false, false]");

  // A coarser bound is scaled exactly, also beyond the column unit's range.
  auto nano_column = ChunkedFromJSON(nanos, {"[1000000000, 2000000000]"});
  auto seconds = [&](int64_t v) {
    return *arrow::MakeScalar(arrow::timestamp(arrow::TimeUnit::SECOND), v);
  };
  ExpectBools(Between(nano_column, seconds(2), seconds(3), true, true), "[false, true]");
  // 1e12 seconds is 1e21 ns, past the int64 limit of about 9.2e18. Such a bound lies beyond every
  // nanosecond value: as an outer limit it admits both rows, and in the next call as a lower bound
  // it admits none.
  ExpectBools(Between(nano_column, seconds(-1000000000000), seconds(1000000000000), true, true),
              "[true, true]");
  ExpectBools(Between(nano_column, seconds(1000000000000), seconds(2000000000000), true, true),
              "[false, false]");
}

TEST(Between, TimeZonesMustMatch) {
  auto utc = arrow::timestamp(arrow::TimeUnit::NANO, "UTC");
  auto column = ChunkedFromJSON(utc, {"[1, 2]"});
  ExpectBools(Between(column, *arrow::MakeScalar(utc, 1), *arrow::MakeScalar(utc, 1), true, true),
              "[true, false]");
  auto naive = *arrow::MakeScalar(arrow::timestamp(arrow::TimeUnit::NANO), 0);
  auto tokyo = *arrow::MakeScalar(arrow::timestamp(arrow::TimeUnit::NANO, "Asia/Tokyo"), 5);
  // The first pair has a lower bound without a zone, the second an upper bound in another zone.
  // One mismatch on either side is enough for the error.
  for (const auto& bounds : {std::pair{naive, *arrow::MakeScalar(utc, 5)},
                             std::pair{*arrow::MakeScalar(utc, 0), tokyo}}) {
    auto result = CallFunctionBetween({column, bounds.first, bounds.second}, true, true, true);
    ASSERT_TRUE(result.status().IsInvalid());
    EXPECT_EQ(result.status().message(), "timezone differs for input arguments!");
  }
}

TEST(Between, OtherShapesGoThroughTheGate) {
  // The three arguments are chunked 3+1, 4 and 2+2 and are matched row by row: 1 is in 0 to 2, 5
  // is below 6, the third value is null, and the last row has a null lower bound.
  auto x = ChunkedFromJSON(arrow::int64(), {"[1, 5, null]", "[7]"});
  auto lower = ChunkedFromJSON(arrow::int64(), {"[0, 6, 0, null]"});
  auto upper = ChunkedFromJSON(arrow::int64(), {"[2, 9]", "[9, 9]"});
  ExpectBools(Between(x, lower, upper, true, true), "[true, false, false, false]");
  // A plain array in gives a plain array out, which the Between helper would reject.
  auto plain = CallFunctionBetween({ArrayFromJSON(arrow::int64(), "[1, 9]"),
                                    arrow::MakeScalar(int64_t{0}), arrow::MakeScalar(int64_t{5})},
                                   true, true, true);
  ASSERT_TRUE(plain.ok()) << plain.status().ToString();
  EXPECT_TRUE(plain->make_array()->Equals(*ArrayFromJSON(arrow::boolean(), "[true, false]")));

  // Two and four arguments are refused with the same status, Invalid, whose message begins with
  // TypeError.
  for (size_t count : {2u, 4u}) {
    std::vector<arrow::Datum> args(count, arrow::Datum(x));
    auto result = CallFunctionBetween(args, true, true, true);
    ASSERT_TRUE(result.status().IsInvalid());
    EXPECT_EQ(result.status().message(), "TypeError: Expected three arguments for between");
  }
}

TEST(Between, EmptyColumnIsEmptyBoolean) {
  // No chunks at all and one chunk of no rows are different layouts, and both must keep the
  // boolean type.
  for (const auto& empty :
       {ChunkedFromJSON(arrow::int64(), {}), ChunkedFromJSON(arrow::int64(), {"[]"})}) {
    auto result = Between(empty, arrow::MakeScalar(int64_t{0}), arrow::MakeScalar(int64_t{1}),
                          true, true);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->length(), 0);
    EXPECT_TRUE(result->type()->Equals(*arrow::boolean()));
  }
}

}  // namespace
}  // namespace zuna
