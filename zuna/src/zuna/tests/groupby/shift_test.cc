// Values shifted within their groups, against pandas.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/groupby/shift.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::Cast;
using testing::ChunkedFromJSON;
using testing::Encoded;
using testing::ExpectSameValues;

// Shifts values by a number of rows within their key's group and compares the results with literal
// columns in input row order. A table of periods and null-key rules runs at several pool
// capacities, with plain and encoded keys. Single calls then cover strings, categorical values,
// float keys with NaN and signed zeros, and the degenerate requests.
TEST(GroupByShiftTest, MatchesPandasOnEveryPeriod) {
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["A", "B", "A"])", R"(["A", null, "B", "A", null])"});
  // Group A holds 10, 30, 40, 70 in rows 0, 2, 3 and 6, B holds 20, 60 in rows 1 and 5, and the
  // null key 50, 80 in rows 4 and 7. The chunks are cut 5 + 3 against 3 + 5 for the keys.
  const auto values = ChunkedFromJSON(arrow::int64(), {"[10, 20, 30, 40, 50]", "[60, 70, 80]"});
  struct Case {
    // Positive periods take the value from an earlier row of the group, negative ones from a later
    // row. With -3, row 0 gets 70, the fourth value of A, and all other rows run off their group's
    // end.
    int64_t periods;
    bool dropna;
    std::string want;
  };
  // The largest group has four rows, so a period of 4 already leaves nothing. The int64 limits
  // must do the same without overflowing; the minimum has no positive counterpart in int64.
  const std::string all_null = "[null, null, null, null, null, null, null, null]";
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
        // The same column is passed twice, so both outputs must match the one expected list.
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
  // The null in row 3 is row 2's own null moved down, whereas those in rows 0 and 1 mark the start
  // of a group.
  ASSERT_OK_AND_ASSIGN(auto down, GroupByShift({strings}, {abaa}, 1, true, false));
  ExpectSameValues(*down[0], *ChunkedFromJSON(arrow::utf8(), {R"([null, null, "a", null])"}));
  // A categorical value column keeps its type.
  ASSERT_OK_AND_ASSIGN(auto categories, GroupByShift({Encoded(strings)}, {Encoded(abaa)}, -1, true, true));
  ASSERT_TRUE(categories[0]->type()->Equals(*Encoded(strings)->type()));
  ExpectSameValues(*Cast(categories[0], arrow::utf8()), *ChunkedFromJSON(arrow::utf8(), {R"([null, null, "d", null])"}));

  // NaN keys are missing like nulls; -0.0 and 0.0 are one key.
  const auto floats = ChunkedFromJSON(arrow::float64(), {"[1, NaN, -0.0, 0.0, null, 1]"});
  const auto six = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3, 4, 5, 6]"});
  // Row 3 receives 3 because keys -0.0 and 0.0 match. Keeping missing keys changes row 4 alone:
  // its null key follows the NaN of row 1 and receives 2.
  ASSERT_OK_AND_ASSIGN(auto dropped, GroupByShift({six}, {floats}, 1, true, true));
  ExpectSameValues(*dropped[0], *ChunkedFromJSON(arrow::int64(), {"[null, null, null, 3, null, 1]"}));
  ASSERT_OK_AND_ASSIGN(auto kept, GroupByShift({six}, {floats}, 1, false, true));
  ExpectSameValues(*kept[0], *ChunkedFromJSON(arrow::int64(), {"[null, null, null, 3, 2, 1]"}));

  ASSERT_OK_AND_ASSIGN(auto same, GroupByShift({values}, {keys}, 0, true, true));
  // Compares pointers: a zero period hands back the input column itself, not an equal copy.
  EXPECT_EQ(same[0], values);
  ASSERT_OK_AND_ASSIGN(auto nothing, GroupByShift({}, {keys}, 3, true, true));
  EXPECT_TRUE(nothing.empty());
  // Missing keys are reported even when the period is zero and there are no values to shift.
  EXPECT_EQ(GroupByShift({}, {}, 0, true, true).status().message(), "GroupBy keys must not be empty!");
}

}  // namespace
}  // namespace zuna
