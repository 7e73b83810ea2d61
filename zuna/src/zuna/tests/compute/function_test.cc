/*
 * Checks that zuna::CallFunction gives the same answer as Arrow's CallFunction, values and errors
 * alike, over a table of calls run with no context, a threaded one and a serial one. Other tests
 * pin error codes, the handling of options and the count of true mask entries. Whether a call fell
 * back to Arrow shows only in the log, so one test runs CallFunctionChild.FallbackCalls in a child
 * process with ZUNA_LOG_LEVEL set and matches its stderr line by line. The calls in that child and
 * the texts expected by the parent have to change together.
 */
#include "zuna/src/zuna/compute/function.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/json/from_string.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zuna/src/zuna/tests/child_process.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;

std::shared_ptr<arrow::Array> ArrayFromJSON(const std::shared_ptr<arrow::DataType>& type,
                                            const std::string& json) {
  auto array = arrow::json::ArrayFromJSONString(type, json);
  // EXPECT_TRUE does not return, so malformed JSON first records its status text here and then
  // aborts the process at the dereference below.
  EXPECT_TRUE(array.ok()) << array.status().ToString();
  return *array;
}

std::shared_ptr<arrow::ChunkedArray> ChunkedFromJSON(
    const std::shared_ptr<arrow::DataType>& type, const std::vector<std::string>& chunks) {
  arrow::ArrayVector arrays;
  for (const auto& json : chunks) arrays.push_back(ArrayFromJSON(type, json));
  // Each string becomes one chunk, which lets a test place the chunk boundaries. The type is
  // passed explicitly because Make cannot infer it from an empty list.
  return *arrow::ChunkedArray::Make(std::move(arrays), type);
}

struct Call {
  std::string label, name;
  std::vector<arrow::Datum> args;
  // Not owned: the options must outlive the Call.
  const cp::FunctionOptions* options = nullptr;
};

// Both live at namespace scope because RoutedCalls() returns Calls that point to them; locals of
// that function would be gone by the time the calls run.
const cp::CastOptions kCastToDouble = cp::CastOptions::Safe(arrow::float64());
const cp::TakeOptions kTake = cp::TakeOptions::Defaults();

// Calls of every routing kind. The gate must answer exactly what Arrow answers.
std::vector<Call> RoutedCalls() {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2, null]", "[4]", "[5, 6]"});
  auto plain = ArrayFromJSON(arrow::int64(), "[1, 2, 3]");
  auto one = arrow::MakeScalar(int64_t{1});
  auto indices = ArrayFromJSON(arrow::int32(), "[2, 0]");
  // The column has uneven chunks of 3, 1 and 2 values with a null in the first. The add_checked
  // row overflows at its first value, 1 + 9223372036854775807. The size row needs the plain array:
  // for a chunked column the own path answers size itself, while Arrow knows no such function, and
  // the two answers would differ.
  return {
      {"scalar kind, chunked and scalar", "add", {ints, one}},
      {"scalar kind, plain array", "add", {plain, one}},
      {"scalar kind, two scalars", "add", {one, one}},
      {"scalar kind, error from Arrow", "add_checked",
       {ints, arrow::MakeScalar(std::numeric_limits<int64_t>::max())}},
      {"scalar kind, no matching kernel", "add", {ints, arrow::MakeScalar("x")}},
      {"cast", "cast", {ints}, &kCastToDouble},
      {"scalar aggregate", "sum", {ints}},
      {"vector", "unique", {ints}},
      {"meta", "take", {plain, indices}, &kTake},
      {"unregistered aggregate name, own path refuses", "size", {plain}},
      {"unregistered name", "no_such_function", {ints}},
  };
}

