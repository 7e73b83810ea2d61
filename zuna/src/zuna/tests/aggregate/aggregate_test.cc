/*
 * Reduces small columns by name and compares the resulting scalar's type and printed value with
 * tables of expected answers. A case starts as JSON chunks, becomes a chunked column, passes
 * through AggregateColumn (or CalculateMedian for the median tests) and is matched on type first,
 * then on text. One wraps the single-name call for expected successes, while tests of refusals
 * call AggregateColumn directly because they need the status message. Categories builds the
 * dictionary columns for the category-order test. The tests share no mutable state, so they can
 * run in any order.
 */
#include "zuna/src/zuna/aggregate/aggregate.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;

// Asks for a single name, so the answer is element 0 of the result. A failed call is recorded as a
// non-fatal failure and gives a null pointer; table loops therefore assert on the pointer before
// they read the scalar.
std::shared_ptr<arrow::Scalar> One(const std::shared_ptr<arrow::ChunkedArray>& column,
                                   const std::string& name, AggregateOptions options = {}) {
  // `options` is a by-value parameter, which lets callers pass a braced temporary while its
  // address stays valid for the whole call.
  auto result = AggregateColumn(column, {name}, &options);
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.ok() ? (*result)[0] : nullptr;
}

TEST(AggregateColumn, AnswersByTypeAndName) {
  // `want` is matched against the scalar's printed form, so a missing answer is written "null" and
  // a timestamp as a date with its fraction. `chunks` holds one JSON array per chunk, which lets a
  // row spread its values over several.
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> chunks;
    std::string name;
    std::shared_ptr<arrow::DataType> want_type;
    std::string want;  // ToString of the scalar
  };
  const auto ts = arrow::timestamp(arrow::TimeUnit::NANO);
  const auto dur = arrow::duration(arrow::TimeUnit::NANO);
  // Missing values take no part: [true, false, null] has mean 1/2 = 0.5 and count 2, and NaN
  // counts as missing too, so [1.0, NaN, 1.0] has one distinct value. The timestamp mean crosses a
  // chunk border: (0 + 10 + 20) / 3 = 10 ns. A null-typed column still sums to a float64 0 with
  // typed_empty_sum set.
  const std::vector<Case> cases = {
      {arrow::boolean(), {"[true, false, null]"}, "sum", arrow::int64(), "1"},
      {arrow::boolean(), {"[true, false, null]"}, "mean", arrow::float64(), "0.5"},
      {arrow::boolean(), {"[true, false, null]"}, "count", arrow::int64(), "2"},
      {arrow::boolean(), {"[true, null]"}, "nunique", arrow::int64(), "1"},
      {arrow::boolean(), {"[true, false]"}, "median", arrow::float64(), "0.5"},
      {arrow::boolean(), {"[null, null]"}, "count", arrow::int64(), "0"},
      {arrow::int64(), {"[0, 1]"}, "all", arrow::boolean(), "false"},
      {arrow::int64(), {"[2, 3]"}, "prod", arrow::int64(), "6"},
      {arrow::int64(), {"[1, 1, null, 2]"}, "nunique", arrow::int64(), "2"},
      {arrow::float64(), {"[1.0, NaN, 1.0]"}, "nunique", arrow::int64(), "1"},
      {ts, {"[0, 10]", "[20]"}, "mean", ts, "1970-01-01 00:00:00.000000010"},
      {ts, {"[0, 10]"}, "min", ts, "1970-01-01 00:00:00.000000000"},
      {dur, {"[1, 2, null]"}, "sum", dur, "3"},
      {dur, {"[1, 2, null]"}, "count", arrow::int64(), "2"},
      {arrow::null(), {"[null, null]"}, "count", arrow::int64(), "0"},
      {arrow::null(), {"[null]"}, "sum", arrow::float64(), "0"},
      {arrow::null(), {"[null]"}, "max", arrow::null(), "null"},
      {arrow::null(), {"[null]"}, "median", arrow::float64(), "null"},
      {arrow::null(), {"[null]"}, "quantile", arrow::null(), "null"},
  };
  AggregateOptions typed{.error_on_non_numeric = true, .typed_empty_sum = true, .ddof = 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->ToString() + " " + c.name);
    auto got = One(ChunkedFromJSON(c.type, c.chunks), c.name, typed);
    // An ASSERT leaves the test body, so a failed call ends the loop here instead of dereferencing
    // null below.
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->type->Equals(*c.want_type)) << got->type->ToString();
    EXPECT_EQ(got->ToString(), c.want);
  }
}

