/*
 * Checks a row gather over chunked Arrow columns against Arrow's own Take and against hand-written
 * chunk layouts and errors. The position arithmetic of adjust_index is tested first, because the
 * Reference helper then reuses it to build the expected values from flattened columns. Take is
 * given positions that ascend and positions that don't, as it picks a different strategy for each.
 * TakeRandom and TakeOrdered are also called directly, to pin what they do on input that Take
 * would route elsewhere. The trace test runs one test in a child process and compares the child's
 * stderr line by line.
 */
#include "zuna/src/zuna/rows/take.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <regex>
#include <sstream>

#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::adjust_index;
using internal::Take;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ChunkLengths;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// The members of adjust_index are, in order, the row count added to a negative position, the
// offset subtracted from the positions, and whether negatives are turned at all. With {10, 4,
// true}, -3 becomes -3 + 10 - 4 = 3.
TEST(AdjustIndex, RebasesAndTurnsNegativePositions) {
  struct Case {
    std::string label;
    std::shared_ptr<arrow::Array> positions;
    adjust_index adjust;
    std::shared_ptr<arrow::Array> want;  // null: the input itself
  };
  auto i64 = [](const std::string& json) { return ArrayFromJSON(arrow::int64(), json); };
  const auto unchanged = std::shared_ptr<arrow::Array>();
  // The wide cases leave the range of their type: -1 + 200 = 199 from int8, and 32767 - (-10) =
  // 32777 from int16. The expected arrays are therefore int64, while unsigned and double positions
  // keep their type.
  for (const auto& c : std::vector<Case>{
           {"rebase", i64("[3, 4, 7]"), {10, 3, false}, i64("[0, 1, 4]")},
           {"turn", i64("[-1, 2]"), {10, 0, true}, i64("[9, 2]")},
           {"no turn asked", i64("[-1, 2]"), {10, 0, false}, unchanged},
           {"nothing to turn", i64("[1, 2]"), {10, 0, true}, unchanged},
           {"unsigned", ArrayFromJSON(arrow::uint16(), "[1, 2]"), {10, 0, true}, unchanged},
           {"unsigned rebase", ArrayFromJSON(arrow::uint16(), "[5, 7]"), {10, 4, true},
            ArrayFromJSON(arrow::uint16(), "[1, 3]")},
           // Narrow signed positions change in int64: nothing wraps.
           {"int32 turn and rebase", ArrayFromJSON(arrow::int32(), "[5, -3]"), {10, 4, true},
            i64("[1, 3]")},
           {"int8 beyond its range", ArrayFromJSON(arrow::int8(), "[-1, -128, 5]"), {200, 0, true},
            i64("[199, 72, 5]")},
           {"int16 rebase", ArrayFromJSON(arrow::int16(), "[32767]"), {70000, -10, false},
            i64("[32777]")},
           {"double turn", ArrayFromJSON(arrow::float64(), "[-1.0, 2.0]"), {10, 0, true},
            ArrayFromJSON(arrow::float64(), "[9.0, 2.0]")},
           {"double nothing to turn", ArrayFromJSON(arrow::float64(), "[1.0, 2.0]"), {10, 0, true},
            unchanged},
           {"double rebase", ArrayFromJSON(arrow::float64(), "[4.0, null]"), {10, 3, false},
            ArrayFromJSON(arrow::float64(), "[1.0, null]")},
       }) {
    SCOPED_TRACE(c.label);
    auto got = *c.adjust(c.positions);
    if (c.want == nullptr) {
      // Compared by address: with offset 0 and nothing to turn, the input array itself has to come
      // back, not an equal copy.
      EXPECT_EQ(got.get(), c.positions.get());
    } else {
      EXPECT_TRUE(got->Equals(c.want)) << got->ToString();
    }
  }
}

TEST(AdjustIndex, KeepsNullsOfSlicedInput) {
  // The slice starts at offset 1 of its buffers, so values and validity bits have to be read from
  // there: 3, null, 5 become 0, null, 2. Its ten positions also run past the first byte of the
  // validity bitmap.
  auto positions = ArrayFromJSON(arrow::int64(), "[0, 3, null, 5, null, 9, 10, 11, 12, null, 14]")
                       ->Slice(1);
  for (bool check_negative : {false, true}) {
    auto got = *adjust_index{20, 3, check_negative}(positions);
    // The result is laid out from offset 0, so its validity bits can't be those of the input taken
    // over byte by byte.
    EXPECT_EQ(got->offset(), 0);
    EXPECT_TRUE(got->Equals(
        ArrayFromJSON(arrow::int64(), "[0, null, 2, null, 6, 7, 8, 9, null, 11]")))
        << got->ToString();
    EXPECT_EQ(got->null_count(), 3);
  }
}

