// Correlations within groups, against pandas.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/groupby/corrwith.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::Cast;
using testing::ChunkedFromJSON;
using testing::Encoded;
using testing::ExpectSameValues;
namespace cp = arrow::compute;

// Thirteen rows in five groups. Group a gives 8.667 / sqrt(4.667 * 20.667) = 0.8825; b keeps (1,
// 1) and (3, 2), a rising line; d keeps (1, 2) and (3, 1), a falling one.
TEST(GroupByCorrwithTest, MatchesPandasPerGroup) {
  // a: a plain coefficient; b: a pair with a null y left out; c: one row; d: a NaN pair left
  // out, two pairs remain; e: constant x.
  const auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["a", "a", "a", "b", "b", "b", "c"])",
                                                     R"(["d", "d", "d", "e", "e", "e"])"});
  // Keys split 7 + 6, y splits 6 + 7 and x is one chunk, so rows have to be matched by position
  // across differing chunk boundaries.
  const auto x = ChunkedFromJSON(arrow::float64(), {"[1, 2, 4, 1, 2, 3, 5, 1, NaN, 3, 2, 2, 2]"});
  const auto y = ChunkedFromJSON(arrow::int64(), {"[2, 1, 7, 1, null, 2]", "[6, 2, 5, 1, 1, 2, 3]"});
  // NAN marks a group without a coefficient, which the result must show as null: c has a single
  // pair, e has no variance in x.
  const std::vector<double> want = {0.8824975032927697, 0.9999999999999999, NAN, -0.9999999999999999, NAN};
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    // The y values are small whole numbers, none negative, so each cast keeps them exact and one
    // list of coefficients serves every type.
    for (const auto& [key, y_typed] : std::vector<std::pair<std::shared_ptr<arrow::ChunkedArray>, std::shared_ptr<arrow::ChunkedArray>>>{
             {keys, y}, {Encoded(keys), y}, {keys, Cast(y, arrow::int32())}, {keys, Cast(y, arrow::float32())},
             {keys, Cast(y, arrow::float64())}, {keys, Cast(y, arrow::uint16())}}) {
      SCOPED_TRACE(key->type()->ToString() + " " + y_typed->type()->ToString());
      ASSERT_OK_AND_ASSIGN(auto result, GroupByCorrwith({key}, x, y_typed, true, true));
      ASSERT_EQ(result.size(), 2u);
      EXPECT_TRUE(result[0]->type()->Equals(*key->type()));
      // The key column returns in the type it went in with; casting it to text lets one expected
      // list serve both key forms.
      ASSERT_OK_AND_ASSIGN(auto group_keys, cp::Cast(result[0], arrow::utf8()));
      ExpectSameValues(*group_keys.chunked_array(), *ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c", "d", "e"])"}));
      ASSERT_EQ(result[1]->length(), 5);
      for (int64_t g = 0; g < 5; ++g) {
        ASSERT_OK_AND_ASSIGN(auto scalar, result[1]->GetScalar(g));
        if (std::isnan(want[static_cast<size_t>(g)])) {
          EXPECT_FALSE(scalar->is_valid) << g;
        } else {
          ASSERT_TRUE(scalar->is_valid) << g;
          // The downcast holds only while the coefficients are float64. The tolerance absorbs the
          // last-digit rounding that makes b 0.9999999999999999 instead of 1.
          EXPECT_NEAR(static_cast<const arrow::DoubleScalar&>(*scalar).value, want[static_cast<size_t>(g)], 1e-12);
        }
      }
    }
  }
  // Two values against thirteen keys must be refused on either side, x or y.
  const auto shorter = ChunkedFromJSON(arrow::float64(), {"[1, 2]"});
  EXPECT_TRUE(GroupByCorrwith({keys}, x, shorter, true, true).status().IsInvalid());
  EXPECT_TRUE(GroupByCorrwith({keys}, shorter, y, true, true).status().IsInvalid());
  // Empty input is no error: the coefficient column is still there, typed float64, with no rows.
  ASSERT_OK_AND_ASSIGN(auto empty, GroupByCorrwith({ChunkedFromJSON(arrow::utf8(), {"[]"})},
                                                   ChunkedFromJSON(arrow::float64(), {"[]"}),
                                                   ChunkedFromJSON(arrow::float64(), {"[]"}), true, true));
  EXPECT_TRUE(empty[1]->type()->Equals(*arrow::float64()));
  EXPECT_EQ(empty[1]->length(), 0);
}

}  // namespace
}  // namespace zuna
