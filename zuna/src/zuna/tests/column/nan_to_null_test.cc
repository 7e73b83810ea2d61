/*
 * Checks that NaN becomes null in floating-point columns and scalars, and that KeyOfValues also
 * turns -0.0 into 0.0. Both column functions work chunk by chunk and return the input object where
 * nothing has to change, which the tests see by comparing pointers.
 */
#include "zuna/src/zuna/column/nan_to_null.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;

TEST(NaNToNull, NullsEveryNaNAndKeepsTheRest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  arrow::DoubleBuilder builder;
  ASSERT_TRUE(builder.AppendValues({1.0, nan, 3.0, nan}).ok());
  ASSERT_TRUE(builder.AppendNull().ok());
  std::shared_ptr<arrow::Array> with_nan = *builder.Finish();
  auto clean = testing::ArrayFromJSON(arrow::float64(), "[4, null]");
  // A sliced chunk reads its own rows only.
  auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{clean, with_nan->Slice(1)});
  auto got = *NaNToNull(column);
  EXPECT_EQ(got->chunk(0), clean);  // no NaN: the chunk itself
  EXPECT_TRUE(got->Equals(*ChunkedFromJSON(arrow::float64(), {"[4, null]", "[null, 3, null, null]"})));
  // The first chunk brings one null; the slice brings two former NaNs and the null it already had.
  EXPECT_EQ(got->null_count(), 4);

  auto floats = ChunkedFromJSON(arrow::float32(), {"[1, 2]"});
  // Shared pointers are compared: a column without NaN, or of a type that cannot hold one, comes
  // back as the same object.
  EXPECT_EQ(*NaNToNull(floats), floats);
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, null]"});
  EXPECT_EQ(*NaNToNull(ints), ints);
}

TEST(KeyOfValues, NegativeZeroIsZeroAndNaNIsNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  arrow::FloatBuilder builder;
  ASSERT_TRUE(builder.AppendValues({5.0f, -0.0f, nan, 0.0f}).ok());
  ASSERT_TRUE(builder.AppendNull().ok());
  ASSERT_TRUE(builder.Append(-0.0f).ok());
  std::shared_ptr<arrow::Array> signed_zeros = *builder.Finish();
  auto plain = testing::ArrayFromJSON(arrow::float32(), "[1, -2]");
  // A sliced chunk with a validity bitmap at an offset reads its own rows only.
  auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{plain, signed_zeros->Slice(1)});
  auto got = *KeyOfValues(column);
  EXPECT_EQ(got->chunk(0), plain);
  EXPECT_TRUE(got->Equals(*ChunkedFromJSON(arrow::float32(), {"[1, -2]", "[0, null, 0, null, 0]"})));
  const auto& keys = static_cast<const arrow::FloatArray&>(*got->chunk(1));
  // Equals takes -0.0 and 0.0 for the same value, so only the sign bit shows the change. Rows 0
  // and 4 were -0.0 and row 2 was 0.0.
  for (int64_t i : {0, 2, 4}) EXPECT_FALSE(std::signbit(keys.Value(i))) << i;
  auto ints = ChunkedFromJSON(arrow::int64(), {"[0, null]"});
  EXPECT_EQ(*KeyOfValues(ints), ints);
}

TEST(NaNToNull, Scalars) {
  EXPECT_FALSE(NaNToNull(arrow::MakeScalar(std::nanf("")))->is_valid);
  // The scalar turns null but keeps its floating-point type.
  EXPECT_TRUE(NaNToNull(arrow::MakeScalar(std::nan("")))->type->Equals(*arrow::float64()));
  EXPECT_TRUE(NaNToNull(arrow::MakeScalar(2.5))->is_valid);
  EXPECT_TRUE(NaNToNull(arrow::MakeScalar(int64_t{1}))->is_valid);
}

}  // namespace
}  // namespace zuna