// pandas reduces times on their counts in float64 (NumPy's rounding), as these answers of
// pandas show: Series(pd.to_timedelta([2**53 + 1, 0], unit="ns")).sum() is 2**53.
TEST(AggregateColumn, TimesAsPandasReducesThem) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string values;
    std::string name;
    std::shared_ptr<arrow::DataType> want_type;
    std::string want;
  };
  const auto ts = arrow::timestamp(arrow::TimeUnit::SECOND, "UTC");
  const auto dur = arrow::duration(arrow::TimeUnit::NANO);
  // Worked answers: the std of [1, 2, 4] is the root of (42/9)/2, about 1.53, cut to 1; that of
  // [0, 20] is the root of 200, about 14.14, cut to 14, and its type is a duration in the
  // timestamp's unit. The mean of [0, 5] is 2.5, cut to 2 s. With ddof 1 a single value leaves a
  // divisor of 0, hence null.
  const std::vector<Case> cases = {
      {dur, "[9007199254740993, 0]", "sum", dur, "9007199254740992"},
      {dur, "[9223372036854775807, 9223372036854775807]", "sum", dur, "null"},  // NaT past int64
      {dur, "[-9223372036854775807]", "sum", dur, "null"},  // rounds to NaT itself
      {dur, "[-1, -2, null]", "mean", dur, "-1"},           // truncated toward zero
      {dur, "[1, 2, 4]", "std", dur, "1"},
      {dur, "[1, null]", "std", dur, "null"},
      {dur, "[1, 1, null]", "nunique", arrow::int64(), "1"},
      {ts, "[0, 20, null]", "std", arrow::duration(arrow::TimeUnit::SECOND), "14"},
      {ts, "[0, 5]", "mean", ts, "1970-01-01 00:00:02Z"},
  };
  AggregateOptions frame{.error_on_non_numeric = true, .typed_empty_sum = true, .ddof = 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->ToString() + " " + c.name + " " + c.values);
    auto got = One(ChunkedFromJSON(c.type, {c.values}), c.name, frame);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->type->Equals(*c.want_type)) << got->type->ToString();
    EXPECT_EQ(got->ToString(), c.want);
  }
  // A Series' own sum refuses what a frame's makes NaT (a sum that rounds to 2**63 is NaT in both).
  AggregateOptions series = frame;
  // This flag is the only difference from `frame`; it turns an out-of-range time sum into an
  // error.
  series.raise_on_time_overflow = true;
  // The first value becomes 2**63 as a float64, where the next larger double is 2048 away. Adding
  // 3000 therefore moves the sum past 2**63; an addend below 1024 would be rounded off and leave
  // exactly 2**63, which is the NaT case instead.
  auto overflow = AggregateColumn(ChunkedFromJSON(dur, {"[9223372036854775807, 3000]"}), {"sum"}, &series);
  EXPECT_EQ(overflow.status().message(), "ValueError: overflow in timedelta operation");
  // The messages omit the "TypeError: " prefix, which is joined on in the comparison. The columns
  // are empty, so the refusal has to come from the type and the name, not from a value.
  for (const auto& [type, name, message] : std::vector<std::tuple<std::shared_ptr<arrow::DataType>, std::string, std::string>>{
           {ts, "sum", "'DatetimeArray' with dtype datetime64[s, UTC] does not support reduction 'sum'"},
           {dur, "var", "'TimedeltaArray' with dtype timedelta64[ns] does not support reduction 'var'"}}) {
    auto refused = AggregateColumn(ChunkedFromJSON(type, {"[]"}), {name}, &frame);
    EXPECT_EQ(refused.status().message(), "TypeError: " + message);
  }
}

// A column of nulls has nothing to add, so its sum is 0 and only the scalar's type is in question.
// Typed, small integers widen to 64 bits with their signedness kept (int8 to int64, uint16 to
// uint64) and float32 stays float32; with default options the type is float64 throughout.
TEST(AggregateColumn, EmptySumFollowsTheColumnTypeWhenTyped) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::shared_ptr<arrow::DataType> typed;
  };
  for (const Case& c : std::vector<Case>{{arrow::boolean(), arrow::int64()},
                                         {arrow::int8(), arrow::int64()},
                                         {arrow::int64(), arrow::int64()},
                                         {arrow::uint16(), arrow::uint64()},
                                         {arrow::float32(), arrow::float32()},
                                         {arrow::float64(), arrow::float64()}}) {
    SCOPED_TRACE(c.type->ToString());
    auto column = ChunkedFromJSON(c.type, {"[null, null]"});
    auto typed = One(column, "sum", {.error_on_non_numeric = true, .typed_empty_sum = true, .ddof = 1});
    EXPECT_TRUE(typed->type->Equals(*c.typed)) << typed->type->ToString();
    EXPECT_EQ(typed->ToString(), "0") << typed->ToString();
    EXPECT_TRUE(One(column, "sum")->type->Equals(*arrow::float64()));
    // "all" and "any" over no values give their identities, true and false, whereas a minimum has
    // no identity and is missing.
    EXPECT_EQ(One(column, "all")->ToString(), "true");
    EXPECT_EQ(One(column, "any")->ToString(), "false");
    if (c.type->id() != arrow::Type::BOOL) {
      EXPECT_FALSE(One(column, "min")->is_valid);
    }
  }
}