// Arrow's answer: every column concatenated, positions turned in int64, one take.
Columns Reference(const Columns& columns, const std::shared_ptr<arrow::ChunkedArray>& positions,
                  bool check_negative) {
  // The first column's length stands for all of them, so callers pass at least one column, all of
  // equal length and each with at least one chunk, which Concatenate needs. Turning goes through
  // adjust_index, so a mistake there shows up in the AdjustIndex tests and not in a comparison
  // with this result.
  const int64_t rows = columns.front()->length();
  // Widened first, because -1 in a narrow type may turn to a row that the type can't hold.
  // Dereferencing a failed Result aborts the process, so this helper is only for input that Arrow
  // accepts.
  auto wide = *arrow::compute::Cast(positions, arrow::int64());
  auto chunks = wide.chunked_array();
  arrow::ArrayVector turned;
  for (const auto& chunk : chunks->chunks()) {
    turned.push_back(*adjust_index{rows, 0, check_negative}(chunk));
  }
  auto indices = std::make_shared<arrow::ChunkedArray>(turned, arrow::int64());
  Columns out;
  for (const auto& column : columns) {
    auto flat = *arrow::Concatenate(column->chunks());
    out.push_back((*arrow::compute::Take(flat, indices)).chunked_array());
  }
  return out;
}

void ExpectTaken(const Columns& got, const Columns& want) {
  // Keeps the loop from reading past the end of want. It returns from this helper only; the
  // calling test goes on to its next case.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) testing::ExpectSameValues(*got[i], *want[i]);
}

// Each case runs through Take, which chooses a strategy, and through TakeRandom, which has to give
// the same values for ascending positions too. The flags after the positions are threads, boundary
// check, turning of negatives and, last, whether the positions are appended to the result.
TEST(Take, GathersInThePositionsOrderAtEveryCapacity) {
  // Both columns have ten rows but are cut differently, 3 + 4 + 3 against 5 + 5. Row 5 is the
  // third value of the second integer chunk but the first value of the second string chunk.
  auto ints = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5, 6]", "[7, 8, 9]"});
  auto strings = ChunkedFromJSON(
      arrow::utf8(), {R"(["a", "b", "c", "d", "e"])", R"(["f", null, "h", "i", "j"])"});
  const Columns columns = {ints, strings};
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> positions;
    bool check_negative;
  };
  // Order counts after turning, not before: with ten rows, [-1, 5] becomes 9, 5 and no longer
  // ascends.
  for (const auto& c : std::vector<Case>{
           {arrow::int64(), {"[0, 1, 5]"}, false},            // ordered
           {arrow::int32(), {"[0, 4]", "[4, 5, 9]"}, false},  // ordered, several chunks
           {arrow::int64(), {"[5, 5, 5]"}, false},
           {arrow::int64(), {"[-1]"}, true},
           {arrow::int64(), {"[5, -1]"}, true},               // ascending: 5, 9
           {arrow::int64(), {"[-1, 5]"}, true},               // random
           {arrow::int8(), {"[9, 3, 0, 2]", "[]", "[7]"}, false},
           {arrow::uint16(), {"[1, 2]", "[2, 8]"}, false},
           {arrow::int64(), {"[3, null, 1]"}, false},         // a null: random
       }) {
    auto positions = ChunkedFromJSON(c.type, c.positions);
    SCOPED_TRACE(positions->ToString());
    // Computed once for each case, since capacity, threads and the boundary check must not change
    // the values.
    const auto want = Reference(columns, positions, c.check_negative);
    for (int capacity : testing::kCapacities) {
      testing::ScopedPoolCapacity pinned(capacity);
      for (bool use_threads : {false, true}) {
        for (bool check_boundary : {false, true}) {
          ExpectTaken(*Take(columns, positions, use_threads, check_boundary, c.check_negative,
                            false),
                      want);
          ExpectTaken(*internal::TakeRandom(columns, positions, use_threads, check_boundary,
                                            c.check_negative, false),
                      want);
        }
      }
    }
  }
}

