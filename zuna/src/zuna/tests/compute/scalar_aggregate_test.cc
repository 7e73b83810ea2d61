/*
 * Checks the own scalar-aggregate path, first alone and then behind zuna::CallFunction. Own() and
 * Refusal() call the path directly, one for calls it must answer and the other for calls it must
 * decline with NotImplemented. Later tests send declined calls through CallFunction, where Arrow
 * supplies the result, and read the reason for each fallback from the log of a child process. Some
 * reason texts stand both in the refusal table and in the log test, so a new wording has to be
 * entered in both.
 */
#include "zuna/src/zuna/compute/scalar_aggregate.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <optional>
#include <sstream>

#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

// The own path's answer, never Arrow's: a refusal fails the test.
arrow::Datum Own(const std::string& name, const arrow::Datum& column,
                 const cp::FunctionOptions* options = nullptr) {
  cp::ExecContext ctx;
  auto result = internal::executeScalarAggregateFunction(name, {column}, options, &ctx);
  EXPECT_TRUE(result.ok()) << name << ": " << result.status().ToString();
  // After a refusal the empty Datum lets the test carry on, and ExpectScalar() then fails on it
  // because it is not a scalar.
  return result.ok() ? *result : arrow::Datum();
}

arrow::Status Refusal(const std::string& name, const std::vector<arrow::Datum>& args,
                      const cp::FunctionOptions* options = nullptr) {
  cp::ExecContext ctx;
  // If the path answers the call after all, this status is OK and the caller's IsNotImplemented()
  // check fails.
  return internal::executeScalarAggregateFunction(name, args, options, &ctx).status();
}

void ExpectScalar(const arrow::Datum& got, const arrow::Scalar& want) {
  ASSERT_TRUE(got.is_scalar()) << got.ToString();
  // Scalars of different types are never equal, so each use pins the result type as well: a double
  // 3 does not pass for Int64Scalar(3).
  EXPECT_TRUE(got.scalar()->Equals(want)) << got.scalar()->ToString() << " vs "
                                          << want.ToString();
}

TEST(ScalarAggregate, ChunkParallelReductions) {
  auto i64 = arrow::int64();
  // The last chunk holds nothing but a null. It must add nothing to 1 + 2 + 3 while nulls are
  // skipped, yet make the whole sum null once they are kept.
  auto sums = ChunkedFromJSON(i64, {"[1, 2]", "[3]", "[null]"});
  ExpectScalar(Own("sum", sums), arrow::Int64Scalar(6));
  cp::ScalarAggregateOptions keep_nulls(/*skip_nulls=*/false);
  EXPECT_FALSE(Own("sum", sums, &keep_nulls).scalar()->is_valid);
  // 200 + 100 does not fit in uint8, so the sum has to be widened to uint64.
  ExpectScalar(Own("sum", ChunkedFromJSON(arrow::uint8(), {"[200]", "[100]"})),
               arrow::UInt64Scalar(300));

  // The middle chunk has no valid value and must not influence the minimum or maximum of the
  // others.
  auto doubles = ChunkedFromJSON(arrow::float64(), {"[3.5, null]", "[null]", "[-1.0]"});
  ExpectScalar(Own("min", doubles), arrow::DoubleScalar(-1.0));
  ExpectScalar(Own("max", doubles), arrow::DoubleScalar(3.5));

  // Five entries, two of them null: the default mode counts the 3 valid ones, ONLY_NULL gives 2
  // and ALL gives 5.
  auto counted = ChunkedFromJSON(i64, {"[1, null]", "[null, 4, 5]"});
  cp::CountOptions only_null(cp::CountOptions::ONLY_NULL), all(cp::CountOptions::ALL);
  ExpectScalar(Own("count", counted), arrow::Int64Scalar(3));
  ExpectScalar(Own("count", counted, &only_null), arrow::Int64Scalar(2));
  ExpectScalar(Own("count", counted, &all), arrow::Int64Scalar(5));

  ExpectScalar(Own("mean", ChunkedFromJSON(arrow::int32(), {"[1, 2]", "[3, 6]"})),
               arrow::DoubleScalar(3.0));
  // The sum 4 is divided by the 2 valid values; dividing by the length of 3 would give 1.33.
  ExpectScalar(Own("mean", ChunkedFromJSON(arrow::int32(), {"[1, null]", "[3]"})),
               arrow::DoubleScalar(2.0));
  // Without valid values the mean is a null of type float64, not the NaN that 0/0 would produce.
  auto no_values = Own("mean", ChunkedFromJSON(i64, {"[null, null]", "[null, null]"}));
  EXPECT_TRUE(no_values.type()->Equals(*arrow::float64()));
  EXPECT_FALSE(no_values.scalar()->is_valid);

  ExpectScalar(Own("size", ChunkedFromJSON(i64, {"[1, null]", "[3]"})), arrow::Int64Scalar(3));

  // The null is skipped, the last chunk makes "all" false and the first makes "any" true.
  auto flags = ChunkedFromJSON(arrow::boolean(), {"[true, null]", "[true]", "[false]"});
  ExpectScalar(Own("all", flags), arrow::BooleanScalar(false));
  ExpectScalar(Own("any", flags), arrow::BooleanScalar(true));
  // With nulls kept, true and null leave the question open, so the answer is null.
  EXPECT_FALSE(Own("all", ChunkedFromJSON(arrow::boolean(), {"[true, null]"}), &keep_nulls)
                   .scalar()
                   ->is_valid);
}