void ExpectSameAnswer(const arrow::Result<arrow::Datum>& got,
                      const arrow::Result<arrow::Datum>& want) {
  // ASSERT leaves this helper when just one side failed, so the lines below never read a value out
  // of an error. The caller's loop still goes on to the next context.
  ASSERT_EQ(got.ok(), want.ok()) << got.status().ToString() << " / " << want.status().ToString();
  if (!want.ok()) {
    EXPECT_EQ(got.status().code(), want.status().code());
    EXPECT_EQ(got.status().message(), want.status().message());
    return;
  }
  // The kind is compared separately so that a chunked result in place of an array is reported as
  // such. Equality of chunked arrays ignores where the chunks are cut, so a different split of the
  // same values passes.
  EXPECT_EQ(got->kind(), want->kind());
  EXPECT_TRUE(got->Equals(*want)) << got->ToString() << " vs " << want->ToString();
}

TEST(CallFunction, AnswersAsArrowForEveryContext) {
  cp::ExecContext threaded;
  cp::ExecContext serial;
  serial.set_use_threads(false);
  for (const auto& call : RoutedCalls()) {
    SCOPED_TRACE(call.label);
    // Asked once, with Arrow's default context: the context may change the route a call takes but
    // must not change its answer, so one reference serves all three.
    auto want = cp::CallFunction(call.name, call.args, call.options);
    // The cast gives the list a single element type; a bare nullptr beside the two pointers would
    // not compile.
    for (cp::ExecContext* ctx : {static_cast<cp::ExecContext*>(nullptr), &threaded, &serial}) {
      ExpectSameAnswer(zuna::CallFunction(call.name, call.args, call.options, ctx), want);
    }
  }
}

TEST(CallFunction, ErrorsKeepTheirCode) {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1]"});
  auto max = arrow::MakeScalar(std::numeric_limits<int64_t>::max());
  // The codes are written out here, while the test above only requires agreement with Arrow. An
  // unknown name is a KeyError, int64 plus string has no kernel and is NotImplemented, and 1 plus
  // the int64 maximum overflows to Invalid.
  EXPECT_TRUE(zuna::CallFunction("no_such_function", {ints}).status().IsKeyError());
  auto text = arrow::MakeScalar("x");
  EXPECT_TRUE(zuna::CallFunction("add", {ints, text}).status().IsNotImplemented());
  EXPECT_TRUE(zuna::CallFunction("add_checked", {ints, max}).status().IsInvalid());
}

TEST(CallFunction, ThreeArgumentFormUsesDefaultOptions) {
  auto values = ChunkedFromJSON(arrow::int64(), {"[3, null]", "[1]"});
  // By default the null is skipped, so the sum over both chunks is 3 + 1 = 4.
  auto sum = zuna::CallFunction("sum", {values});
  ASSERT_TRUE(sum.ok()) << sum.status().ToString();
  EXPECT_TRUE(sum->scalar()->Equals(*arrow::MakeScalar(int64_t{4})));

  // With nulls kept, the one null makes the whole sum null. That is still a successful result
  // holding an invalid scalar, not an error.
  cp::ScalarAggregateOptions strict(/*skip_nulls=*/false);
  auto strict_sum = zuna::CallFunction("sum", {values}, &strict);
  ASSERT_TRUE(strict_sum.ok());
  EXPECT_FALSE(strict_sum->scalar()->is_valid);
}

TEST(CallFunction, RefusesOptionsOfAnotherClassBeforeArrowReadsThem) {
  auto values = ChunkedFromJSON(arrow::float64(), {"[3, 1, 4, 1, 5]"});
  const cp::ScalarAggregateOptions aggregate(/*skip_nulls=*/true, /*min_count=*/0);
  // Arrow kernels cast the options to the class they expect, so a record of another class would be
  // read with the wrong layout. The refusal therefore has to come before the kernel runs. Only the
  // start of the message is compared, for example "TypeError: round: expected options of class ".
  for (const char* name : {"kurtosis", "variance", "round"}) {
    SCOPED_TRACE(name);
    auto refused = zuna::CallFunction(name, {values}, &aggregate);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.status().message().starts_with(std::string("TypeError: ") + name +
                                                       ": expected options of class "));
  }
  // The right class passes; the library's own "skew" reads either class.
  const cp::SkewOptions skew(/*skip_nulls=*/true, /*biased=*/false, /*min_count=*/0);
  EXPECT_TRUE(zuna::CallFunction("kurtosis", {values}, &skew).ok());
  EXPECT_TRUE(zuna::CallFunction("skew", {values}, &aggregate).ok());
}

