// Duplicate detection and value counts over chunked keys with nulls and NaN.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/groupby/drop_duplicates.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/groupby/value_counts.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;
using testing::kCapacities;
using testing::ScopedPoolCapacity;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Keys a, b, a, a, NaN, null over two chunks: NaN and null are one key.
Columns Keys() {
  // As pairs the rows are (a, 1), (b, 2), (a, 1), (a, 1), (null, NaN), (null, null), so the groups
  // are rows 0, 2, 3, then row 1, then rows 4, 5. The columns split 3 + 3 and 4 + 2, so a row's
  // two values may sit in chunks of different number.
  return {ChunkedFromJSON(arrow::utf8(), {"[\"a\", \"b\", \"a\"]", "[\"a\", null, null]"}),
          ChunkedFromJSON(arrow::float64(), {"[1, 2, 1, 1]", "[NaN, null]"})};
}

TEST(Duplicated, FollowsTheKeepRule) {
  // True marks a row to drop. "first" spares rows 0, 1, 4 and "last" spares rows 1, 3, 5, while
  // "none" spares only row 1, the one key that never repeats.
  const struct {
    const char* keep;
    const char* want;
  } cases[] = {{"first", "[false, false, true, true, false, true]"},
               {"last", "[true, false, true, false, true, false]"},
               {"none", "[true, false, true, true, true, true]"}};
  for (const auto& c : cases) {
    DropDuplicatesOptions options;
    options.keep = c.keep;
    for (int capacity : kCapacities) {
      ScopedPoolCapacity pool(capacity);
      // Row numbers must be int64 (int32 is refused further down). Their 2 + 4 split matches
      // neither key column, so the mask cannot lean on shared chunk boundaries.
      auto rows = ChunkedFromJSON(arrow::int64(), {"[0, 1]", "[2, 3, 4, 5]"});
      auto got = Duplicated(Keys(), rows, Keys(), &options);
      ASSERT_TRUE(got.ok()) << got.status().ToString();
      ExpectSameValues(**got, *ChunkedFromJSON(arrow::boolean(), {c.want}));
    }
  }
}

// Kept rows become false, the others true, with one mask chunk per chunk of kept rows. A chunk's
// mask ends at its last kept row and the final one runs on to the row count: [0, 1] and [4] over 6
// rows cover rows 0 to 1 and rows 2 to 5.
TEST(Duplicated, MaskFromSortedRowsFollowsTheirChunks) {
  struct Case {
    std::vector<std::string> kept;
    int64_t rows;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"[0, 1]", "[4]"}, 6, {"[false, false]", "[true, true, false, true]"}},
      // An empty chunk that is not the last gives an empty mask chunk.
      {{"[1]", "[]", "[2]"}, 4, {"[true, false]", "[]", "[false, true]"}},
      {{"[0, 1, 2]"}, 3, {"[false, false, false]"}},
      {{}, 3, {"[true, true, true]"}},  // no chunk at all
  };
  for (const auto& c : cases) {
    for (int capacity : kCapacities) {
      ScopedPoolCapacity pool(capacity);
      // The type is passed explicitly because a chunked array without chunks has nothing to infer
      // it from.
      auto kept = std::make_shared<arrow::ChunkedArray>(ChunkedFromJSON(arrow::int64(), c.kept)->chunks(), arrow::int64());
      ASSERT_OK_AND_ASSIGN(auto mask, internal::createMaskFromSortedIndices(kept, c.rows, false));
      // Chunks are compared one by one, since the chunk layout is part of the result here and not
      // only the values.
      ASSERT_EQ(mask->num_chunks(), static_cast<int>(c.want.size()));
      for (size_t i = 0; i < c.want.size(); ++i) {
        EXPECT_TRUE(mask->chunk(static_cast<int>(i))->Equals(*testing::ArrayFromJSON(arrow::boolean(), c.want[i])))
            << mask->ToString();
      }
    }
  }
  // With 3 rows, valid positions are 0 to 2, strictly rising across chunk borders too. The entries
  // break this in turn: a null, a negative, a repeat, a descent between chunks, a position past
  // the end, and one past the end whose chunk is followed by an empty one.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"[0, null]"}, {"[-1]"}, {"[1, 1]"}, {"[2]", "[1]"}, {"[0]", "[3]"}, {"[5]", "[]"}}) {
    auto refused = internal::createMaskFromSortedIndices(ChunkedFromJSON(arrow::int64(), bad), 3, false);
    EXPECT_TRUE(refused.status().IsInvalid()) << bad[0];
  }
}

