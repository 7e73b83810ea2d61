// Duplicate detection and value counts over chunked keys with nulls and NaN.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/drop_duplicates.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/value_counts.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Keys a, b, a, a, NaN, null over two chunks: NaN and null are one key.
Columns Keys() {
  // The first column is chunked 3+3 and the second 4+2, so row 3 lies in different chunks of the
  // two keys and rows have to be paired by position.
  return {ChunkedFromJSON(arrow::utf8(), {"[\"a\", \"b\", \"a\"]", "[\"a\", null, null]"}),
          ChunkedFromJSON(arrow::float64(), {"[1, 2, 1, 1]", "[NaN, null]"})};
}

// True marks a row whose key repeats. Rows 0, 2 and 3 share (a, 1) and rows 4 and 5 share a null
// paired with NaN or null, so "first" leaves rows 0, 1 and 4 false, while "none" leaves just the
// single b.
TEST(Duplicated, FollowsTheKeepRule) {
  const struct {
    const char* keep;
    const char* want;
  } cases[] = {{"first", "[false, false, true, true, false, true]"},
               {"last", "[true, false, true, false, true, false]"},
               {"none", "[true, false, true, true, true, true]"}};
  for (const auto& c : cases) {
    DropDuplicatesOptions options;
    options.keep = c.keep;
    auto got = Duplicated(Keys(), nullptr, Keys(), &options);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    ExpectSameValues(**got, *ChunkedFromJSON(arrow::boolean(), {c.want}));
  }
}

TEST(DropDuplicates, KeepsRowsInOrderWithPositions) {
  DropDuplicatesOptions options;
  options.keep = "last";
  options.return_indices = true;
  // With the first column as the sole key the rows read a, b, a, a, null, null, so "last" keeps
  // rows 1, 3 and 5.
  auto got = DropDuplicates(Keys(), {Keys()[0]}, &options);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // Two value columns plus the int64 row positions, which come last.
  ASSERT_EQ(got->size(), 3u);
  ExpectSameValues(*(*got)[0], *ChunkedFromJSON(arrow::utf8(), {"[\"b\", \"a\", null]"}));
  ExpectSameValues(*(*got)[2], *ChunkedFromJSON(arrow::int64(), {"[1, 3, 5]"}));
}

TEST(DropDuplicates, RefusesBadKeepAndNoKeys) {
  DropDuplicatesOptions options;
  options.keep = "middle";
  EXPECT_EQ(DropDuplicates(Keys(), Keys(), &options).status().message(), "DropDuplicates: unsupported keep");
  EXPECT_EQ(DropDuplicates(Keys(), {}, nullptr).status().message(), "DropDuplicates: keys are empty");
}

TEST(ValueCounts, CountsSortsAndNormalizes) {
  const Columns column = {Keys()[0]};
  ValueCountsOptions options;
  options.preserve_order = true;
  options.dropna = false;
  auto got = ValueCounts(column, &options);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // Rows come out by falling count: null (2) precedes b (1) though b is seen first.
  ExpectSameValues(*(*got)[0], *ChunkedFromJSON(arrow::utf8(), {"[\"a\", null, \"b\"]"}));
  ExpectSameValues(*(*got)[1], *ChunkedFromJSON(arrow::int64(), {"[3, 2, 1]"}));

  options.dropna = true;
  options.normalize = true;
  got = ValueCounts(column, &options);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // Without the two nulls four rows remain, giving 3/4 and 1/4.
  ExpectSameValues(*(*got)[1], *ChunkedFromJSON(arrow::float64(), {"[0.75, 0.25]"}));
  EXPECT_EQ(ValueCounts({}, nullptr).status().message(), "columns is empty");
}

}  // namespace
}  // namespace zuna