// Moments of no value with a ddof below 0: NumPy's sum of no squares over -ddof is 0 where
// rows are all missing; an empty column is missing, as pandas answers it before NumPy.
TEST(AggregateColumn, MomentsOfNoValueBelowZeroDdof) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string values;
    std::string name;
    std::shared_ptr<arrow::DataType> want_type;
    std::string want;
  };
  const auto dur = arrow::duration(arrow::TimeUnit::NANO);
  // With ddof -1 the divisor is the count plus 1: no values give 0 / 1 = 0, and [2.5] gives 0 / 2
  // = 0. sem divides once more by the root of the count, here 0, and so stays null. "[null]" and
  // "[]" are different cases: the first has a row, the second has none.
  const std::vector<Case> cases = {
      {arrow::float64(), "[null, NaN]", "var", arrow::float64(), "0"},
      {arrow::float64(), "[null]", "std", arrow::float64(), "0"},
      {arrow::float64(), "[null]", "sem", arrow::float64(), "null"},
      {arrow::float64(), "[]", "var", arrow::float64(), "null"},
      {arrow::float32(), "[null]", "var", arrow::float32(), "0"},
      {arrow::float32(), "[null]", "std", arrow::float32(), "0"},
      {arrow::float32(), "[]", "std", arrow::float32(), "null"},
      {arrow::null(), "[null, null]", "var", arrow::float64(), "0"},
      {arrow::int64(), "[]", "var", arrow::float64(), "null"},
      {arrow::float64(), "[2.5]", "var", arrow::float64(), "0"},
      {dur, "[null]", "std", dur, "0"},
      {dur, "[]", "std", dur, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->ToString() + " " + c.name + " " + c.values);
    // The options are the same for the whole table; a ddof of 0 or more would leave no positive
    // divisor for the all-missing rows.
    auto got = One(ChunkedFromJSON(c.type, {c.values}), c.name, {.error_on_non_numeric = true, .ddof = -1});
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->type->Equals(*c.want_type)) << got->type->ToString();
    EXPECT_EQ(got->ToString(), c.want);
  }
}

TEST(AggregateColumn, SemIsTheDeviationOverTheRootOfTheCount) {
  // The values 1 to 4 have squared deviations summing to 5, so with ddof 0 the variance is 5 / 4 =
  // 1.25, and the root of the count 4 is the divisor 2. Counting the null would divide by the root
  // of 5.
  auto column = ChunkedFromJSON(arrow::int64(), {"[1, 2, null]", "[3, 4]"});
  auto sem = One(column, "sem", {.ddof = 0});
  EXPECT_DOUBLE_EQ(std::static_pointer_cast<arrow::DoubleScalar>(sem)->value, std::sqrt(1.25) / 2);
  EXPECT_FALSE(One(ChunkedFromJSON(arrow::int64(), {"[1]"}), "sem")->is_valid);
  // Booleans act as 1 and 0: mean 0.5, variance 0.25, deviation 0.5, then divided by the root of
  // 2.
  auto truth = One(ChunkedFromJSON(arrow::boolean(), {"[true, false]"}), "sem", {.ddof = 0});
  EXPECT_DOUBLE_EQ(std::static_pointer_cast<arrow::DoubleScalar>(truth)->value, 0.5 / std::sqrt(2.0));
}

// Categories "lo" < "mid" < "hi", coded in two chunks over one dictionary.
std::shared_ptr<arrow::ChunkedArray> Categories(bool ordered, const std::vector<std::string>& chunks) {
  // The ordered flag is part of the dictionary type, so it has to be set here for the reduction to
  // see it.
  auto type = arrow::dictionary(arrow::int8(), arrow::utf8(), ordered);
  auto dictionary = ChunkedFromJSON(arrow::utf8(), {R"(["lo", "mid", "hi"])"})->chunk(0);
  arrow::ArrayVector encoded;
  for (const auto& codes : chunks) {
    auto indices = ChunkedFromJSON(arrow::int8(), {codes})->chunk(0);
    // A null code becomes a missing row. The dereference aborts on an error, such as a code
    // outside 0 to 2.
    encoded.push_back(*arrow::DictionaryArray::FromArrays(type, indices, dictionary));
  }
  return *arrow::ChunkedArray::Make(encoded, type);
}