TEST(ScalarAggregate, RefusalsNameTheirReason) {
  auto i64 = arrow::int64();
  auto column = ChunkedFromJSON(i64, {"[1]"});
  auto empty_chunk = ChunkedFromJSON(i64, {"[]"});
  // No chunks at all, unlike empty_chunk, which has one chunk of length 0. The path reports the
  // two with different reasons.
  auto no_chunks = ChunkedFromJSON(i64, {});
  auto decimals = ChunkedFromJSON(arrow::decimal128(5, 1), {R"(["1.5"])"});
  auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["1.5"])"});
  cp::ScalarAggregateOptions min_count_2(/*skip_nulls=*/true, /*min_count=*/2);
  struct Case {
    std::string name;
    std::vector<arrow::Datum> args;
    const cp::FunctionOptions* options;
    // The start of the message after the function prefix; further text may follow it.
    std::string reason;
  };
  // The rows also fix the order of checks. An unsupported name on an empty column, as in product
  // with empty_chunk, is refused for its length, and only with values present for its name.
  const std::vector<Case> cases = {
      {"sum", {column, column}, nullptr, "args.size() is not 1: 2"},
      {"sum", {ArrayFromJSON(i64, "[1]")}, nullptr, "args[0] is not a chunked array: "},
      {"sum", {no_chunks}, nullptr, "number of chunks is 0"},
      {"skew", {no_chunks}, nullptr, "number of chunks is 0"},
      {"sum", {empty_chunk}, nullptr, "length of array is 0"},
      {"product", {empty_chunk}, nullptr, "length of array is 0"},
      {"product", {column}, nullptr, "func is not supported: product"},
      {"mean", {decimals}, nullptr, "decimal with mean"},
      {"mean", {strings}, nullptr, "mean of string is not supported"},
      {"variance", {strings}, nullptr, "variance of string is not supported"},
      {"skew", {strings}, nullptr, "skew of string is not supported"},
      {"sum", {column}, &min_count_2, "min_count above 1 is not supported: 2"},
  };
  for (const auto& c : cases) {
    auto status = Refusal(c.name, c.args, c.options);
    ASSERT_TRUE(status.IsNotImplemented()) << c.name << ": " << status.ToString();
    const std::string prefix = "executeScalarAggregateFunction: " + c.reason;
    // substr cuts at the end of a shorter message, so the comparison simply fails there and prints
    // both texts.
    EXPECT_EQ(status.message().substr(0, prefix.size()), prefix) << status.message();
  }
}

TEST(ScalarAggregate, GateAnswersRefusedCallsWithArrow) {
  // min_count applies once to the whole column: 2 valid values over two chunks pass.
  auto split = ChunkedFromJSON(arrow::int64(), {"[1]", "[2]"});
  cp::ScalarAggregateOptions min_count_2(/*skip_nulls=*/true, /*min_count=*/2);
  // Each chunk holds a single valid value, so testing min_count=2 chunk by chunk would give null
  // instead of 3.
  auto sum = zuna::CallFunction("sum", {split}, &min_count_2);
  ASSERT_TRUE(sum.ok()) << sum.status().ToString();
  ExpectScalar(*sum, arrow::Int64Scalar(3));

  auto empty = ChunkedFromJSON(arrow::int64(), {"[]"});
  // A sum over no values is a successful call with a null result, not 0 and not an error.
  auto empty_sum = zuna::CallFunction("sum", {empty});
  ASSERT_TRUE(empty_sum.ok());
  EXPECT_FALSE(empty_sum->scalar()->is_valid);
  // Arrow has no function registered as size, so this answer can come only from the own path.
  auto size = zuna::CallFunction("size", {split});
  ASSERT_TRUE(size.ok());
  ExpectScalar(*size, arrow::Int64Scalar(2));
}