TEST(Duplicated, RefusalsAndEmptyInputs) {
  const Columns keys = Keys();
  DropDuplicatesOptions options;
  // No columns and no keys is a valid empty question, answered by an empty boolean column; columns
  // without keys are an error.
  ASSERT_OK_AND_ASSIGN(auto empty, Duplicated({}, nullptr, {}, &options));
  EXPECT_EQ(empty->length(), 0);
  EXPECT_EQ(empty->type()->id(), arrow::Type::BOOL);
  EXPECT_EQ(Duplicated(keys, nullptr, {}, &options).status().message(), "DropDuplicates: keys are empty");
  // The keep word is matched exactly, so even a different capital is refused.
  for (const char* keep : {"First", "", "all"}) {
    options.keep = keep;
    EXPECT_EQ(Duplicated(keys, nullptr, keys, &options).status().message(), "DropDuplicates: unsupported keep");
  }
  options.keep = "first";
  // One key row against columns of six rows.
  EXPECT_EQ(Duplicated(keys, nullptr, {ChunkedFromJSON(arrow::int64(), {"[1]"})}, &options).status().message(),
            "length of column is not same");
  // The length is right here; only the int32 type is at fault.
  EXPECT_TRUE(Duplicated(keys, ChunkedFromJSON(arrow::int32(), {"[0, 1, 2, 3, 4, 5]"}), keys, &options)
                  .status()
                  .IsInvalid());
}

TEST(DropDuplicates, KeepsRowsInOrderWithPositions) {
  DropDuplicatesOptions options;
  // On the first column alone, "last" keeps row 1 for b, row 3 for a and row 5 for null.
  options.keep = "last";
  options.append_row_numbers = true;
  const Columns columns = Keys();
  // Column 0 is the key itself (taken from the grouping); column 1 is gathered.
  auto got = DropDuplicates(columns, {columns[0]}, &options);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // Two data columns plus the row numbers, which come last.
  ASSERT_EQ(got->size(), 3u);
  ExpectSameValues(*(*got)[0], *ChunkedFromJSON(arrow::utf8(), {"[\"b\", \"a\", null]"}));
  // The values of rows 1, 3 and 5. The final null is row 5's own; row 4, the dropped one, holds
  // NaN.
  ExpectSameValues(*(*got)[1], *ChunkedFromJSON(arrow::float64(), {"[2, 1, null]"}));
  ExpectSameValues(*(*got)[2], *ChunkedFromJSON(arrow::int64(), {"[1, 3, 5]"}));

  // keys [a, b, a] beside [10, 20, 30]
  const Columns small = {ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])", R"(["a"])"}),
                         ChunkedFromJSON(arrow::int64(), {"[10, 20, 30]"})};
  // Only a repeats, in rows 0 and 2. Output follows row order, not key order, so "last" gives b
  // before a.
  const struct {
    const char* keep;
    const char* keys;
    const char* values;
    const char* rows;
  } cases[] = {{"first", R"(["a", "b"])", "[10, 20]", "[0, 1]"},
               {"last", R"(["b", "a"])", "[20, 30]", "[1, 2]"},
               {"none", R"(["b"])", "[20]", "[1]"}};
  for (const auto& c : cases) {
    for (int capacity : kCapacities) {
      ScopedPoolCapacity pool(capacity);
      options.keep = c.keep;
      ASSERT_OK_AND_ASSIGN(auto kept, DropDuplicates(small, {small[0]}, &options));
      ASSERT_EQ(kept.size(), 3u);
      ExpectSameValues(*kept[0], *ChunkedFromJSON(arrow::utf8(), {c.keys}));
      ExpectSameValues(*kept[1], *ChunkedFromJSON(arrow::int64(), {c.values}));
      ExpectSameValues(*kept[2], *ChunkedFromJSON(arrow::int64(), {c.rows}));
    }
  }
  // Every row distinct: the very same columns, then the row numbers.
  options.keep = "first";
  // The key is now 10, 20, 30, which has no repeats, so nothing is dropped.
  ASSERT_OK_AND_ASSIGN(auto distinct, DropDuplicates(small, {small[1]}, &options));
  // Comparing shared pointers compares addresses, so an equal copy would fail.
  EXPECT_EQ(distinct[0], small[0]);
  EXPECT_EQ(distinct[1], small[1]);
  ExpectSameValues(*distinct[2], *ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]"}));
}

