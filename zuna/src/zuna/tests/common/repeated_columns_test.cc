/*
 * Checks that a list of columns can be cut down to its distinct column objects plus an index map,
 * and that the map later spreads another set of columns back over the old positions. The map
 * filled by the first call is the input of the second, so the two are tested in one run.
 */
#include "zuna/src/zuna/common/repeated_columns.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;

TEST(RemoveDuplicatedChunkedArrays, RoundTripsByIdentity) {
  auto p = ChunkedFromJSON(arrow::int64(), {"[1]"});
  auto q = ChunkedFromJSON(arrow::int64(), {"[1]"});  // equal contents, another column
  auto r = ChunkedFromJSON(arrow::utf8(), {R"(["r"])"});
  std::vector<uint64_t> index_map;
  auto unique = internal::RemoveDuplicatedChunkedArrays({p, q, p, r, q}, index_map);
  EXPECT_EQ(unique, (std::vector<std::shared_ptr<arrow::ChunkedArray>>{p, q, r}));
  EXPECT_EQ(index_map, (std::vector<uint64_t>{0, 1, 0, 2, 1}));

  auto p2 = ChunkedFromJSON(arrow::int64(), {"[2]"});
  auto q2 = ChunkedFromJSON(arrow::int64(), {"[2]"});
  auto r2 = ChunkedFromJSON(arrow::utf8(), {R"(["r2"])"});
  auto restored = internal::ReduplicateChunkedArrays({p2, q2, r2}, index_map);
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(*restored, (std::vector<std::shared_ptr<arrow::ChunkedArray>>{p2, q2, p2, r2, q2}));

  // The map's largest entry is 2, which needs three columns; with only two given the call returns
  // Invalid.
  auto out_of_range = internal::ReduplicateChunkedArrays({p2, q2}, index_map);
  EXPECT_TRUE(out_of_range.status().IsInvalid()) << out_of_range.status().ToString();
}

}  // namespace
}  // namespace zuna
