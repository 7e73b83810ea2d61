// Head and tail masks of groups: the split and grouper paths against pandas.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/groupby/head_tail.h"
#include "zuna/src/zuna/sort/argsplit.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::Cast;
using testing::ChunkedFromJSON;
using testing::Encoded;
using testing::ExpectSameValues;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
namespace cp = arrow::compute;

// Keys of 40 rows, 15 % null: int64 is split, the same keys as strings (with nulls) take the
// grouper path.
const char* kRandomKeys =
    "[null, 0, 0, 1, 0, 4, 4, 2, null, 0, 1, null, 3, 2, 1, 0, 3, 3, 0, 0, 2, 1, 4, 2, 2, 2, 3, null, 0, 3, 3, "
    "null, 3, 1, 1, 3, 3, 3, 4, 1]";

// Both key columns are checked against the same literal masks, so a difference between the two
// grouping paths, or between two pool capacities, shows up as a mismatch with the expected values.
TEST(HeadTailMaskTest, SplitAndGrouperPathsMatchPandasAtEveryCapacity) {
  struct Case {
    // A positive n keeps up to n rows per group, from its start for head and its end for tail. A
    // negative n instead leaves out -n rows at the opposite end, so a group with no more than -n
    // rows contributes nothing.
    int64_t n;
    // When true, rows with a null key are false in both masks. When false, the null keys form one
    // group that is counted like the others.
    bool dropna;
    std::string head;
    std::string tail;
  };
  // Key 4 sits at rows 5, 6, 22 and 38. With n = 2 head marks 5 and 6, and tail marks 22 and 38;
  // with n = -1 head marks 5, 6 and 22, and tail marks 6, 22 and 38. The null keys are at rows 0,
  // 8, 11, 27 and 31, so n = 3 without dropna marks row 11 in both masks.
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
  // The cut after row 12 makes groups span chunks: key 4 has two rows on each side, so per-group
  // counts must carry over the boundary. The second slice also starts at offset 13, which is not a
  // byte boundary in the validity bitmap.
  const auto split = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{ints->chunk(0)->Slice(0, 13), ints->chunk(0)->Slice(13)});
  const auto strings = Cast(split, arrow::utf8());
  // These two checks keep the comparison meaningful. If both columns were splittable, or neither
  // was, the loop below could still pass while exercising just one path.
  ASSERT_FALSE(internal::FindSplittableArrays({split}).empty());
  ASSERT_TRUE(internal::FindSplittableArrays({strings}).empty());
  for (int capacity : testing::kCapacities) {
    // Scoped to one iteration, so this object is destroyed before the next capacity's is
    // constructed.
    testing::ScopedPoolCapacity pool(capacity);
    for (const auto& c : cases) {
      for (const auto& keys : {split, strings}) {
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

TEST(HeadTailMaskTest, PlanningCases) {
  // Groups A at rows 0, 2, 5 and B at 1, 3; row 4's key is null.
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["A", "B", "A"])", R"(["B", null, "A"])"});
  const auto categorical = Encoded(keys);
  for (const auto& column : {keys, categorical}) {
    // A keeps rows 2 and 5 of its three, and B has exactly two rows and keeps both. Row 4 is false
    // because dropna excludes its null key.
    ASSERT_OK_AND_ASSIGN(auto tail, GroupByTailMask({column}, 2, true, true));
    ExpectSameValues(*tail, *ChunkedFromJSON(arrow::boolean(), {"[false, true, true, true, false, true]"}));
    // An n larger than any group selects whole groups, leaving just the null-key row false.
    ASSERT_OK_AND_ASSIGN(auto all, GroupByHeadMask({column}, 100, true, false));
    ExpectSameValues(*all, *ChunkedFromJSON(arrow::boolean(), {"[true, true, true, true, false, true]"}));
  }
  // Two keys: groups (A, 1) rows 0, 5, (B, 1) rows 1, 3, (A, 2) row 2, (null, 1) row 4.
  const auto second = ChunkedFromJSON(arrow::int64(), {"[1, 1, 2]", "[1, 1, 1]"});
  // Dropping the last row of each group leaves row 0 of (A, 1) and row 1 of (B, 1). The single-row
  // groups (A, 2) and (null, 1) end up empty, so row 4 is false because of its group's size, not
  // because of its null.
  ASSERT_OK_AND_ASSIGN(auto two, GroupByHeadMask({keys, second}, -1, false, true));
  ExpectSameValues(*two, *ChunkedFromJSON(arrow::boolean(), {"[true, true, false, false, false, false]"}));
  // n = 0: all false in the layout of the first key as passed.
  ASSERT_OK_AND_ASSIGN(auto none, GroupByHeadMask({keys}, 0, true, true));
  EXPECT_EQ(testing::ChunkLengths(*none), testing::ChunkLengths(*keys));
  // Checked separately because Sum skips nulls by default: a zero sum alone would not tell false
  // entries from null ones.
  EXPECT_EQ(none->null_count(), 0);
  // Summing booleans counts the true entries, so 0 means that no row was selected.
  ASSERT_OK_AND_ASSIGN(auto selected, cp::Sum(none));
  EXPECT_EQ(selected.scalar()->ToString(), "0");
}

TEST(HeadTailTest, FiltersValuesByTheMask) {
  // Groups A at rows 0, 2, 5 and B at 1, 3; row 4's key is null (kept apart without dropna).
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["A", "B", "A"])", R"(["B", null, "A"])"});
  // The values are in one chunk while the keys are in two of three rows, so filtering has to line
  // up rows across different chunk layouts.
  const auto values = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5]"});
  const auto names = ChunkedFromJSON(arrow::utf8(), {R"(["p", "q", "r", "s", "t", "u"])"});
  ASSERT_OK_AND_ASSIGN(auto head, GroupByHead({values, names}, {keys}, 1, true, true));
  // Fatal on mismatch, because the lines below index both result columns.
  ASSERT_EQ(head.size(), 2u);
  ExpectSameValues(*head[0], *ChunkedFromJSON(arrow::int64(), {"[0, 1]"}));
  ExpectSameValues(*head[1], *ChunkedFromJSON(arrow::utf8(), {R"(["p", "q"])"}));
  // A loses rows 0 and 2 and keeps row 5. B loses both of its rows, and the null group loses its
  // single one.
  ASSERT_OK_AND_ASSIGN(auto tail, GroupByTail({values}, {keys}, -2, false, false));
  ExpectSameValues(*tail[0], *ChunkedFromJSON(arrow::int64(), {"[5]"}));
  // The last rows are 5 for A, 3 for B and 4 for the null group. The result follows row order, not
  // the order in which the groups first appear, which would give 5, 3, 4.
  ASSERT_OK_AND_ASSIGN(auto tail_with_null_group, GroupByTail({values}, {keys}, 1, false, true));
  ExpectSameValues(*tail_with_null_group[0], *ChunkedFromJSON(arrow::int64(), {"[3, 4, 5]"}));
  // An empty key list is reported through the returned status, and the exact message text is part
  // of what is tested.
  EXPECT_EQ(GroupByHead({values}, {}, 1, true, true).status().message(), "GroupBy keys must not be empty!");
}

}  // namespace
}  // namespace zuna
