// Expected values are pandas 2.3's answers for the same frames.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/sort/argsplit.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/groupby/groupby_non_agg.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
namespace cp = arrow::compute;

// Callers pass casts that must succeed. EXPECT_TRUE records the Arrow error text but does not
// leave the function, so the result is read either way. The chunked input makes the returned Datum
// hold a chunked array, which chunked_array() needs.
std::shared_ptr<arrow::ChunkedArray> Cast(const std::shared_ptr<arrow::ChunkedArray>& column,
                                          const std::shared_ptr<arrow::DataType>& type) {
  auto cast = cp::Cast(column, type);
  EXPECT_TRUE(cast.ok()) << cast.status().ToString();
  return cast->chunked_array();
}

// Gives the same rows as a dictionary column, so a test can reuse one expected answer for the
// plain and the categorical form of a key. With Arrow's default options a null row stays a null
// index and does not become a dictionary entry. As in Cast, a failure is recorded without leaving
// the function.
std::shared_ptr<arrow::ChunkedArray> Encoded(const std::shared_ptr<arrow::ChunkedArray>& column) {
  auto encoded = cp::DictionaryEncode(column);
  EXPECT_TRUE(encoded.ok()) << encoded.status().ToString();
  return encoded->chunked_array();
}

// Without sort the distinct values come in order of first appearance, with null at the place where
// it was first seen. With sort they ascend and the null goes last. Repeated nulls collapse into a
// single one in both modes.
TEST(UniqueElementsTest, MatchesPandasUnique) {
  // The 3 occurs in both chunks, so duplicates have to be found across chunk borders. The rows 3,
  // null, 3, 1 give 3, null, 1 unsorted and 1, 3, null sorted.
  const auto ints = ChunkedFromJSON(arrow::int64(), {"[3, null]", "[3, 1]"});
  struct Case {
    std::shared_ptr<arrow::ChunkedArray> column;
    bool sort;
    std::shared_ptr<arrow::ChunkedArray> want;
  };
  const auto dictionary = ChunkedFromJSON(arrow::dictionary(arrow::int32(), arrow::utf8()), {});
  // Indices 1, null, 1 point into the dictionary b, a, c, so the rows read a, null, a. Entries b
  // and c are not referenced and must not show up in the result.
  auto used_a = arrow::DictionaryArray::FromArrays(
      arrow::dictionary(arrow::int32(), arrow::utf8()), testing::ArrayFromJSON(arrow::int32(), "[1, null, 1]"),
      testing::ArrayFromJSON(arrow::utf8(), R"(["b", "a", "c"])"));
  // Stops the test here on failure, because the next line dereferences the result.
  ASSERT_TRUE(used_a.ok());
  const auto categorical = std::make_shared<arrow::ChunkedArray>(*used_a);
  for (const auto& c : std::vector<Case>{
           {ints, false, ChunkedFromJSON(arrow::int64(), {"[3, null, 1]"})},
           {ints, true, ChunkedFromJSON(arrow::int64(), {"[1, 3, null]"})},
           {ChunkedFromJSON(arrow::boolean(), {"[true, null]", "[false, true]"}), false,
            ChunkedFromJSON(arrow::boolean(), {"[true, null, false]"})},
           {ChunkedFromJSON(arrow::boolean(), {"[true, null]", "[false, true]"}), true,
            ChunkedFromJSON(arrow::boolean(), {"[false, true, null]"})},
           {ChunkedFromJSON(arrow::boolean(), {"[null, null]"}), false, ChunkedFromJSON(arrow::boolean(), {"[null]"})},
           // Only the entries the rows use, one null for the null row.
           {categorical, false, ChunkedFromJSON(arrow::utf8(), {R"(["a", null])"})},
           {ChunkedFromJSON(arrow::int64(), {}), false, ChunkedFromJSON(arrow::int64(), {"[]"})},
           {ChunkedFromJSON(arrow::utf8(), {"[]"}), true, ChunkedFromJSON(arrow::utf8(), {"[]"})},
       }) {
    ASSERT_OK_AND_ASSIGN(auto got, get_unique_elements(c.column, c.sort));
    // The result must be one chunk whatever the input layout, including the int64 column built
    // from no chunks at all, where an empty chunk is still expected.
    EXPECT_EQ(got->num_chunks(), 1);
    ExpectSameValues(*got, *c.want);
  }
}

// Keys of 40 rows, 15 % null: int64 is split, the same keys as strings (with nulls) take the
// grouper path.
const char* kRandomKeys =
    "[null, 0, 0, 1, 0, 4, 4, 2, null, 0, 1, null, 3, 2, 1, 0, 3, 3, 0, 0, 2, 1, 4, 2, 2, 2, 3, null, 0, 3, 3, "
    "null, 3, 1, 1, 3, 3, 3, 4, 1]";

