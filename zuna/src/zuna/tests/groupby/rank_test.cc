// Ranks within groups, against pandas.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/groupby/rank.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;

// Ranks one small table under each tie method, both sort orders, each placement of missing values
// and both null-key rules, and compares the results with literal columns. The main part is a table
// of cases run by a double loop, so a new combination is one more row. After it come separate
// calls for what that table cannot show: float keys holding NaN, integer output, a refused method
// name and a column without rows. Expected ranks stand in input row order, not grouped by key.
TEST(GroupByRankTest, MatchesPandasForEveryMethodOrderAndNaOption) {
  // Groups x (3, NaN, 3, 1), y (1, 2, 1) and a null key (5).
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["x", "y", "x"])", R"(["x", "y", "x", null, "y"])"});
  // The values are cut 2 + 6 while the keys are cut 3 + 5, so a row's key and value can lie in
  // chunks of different number. Row 2, for example, has its key in the first key chunk and its NaN
  // in the second value chunk.
  const auto values = ChunkedFromJSON(arrow::float64(), {"[3, 1]", "[NaN, 3, 2, 1, 5, 1]"});
  struct Case {
    // The tied 3s of group x show the methods apart. Ascending with "keep", 1 takes rank 1 and the
    // 3s share places 2 and 3: average gives both 2.5, min 2, max 3, first 2 then 3 by row, and
    // dense 2.
    std::string method;
    // Descending order turns the values round but not the ties of "first": the 3 in row 0 still
    // ranks 1 and the 3 in row 3 ranks 2.
    bool ascending;
    // Decides the rank of the NaN in row 2: "keep" leaves it null, "top" gives it 1 and "bottom"
    // the last place, in either sort order. With "top" the other ranks of x move up by one, while
    // y, which has no NaN, is unaffected.
    std::string na_option;
    // Row 6 has the null key, so its rank is null here even though its value, 5, is valid.
    std::string dropped;  // dropna true
    // Differs from the list above in row 6 alone: the null key forms a group of its own, whose
    // single row ranks 1.
    std::string kept;     // dropna false
  };
  // Five methods, two orders and three NaN options make 30 rows, and each is run with both
  // null-key rules.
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
    for (bool dropna : {true, false}) {
      // All the cases fail on the same source lines, so the trace is what tells which combination
      // went wrong.
      SCOPED_TRACE(c.method + " " + c.na_option + (c.ascending ? " ascending" : " descending") +
                   (dropna ? " dropna" : ""));
      ASSERT_OK_AND_ASSIGN(auto ranks, GroupByRank({values}, {keys}, c.method, c.na_option, c.ascending, dropna,
                                                   arrow::float64(), true));
      // One value column must give one rank column; stopping here keeps the index below within
      // bounds.
      ASSERT_EQ(ranks.size(), 1u);
      ExpectSameValues(*ranks[0], *ChunkedFromJSON(arrow::float64(), {dropna ? c.dropped : c.kept}));
    }
  }
  // A NaN key is a missing key.
  const auto float_keys = ChunkedFromJSON(arrow::float64(), {"[1, NaN, 1, null, 1]"});
  // Key 1 holds 5, 3, 1 in rows 0, 2 and 4, ranked 3, 2, 1. With missing keys kept, NaN and null
  // fall into one group holding 4 and 2, which rank 2 and 1; two separate groups would give 1 and
  // 1.
  const auto five = ChunkedFromJSON(arrow::int64(), {"[5, 4, 3, 2, 1]"});
  ASSERT_OK_AND_ASSIGN(auto dropped, GroupByRank({five}, {float_keys}, "min", "keep", true, true, arrow::float64(), true));
  ExpectSameValues(*dropped[0], *ChunkedFromJSON(arrow::float64(), {"[3, null, 2, null, 1]"}));
  ASSERT_OK_AND_ASSIGN(auto kept, GroupByRank({five}, {float_keys}, "min", "keep", true, false, arrow::float64(), true));
  ExpectSameValues(*kept[0], *ChunkedFromJSON(arrow::float64(), {"[3, 2, 2, 1, 1]"}));

  // One group [3, 1, 3] with integer output.
  const auto one = ChunkedFromJSON(arrow::int64(), {"[7, 7, 7]"});
  const auto three = ChunkedFromJSON(arrow::int64(), {"[3, 1, 3]"});
  // Descending dense ranks have no gaps: both 3s take 1 and the 1 takes 2, not 3. The result must
  // come in the int64 type asked for.
  ASSERT_OK_AND_ASSIGN(auto dense, GroupByRank({three}, {one}, "dense", "keep", false, true, arrow::int64(), false));
  ExpectSameValues(*dense[0], *ChunkedFromJSON(arrow::int64(), {"[1, 2, 1]"}));

  // An unknown method has to come back as an error status with this exact text, so rewording the
  // message breaks the test.
  EXPECT_EQ(GroupByRank({values}, {keys}, "mean", "keep", true, true, arrow::float64(), true).status().message(),
            "Unsupported rank method: mean");
  // A column without rows is valid input: the call succeeds and still returns a rank column, of
  // length 0.
  ASSERT_OK_AND_ASSIGN(auto empty, GroupByRank({ChunkedFromJSON(arrow::float64(), {"[]"})},
                                               {ChunkedFromJSON(arrow::utf8(), {"[]"})}, "min", "keep", true, true,
                                               arrow::float64(), true));
  EXPECT_EQ(empty[0]->length(), 0);
}

}  // namespace
}  // namespace zuna
