// The slice-parallel path, reached through the call gate with threads on.
#include "zuna/src/zuna/compute/slice_parallel.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <regex>
#include <set>
#include <sstream>

#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ChunkLengths;
using testing::ScopedPoolCapacity;

// The gate's answer must be Arrow's whole-column answer, whatever the chunking.
arrow::Datum ExpectAsArrow(const std::string& name, const std::vector<arrow::Datum>& args,
                           const cp::FunctionOptions* options = nullptr) {
  // Both calls take the same arguments and options, so a case needs no expected value of its own.
  // An error counts as an answer too: if one call fails the other must fail, and with an equal
  // status.
  auto want = cp::CallFunction(name, args, options);
  auto got = zuna::CallFunction(name, args, options);
  EXPECT_EQ(got.ok(), want.ok()) << got.status().ToString() << " / " << want.status().ToString();
  // Failure leaves no value to compare, so the caller gets an empty Datum. Callers that go on to
  // read chunked_array() rely on the call having succeeded.
  if (!got.ok() || !want.ok()) {
    EXPECT_EQ(got.status(), want.status());
    return {};
  }
  EXPECT_TRUE(got->type()->Equals(*want->type())) << got->type()->ToString();
  // ChunkedArray::Equals compares values across chunk boundaries, so a result cut into slices
  // still equals Arrow's. The layout therefore has to be checked apart from this, with
  // ExpectSliceBoundaries or ChunkLengths.
  if (got->is_chunked_array() && want->is_chunked_array()) {
    EXPECT_TRUE(got->chunked_array()->Equals(*want->chunked_array()))
        << got->ToString() << "\nvs\n" << want->ToString();
  } else {
    EXPECT_TRUE(got->Equals(*want)) << got->ToString() << "\nvs\n" << want->ToString();
  }
  return *got;
}

// Slice i covers rows [i * s, (i + 1) * s): no output chunk crosses a multiple of s.
void ExpectSliceBoundaries(const arrow::ChunkedArray& result, int64_t slice_size) {
  std::set<int64_t> boundaries;
  int64_t row = 0;
  // The running sum turns lengths into end rows: chunks of 3, 1 and 2 rows give the boundaries 3,
  // 4 and 6.
  for (int64_t length : ChunkLengths(result)) boundaries.insert(row += length);
  // With 10 rows and a slice size of 3, boundaries at 3, 6 and 9 are required. Further boundaries
  // inside a slice are allowed, since an input chunk may end there.
  for (int64_t b = slice_size; b < result.length(); b += slice_size) {
    EXPECT_TRUE(boundaries.count(b)) << "no chunk boundary at " << b;
  }
}

// The two columns break at rows 4 and 5, so a slice can start in different chunks of each
// argument. Cutting by chunk instead of by row would pair the wrong values.
TEST(SliceParallel, SlicesEveryChunkedArgumentAtTheSameRows) {
  auto left = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3, 4]", "[5, null, 7, 8, 9, 10]"});
  auto right = ChunkedFromJSON(arrow::int64(), {"[10, 20, 30, 40, 50]", "[60, 70, 80, 90, 100]"});
  auto one = arrow::MakeScalar(int64_t{1});
  for (int capacity : testing::kCapacities) {
    SCOPED_TRACE(capacity);
    ScopedPoolCapacity pinned(capacity);
    // Division rounded up: capacity 4 gives 13 / 4 = 3 rows a slice, and capacity 8 gives 17 / 8 =
    // 2.
    const int64_t slice_size = (10 + capacity - 1) / capacity;

    auto sum = ExpectAsArrow("add", {left, right});
    ExpectSliceBoundaries(*sum.chunked_array(), slice_size);
    // The scalar comes first here, so the row count has to be taken from a later argument.
    auto plus_one = ExpectAsArrow("add", {one, left});
    ExpectSliceBoundaries(*plus_one.chunked_array(), slice_size);

    // The target type travels only in the options, so this fails if a slice is run without them.
    const auto to_double = cp::CastOptions::Safe(arrow::float64());
    auto cast = ExpectAsArrow("cast", {left}, &to_double);
    ExpectSliceBoundaries(*cast.chunked_array(), slice_size);
  }
  ScopedPoolCapacity pinned(4);
  auto one_chunk = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"});
  // One input chunk is cut by rows alone: slices of 3 leave a last slice of 1.
  EXPECT_EQ(ChunkLengths(*ExpectAsArrow("add", {one_chunk, one}).chunked_array()),
            (std::vector<int64_t>{3, 3, 3, 1}));
  // This pin is set while the one above is still alive. Locals are destroyed in reverse order, so
  // it is released first.
  ScopedPoolCapacity more(8);
  auto five = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4]"});
  // Five rows at capacity 8 give (5 + 7) / 8 = 1 row a slice, so there are five slices and not
  // eight, and no empty chunk.
  EXPECT_EQ(ChunkLengths(*ExpectAsArrow("negate", {five}).chunked_array()),
            (std::vector<int64_t>{1, 1, 1, 1, 1}));
}