// Runs the same keys through both implementations and holds them to one expected mask per case. A
// positive n picks the first or last n rows of each group; a negative n picks all but the last
// (head) or first (tail) |n| rows. With dropna the rows with a null key are false, otherwise they
// form a group of their own.
TEST(HeadTailMaskTest, SplitAndGrouperPathsMatchPandasAtEveryCapacity) {
  struct Case {
    int64_t n;
    bool dropna;
    std::string head;
    std::string tail;
  };
  // Key 4 sits at rows 5, 6, 22 and 38 and can be used to check a case by hand. For n = 2 head
  // marks 5 and 6 and tail marks 22 and 38; for n = -1 head marks 5, 6, 22 and tail marks 6, 22,
  // 38. Nulls sit at rows 0, 8, 11, 27 and 31, so with n = 2 and dropna false head also marks 0
  // and 8, and tail 27 and 31.
  const std::vector<Case> cases = {
      {2, true,
       "[false, true, true, true, false, true, true, true, false, false, true, false, true, true, false, false, true, "
       "false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, "
       "false, false, false, false, false, false, false, false]",
       "[false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, "
       "false, false, false, false, true, false, false, true, false, true, true, false, false, true, false, false, "
       "false, false, false, true, false, true, true, true, true]"},
      {2, false,
       "[true, true, true, true, false, true, true, true, true, false, true, false, true, true, false, false, true, "
       "false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, "
       "false, false, false, false, false, false, false, false]",
       "[false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, "
       "false, false, false, false, true, false, false, true, false, true, true, false, true, true, false, false, "
       "true, false, false, true, false, true, true, true, true]"},
      {-1, true,
       "[false, true, true, true, true, true, true, true, false, true, true, false, true, true, true, true, true, "
       "true, true, true, true, true, true, true, true, false, true, false, false, true, true, false, true, true, "
       "true, true, true, false, false, false]",
       "[false, false, true, false, true, false, true, false, false, true, true, false, false, true, true, true, "
       "true, true, true, true, true, true, true, true, true, true, true, false, true, true, true, false, true, true, "
       "true, true, true, true, true, true]"},
      {-1, false,
       "[true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, "
       "true, true, true, true, true, true, true, false, true, true, false, true, true, false, true, true, true, "
       "true, true, false, false, false]",
       "[false, false, true, false, true, false, true, false, true, true, true, true, false, true, true, true, true, "
       "true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, "
       "true, true, true, true, true]"},
      {3, false,
       "[true, true, true, true, true, true, true, true, true, false, true, true, true, true, true, false, true, "
       "true, false, false, true, false, true, false, false, false, false, false, false, false, false, false, false, "
       "false, false, false, false, false, false, false]",
       "[false, false, false, false, false, false, true, false, false, false, false, true, false, false, false, "
       "false, false, false, true, true, false, false, true, true, true, true, false, true, true, false, false, true, "
       "false, true, true, true, true, true, true, true]"},
      {-2, true,
       "[false, true, true, true, true, true, true, true, false, true, true, false, true, true, true, true, true, "
       "true, true, false, true, true, false, true, false, false, true, false, false, true, true, false, true, true, "
       "false, true, false, false, false, false]",
       "[false, false, false, false, true, false, false, false, false, true, false, false, false, false, true, true, "
       "false, true, true, true, true, true, true, true, true, true, true, false, true, true, true, false, true, "
       "true, true, true, true, true, true, true]"},
  };
  const auto ints = ChunkedFromJSON(arrow::int64(), {kRandomKeys});
  // Cuts the 40 rows into chunks of 13 and 27, so groups span the border and positions must be
  // counted across chunks. The second slice starts at offset 13, which is not a multiple of 8, so
  // its validity bits begin in the middle of a byte.
  const auto split = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{ints->chunk(0)->Slice(0, 13), ints->chunk(0)->Slice(13)});
  // The cast keeps the nulls and the grouping, so the string keys must produce exactly the masks
  // of the integer keys.
  const auto strings = Cast(split, arrow::utf8());
  // These two checks pin which path each key column takes. Without them a change in what counts as
  // splittable could send both columns down the same path, and the comparisons below would still
  // pass.
  ASSERT_FALSE(internal::FindSplittableArrays({split}).empty());
  ASSERT_TRUE(internal::FindSplittableArrays({strings}).empty());
  for (int capacity : testing::kCapacities) {
    // Declared inside the loop body, so it is destroyed before the next capacity is set up. The
    // masks must not depend on the capacity.
    testing::ScopedPoolCapacity pool(capacity);
    for (const auto& c : cases) {
      for (const auto& keys : {split, strings}) {
        // The loops reuse the same assertions, so the trace is what tells which capacity, n, key
        // type and dropna setting failed.
        SCOPED_TRACE(std::to_string(capacity) + " " + std::to_string(c.n) + " " + keys->type()->ToString() +
                     (c.dropna ? " dropna" : ""));
        ASSERT_OK_AND_ASSIGN(auto head, GroupByHeadMask({keys}, c.n, c.dropna, true));
        ASSERT_OK_AND_ASSIGN(auto tail, GroupByTailMask({keys}, c.n, c.dropna, true));
        ExpectSameValues(*head, *ChunkedFromJSON(arrow::boolean(), {c.head}));
        ExpectSameValues(*tail, *ChunkedFromJSON(arrow::boolean(), {c.tail}));
      }
    }
  }
}

