// Explode, melt, the correlation matrix and diff over chunked columns.
#include <cmath>

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/aggregate/correlation.h"
#include "zuna/src/zuna/rows/diff.h"
#include "zuna/src/zuna/rows/explode.h"
#include "zuna/src/zuna/rows/melt.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ExpectSameValues;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Plain columns repeat a row's value once per list element, and columns keep their input order.
// The last argument asks for one more int64 column, placed after the others, that names the source
// row of each output row.
TEST(ExplodeTest, ListKindsAndRepeatedColumns) {
  const auto list = arrow::list(arrow::int64());
  // A sliced chunk shows only its own lists; an empty and a null list each give one null row.
  auto sliced = ArrayFromJSON(list, "[[9], [1, 2], [], null, [3]]")->Slice(1);
  // The slice drops [9], which leaves four lists to pair with the four strings. If the slice's
  // offset were ignored, 9 would come back and the rows would pair up wrongly.
  auto lists = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{sliced});
  auto plain = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])", R"(["c", "d"])"});
  ASSERT_OK_AND_ASSIGN(auto exploded, Explode({plain, lists}, {1}, true));
  ASSERT_EQ(exploded.size(), 3u);
  ExpectSameValues(*exploded[0], *ChunkedFromJSON(arrow::utf8(), {R"(["a", "a", "b", "c", "d"])"}));
  ExpectSameValues(*exploded[1], *ChunkedFromJSON(arrow::int64(), {"[1, 2, null, null, 3]"}));
  // Row 0 has two elements and so appears twice. Rows 1 and 2, the empty and the null list, keep
  // one output row each, which gives 0, 0, 1, 2, 3.
  ExpectSameValues(*exploded[2], *ChunkedFromJSON(arrow::int64(), {"[0, 0, 1, 2, 3]"}));

  // Large lists use 64-bit offsets and fixed-size lists store none, so each kind needs its own
  // run. Two chunks per column check that the elements join in order.
  for (const auto& type : {arrow::large_list(arrow::int64()), arrow::fixed_size_list(arrow::int64(), 2)}) {
    auto column = ChunkedFromJSON(type, {"[[1, 2]]", "[[3, 4]]"});
    ASSERT_OK_AND_ASSIGN(auto flat, Explode({column}, {0}, false));
    ExpectSameValues(*flat[0], *ChunkedFromJSON(arrow::int64(), {"[1, 2, 3, 4]"}));
  }
}

TEST(ExplodeTest, SelectionChecks) {
  auto a = ChunkedFromJSON(arrow::list(arrow::int64()), {"[[1, 2], [3]]"});
  auto b = ChunkedFromJSON(arrow::list(arrow::utf8()), {R"([["x"], ["y"]])"});
  auto n = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  // Index 0 is a plain int64 column, so nothing is exploded and the request for positions adds no
  // third column.
  ASSERT_OK_AND_ASSIGN(auto same, Explode({n, a}, {0}, true));
  EXPECT_EQ(same.size(), 2u);  // no list selected: the columns themselves
  // This compares pointers, so an equal copy of the column would fail.
  EXPECT_EQ(same[1], a);
  // Rows of a hold 2 and 1 elements, rows of b hold 1 and 1, so row 0 cannot line up. The second
  // pair selects the plain column n beside a list and must end in the same error.
  for (const std::vector<int32_t>& indices : {std::vector<int32_t>{0, 1}, std::vector<int32_t>{0, 2}}) {
    auto mismatch = Explode({a, b, n}, indices, false);
    EXPECT_EQ(mismatch.status().message(), "ValueError: columns must have matching element counts");
  }
  EXPECT_FALSE(Explode({a}, {3}, false).ok());
  // Counts selections, not distinct columns: index 0 counts twice and index 2 once, the plain
  // column at 1 adds nothing, and 7, past the end, is skipped instead of refused.
  EXPECT_EQ(count_list_columns({a, n, b}, {0, 1, 2, 0, 7}), 3);
}