// The codes present are 1 and 2, so by category order min is "mid" and max is "hi". Alphabetical
// order would swap the two answers, so either wrong ordering shows up.
TEST(AggregateColumn, CategoricalExtremesFollowTheCategoryOrder) {
  auto ordered = Categories(true, {"[2, null]", "[1, 2]"});
  for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{{"min", "mid"}, {"max", "hi"}}) {
    auto got = One(ordered, name);
    // Guards the static cast below, which checks nothing itself.
    ASSERT_EQ(got->type->id(), arrow::Type::DICTIONARY);
    const auto& category = static_cast<const arrow::DictionaryScalar&>(*got);
    EXPECT_EQ(category.value.dictionary->length(), 3);  // every category stays
    // The scalar holds a code plus the dictionary; the encoded value is the string that the code
    // selects.
    EXPECT_EQ((*category.GetEncodedValue())->ToString(), want);
  }
  EXPECT_FALSE(One(Categories(true, {"[null]"}), "min")->is_valid);
  auto refused = AggregateColumn(Categories(false, {"[0]"}), {"max"}, nullptr);
  EXPECT_EQ(refused.status().message(),
            "TypeError: Categorical is not ordered for operation max\n"
            "you can use .as_ordered() to change the Categorical to an ordered one\n");
}

TEST(AggregateColumn, StdAndVarHonourDdof) {
  // Mean 2.5 and squared deviations summing to 5 give 5/3 with ddof 1 and 5/4 with ddof 0. Each
  // chunk alone has a variance of only 0.25 with ddof 0, so the chunks must be combined around the
  // common mean.
  auto column = ChunkedFromJSON(arrow::int64(), {"[1, 2]", "[3, 4]"});
  for (const char* name : {"std", "var"}) {
    auto sample = One(column, name, {.ddof = 1});
    auto population = One(column, name, {.ddof = 0});
    const double want_sample = std::string(name) == "var" ? 5.0 / 3 : std::sqrt(5.0 / 3);
    const double want_population = std::string(name) == "var" ? 1.25 : std::sqrt(1.25);
    EXPECT_DOUBLE_EQ(std::static_pointer_cast<arrow::DoubleScalar>(sample)->value, want_sample);
    EXPECT_DOUBLE_EQ(std::static_pointer_cast<arrow::DoubleScalar>(population)->value, want_population);
  }
}

TEST(AggregateColumn, NumericOnlyNamesOnStrings) {
  auto column = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"});
  AggregateOptions raise{.error_on_non_numeric = true};
  // "min" works on strings, yet one refused name fails the whole call, and the message names
  // "mean".
  auto refused = AggregateColumn(column, {"min", "mean"}, &raise);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "TypeError: dtype utf8 does not support reduction 'mean'");
  // With default options the same request succeeds and gives a scalar of null type.
  auto quiet = One(column, "mean");
  EXPECT_EQ(quiet->type->id(), arrow::Type::NA);
  EXPECT_EQ(One(column, "max")->ToString(), "b");
}

TEST(CalculateMedian, ChunksLengthsNullsAndNaN) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> chunks;
    std::string want;
  };
  // An even count averages the middle pair, wherever its values lie: 1 to 4 give 2.5 from one
  // chunk or three. The narrow integer rows have pairs whose sum leaves the type: 65535 + 65534 =
  // 131069 does not fit uint16, nor does -32768 + -32767 fit int16. Nulls and NaN are dropped
  // first, so [NaN, 3.0, 1.0] gives 2, and a column with no values left gives null.
  const std::vector<Case> cases = {
      {arrow::int32(), {"[3, 1, 2, 4]"}, "2.5"},
      {arrow::int32(), {"[3]", "[1, 2]", "[4]"}, "2.5"},
      {arrow::int32(), {"[5]"}, "5"},
      {arrow::uint8(), {"[9, 1]", "[5]"}, "5"},
      {arrow::int8(), {"[-128, 127]"}, "-0.5"},
      {arrow::int16(), {"[-32768, null, -32767]"}, "-32767.5"},
      {arrow::uint16(), {"[65535]", "[65534]"}, "65534.5"},
      {arrow::int64(), {"[4, null, 1]"}, "2.5"},
      {arrow::float64(), {"[NaN, 3.0, 1.0]"}, "2"},
      {arrow::float32(), {"[NaN]", "[2.0, 1.0, 8.0]"}, "2"},
      {arrow::float64(), {"[NaN, NaN]"}, "null"},
      {arrow::float64(), {"[]"}, "null"},
  };
  for (const Case& c : cases) {
    // The trace reads the first chunk, so a case needs at least one, even if it is "[]".
    SCOPED_TRACE(c.type->ToString() + " " + c.chunks[0]);
    auto got = CalculateMedian(ChunkedFromJSON(c.type, c.chunks));
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    // (float32 medians stay float32, as NumPy takes them)
    EXPECT_TRUE((*got)->type->Equals(c.type->id() == arrow::Type::FLOAT ? *arrow::float32() : *arrow::float64()));
    EXPECT_EQ((*got)->ToString(), c.want);
  }
}

}  // namespace
}  // namespace zuna