// Covers small key shapes: plain against dictionary keys, an n larger than the groups, several key
// columns, and n = 0.
TEST(HeadTailMaskTest, PlanningCases) {
  // Groups A at rows 0, 2, 5 and B at 1, 3; row 4's key is null.
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["A", "B", "A"])", R"(["B", null, "A"])"});
  const auto categorical = Encoded(keys);
  for (const auto& column : {keys, categorical}) {
    // The last two rows of A are 2 and 5, and B has just rows 1 and 3, so row 0 is the one keyed
    // row left out. Row 4 is false because dropna is set.
    ASSERT_OK_AND_ASSIGN(auto tail, GroupByTailMask({column}, 2, true, true));
    ExpectSameValues(*tail, *ChunkedFromJSON(arrow::boolean(), {"[false, true, true, true, false, true]"}));
    // No group has 100 rows, so the mask takes whole groups instead of failing. Row 4 stays false,
    // which shows that dropna still applies when n exceeds the group sizes.
    ASSERT_OK_AND_ASSIGN(auto all, GroupByHeadMask({column}, 100, true, false));
    ExpectSameValues(*all, *ChunkedFromJSON(arrow::boolean(), {"[true, true, true, true, false, true]"}));
  }
  // Two keys: groups (A, 1) rows 0, 5, (B, 1) rows 1, 3, (A, 2) row 2, (null, 1) row 4.
  const auto second = ChunkedFromJSON(arrow::int64(), {"[1, 1, 2]", "[1, 1, 1]"});
  // Head with -1 drops the last row of each group. The two-row groups keep rows 0 and 1, while the
  // one-row groups (A, 2) and (null, 1) keep nothing. The null in the first key is part of a group
  // here because dropna is false.
  ASSERT_OK_AND_ASSIGN(auto two, GroupByHeadMask({keys, second}, -1, false, true));
  ExpectSameValues(*two, *ChunkedFromJSON(arrow::boolean(), {"[true, true, false, false, false, false]"}));
  // n = 0: all false in the layout of the first key as passed.
  ASSERT_OK_AND_ASSIGN(auto none, GroupByHeadMask({keys}, 0, true, true));
  // The mask must have chunks of 3 and 3 like the key column, not one chunk of 6.
  EXPECT_EQ(testing::ChunkLengths(*none), testing::ChunkLengths(*keys));
  // Checked before the sum because Sum skips nulls: a mask with null entries could also add up to
  // 0.
  EXPECT_EQ(none->null_count(), 0);
  // Summing booleans counts the true entries, so 0 means that no row is selected.
  ASSERT_OK_AND_ASSIGN(auto selected, cp::Sum(none));
  EXPECT_EQ(selected.scalar()->ToString(), "0");
}

TEST(HeadTailTest, FiltersValuesByTheMask) {
  // Groups A at rows 0, 2, 5 and B at 1, 3; row 4's key is null (kept apart without dropna).
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["A", "B", "A"])", R"(["B", null, "A"])"});
  // One chunk of 6 rows against key chunks of 3 and 3, so filtering must work when the values and
  // the keys are chunked differently.
  const auto values = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5]"});
  const auto names = ChunkedFromJSON(arrow::utf8(), {R"(["p", "q", "r", "s", "t", "u"])"});
  // The first rows of A and B are 0 and 1. Both value columns are filtered to the same rows and
  // come back in the order they were passed.
  ASSERT_OK_AND_ASSIGN(auto head, GroupByHead({values, names}, {keys}, 1, true, true));
  ASSERT_EQ(head.size(), 2u);
  ExpectSameValues(*head[0], *ChunkedFromJSON(arrow::int64(), {"[0, 1]"}));
  ExpectSameValues(*head[1], *ChunkedFromJSON(arrow::utf8(), {R"(["p", "q"])"}));
  // Tail with -2 skips the first two rows of each group. A keeps row 5, while B with two rows and
  // the null group with one row keep nothing.
  ASSERT_OK_AND_ASSIGN(auto tail, GroupByTail({values}, {keys}, -2, false, false));
  ExpectSameValues(*tail[0], *ChunkedFromJSON(arrow::int64(), {"[5]"}));
  // The last rows are 5 for A, 3 for B and 4 for the null group. The result follows the original
  // row order, 3, 4, 5, and is not arranged by group.
  ASSERT_OK_AND_ASSIGN(auto tail_with_null_group, GroupByTail({values}, {keys}, 1, false, true));
  ExpectSameValues(*tail_with_null_group[0], *ChunkedFromJSON(arrow::int64(), {"[3, 4, 5]"}));
  // An empty key list is reported as an error with this exact text, even though there are values
  // to filter.
  EXPECT_EQ(GroupByHead({values}, {}, 1, true, true).status().message(), "GroupBy keys must not be empty!");
}