TEST(Take, ChunkLayoutsOfBothStrategies) {
  auto column = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5]"});
  auto ordered = *Take({column}, ChunkedFromJSON(arrow::int64(), {"[0, 1, 5]"}), true, false,
                       false, false);
  // One output chunk per column chunk: positions 0 and 1 fall in the first, and 5 falls in the
  // second as local position 5 - 3 = 2.
  EXPECT_EQ(ChunkLengths(*ordered[0]), (std::vector<int64_t>{2, 1}));
  EXPECT_TRUE(ordered[0]->Equals(*ChunkedFromJSON(arrow::int64(), {"[0, 1, 5]"})));

  // Random without threads: one chunk per non-empty position chunk.
  auto positions = ChunkedFromJSON(arrow::int64(), {"[5, 0]", "[]", "[4, 4, 1]"});
  auto serial = *Take({column}, positions, false, true, false, false);
  // The position chunks hold 2, 0 and 3 entries, and the empty one leaves no chunk behind.
  EXPECT_EQ(ChunkLengths(*serial[0]), (std::vector<int64_t>{2, 3}));

  // Random with threads: slices of ceil(N / capacity) positions.
  testing::ScopedPoolCapacity pinned(8);
  // The slice length depends on the pool, hence the pinned capacity: three positions over 8 give
  // slices of ceil(3 / 8) = 1.
  auto three = *Take({column}, ChunkedFromJSON(arrow::int64(), {"[2, 1, 0]"}), true, true, false,
                     false);
  EXPECT_EQ(ChunkLengths(*three[0]), (std::vector<int64_t>{1, 1, 1}));
}

// With the last flag set, the result carries one extra column after the gathered ones: the
// positions after turning, with null positions still null.
TEST(Take, AppendsTheTurnedPositions) {
  auto column = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4]", "[5, 6, 7, 8, 9]"});
  for (const auto& json : {"[-1]", "[2, -1]", "[-1, 2, null]"}) {
    SCOPED_TRACE(json);
    auto result = *Take({column}, ChunkedFromJSON(arrow::int64(), {json}), true, true, true, true);
    ASSERT_EQ(result.size(), 2u);
    auto want = Reference({column}, ChunkedFromJSON(arrow::int64(), {json}), true)[0];
    testing::ExpectSameValues(*result[0], *want);
    testing::ExpectSameValues(*result[1], *want);  // row i holds value i
  }
  // Narrow positions that turn beyond their type's range come back as int64.
  std::vector<std::string> rows;
  // Two hundred rows, so that int8 positions turn past 127: -1 becomes 199 and -56 becomes 144.
  for (int i = 0; i < 200; ++i) rows.push_back(std::to_string(i));
  std::string json = "[";
  for (int i = 0; i < 200; ++i) json += (i ? ", " : "") + rows[i];
  auto wide = ChunkedFromJSON(arrow::int64(), {json + "]"});
  // After turning, [-56, -1] is 144, 199 and ascends, while [-1, 5] is 199, 5 and doesn't, so both
  // orders are seen to widen the appended positions.
  for (const auto& positions : {"[-1]", "[-56, -1]", "[-1, 5]"}) {
    SCOPED_TRACE(positions);
    auto result =
        *Take({wide}, ChunkedFromJSON(arrow::int8(), {positions}), true, true, true, true);
    auto want = Reference({wide}, ChunkedFromJSON(arrow::int8(), {positions}), true)[0];
    testing::ExpectSameValues(*result[0], *want);
    testing::ExpectSameValues(*result[1], *want);
  }
  // Without turning, the positions keep their type.
  auto kept = *Take({column}, ChunkedFromJSON(arrow::int8(), {"[1, 3]"}), true, true, false, true);
  // Equals compares the type as well, so this fails if the positions come back as int64.
  EXPECT_TRUE(kept[1]->Equals(*ChunkedFromJSON(arrow::int8(), {"[1, 3]"})));
}