// pandas: DataFrame({"a": [[1, 2], [], None, [3]], "b": [["x", "y"], None, ["z"], []],
// "p": [10, 20, 30, 40]}).explode(["a", "b"]); an empty and a null list each count as one row.
TEST(ExplodeTest, ColumnsWithMatchingCountsAtEveryCapacity) {
  auto a = ChunkedFromJSON(arrow::list(arrow::int64()), {"[[1, 2], []]", "[null, [3]]"});
  auto b = ChunkedFromJSON(arrow::large_list(arrow::utf8()), {R"([["x", "y"], null, ["z"], []])"});
  auto p = ChunkedFromJSON(arrow::int64(), {"[10, 20, 30, 40]"});
  auto s = ChunkedFromJSON(arrow::utf8(), {R"(["q", null])", R"(["r", "s"])"});
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    // Both selected columns have row counts 2, 1, 1, 1 once empty and null lists count as one,
    // though their chunks are cut differently. The plain columns p and s must repeat by those same
    // counts.
    ASSERT_OK_AND_ASSIGN(auto exploded, Explode({a, p, b, s}, {0, 2}, true));
    ASSERT_EQ(exploded.size(), 5u);
    ExpectSameValues(*exploded[0], *ChunkedFromJSON(arrow::int64(), {"[1, 2, null, null, 3]"}));
    ExpectSameValues(*exploded[1], *ChunkedFromJSON(arrow::int64(), {"[10, 10, 20, 30, 40]"}));
    // Row 2 pairs a null list with "z" and row 3 pairs 3 with an empty list, so a filler null in
    // one list column may stand beside a real value in the other.
    ExpectSameValues(*exploded[2], *ChunkedFromJSON(arrow::utf8(), {R"(["x", "y", null, "z", null])"}));
    ExpectSameValues(*exploded[3], *ChunkedFromJSON(arrow::utf8(), {R"(["q", "q", null, "r", "s"])"}));
    ExpectSameValues(*exploded[4], *ChunkedFromJSON(arrow::int64(), {"[0, 0, 1, 2, 3]"}));
  }
  // Only list columns: no repeat, and the positions alone.
  ASSERT_OK_AND_ASSIGN(auto lists_only, Explode({a}, {0}, true));
  ExpectSameValues(*lists_only[1], *ChunkedFromJSON(arrow::int64(), {"[0, 0, 1, 2, 3]"}));
  // A null list against a one-element list agrees (both count one); against two it does not.
  auto one = ChunkedFromJSON(arrow::list(arrow::int64()), {"[[7, 8], [9], [4], [5]]"});
  // Counts are 2, 1, 1, 1 on both sides: the empty and the null list in a line up with 9 and 4.
  ASSERT_OK_AND_ASSIGN(auto agree, Explode({a, one}, {0, 1}, false));
  ExpectSameValues(*agree[1], *ChunkedFromJSON(arrow::int64(), {"[7, 8, 9, 4, 5]"}));
  // Only row 2 differs from the column above: two elements against the single row that a null list
  // counts for.
  auto two = ChunkedFromJSON(arrow::list(arrow::int64()), {"[[7, 8], [9], [4, 6], [5]]"});
  EXPECT_EQ(Explode({a, two}, {0, 1}, false).status().message(),
            "ValueError: columns must have matching element counts");
  // No rows: empty columns of the element and plain types.
  auto no_lists = ChunkedFromJSON(arrow::list(arrow::int64()), {"[]"});
  // The types must survive without rows: the list column turns into its element type int64, and
  // the positions column is still added.
  ASSERT_OK_AND_ASSIGN(auto empty, Explode({no_lists, ChunkedFromJSON(arrow::utf8(), {"[]"})}, {0}, true));
  ExpectSameValues(*empty[0], *ChunkedFromJSON(arrow::int64(), {"[]"}));
  ExpectSameValues(*empty[1], *ChunkedFromJSON(arrow::utf8(), {"[]"}));
  ExpectSameValues(*empty[2], *ChunkedFromJSON(arrow::int64(), {"[]"}));
}