// Each row receives the value that lies the given number of rows earlier in its own group, or
// later when periods is negative. The output keeps the row order of the input, and rows without
// such a neighbour are null.
TEST(GroupByShiftTest, MatchesPandasOnEveryPeriod) {
  // A holds rows 0, 2, 3, 6, B holds 1 and 5, and the null key holds 4 and 7. The key chunks (3
  // and 5 rows) do not line up with the value chunks (5 and 3 rows), so rows must be matched by
  // overall position.
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["A", "B", "A"])", R"(["A", null, "B", "A", null])"});
  const auto values = ChunkedFromJSON(arrow::int64(), {"[10, 20, 30, 40, 50]", "[60, 70, 80]"});
  struct Case {
    int64_t periods;
    bool dropna;
    std::string want;
  };
  // The largest group has 4 rows, so a shift of 4 or more in either direction finds no source row.
  // The int64 limits check this without overflow: the minimum has no positive counterpart in
  // int64, so its sign cannot simply be flipped.
  const std::string all_null = "[null, null, null, null, null, null, null, null]";
  // For period 1, A's values 10, 30, 40, 70 move down one place, giving null, 10, 30, 40 at rows
  // 0, 2, 3, 6. Row 7 is 50 when the null group is kept and null when it is dropped. For period -3
  // just row 0 has a source, row 6 with 70.
  const std::vector<Case> cases = {
      {1, true, "[null, null, 10, 30, null, 20, 40, null]"},
      {1, false, "[null, null, 10, 30, null, 20, 40, 50]"},
      {-1, true, "[30, 60, 40, 70, null, null, null, null]"},
      {-1, false, "[30, 60, 40, 70, 80, null, null, null]"},
      {2, true, "[null, null, null, 10, null, null, 30, null]"},
      {-3, false, "[70, null, null, null, null, null, null, null]"},
      {4, false, all_null},
      {std::numeric_limits<int64_t>::min(), false, all_null},
      {std::numeric_limits<int64_t>::max(), true, all_null},
  };
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    for (const auto& key : {keys, Encoded(keys)}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(capacity) + " " + std::to_string(c.periods) + (c.dropna ? " dropna" : ""));
        // The same column is passed twice, so both results must match, which shows that shifting
        // one value column does not disturb the next.
        ASSERT_OK_AND_ASSIGN(auto shifted, GroupByShift({values, values}, {key}, c.periods, c.dropna, true));
        ASSERT_EQ(shifted.size(), 2u);
        ExpectSameValues(*shifted[0], *ChunkedFromJSON(arrow::int64(), {c.want}));
        ExpectSameValues(*shifted[1], *ChunkedFromJSON(arrow::int64(), {c.want}));
      }
    }
  }
  // Rows A, B, A, A of the planning example.
  const auto abaa = ChunkedFromJSON(arrow::utf8(), {R"(["A", "B", "A", "A"])"});
  const auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", null, "d"])"});
  // The last null is a shifted value: row 3 takes the null stored at row 2. The nulls at rows 0
  // and 1 are there because these rows come first in their groups.
  ASSERT_OK_AND_ASSIGN(auto down, GroupByShift({strings}, {abaa}, 1, true, false));
  ExpectSameValues(*down[0], *ChunkedFromJSON(arrow::utf8(), {R"([null, null, "a", null])"}));
  // A categorical value column keeps its type.
  ASSERT_OK_AND_ASSIGN(auto categories, GroupByShift({Encoded(strings)}, {Encoded(abaa)}, -1, true, true));
  ASSERT_TRUE(categories[0]->type()->Equals(*Encoded(strings)->type()));
  // Cast back to strings so that the comparison is about the values and not about the dictionary
  // and its indices.
  ExpectSameValues(*Cast(categories[0], arrow::utf8()), *ChunkedFromJSON(arrow::utf8(), {R"([null, null, "d", null])"}));

  // NaN keys are missing like nulls; -0.0 and 0.0 are one key.
  const auto floats = ChunkedFromJSON(arrow::float64(), {"[1, NaN, -0.0, 0.0, null, 1]"});
  const auto six = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3, 4, 5, 6]"});
  // Row 3 (0.0) takes the 3 of row 2 (-0.0), and row 5 takes the 1 of row 0. The NaN row and the
  // null row get null because their keys are dropped.
  ASSERT_OK_AND_ASSIGN(auto dropped, GroupByShift({six}, {floats}, 1, true, true));
  ExpectSameValues(*dropped[0], *ChunkedFromJSON(arrow::int64(), {"[null, null, null, 3, null, 1]"}));
  // NaN and null share one group when missing keys are kept, so the null row 4 takes the 2 of the
  // NaN row 1.
  ASSERT_OK_AND_ASSIGN(auto kept, GroupByShift({six}, {floats}, 1, false, true));
  ExpectSameValues(*kept[0], *ChunkedFromJSON(arrow::int64(), {"[null, null, null, 3, 2, 1]"}));

  // Period 0 hands back the very same column: the check compares the pointers, not the contents.
  // So the values of the null-key rows stay in place even with dropna, whereas the nonzero periods
  // above null them.
  ASSERT_OK_AND_ASSIGN(auto same, GroupByShift({values}, {keys}, 0, true, true));
  EXPECT_EQ(same[0], values);
  ASSERT_OK_AND_ASSIGN(auto nothing, GroupByShift({}, {keys}, 3, true, true));
  EXPECT_TRUE(nothing.empty());
  // The key check comes before the shortcuts for no values and for period 0, both of which apply
  // to this call.
  EXPECT_EQ(GroupByShift({}, {}, 0, true, true).status().message(), "GroupBy keys must not be empty!");
}