// The column has ten rows, so valid positions are 0 to 9, or -10 to 9 when negatives are turned. A
// bad position is an error whether or not the boundary check was asked for.
TEST(Take, OutOfRangePositionsAreIndexErrors) {
  auto column = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4]", "[5, 6, 7, 8, 9]"});
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string positions;
    bool check_negative;
  };
  // -11 + 10 is still -1, and the smallest int64 plus 10 stays negative. The uint64 maximum would
  // read as -1 if it were taken for an int64, so it must not pass as the last row.
  for (const auto& c : std::vector<Case>{
           {arrow::int64(), "[0, 10]", false},   // ordered: left over after the last chunk
           {arrow::int64(), "[10, 0]", false},   // random
           {arrow::int64(), "[-1, 3]", false},   // negative without turning
           {arrow::int64(), "[3, -1]", false},
           {arrow::int64(), "[-11, 3]", true},   // below -R
           {arrow::int64(), "[3, -11]", true},
           {arrow::uint64(), "[18446744073709551615]", false},
           {arrow::int8(), "[127]", true},
           {arrow::int64(), "[-9223372036854775808]", true},
       }) {
    auto positions = ChunkedFromJSON(c.type, {c.positions});
    SCOPED_TRACE(positions->ToString());
    for (bool use_threads : {false, true}) {
      for (bool check_boundary : {false, true}) {
        auto st = Take({column}, positions, use_threads, check_boundary, c.check_negative, true)
                      .status();
        // Take reports the error as Invalid with the kind spelled out in the message, while
        // TakeRandom, called directly below, gives a status of the IndexError code. Callers of the
        // two have to test for different codes.
        EXPECT_TRUE(st.IsInvalid()) << st.ToString();
        EXPECT_EQ(st.message(), "IndexError: indices are out-of-bounds");
        EXPECT_TRUE(internal::TakeRandom({column}, positions, use_threads, check_boundary,
                                         c.check_negative, false)
                        .status()
                        .IsIndexError());
      }
    }
  }
}

// The ordered strategy's direct callers promise ascending positions; positions that do not
// ascend are refused instead of being rebased before their chunk and read unchecked.
TEST(TakeOrdered, PositionsThatDoNotAscendAreRefused) {
  auto column = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4]", "[5, 6, 7, 8, 9]"});
  for (const auto& type : {arrow::int64(), arrow::uint32(), arrow::int8()}) {
    // Position 7 lies in the second chunk, which starts at row 5. Rebasing 2 against that start
    // gives 2 - 5 = -3, which in uint32 would wrap to a huge position.
    auto positions = ChunkedFromJSON(type, {"[7, 2]"});
    // Both positions name existing rows, so a range check alone would let them through; the
    // refusal must not depend on this flag.
    for (bool check_boundary : {false, true}) {
      auto st = internal::TakeOrdered({column}, positions, false, check_boundary, false, false)
                    .status();
      EXPECT_TRUE(st.IsInvalid()) << st.ToString();
      EXPECT_EQ(st.message(), "TakeOrdered: positions do not ascend");
    }
  }
  // Negative positions stay out-of-bounds, whatever their order.
  auto st = internal::TakeOrdered({column}, ChunkedFromJSON(arrow::int64(), {"[-1, 3]"}), false,
                                  true, false, false)
                .status();
  // The positions -1, 3 do ascend, so this is refused for its range: turning is off and -1 names
  // no row.
  EXPECT_TRUE(st.IsIndexError()) << st.ToString();
}

TEST(Take, EmptyInputsGiveEmptyColumnsOfTheInputTypes) {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[0, 1]"});
  auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"});
  // With no columns the result is an empty list, and position 7 is not an error.
  EXPECT_TRUE((*Take({}, ChunkedFromJSON(arrow::int64(), {"[7]"}), true, true, false, false))
                  .empty());
  // Without chunks there is nothing to take a type from, so it is passed in. Reference can't serve
  // these columns, as Concatenate needs at least one array; length and type are checked directly
  // instead.
  auto none_int = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int32());
  auto none_str = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::utf8());
  for (const auto& positions : {none_int, ChunkedFromJSON(arrow::int32(), {"[]", "[]"})}) {
    for (const auto& columns : {Columns{ints, strings}, Columns{none_int, none_str}}) {
      for (bool use_threads : {false, true}) {
        auto result = *Take(columns, positions, use_threads, true, true, true);
        ASSERT_EQ(result.size(), 3u);
        for (size_t i = 0; i < 2; ++i) {
          EXPECT_EQ(result[i]->length(), 0);
          EXPECT_TRUE(result[i]->type()->Equals(*columns[i]->type()));
        }
        // The type follows from the flag and not from the values, so turned int32 positions are
        // int64 even when there are none. With turning off, TakeRandom below leaves them int32.
        EXPECT_TRUE(result[2]->type()->Equals(*arrow::int64()));  // int32 that may turn
        auto random = *internal::TakeRandom(columns, positions, use_threads, false, false, true);
        EXPECT_TRUE(random[2]->type()->Equals(*arrow::int32()));
      }
    }
  }
  // Rows asked of columns without rows.
  auto st = Take({none_int}, ChunkedFromJSON(arrow::int32(), {"[0]"}), true, false, false, false)
                .status();
  // With zero rows even position 0 is out of range, and it is refused although the boundary check
  // is off.
  EXPECT_EQ(st.message(), "IndexError: indices are out-of-bounds");
}

