// The left-join lookup of values by key.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/join/align.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;

TEST(AlignArraysTest, LeftOrderWithDuplicatesAndNullsOnBothSides) {
  // pandas: left.merge(right, how="left", on="k") matches the null keys with each other.
  const auto left = ChunkedFromJSON(arrow::int64(), {"[1, null, 2]", "[1, 3]"});
  // The keys are cut 3 + 2 while the values come in one chunk, so values must be found by row
  // number across the whole column. 40 belongs to key 4, which no left row has, and never appears.
  const auto right = ChunkedFromJSON(arrow::int64(), {"[1, 1, null]", "[2, 4]"});
  const auto values = ChunkedFromJSON(arrow::int64(), {"[10, 11, 20, 30, 40]"});
  // The same values are passed twice to show that each values column gives one output column.
  ASSERT_OK_AND_ASSIGN(auto aligned, AlignArrays({left}, {right}, {values, values}));
  ASSERT_EQ(aligned.size(), 2u);
  for (const auto& column : aligned) {
    ExpectSameValues(*column, *ChunkedFromJSON(arrow::int64(), {"[10, 11, 20, 30, 10, 11, null]"}));
  }
  ASSERT_OK_AND_ASSIGN(auto none, AlignArrays({left}, {right}, {}));
  EXPECT_TRUE(none.empty());
}

// Each target row yields its matches in source order: b gives 2, x has no match and gives null, a
// gives 1 and 3.
TEST(AlignArraysTest, LeftOrderNullsAndRepeats) {
  auto target = ChunkedFromJSON(arrow::utf8(), {R"(["b", "x"])", R"(["a"])"});
  auto source = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "a"])"});
  auto values = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3]"});
  ASSERT_OK_AND_ASSIGN(auto aligned, AlignArrays({target}, {source}, {values}));
  ASSERT_EQ(aligned.size(), 1u);
  testing::ExpectSameValues(*aligned[0], *ChunkedFromJSON(arrow::int64(), {"[2, null, 1, 3]"}));
}

}  // namespace
}  // namespace zuna