// Checks the five tie methods with both orders, the three na options and both dropna settings.
// Ranks start at 1 within each group and are written back at the original rows.
TEST(GroupByRankTest, MatchesPandasForEveryMethodOrderAndNaOption) {
  // Groups x (3, NaN, 3, 1), y (1, 2, 1) and a null key (5).
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["x", "y", "x"])", R"(["x", "y", "x", null, "y"])"});
  const auto values = ChunkedFromJSON(arrow::float64(), {"[3, 1]", "[NaN, 3, 2, 1, 5, 1]"});
  struct Case {
    std::string method;
    bool ascending;
    std::string na_option;
    std::string dropped;  // dropna true
    std::string kept;     // dropna false
  };
  // Group x (rows 0, 2, 3, 5) shows the rules. Ascending, the two 3s share places 2 and 3: average
  // gives 2.5, min 2, max 3, first 2 then 3, dense 2. With top the NaN takes rank 1 and moves the
  // others up by one; with bottom it comes last, at 4 or at 3 for dense. Top and bottom keep their
  // meaning when descending, and first still ranks ties by row order.
  const std::vector<Case> cases = {
      {"average", true, "keep", "[2.5, 1.5, null, 2.5, 3.0, 1.0, null, 1.5]", "[2.5, 1.5, null, 2.5, 3.0, 1.0, 1.0, 1.5]"},
      {"average", true, "top", "[3.5, 1.5, 1.0, 3.5, 3.0, 2.0, null, 1.5]", "[3.5, 1.5, 1.0, 3.5, 3.0, 2.0, 1.0, 1.5]"},
      {"average", true, "bottom", "[2.5, 1.5, 4.0, 2.5, 3.0, 1.0, null, 1.5]", "[2.5, 1.5, 4.0, 2.5, 3.0, 1.0, 1.0, 1.5]"},
      {"average", false, "keep", "[1.5, 2.5, null, 1.5, 1.0, 3.0, null, 2.5]", "[1.5, 2.5, null, 1.5, 1.0, 3.0, 1.0, 2.5]"},
      {"average", false, "top", "[2.5, 2.5, 1.0, 2.5, 1.0, 4.0, null, 2.5]", "[2.5, 2.5, 1.0, 2.5, 1.0, 4.0, 1.0, 2.5]"},
      {"average", false, "bottom", "[1.5, 2.5, 4.0, 1.5, 1.0, 3.0, null, 2.5]", "[1.5, 2.5, 4.0, 1.5, 1.0, 3.0, 1.0, 2.5]"},
      {"min", true, "keep", "[2.0, 1.0, null, 2.0, 3.0, 1.0, null, 1.0]", "[2.0, 1.0, null, 2.0, 3.0, 1.0, 1.0, 1.0]"},
      {"min", true, "top", "[3.0, 1.0, 1.0, 3.0, 3.0, 2.0, null, 1.0]", "[3.0, 1.0, 1.0, 3.0, 3.0, 2.0, 1.0, 1.0]"},
      {"min", true, "bottom", "[2.0, 1.0, 4.0, 2.0, 3.0, 1.0, null, 1.0]", "[2.0, 1.0, 4.0, 2.0, 3.0, 1.0, 1.0, 1.0]"},
      {"min", false, "keep", "[1.0, 2.0, null, 1.0, 1.0, 3.0, null, 2.0]", "[1.0, 2.0, null, 1.0, 1.0, 3.0, 1.0, 2.0]"},
      {"min", false, "top", "[2.0, 2.0, 1.0, 2.0, 1.0, 4.0, null, 2.0]", "[2.0, 2.0, 1.0, 2.0, 1.0, 4.0, 1.0, 2.0]"},
      {"min", false, "bottom", "[1.0, 2.0, 4.0, 1.0, 1.0, 3.0, null, 2.0]", "[1.0, 2.0, 4.0, 1.0, 1.0, 3.0, 1.0, 2.0]"},
      {"max", true, "keep", "[3.0, 2.0, null, 3.0, 3.0, 1.0, null, 2.0]", "[3.0, 2.0, null, 3.0, 3.0, 1.0, 1.0, 2.0]"},
      {"max", true, "top", "[4.0, 2.0, 1.0, 4.0, 3.0, 2.0, null, 2.0]", "[4.0, 2.0, 1.0, 4.0, 3.0, 2.0, 1.0, 2.0]"},
      {"max", true, "bottom", "[3.0, 2.0, 4.0, 3.0, 3.0, 1.0, null, 2.0]", "[3.0, 2.0, 4.0, 3.0, 3.0, 1.0, 1.0, 2.0]"},
      {"max", false, "keep", "[2.0, 3.0, null, 2.0, 1.0, 3.0, null, 3.0]", "[2.0, 3.0, null, 2.0, 1.0, 3.0, 1.0, 3.0]"},
      {"max", false, "top", "[3.0, 3.0, 1.0, 3.0, 1.0, 4.0, null, 3.0]", "[3.0, 3.0, 1.0, 3.0, 1.0, 4.0, 1.0, 3.0]"},
      {"max", false, "bottom", "[2.0, 3.0, 4.0, 2.0, 1.0, 3.0, null, 3.0]", "[2.0, 3.0, 4.0, 2.0, 1.0, 3.0, 1.0, 3.0]"},
      {"first", true, "keep", "[2.0, 1.0, null, 3.0, 3.0, 1.0, null, 2.0]", "[2.0, 1.0, null, 3.0, 3.0, 1.0, 1.0, 2.0]"},
      {"first", true, "top", "[3.0, 1.0, 1.0, 4.0, 3.0, 2.0, null, 2.0]", "[3.0, 1.0, 1.0, 4.0, 3.0, 2.0, 1.0, 2.0]"},
      {"first", true, "bottom", "[2.0, 1.0, 4.0, 3.0, 3.0, 1.0, null, 2.0]", "[2.0, 1.0, 4.0, 3.0, 3.0, 1.0, 1.0, 2.0]"},
      {"first", false, "keep", "[1.0, 2.0, null, 2.0, 1.0, 3.0, null, 3.0]", "[1.0, 2.0, null, 2.0, 1.0, 3.0, 1.0, 3.0]"},
      {"first", false, "top", "[2.0, 2.0, 1.0, 3.0, 1.0, 4.0, null, 3.0]", "[2.0, 2.0, 1.0, 3.0, 1.0, 4.0, 1.0, 3.0]"},
      {"first", false, "bottom", "[1.0, 2.0, 4.0, 2.0, 1.0, 3.0, null, 3.0]", "[1.0, 2.0, 4.0, 2.0, 1.0, 3.0, 1.0, 3.0]"},
      {"dense", true, "keep", "[2.0, 1.0, null, 2.0, 2.0, 1.0, null, 1.0]", "[2.0, 1.0, null, 2.0, 2.0, 1.0, 1.0, 1.0]"},
      {"dense", true, "top", "[3.0, 1.0, 1.0, 3.0, 2.0, 2.0, null, 1.0]", "[3.0, 1.0, 1.0, 3.0, 2.0, 2.0, 1.0, 1.0]"},
      {"dense", true, "bottom", "[2.0, 1.0, 3.0, 2.0, 2.0, 1.0, null, 1.0]", "[2.0, 1.0, 3.0, 2.0, 2.0, 1.0, 1.0, 1.0]"},
      {"dense", false, "keep", "[1.0, 2.0, null, 1.0, 1.0, 2.0, null, 2.0]", "[1.0, 2.0, null, 1.0, 1.0, 2.0, 1.0, 2.0]"},
      {"dense", false, "top", "[2.0, 2.0, 1.0, 2.0, 1.0, 3.0, null, 2.0]", "[2.0, 2.0, 1.0, 2.0, 1.0, 3.0, 1.0, 2.0]"},
      {"dense", false, "bottom", "[1.0, 2.0, 3.0, 1.0, 1.0, 2.0, null, 2.0]", "[1.0, 2.0, 3.0, 1.0, 1.0, 2.0, 1.0, 2.0]"},
  };
  for (const auto& c : cases) {
    // The two settings differ at row 6, whose key is null: it gets a null rank when dropped and
    // rank 1 as the sole row of its group when kept.
    for (bool dropna : {true, false}) {
      SCOPED_TRACE(c.method + " " + c.na_option + (c.ascending ? " ascending" : " descending") +
                   (dropna ? " dropna" : ""));
      ASSERT_OK_AND_ASSIGN(auto ranks, GroupByRank({values}, {keys}, c.method, c.na_option, c.ascending, dropna,
                                                   arrow::float64(), true));
      ASSERT_EQ(ranks.size(), 1u);
      ExpectSameValues(*ranks[0], *ChunkedFromJSON(arrow::float64(), {dropna ? c.dropped : c.kept}));
    }
  }
  // A NaN key is a missing key.
  const auto float_keys = ChunkedFromJSON(arrow::float64(), {"[1, NaN, 1, null, 1]"});
  const auto five = ChunkedFromJSON(arrow::int64(), {"[5, 4, 3, 2, 1]"});
  // The rows with key 1 hold 5, 3, 1 and get ranks 3, 2, 1. The NaN and null rows get null.
  ASSERT_OK_AND_ASSIGN(auto dropped, GroupByRank({five}, {float_keys}, "min", "keep", true, true, arrow::float64(), true));
  ExpectSameValues(*dropped[0], *ChunkedFromJSON(arrow::float64(), {"[3, null, 2, null, 1]"}));
  // NaN and null form one group with the values 4 and 2, so their ranks are 2 and 1.
  ASSERT_OK_AND_ASSIGN(auto kept, GroupByRank({five}, {float_keys}, "min", "keep", true, false, arrow::float64(), true));
  ExpectSameValues(*kept[0], *ChunkedFromJSON(arrow::float64(), {"[3, 2, 2, 1, 1]"}));

  // One group [3, 1, 3] with integer output.
  const auto one = ChunkedFromJSON(arrow::int64(), {"[7, 7, 7]"});
  const auto three = ChunkedFromJSON(arrow::int64(), {"[3, 1, 3]"});
  // Descending dense ranks put the two 3s at 1 and the 1 at 2. Dense ranks are whole numbers and
  // no value is missing, so they fit the requested int64 type.
  ASSERT_OK_AND_ASSIGN(auto dense, GroupByRank({three}, {one}, "dense", "keep", false, true, arrow::int64(), false));
  ExpectSameValues(*dense[0], *ChunkedFromJSON(arrow::int64(), {"[1, 2, 1]"}));

  // An unknown method name comes back as an error that quotes the name.
  EXPECT_EQ(GroupByRank({values}, {keys}, "mean", "keep", true, true, arrow::float64(), true).status().message(),
            "Unsupported rank method: mean");
  // Empty input is not an error: there is still one output column per value column, with no rows.
  ASSERT_OK_AND_ASSIGN(auto empty, GroupByRank({ChunkedFromJSON(arrow::float64(), {"[]"})},
                                               {ChunkedFromJSON(arrow::utf8(), {"[]"})}, "min", "keep", true, true,
                                               arrow::float64(), true));
  EXPECT_EQ(empty[0]->length(), 0);
}