TEST(Take, RefusalsPassThrough) {
  auto five = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4]"});
  auto six = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5]"});
  // One ascending and one descending pair, so that unequal column lengths are refused in either
  // order.
  for (const auto& positions : {"[0, 1]", "[1, 0]"}) {
    auto st = Take({five, six}, ChunkedFromJSON(arrow::int64(), {positions}), true, false, false,
                   false)
                  .status();
    EXPECT_TRUE(st.IsNotImplemented()) << st.ToString();
    EXPECT_EQ(st.message(), "All ChunkedArrays in groups must have the same length.");
  }
  auto floats = ChunkedFromJSON(arrow::float64(), {"[1.0, 0.0]"});
  auto st = Take({five}, floats, true, true, false, false).status();
  // For double positions Take has to hand back Arrow's own status, code and message alike.
  EXPECT_EQ(st, arrow::compute::Take(*arrow::Concatenate(five->chunks()),
                                     floats->chunk(0))
                    .status());
  // Called directly, TakeOrdered names what it can't handle: double positions here, and a null
  // below, for which Take uses the random strategy instead.
  EXPECT_EQ(internal::TakeOrdered({five}, floats, false, true, false, false).status().message(),
            "unsupported key type");
  EXPECT_EQ(internal::TakeOrdered({five}, ChunkedFromJSON(arrow::int64(), {"[0, null]"}), false,
                                  true, false, false)
                .status()
                .message(),
            "index includes null");
}

// Run in a child process only (at ZUNA_LOG_LEVEL=4 by the parent).
TEST(TakeChild, LoggedCalls) {
  // Skipped in a normal run; the body runs only in the process that the trace test starts.
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the trace line test";
  auto column = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5]"});
  // Runs without threads and before the first marker. The parent expects that marker as the very
  // first line, so this call may log nothing.
  ASSERT_TRUE(Take({column}, ChunkedFromJSON(arrow::int64(), {"[0, 4]"}), false, true, false, false).ok());
  // The markers go to stderr, the stream the parent reads, so they stand in order between the
  // trace lines.
  std::cerr << "ordered\n";
  ASSERT_TRUE(Take({column}, ChunkedFromJSON(arrow::int64(), {"[0, 4]"}), true, true, false, false).ok());
  std::cerr << "random\n";
  ASSERT_TRUE(Take({column}, ChunkedFromJSON(arrow::int64(), {"[4, 0]"}), true, true, false, false).ok());
}

TEST(Take, TracesThreadedGathersAtLevelFour) {
  // A child that ran this test would start another child of its own.
  if (testing::IsChild()) GTEST_SKIP();
  auto child = testing::RunSelf("TakeChild.LoggedCalls", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  const std::string prefix = R"(\S+ \S+: \S+ zuna/src/zuna/)";
  // Each threaded call logs the sortedness check before the gather, since its outcome picks the
  // strategy. The concatenation inside TakeRandom is expected to log only its end.
  const std::vector<std::string> expected = {
      "ordered",
      prefix + R"(sortedness\.cc:\d+\] CheckSorted started)",
      prefix + R"(sortedness\.cc:\d+\] CheckSorted finished)",
      prefix + R"(take\.cc:\d+\] TakeOrdered started)",
      prefix + R"(take\.cc:\d+\] TakeOrdered finished)",
      "random",
      prefix + R"(sortedness\.cc:\d+\] CheckSorted started)",
      prefix + R"(sortedness\.cc:\d+\] CheckSorted finished)",
      prefix + R"(take\.cc:\d+\] TakeRandom started)",
      prefix + R"(take\.cc:\d+\] TakeRandom::Concatenate finished)",
      prefix + R"(take\.cc:\d+\] TakeRandom finished)",
  };
  std::istringstream lines(child.err);
  std::string line;
  for (const auto& pattern : expected) {
    ASSERT_TRUE(std::getline(lines, line)) << child.err;
    // regex_match has to cover the whole line, so extra text at either end fails too.
    EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << line;
  }
  // Nothing may follow the last pattern, so an additional trace line fails the test as well.
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

}  // namespace
}  // namespace zuna
