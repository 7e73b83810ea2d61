// The row filter, dropna and shift over several chunks at pool capacities 1 and 8.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/diff.h"
#include "zuna/src/zuna/dropna.h"
#include "zuna/src/zuna/filter.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;
using testing::ScopedPoolCapacity;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Two columns of 7 rows with chunk layouts that differ from each other and from the masks.
Columns Frame() {
  // Each int equals its row number, apart from the null in row 2, so an expected list of ints
  // names the surviving rows. The strings are null in rows 1, 4 and 6, so no row is null in both
  // columns.
  return {ChunkedFromJSON(arrow::int64(), {"[0, 1, null]", "[3, 4, 5, 6]"}),
          ChunkedFromJSON(arrow::utf8(), {"[\"a\"]", "[null, \"c\", \"d\", null]", "[\"f\", null]"})};
}

// A column without rows must still hold exactly one chunk, and a column with rows must hold no
// empty ones. The early return keeps that single empty chunk away from the loop, which would
// reject it.
void ExpectNoEmptyChunkUnlessEmpty(const arrow::ChunkedArray& column) {
  if (column.length() == 0) {
    EXPECT_EQ(column.num_chunks(), 1);
    return;
  }
  for (const auto& chunk : column.chunks()) EXPECT_GT(chunk->length(), 0);
}

// The positions come back as an extra first column, so the frame's own columns are checked at
// indexes 1 and 2.
TEST(FilterColumns, KeepsTrueRowsWithPositionsAtEveryCapacity) {
  struct Case {
    std::vector<std::string> mask;
    std::string positions, ints, strings;
  };
  // The first mask is true in rows 0, 2, 3 and 6. Row 2 holds a null int and row 6 a null string,
  // and both nulls must come through the filter as values.
  const std::vector<Case> cases = {
      {{"[true, false]", "[true, true, false, false, true]"}, "[0, 2, 3, 6]", "[0, null, 3, 6]",
       "[\"a\", \"c\", \"d\", null]"},
      {{"[true, true, true, true, true, true, true]"}, "[0, 1, 2, 3, 4, 5, 6]", "[0, 1, null, 3, 4, 5, 6]",
       "[\"a\", null, \"c\", \"d\", null, \"f\", null]"},
      {{"[false, false, false]", "[false, false, false, false]"}, "[]", "[]", "[]"},
  };
  for (int capacity : {1, 8}) {
    ScopedPoolCapacity pool(capacity);
    for (const auto& c : cases) {
      for (bool threads : {true, false}) {
        FilterOptions options{.return_positions = true, .use_threads = threads, .allow_null_mask = false};
        auto result = FilterColumns(Frame(), ChunkedFromJSON(arrow::boolean(), c.mask), &options);
        ASSERT_TRUE(result.ok()) << result.status().ToString();
        ASSERT_EQ(result->size(), 3u);
        ExpectSameValues(*(*result)[0], *ChunkedFromJSON(arrow::int64(), {c.positions}));
        ExpectSameValues(*(*result)[1], *ChunkedFromJSON(arrow::int64(), {c.ints}));
        ExpectSameValues(*(*result)[2], *ChunkedFromJSON(arrow::utf8(), {c.strings}));
        for (const auto& column : *result) ExpectNoEmptyChunkUnlessEmpty(*column);
      }
    }
  }
}

// A null in the mask is an error without options and counts as false once allowed. Rows 1 and 6 of
// the mask are null and row 3 is false, which leaves rows 0, 2, 4 and 5; the null in the result is
// row 2's own value.
TEST(FilterColumns, NullMaskIsRefusedUnlessAllowed) {
  auto mask = ChunkedFromJSON(arrow::boolean(), {"[true, null, true]", "[false, true, true, null]"});
  auto refused = FilterColumns(Frame(), mask, nullptr);
  EXPECT_EQ(refused.status().message(), "ValueError: Cannot mask with non-boolean array containing NA / NaN values");
  FilterOptions allow{.return_positions = false, .use_threads = true, .allow_null_mask = true};
  auto kept = FilterColumns(Frame(), mask, &allow);
  ASSERT_TRUE(kept.ok()) << kept.status().ToString();
  ExpectSameValues(*(*kept)[0], *ChunkedFromJSON(arrow::int64(), {"[0, null, 4, 5]"}));
  // A one-row mask is not stretched over seven rows, and an int64 mask of the right length is not
  // read as booleans.
  EXPECT_FALSE(FilterColumns(Frame(), ChunkedFromJSON(arrow::boolean(), {"[true]"}), nullptr).ok());
  EXPECT_FALSE(FilterColumns(Frame(), ChunkedFromJSON(arrow::int64(), {"[1, 0, 1, 0, 1, 0, 1]"}), nullptr).ok());
}