// Calls the slice path refuses, with the reason; the gate runs them on Arrow.
std::vector<std::pair<std::vector<arrow::Datum>, std::string>> RefusedCalls() {
  auto ten = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4]", "[5, 6, 7, 8, 9]"});
  auto nine = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6, 7, 8]"});
  // With no chunk to take a type from, the type must be passed explicitly.
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  // Two chunks without rows: this passes the chunk count check and reaches the length check.
  auto empty = ChunkedFromJSON(arrow::int64(), {"[]", "[]"});
  auto one = arrow::MakeScalar(int64_t{1});
  // Some calls break more than one rule, and the reason then fixes which is reported. A one-row
  // plain array beside ten rows is refused for its kind, not its length, and a column without
  // chunks for its chunk count, not its zero length.
  return {
      {{ten, ArrayFromJSON(arrow::int64(), "[1]")}, "argument is not scalar or chunked_array"},
      {{ten, nine}, "lengths of arguments are different"},
      {{one, one}, "all arguments are scalar"},
      {{none, one}, "number of chunks is 0"},
      {{none, empty}, "number of chunks is 0"},
      {{empty, one}, "length is 0"},
  };
}

TEST(SliceParallel, RefusedCallsRunOnArrow) {
  for (const auto& [args, reason] : RefusedCalls()) {
    SCOPED_TRACE(reason);
    // The slice function is called directly, because the gate hides the refusal by running Arrow
    // instead.
    auto refusal = internal::executeScalarFunctionSliceParallel("add", args, nullptr,
                                                                 cp::default_exec_context());
    EXPECT_TRUE(refusal.status().IsNotImplemented());
    EXPECT_EQ(refusal.status().message(), "executeScalarFunctionSliceParallel: " + reason);
    // Where Arrow rejects the arguments as well, as with lengths 10 and 9, the gate must hand back
    // Arrow's own error and not the refusal.
    ExpectAsArrow("add", args);
  }
}

TEST(SliceParallel, OneFailingSliceFailsTheCall) {
  ScopedPoolCapacity pinned(4);
  // Eight rows at capacity 4 make slices of 2. Only the last, rows 6 and 7, holds the largest
  // int64, whose sum with 1 overflows; the other slices succeed.
  auto column = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3, 4, 5, 6, 9223372036854775807, 8]"});
  auto result = zuna::CallFunction("add_checked", {column, arrow::MakeScalar(int64_t{1})});
  EXPECT_TRUE(result.status().IsInvalid()) << result.status().ToString();
  // The whole status is compared, so the caller sees the same message as from Arrow.
  EXPECT_EQ(result.status(),
            cp::CallFunction("add_checked", {column, arrow::MakeScalar(int64_t{1})}).status());
  // A slice answering NotImplemented (no kernel for these types) reruns the call on Arrow.
  ExpectAsArrow("add", {column, arrow::MakeScalar("x")});
}

TEST(SliceParallel, IfElseEqualsArrowWhateverTheCondition) {
  // Capacity 2 and 6 rows: slices [0, 3) and [3, 6).
  ScopedPoolCapacity pinned(2);
  // The chunk break at row 4 falls inside the second slice.
  auto values = ChunkedFromJSON(arrow::int64(), {"[10, 11, 12, 13]", "[14, 15]"});
  auto zero = arrow::MakeScalar(int64_t{0});
  struct Case {
    std::string label;
    std::vector<std::string> cond;
  };
  // Read in slices of 3 rows, the second case is all false and then all true. The third has a
  // slice with one null and a slice of nulls only, and the fourth puts a null among true values
  // before an all-true slice.
  for (const auto& c : std::vector<Case>{
           {"true, then mixed", {"[true, true]", "[true, false, true, false]"}},
           {"false, then true", {"[false, false, false, true, true, true]"}},
           {"nulls without true", {"[false, null, false]", "[null, null, null]"}},
           {"nulls and true", {"[true, null, true, true, true, true]"}},
       }) {
    SCOPED_TRACE(c.label);
    auto cond = ChunkedFromJSON(arrow::boolean(), c.cond);
    ExpectAsArrow("if_else", {cond, zero, values});
    ExpectAsArrow("if_else", {cond, values, zero});
    ExpectAsArrow("if_else", {cond, values, values});
    // Sides of different types run Arrow in every slice.
    ExpectAsArrow("if_else", {cond, arrow::MakeScalar(int32_t{0}), values});
  }

  // An all-true slice broadcasts the scalar with the condition slice's layout; a uniform
  // column slice comes back as it is.
  auto cond = ChunkedFromJSON(arrow::boolean(), {"[true, true]", "[true, false, true, false]"});
  auto result = ExpectAsArrow("if_else", {cond, zero, values}).chunked_array();
  // Rows [0, 3) are all true, and the condition breaks at row 2, so the scalar side comes out as
  // chunks of 2 and 1 rows. The mixed slice adds at least one more.
  ASSERT_GE(result->num_chunks(), 3);
  EXPECT_EQ(result->chunk(0)->length(), 2);
  EXPECT_EQ(result->chunk(1)->length(), 1);
  auto all_false = ChunkedFromJSON(arrow::boolean(), {"[false, false, false, false, false, false]"});
  auto right = ExpectAsArrow("if_else", {all_false, zero, values}).chunked_array();
  // Buffer 1 holds the values of an int64 array. The same pointer on both sides shows that the
  // column was sliced and not copied.
  EXPECT_EQ(right->chunk(0)->data()->buffers[1], values->chunk(0)->data()->buffers[1]);

  // A scalar condition always runs Arrow.
  ExpectAsArrow("if_else", {arrow::MakeScalar(true), zero, values});
}