TEST(GetMaskVectorTrueCount, CountsValidTrueEntriesOfBooleanColumns) {
  auto boolean = arrow::boolean();
  struct Case {
    std::string label;
    arrow::Datum mask;
    int64_t count;
  };
  // -1 means the mask is not a boolean array or chunked array, which keeps it apart from 0, the
  // count of a boolean column without chunks. Nulls do not count as true. The slice covers [true,
  // false] and gives 1; ignoring its offset would read [true, true] and give 2.
  for (const auto& c : std::vector<Case>{
           {"boolean scalar", arrow::MakeScalar(true), -1},
           {"int8 array", ArrayFromJSON(arrow::int8(), "[1, 1]"), -1},
           {"empty datum", arrow::Datum(), -1},
           {"int8 chunked", ChunkedFromJSON(arrow::int8(), {"[1]"}), -1},
           {"chunked with null", ChunkedFromJSON(boolean, {"[true, null]", "[false]"}), 1},
           {"chunked without chunks", *arrow::ChunkedArray::Make({}, boolean), 0},
           {"array", ArrayFromJSON(boolean, "[true, true, null, false, true]"), 3},
           {"sliced array", ArrayFromJSON(boolean, "[true, true, false]")->Slice(1), 1},
       }) {
    EXPECT_EQ(GetMaskVectorTrueCount(c.mask), c.count) << c.label;
  }
}

// Run in a child process only (at ZUNA_LOG_LEVEL=4 by the parent): calls that reach
// Arrow through the fallback, and calls that must not log.
TEST(CallFunctionChild, FallbackCalls) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the fallback log test";
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2]", "[3]"});
  // A plain array argument is refused by the slice-parallel path.
  auto added = zuna::CallFunction("add", {ArrayFromJSON(arrow::int64(), "[1, 2, 3]"),
                                          arrow::MakeScalar(int64_t{1})});
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(added->Equals(ArrayFromJSON(arrow::int64(), "[2, 3, 4]")));
  // The parent expects the log lines in the order of these calls: add, unique, take. Moving or
  // adding a call that falls back changes what it must look for.
  ASSERT_TRUE(zuna::CallFunction("unique", {ints}).ok());
  ASSERT_TRUE(zuna::CallFunction("take", {ints, ArrayFromJSON(arrow::int32(), "[0]")}).ok());
  // Neither of these logs: a failed lookup, and a context without threads.
  EXPECT_TRUE(zuna::CallFunction("no_such_function", {ints}).status().IsKeyError());
  cp::ExecContext serial;
  serial.set_use_threads(false);
  ASSERT_TRUE(zuna::CallFunction("add", {ints, ints}, &serial).ok());
}

// The newline that ends the text adds no empty last element, so two terminated lines give a vector
// of size 2.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CallFunction, LogsEachFallbackAtLevelFour) {
  // Keeps a child process from starting children of its own.
  if (testing::IsChild()) GTEST_SKIP();
  const std::string prefix =
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}: \S+ zuna/src/zuna/function\.cc:\d+\] )"
      R"(zuna::CallFunction: Fallback to arrow: )";

  auto child = testing::RunSelf("CallFunctionChild.FallbackCalls", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  auto lines = Lines(child.err);
  // Exactly three lines also proves that the failed lookup and the serial call logged nothing. The
  // ASSERT protects the indexing of lines below.
  ASSERT_EQ(lines.size(), 3u) << child.err;
  const std::vector<std::string> texts = {
      "add executeScalarFunctionSliceParallel: .+",
      "unique Vector function is not supported",
      "take Meta function is not supported",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    // regex_match has to cover the whole line, so text after "is not supported" would fail. Only
    // the add pattern leaves its ending open.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(prefix + texts[i]))) << lines[i];
  }

  // The same calls one level lower must leave stderr empty.
  auto quiet = testing::RunSelf("CallFunctionChild.FallbackCalls", {{"ZUNA_LOG_LEVEL", "3"}});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace zuna
