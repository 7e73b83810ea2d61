/*
 * Checks that NaNToNull turns NaN slots into nulls, keeps existing nulls, and hands back by
 * pointer the chunks or whole columns that hold no NaN.
 */
#include "zuna/src/zuna/nan_to_null.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;

TEST(NaNToNullTest, NaNSlotsBecomeNullAndTheRestIsShared) {
  // The second chunk is a slice, so its values and bits start at an offset.
  auto sliced = testing::ArrayFromJSON(arrow::float64(), "[7, NaN, 2, null, NaN]")->Slice(1);
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{testing::ArrayFromJSON(arrow::float64(), "[1, 2]"), sliced});
  auto got = NaNToNull(column);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // The slice holds [NaN, 2, null, NaN]; ignoring its offset would read 7 first.
  testing::ExpectSameValues(**got, *ChunkedFromJSON(arrow::float64(), {"[1, 2]", "[null, 2, null, null]"}));
  EXPECT_EQ((*got)->chunk(0), column->chunk(0));

  // The empty chunk adds no nulls, so the count of 1 comes from the NaN alone.
  got = NaNToNull(ChunkedFromJSON(arrow::float32(), {"[NaN]", "[]"}));
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ((*got)->null_count(), 1);
}

TEST(NaNToNullTest, ColumnsWithoutNaNAreReturnedAsTheyAre) {
  for (const auto& column : {ChunkedFromJSON(arrow::float64(), {"[1, null]"}),
                             ChunkedFromJSON(arrow::int64(), {"[1, 2]"})}) {
    auto got = NaNToNull(column);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    // Compares shared_ptr addresses, so an equal copy would fail; a null alone must not force a
    // new column.
    EXPECT_EQ(*got, column);
  }
}

}  // namespace
}  // namespace zuna