TEST(ExplodeTest, FlattenAndEquality) {
  // Elements of the visible, non-null lists only, one chunk per input chunk.
  auto sliced = ArrayFromJSON(arrow::list(arrow::int64()), "[[9], [1, null], null, [], [3]]")->Slice(1);
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{sliced, ArrayFromJSON(arrow::list(arrow::int64()), "[[4]]")});
  ASSERT_OK_AND_ASSIGN(auto flat, FlattenListArray(column));
  // The first chunk gives 1, null and 3. Unlike in Explode, the null and the empty list add no row
  // here, while a null inside a list is an element and stays.
  EXPECT_EQ(testing::ChunkLengths(*flat), (std::vector<int64_t>{3, 1}));
  ExpectSameValues(*flat, *ChunkedFromJSON(arrow::int64(), {"[1, null, 3, 4]"}));
  EXPECT_EQ(FlattenListArray(ChunkedFromJSON(arrow::int64(), {"[1]"})).status().message(),
            "TypeError: Unknown list type: int64");

  auto x = ChunkedFromJSON(arrow::int64(), {"[1, null, 3]"});
  // Row 1 is null in x and 5 in the other column, yet the result is true: a pair with a null does
  // not count as a difference. The chunk cuts do not matter either.
  EXPECT_TRUE(*check_if_equal(x, ChunkedFromJSON(arrow::int64(), {"[1, 5]", "[3]"})));
  // The last pair, 3 against 4, has no null and decides the result.
  EXPECT_FALSE(*check_if_equal(x, ChunkedFromJSON(arrow::int64(), {"[1, 5, 4]"})));
  EXPECT_TRUE(*check_if_equal(ChunkedFromJSON(arrow::int64(), {"[]"}), ChunkedFromJSON(arrow::int64(), {"[]"})));
}

TEST(MeltTest, StacksCastsAndChecks) {
  auto id = ChunkedFromJSON(arrow::utf8(), {R"(["a"])", R"(["b"])"});
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  auto floats = ChunkedFromJSON(arrow::float64(), {"[0.5]", "[null]"});
  auto labels = ArrayFromJSON(arrow::utf8(), R"(["x", "y"])");
  // The output order is the id columns, then the label column, then the value column. The id rows
  // repeat once for each value column, and each label repeats once for each row.
  ASSERT_OK_AND_ASSIGN(auto melted, Melt({id}, {ints, floats}, labels, arrow::utf8(), arrow::float64()));
  ExpectSameValues(*melted[0], *ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "a", "b"])"}));
  ExpectSameValues(*melted[1], *ChunkedFromJSON(arrow::utf8(), {R"(["x", "x", "y", "y"])"}));
  // The int64 values come out as float64 because they share one column with 0.5.
  ExpectSameValues(*melted[2], *ChunkedFromJSON(arrow::float64(), {"[1, 2, 0.5, null]"}));

  // With no value column there is nothing to stack, so the result has zero rows. The label column
  // takes the type passed in, int64, not the float64 of the empty labels array.
  ASSERT_OK_AND_ASSIGN(auto empty, Melt({id}, {}, ArrayFromJSON(arrow::float64(), "[]"), arrow::int64(),
                                        arrow::float64()));
  EXPECT_TRUE(empty[0]->type()->Equals(*arrow::utf8()));
  EXPECT_TRUE(empty[1]->type()->Equals(*arrow::int64()));
  EXPECT_EQ(empty[2]->length(), 0);
  EXPECT_EQ(Melt({id}, {ints}, labels, arrow::utf8(), arrow::float64()).status().message(), "size mismatch");
  // There are as many labels as value columns here, so the call gets past the size check and fails
  // on the types: int64 and string have no common value type.
  auto texts = Melt({}, {ints, id}, labels, arrow::utf8(), arrow::float64());
  EXPECT_EQ(texts.status().message(), "can not concatenate int64 and string");
}