// A row stays when its non-null cells, counted over the subset, reach thresh; an empty subset
// means both columns. With subset {0, 1, 1} and thresh 3, row 2 scores 0 + 1 + 1 = 2 and goes,
// while row 3 scores 3 and stays.
TEST(Dropna, ThresholdOverSubsetAtEveryCapacity) {
  struct Case {
    std::vector<int32_t> subset;
    int32_t thresh;
    std::string ints;  // the first column after the drop
  };
  // Non-null counts per row over both columns: 2 1 1 2 1 2 1.
  const std::vector<Case> cases = {
      {{}, 2, "[0, 3, 5]"},
      {{}, 1, "[0, 1, null, 3, 4, 5, 6]"},
      {{}, 3, "[]"},
      {{1}, 1, "[0, null, 3, 5]"},
      {{1, 1}, 2, "[0, null, 3, 5]"},  // a repeated position counts twice
      {{0, 1, 1}, 3, "[0, 3, 5]"},
  };
  for (int capacity : {1, 8}) {
    ScopedPoolCapacity pool(capacity);
    for (const auto& c : cases) {
      DropnaOptions options{.subset = c.subset, .thresh = c.thresh, .use_threads = true};
      auto result = Dropna(Frame(), &options);
      ASSERT_TRUE(result.ok()) << result.status().ToString();
      ExpectSameValues(*(*result)[0], *ChunkedFromJSON(arrow::int64(), {c.ints}));
      EXPECT_EQ((*result)[1]->length(), (*result)[0]->length());
    }
  }
  // No row can fall short of 0, and the result then shares the input's columns. The check compares
  // pointers, so the frame is kept in a variable: a second Frame() would build new objects.
  DropnaOptions none{.subset = {}, .thresh = 0, .use_threads = true};
  const Columns frame = Frame();
  auto unchanged = Dropna(frame, &none);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ((*unchanged)[0], frame[0]);
  EXPECT_EQ(Dropna({}, &none).status().message(), "columns is empty");
  DropnaOptions outside{.subset = {2}, .thresh = 1, .use_threads = true};
  EXPECT_TRUE(Dropna(frame, &outside).status().IsIndexError());
}

TEST(Shift, MovesRowsAndFillsNulls) {
  struct Case {
    int64_t periods;
    std::string ints;
  };
  // Positive periods move rows towards the end, negative ones towards the start. The leading null
  // under -2 is row 2's own value; the two at the end are fill. Distances of 7 or more leave only
  // fill, and INT64_MIN is listed because its negation does not fit in int64.
  const std::vector<Case> cases = {
      {1, "[null, 0, 1, null, 3, 4, 5]"},
      {-2, "[null, 3, 4, 5, 6, null, null]"},
      {6, "[null, null, null, null, null, null, 0]"},
      {7, "[null, null, null, null, null, null, null]"},
      {-7, "[null, null, null, null, null, null, null]"},
      {INT64_MAX, "[null, null, null, null, null, null, null]"},
      {INT64_MIN, "[null, null, null, null, null, null, null]"},
  };
  for (const auto& c : cases) {
    ShiftOptions options{.periods = c.periods, .use_threads = true};
    auto result = Shift(Frame(), &options);
    ASSERT_TRUE(result.ok()) << c.periods << ": " << result.status().ToString();
    ExpectSameValues(*(*result)[0], *ChunkedFromJSON(arrow::int64(), {c.ints}));
    EXPECT_TRUE((*result)[1]->type()->Equals(*arrow::utf8()));
    EXPECT_EQ((*result)[1]->length(), 7);
  }
  const Columns frame = Frame();
  ShiftOptions zero{.periods = 0, .use_threads = true};
  EXPECT_EQ((*Shift(frame, &zero))[1], frame[1]);
  EXPECT_EQ(Shift({}, nullptr).status().message(), "columns is empty");
  EXPECT_EQ(Shift({frame[0], ChunkedFromJSON(arrow::int64(), {"[1]"})}, nullptr).status().message(),
            "length of column is not same");
}

}  // namespace
}  // namespace zuna