// Skewness and kurtosis on Arrow (no threads, or a plain array the own path refuses) are
// the bias-corrected statistics, as pandas' skew() and kurt() give them.
TEST(ScalarAggregate, ArrowSkewAndKurtAreUnbiased) {
  auto values = ArrayFromJSON(arrow::float64(), "[1, 2, 3, 10]");
  cp::ExecContext serial;
  serial.set_use_threads(false);
  for (const arrow::Datum& arg :
       {arrow::Datum(std::make_shared<arrow::ChunkedArray>(values)), arrow::Datum(values)}) {
    // The chunked column with a null context is the one pairing that neither condition above keeps
    // off the own path, so the loop also shows that both routes agree.
    for (auto* ctx : {&serial, static_cast<cp::ExecContext*>(nullptr)}) {
      // No options are passed, so the bias correction has to be the default. The uncorrected skew
      // of these values would be about 1.018.
      auto skew = zuna::CallFunction("skew", {arg}, ctx);
      auto kurt = zuna::CallFunction("kurt", {arg}, ctx);
      ASSERT_TRUE(skew.ok() && kurt.ok()) << skew.status().ToString() << kurt.status().ToString();
      // pd.Series([1, 2, 3, 10]).skew() and .kurt()
      EXPECT_NEAR(skew->scalar_as<arrow::DoubleScalar>().value, 1.763632614803888, 1e-12);
      EXPECT_NEAR(kurt->scalar_as<arrow::DoubleScalar>().value, 3.2280000000000015, 1e-12);
    }
  }
}

// Run in a child process only (at ZUNA_LOG_LEVEL=4): calls the own path refuses.
TEST(ScalarAggregateChild, RefusedCalls) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the fallback log test";
  auto column = ChunkedFromJSON(arrow::int64(), {"[1]", "[2]"});
  cp::ScalarAggregateOptions min_count_2(/*skip_nulls=*/true, /*min_count=*/2);
  // The parent compares the log with these four calls in this order. Only success is checked here,
  // which shows that Arrow took over each refused call.
  ASSERT_TRUE(zuna::CallFunction("sum", {ChunkedFromJSON(arrow::int64(), {"[]"})}).ok());
  ASSERT_TRUE(zuna::CallFunction("product", {column}).ok());
  ASSERT_TRUE(zuna::CallFunction("sum", {column}, &min_count_2).ok());
  ASSERT_TRUE(
      zuna::CallFunction("mean", {ChunkedFromJSON(arrow::decimal128(5, 1), {R"(["1.5"])"})}).ok());
}

TEST(ScalarAggregate, FallbackLogNamesTheReason) {
  if (testing::IsChild()) GTEST_SKIP();
  auto child = testing::RunSelf("ScalarAggregateChild.RefusedCalls", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  std::vector<std::string> fallbacks;
  std::istringstream in(child.err);
  const std::string marker = "zuna::CallFunction: Fallback to arrow: ";
  for (std::string line; std::getline(in, line);) {
    auto at = line.find(marker);
    // Keeps what follows the marker and drops the changing time and source position in front.
    // Lines without the marker are ignored.
    if (at != std::string::npos) fallbacks.push_back(line.substr(at + marker.size()));
  }
  // Each entry is the function name, a space and the message of the refusal.
  const std::vector<std::string> want = {
      "sum executeScalarAggregateFunction: length of array is 0",
      "product executeScalarAggregateFunction: func is not supported: product",
      "sum executeScalarAggregateFunction: min_count above 1 is not supported: 2",
      "mean executeScalarAggregateFunction: decimal with mean",
  };
  // Comparing whole vectors makes a missing, extra or reordered fallback fail as well.
  EXPECT_EQ(fallbacks, want) << child.err;
}

}  // namespace
}  // namespace zuna