// pandas: melt(DataFrame({"id": ["a", "b"], "s": [ts 1s, ts 2s] (datetime64[s]), "n": [ts 5ns,
// ts 6ns]}), id_vars=["id"]) gives one datetime64[ns] value column.
TEST(MeltTest, TimestampUnitsLengthsAndChunklessColumns) {
  auto id = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"});
  auto seconds = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::SECOND), {"[1, 2]"});
  auto nanos = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::NANO), {"[5, 6]"});
  auto labels = ArrayFromJSON(arrow::utf8(), R"(["s", "n"])");
  ASSERT_OK_AND_ASSIGN(auto melted, Melt({id}, {seconds, nanos}, labels, arrow::utf8(), arrow::float64()));
  // Seconds are scaled to the finer unit, so 1 s becomes 1000000000 ns, while 5 and 6 stay as they
  // are. The float64 argument does not decide the value type when value columns exist.
  ExpectSameValues(*melted[2], *ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::NANO),
                                                {"[1000000000, 2000000000, 5, 6]"}));

  EXPECT_EQ(Melt({id}, {ChunkedFromJSON(arrow::int64(), {"[1]"})}, ArrayFromJSON(arrow::utf8(), R"(["x"])"),
                 arrow::utf8(), arrow::float64())
                .status()
                .message(),
            "Melt: columns must have the same length");

  // A chunked array without chunks cannot take its type from a chunk, so the type is passed
  // explicitly, and Melt must carry it into the output.
  auto chunkless = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  auto no_ids = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::utf8());
  ASSERT_OK_AND_ASSIGN(auto empty, Melt({no_ids}, {chunkless}, ArrayFromJSON(arrow::utf8(), R"(["x"])"),
                                        arrow::utf8(), arrow::float64()));
  ExpectSameValues(*empty[0], *ChunkedFromJSON(arrow::utf8(), {"[]"}));
  ExpectSameValues(*empty[1], *ChunkedFromJSON(arrow::utf8(), {"[]"}));
  ExpectSameValues(*empty[2], *ChunkedFromJSON(arrow::int64(), {"[]"}));
}

TEST(ComputeCorrelationTest, PairwiseCompleteRows) {
  auto x = ChunkedFromJSON(arrow::int64(), {"[1, 2]", "[3, 4]"});
  auto y = ChunkedFromJSON(arrow::float64(), {"[2, null, 6, 8]"});
  auto c = ChunkedFromJSON(arrow::float64(), {"[5, 5, 5, 5]"});
  for (int capacity : {1, 8}) {
    testing::ScopedPoolCapacity pool(capacity);
    // The second argument is the smallest number of complete rows a pair needs. Each pair drops
    // only its own null rows: x and y use rows 0, 2 and 3, where y is exactly twice x, so they
    // correlate at 1.
    ASSERT_OK_AND_ASSIGN(auto matrix, ComputeCorrelation({x, y, c}, 1, nullptr));
    ASSERT_EQ(matrix.size(), 3u);
    ExpectSameValues(*matrix[0], *ChunkedFromJSON(arrow::float64(), {"[1, 1, null]"}));
    // A constant column has zero variance, which leaves the correlation undefined: null even for c
    // with itself.
    ExpectSameValues(*matrix[2], *ChunkedFromJSON(arrow::float64(), {"[null, null, null]"}));
  }
  // y has three complete rows: below four, min_periods 4 leaves only x with itself.
  ASSERT_OK_AND_ASSIGN(auto strict, ComputeCorrelation({x, y}, 4, nullptr));
  // x with itself has four complete rows and passes the limit.
  ExpectSameValues(*strict[0], *ChunkedFromJSON(arrow::float64(), {"[1, null]"}));
}

TEST(DiffTest, TypesAndPeriods) {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 3]", "[6]"});
  // Null options act as a period of 1, each row minus the one before it. The last difference, 6 -
  // 3, reaches across the chunk boundary.
  ASSERT_OK_AND_ASSIGN(auto down, Diff({ints}, nullptr));
  ExpectSameValues(*down[0], *ChunkedFromJSON(arrow::int64(), {"[null, 2, 3]"}));
  const ShiftOptions up{.periods = -1, .use_threads = true};
  ASSERT_OK_AND_ASSIGN(auto back, Diff({ints}, &up));
  // With period -1 each row subtracts the one after it: 1 - 3 = -2 and 3 - 6 = -3, and the last
  // row has no partner.
  ExpectSameValues(*back[0], *ChunkedFromJSON(arrow::int64(), {"[-2, -3, null]"}));
  auto times = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::SECOND), {"[0, 60]"});
  ASSERT_OK_AND_ASSIGN(auto gaps, Diff({times}, nullptr));
  // Subtracting two timestamps gives a duration in the same unit, not another timestamp.
  ExpectSameValues(*gaps[0], *ChunkedFromJSON(arrow::duration(arrow::TimeUnit::SECOND), {"[null, 60]"}));
  EXPECT_EQ(Diff({}, nullptr).status().message(), "columns is empty");
}

}  // namespace
}  // namespace zuna