// Compares the per-group correlation of x and y. A row counts only if both x and y are present, so
// a null or NaN on one side removes the whole pair.
TEST(GroupByCorrwithTest, MatchesPandasPerGroup) {
  // a: a plain coefficient; b: a pair with a null y left out; c: one row; d: a NaN pair left
  // out, two pairs remain; e: constant x.
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["a", "a", "a", "b", "b", "b", "c"])",
                                                     R"(["d", "d", "d", "e", "e", "e"])"});
  const auto x = ChunkedFromJSON(arrow::float64(), {"[1, 2, 4, 1, 2, 3, 5, 1, NaN, 3, 2, 2, 2]"});
  // Group b keeps the pairs (1, 1) and (3, 2) and gives 1. Group d loses its NaN x, keeps (1, 2)
  // and (3, 1) and gives -1.
  const auto y = ChunkedFromJSON(arrow::int64(), {"[2, 1, 7, 1, null, 2]", "[6, 2, 5, 1, 1, 2, 3]"});
  // NAN marks the groups whose result must be null: c has a single pair, and e has an x without
  // variance, so no coefficient is defined.
  const std::vector<double> want = {0.8824975032927697, 0.9999999999999999, NAN, -0.9999999999999999, NAN};
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    // The y values are small non-negative whole numbers that all these types hold exactly, and the
    // null survives the casts, so one list of expected results serves each type.
    for (const auto& [key, y_typed] : std::vector<std::pair<std::shared_ptr<arrow::ChunkedArray>, std::shared_ptr<arrow::ChunkedArray>>>{
             {keys, y}, {Encoded(keys), y}, {keys, Cast(y, arrow::int32())}, {keys, Cast(y, arrow::float32())},
             {keys, Cast(y, arrow::float64())}, {keys, Cast(y, arrow::uint16())}}) {
      SCOPED_TRACE(key->type()->ToString() + " " + y_typed->type()->ToString());
      ASSERT_OK_AND_ASSIGN(auto result, GroupByCorrwith({key}, x, y_typed, true, true));
      ASSERT_EQ(result.size(), 2u);
      // The first result column holds the group keys in the type they were passed in, so a
      // dictionary key gives a dictionary column. It is cast to strings below just for the
      // comparison.
      EXPECT_TRUE(result[0]->type()->Equals(*key->type()));
      ASSERT_OK_AND_ASSIGN(auto group_keys, cp::Cast(result[0], arrow::utf8()));
      ExpectSameValues(*group_keys.chunked_array(), *ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c", "d", "e"])"}));
      ASSERT_EQ(result[1]->length(), 5);
      for (int64_t g = 0; g < 5; ++g) {
        ASSERT_OK_AND_ASSIGN(auto scalar, result[1]->GetScalar(g));
        if (std::isnan(want[static_cast<size_t>(g)])) {
          // An undefined coefficient must be a null entry. A stored NaN would be a valid scalar
          // and would fail here.
          EXPECT_FALSE(scalar->is_valid) << g;
        } else {
          // Asserted first because the value of a null scalar means nothing. The static_cast on
          // the next line relies on the result column being float64.
          ASSERT_TRUE(scalar->is_valid) << g;
          // A small tolerance is needed because the last digits depend on the order of the
          // floating-point operations.
          EXPECT_NEAR(static_cast<const arrow::DoubleScalar&>(*scalar).value, want[static_cast<size_t>(g)], 1e-12);
        }
      }
    }
  }
  // Two rows against thirteen keys: a length mismatch must be rejected whether it is in y or in x.
  const auto shorter = ChunkedFromJSON(arrow::float64(), {"[1, 2]"});
  EXPECT_TRUE(GroupByCorrwith({keys}, x, shorter, true, true).status().IsInvalid());
  EXPECT_TRUE(GroupByCorrwith({keys}, shorter, y, true, true).status().IsInvalid());
  // With no rows there are no groups, but the coefficient column must still exist and be float64.
  ASSERT_OK_AND_ASSIGN(auto empty, GroupByCorrwith({ChunkedFromJSON(arrow::utf8(), {"[]"})},
                                                   ChunkedFromJSON(arrow::float64(), {"[]"}),
                                                   ChunkedFromJSON(arrow::float64(), {"[]"}), true, true));
  EXPECT_TRUE(empty[1]->type()->Equals(*arrow::float64()));
  EXPECT_EQ(empty[1]->length(), 0);
}

