/*
 * Checks the correlation of two columns over the rows where both have a value, including the
 * inputs that give a null result.
 */
#include "zuna/corrcoef.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;

TEST(ComputeCorrelation, CompleteRowsOnly) {
  struct Case {
    std::vector<std::string> x, y;
    uint32_t min_periods;
    std::string want;
  };
  // In the first case (1, 2), (2, 4) and (3, 6) remain, a rising line. Three complete rows satisfy
  // min_periods 3 but not 4, and a single row gives null even at 0.
  const std::vector<Case> cases = {
      // Rows 2 (null) and 3 (NaN) take no part; chunk layouts differ.
      {{"[1, 2]", "[null, 7, 3]"}, {"[2.0, 4.0, 5.0, NaN]", "[6.0]"}, 1, "1"},
      {{"[1, 2, 3]"}, {"[3.0, 2.0, 1.0]"}, 3, "-1"},
      {{"[1, 2, 3]"}, {"[3.0, 2.0, 1.0]"}, 4, "null"},
      {{"[1, 2, 3]"}, {"[5.0, 5.0, 5.0]"}, 1, "null"},  // a constant side
      {{"[1]"}, {"[2.0]"}, 0, "null"},
  };
  for (const Case& c : cases) {
    auto got = ComputeCorrelation(ChunkedFromJSON(arrow::int64(), c.x),
                                  ChunkedFromJSON(arrow::float64(), c.y), c.min_periods, nullptr);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    EXPECT_TRUE((*got)->type->Equals(*arrow::float64()));
    EXPECT_EQ((*got)->ToString(), c.want) << c.x[0];
  }
}

}  // namespace
}  // namespace zuna