TEST(SliceParallel, IfElseOfNullAndStringsRunsOnceOverOneChunk) {
  ScopedPoolCapacity pinned(4);
  // The condition breaks at row 2 and the strings at row 3, so a result that followed either input
  // would have two chunks.
  auto cond = ChunkedFromJSON(arrow::boolean(), {"[true, false]", "[null, true, false]"});
  auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c"])", R"(["d", null])"});
  for (const auto& null : {arrow::MakeNullScalar(arrow::utf8()),
                           std::shared_ptr<arrow::Scalar>(arrow::MakeNullScalar(arrow::null()))}) {
    auto result = ExpectAsArrow("if_else", {cond, null, strings});
    if (result.is_chunked_array()) {
      EXPECT_EQ(result.chunked_array()->num_chunks(), 1);
    }
  }
  // Here a scalar condition picks the column unchanged, yet its two chunks must still come back as
  // one.
  auto large = ChunkedFromJSON(arrow::large_binary(), {R"(["a"])", R"(["b", "c", "d", "e"])"});
  auto result = ExpectAsArrow("if_else", {arrow::MakeScalar(false),
                                          arrow::MakeNullScalar(arrow::large_binary()), large});
  EXPECT_EQ(result.chunked_array()->num_chunks(), 1);
}

// Run in a child process only (at ZUNA_LOG_LEVEL=4 by the parent).
TEST(SliceParallelChild, LoggedCalls) {
  // The parent sets the log level for its child, so a normal run has nothing to do here.
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the log line test";
  // The parent's pattern expects num_parallel=4 and chunkSize=3, which follow from this capacity
  // and the 10 rows below.
  ScopedPoolCapacity pinned(4);
  auto column = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5]", "[6, 7, 8, 9]"});
  ASSERT_TRUE(zuna::CallFunction("add", {column, arrow::MakeScalar(int64_t{1})}).ok());
  // The parent builds its patterns from the same list, so the calls must run in this order.
  // Results are dropped because some of these calls fail in Arrow too.
  for (const auto& [args, reason] : RefusedCalls()) {
    (void)zuna::CallFunction("add", args);
  }
}

TEST(SliceParallel, LogsParallelizeAndFallbackLines) {
  // Keeps a child process from starting children of its own.
  if (testing::IsChild()) GTEST_SKIP();
  auto child = testing::RunSelf("SliceParallelChild.LoggedCalls", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}: \S+ )";
  std::vector<std::string> expected = {
      stamp + R"(zuna/src/zuna/slice_parallel\.cc:\d+\] zuna::CallFunction: Parallelize )"
              R"(func=add num_chunks=2 array_length=10 num_parallel=4 chunkSize=3)"};
  for (const auto& [args, reason] : RefusedCalls()) {
    // The reason goes into the pattern unescaped, which works while no reason contains a regex
    // metacharacter.
    expected.push_back(stamp + R"(zuna/src/zuna/function\.cc:\d+\] zuna::CallFunction: )"
                               R"(Fallback to arrow: add executeScalarFunctionSliceParallel: )" +
                       reason);
  }
  std::istringstream lines(child.err);
  std::string line;
  for (const auto& pattern : expected) {
    ASSERT_TRUE(std::getline(lines, line)) << child.err;
    // regex_match has to cover the whole line, so extra text before or after the message fails.
    EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << line;
  }
  // Anything more on the child's stderr fails the test, including a second line for one call.
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

}  // namespace
}  // namespace zuna