// For each left row, in left order, the values of all right rows with an equal key are emitted, so
// the output can be longer than the left side.
TEST(AlignArraysTest, LeftOrderWithDuplicatesAndNullsOnBothSides) {
  // pandas: left.merge(right, how="left", on="k") matches the null keys with each other.
  const auto left = ChunkedFromJSON(arrow::int64(), {"[1, null, 2]", "[1, 3]"});
  const auto right = ChunkedFromJSON(arrow::int64(), {"[1, 1, null]", "[2, 4]"});
  // One value per right row: key 1 has 10 and 11, null has 20, 2 has 30 and 4 has 40. They form
  // one chunk while the right keys have two, so rows are matched by position.
  const auto values = ChunkedFromJSON(arrow::int64(), {"[10, 11, 20, 30, 40]"});
  ASSERT_OK_AND_ASSIGN(auto aligned, AlignArrays({left}, {right}, {values, values}));
  ASSERT_EQ(aligned.size(), 2u);
  for (const auto& column : aligned) {
    // Left 1 yields 10, 11 both times it occurs, null yields 20 and 2 yields 30. Left 3 has no
    // match and yields one null. Right key 4 is not on the left, so 40 does not appear.
    ExpectSameValues(*column, *ChunkedFromJSON(arrow::int64(), {"[10, 11, 20, 30, 10, 11, null]"}));
  }
  // Without value columns there is nothing to align, and the result is an empty list, not an
  // error.
  ASSERT_OK_AND_ASSIGN(auto none, AlignArrays({left}, {right}, {}));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace zuna