// Inside a pool task nothing fans out again, and the result is the same.
TEST(DropDuplicates, RunsInsideAPoolTask) {
  // With only two threads, a task that waited for further tasks of its own pool could block the
  // threads those tasks need.
  ScopedPoolCapacity pool(2);
  DropDuplicatesOptions options;
  options.keep = "last";
  // The task borrows options by reference, which holds because result() below waits for it to
  // finish before the scope ends.
  auto future = arrow::internal::GetCpuThreadPool()->Submit([&] { return DropDuplicates(Keys(), Keys(), &options); });
  ASSERT_TRUE(future.ok());
  ASSERT_OK_AND_ASSIGN(auto inside, future->result());
  ExpectSameValues(*inside[0], *ChunkedFromJSON(arrow::utf8(), {"[\"b\", \"a\", null]"}));
}

TEST(DropDuplicates, RefusesBadKeepAndNoKeys) {
  DropDuplicatesOptions options;
  options.keep = "middle";
  EXPECT_EQ(DropDuplicates(Keys(), Keys(), &options).status().message(), "DropDuplicates: unsupported keep");
  // Null options are accepted, so it is the missing keys that cause this refusal; with no columns
  // either, the answer is simply empty.
  EXPECT_EQ(DropDuplicates(Keys(), {}, nullptr).status().message(), "DropDuplicates: keys are empty");
  ASSERT_OK_AND_ASSIGN(auto nothing, DropDuplicates({}, {}, nullptr));
  EXPECT_TRUE(nothing.empty());
}

TEST(ValueCounts, CountsSortsAndNormalizes) {
  // Only the text column is counted: a three times, null twice, b once. Null therefore lands
  // between the two texts when dropna is off.
  const Columns column = {Keys()[0]};
  ValueCountsOptions options;
  options.preserve_order = true;
  options.dropna = false;
  auto got = ValueCounts(column, &options);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ExpectSameValues(*(*got)[0], *ChunkedFromJSON(arrow::utf8(), {"[\"a\", null, \"b\"]"}));
  ExpectSameValues(*(*got)[1], *ChunkedFromJSON(arrow::int64(), {"[3, 2, 1]"}));

  // Shares of the counts shown: nulls left out of the divisor with dropna.
  options.dropna = true;
  // Four rows are not null, so the shares are 3/4 and 1/4; dividing by all six rows would give 0.5
  // for a.
  options.normalize = true;
  got = ValueCounts(column, &options);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ExpectSameValues(*(*got)[1], *ChunkedFromJSON(arrow::float64(), {"[0.75, 0.25]"}));
  EXPECT_EQ(ValueCounts({}, nullptr).status().message(), "columns is empty");
}

TEST(ValueCounts, OrdersByCountThenFirstAppearanceOrKey) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string values;
    ValueCountsOptions options;
    std::string keys, counts;
  };
  const ValueCountsOptions defaults;
  // Each set starts from the defaults, which the cases show to be: highest count first, ties by
  // first appearance, nulls dropped. In [2, 1, 2, 1, 3] the values 2 and 1 tie, so the defaults
  // put 2 first and by_key puts 1 first.
  ValueCountsOptions by_key = defaults, unsorted = defaults, unsorted_by_key = defaults, ascending = defaults,
                     with_null = defaults;
  by_key.preserve_order = false;
  // Without sorting, counts may come in any order: [true, false, false] yields counts 1, 2 by
  // first appearance, and unsorted_by_key yields 2, 1, 3 for keys 1, 2, 3.
  unsorted.sort = false;
  unsorted_by_key.sort = false;
  unsorted_by_key.preserve_order = false;
  ascending.ascending = true;
  with_null.dropna = false;
  const std::vector<Case> cases = {
      {arrow::int64(), "[3, 1, 3, 2, 1, 3]", defaults, "[3, 1, 2]", "[3, 2, 1]"},
      {arrow::int64(), "[2, 1, 2, 1, 3]", defaults, "[2, 1, 3]", "[2, 2, 1]"},
      {arrow::int64(), "[2, 1, 2, 1, 3]", by_key, "[1, 2, 3]", "[2, 2, 1]"},
      {arrow::int64(), "[3, 1, 3, 2, 1, 3]", unsorted, "[3, 1, 2]", "[3, 2, 1]"},
      {arrow::int64(), "[3, 1, 3, 2, 1, 3]", unsorted_by_key, "[1, 2, 3]", "[2, 1, 3]"},
      {arrow::int64(), "[3, null, 3, 2, null, 3]", with_null, "[3, null, 2]", "[3, 2, 1]"},
      // The boolean fast path.
      {arrow::boolean(), "[true, true, false, null]", defaults, "[true, false]", "[2, 1]"},
      {arrow::boolean(), "[true, true, false, null]", with_null, "[true, false, null]", "[2, 1, 1]"},
      {arrow::boolean(), "[true, true, false, null]", ascending, "[false, true]", "[1, 2]"},
      {arrow::boolean(), "[null, null]", defaults, "[]", "[]"},
      // Ties keep first appearance in both directions; without preserve_order, key order.
      {arrow::boolean(), "[false, true, true, false]", defaults, "[false, true]", "[2, 2]"},
      {arrow::boolean(), "[false, true, true, false]", ascending, "[false, true]", "[2, 2]"},
      {arrow::boolean(), "[null, true, false]", with_null, "[null, true, false]", "[1, 1, 1]"},
      {arrow::boolean(), "[true, false, false, true]", by_key, "[false, true]", "[2, 2]"},
      // Unsorted booleans take the general path.
      {arrow::boolean(), "[true, false, false]", unsorted, "[true, false]", "[1, 2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    const Columns column = {ChunkedFromJSON(c.type, {c.values})};
    ASSERT_OK_AND_ASSIGN(auto got, ValueCounts(column, &c.options));
    // One key column and then the counts; further key columns push the counts back, as the last
    // case shows.
    ASSERT_EQ(got.size(), 2u);
    ExpectSameValues(*got[0], *ChunkedFromJSON(c.type, {c.keys}));
    ExpectSameValues(*got[1], *ChunkedFromJSON(arrow::int64(), {c.counts}));
  }
  // Two key columns by key: equal counts ordered by the first key, then the second.
  const Columns two = {ChunkedFromJSON(arrow::int64(), {"[2, 1, 1, 2, 1]"}),
                       ChunkedFromJSON(arrow::utf8(), {R"(["b", "z", "a", "b", "z"])"})};
  ASSERT_OK_AND_ASSIGN(auto got, ValueCounts(two, &by_key));
  ExpectSameValues(*got[0], *ChunkedFromJSON(arrow::int64(), {"[1, 2, 1]"}));
  ExpectSameValues(*got[1], *ChunkedFromJSON(arrow::utf8(), {R"(["z", "b", "a"])"}));
  ExpectSameValues(*got[2], *ChunkedFromJSON(arrow::int64(), {"[2, 2, 1]"}));
}

}  // namespace
}  // namespace zuna
