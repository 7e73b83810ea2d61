// Row filtering, slicing, shifting, sorting, dropping and dropna on backend tables: the
// structural cases that the pandas comparisons do not show (shared objects, index kinds,
// integer slice bounds, mask shapes).
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Chunked;
using testing::Int64Col;
using testing::Int64Values;
using testing::Name;

// Five rows in two chunks over the default index.
std::shared_ptr<ZunaTable> Five() {
  return ZunaTable::Make({testing::Col(Name("a"), arrow::int64(), {"[0, 1, 2]", "[3, 4]"})}, Name("c"), false, -1);
}

// Returns the range behind the first index column, or null when that index is materialised. The
// pointer points into the table's column, so it must not outlive the table, and the table needs at
// least one index column.
const Range* IndexRange(const ZunaTable& table) {
  const auto* column = dynamic_cast<const RangeColumn*>(table.index_columns.front().get());
  return column != nullptr ? &column->range : nullptr;
}

TEST(SliceTableTest, IntegerBoundsNeverGoNegative) {
  struct Case {
    int64_t start, stop;
    std::vector<int64_t> values;
  };
  // Bounds are clamped to the five rows: 2 to INT64_MAX gives rows 2, 3 and 4. With INT64_MAX as
  // start and INT64_MIN as stop, a plain stop minus start would overflow int64, so the order of
  // the bounds has to be settled without relying on that difference.
  for (const auto& c : std::vector<Case>{{1, 3, {1, 2}},
                                         {3, 1, {}},            // stop below start
                                         {7, 9, {}},            // start past the rows
                                         {2, INT64_MAX, {2, 3, 4}},
                                         {INT64_MAX, INT64_MIN, {}},
                                         {0, INT64_MIN, {}}}) {
    ASSERT_OK_AND_ASSIGN_ZB(sliced, SliceTable(Five(), c.start, c.stop, 1));
    ASSERT_OK_AND_ASSIGN_ZB(values, sliced->data_columns[0]->ToChunkedArray());
    EXPECT_EQ(Int64Values(values), c.values) << c.start << ":" << c.stop;
    EXPECT_EQ(sliced->num_rows, static_cast<int64_t>(c.values.size()));
    ASSERT_NE(IndexRange(*sliced), nullptr);
    // The index stays a range for empty slices too, and its length must agree with the row count.
    EXPECT_EQ(IndexRange(*sliced)->Length(), sliced->num_rows);
  }
  // A negative start is refused and not counted from the end. The length in the message is 3 -
  // (-1) = 4.
  EXPECT_EQ(SliceTable(Five(), -1, 3, 1).status().message(),
            "IndexError: negative slice offset or length: offset=-1 length=4");
}

TEST(SliceTableTest, WholeTableSharesColumnsAndRangeStaysRange) {
  auto table = Five();
  // A null scalar as stop means up to the last row. The slice then covers the whole table, and its
  // data column must be the same object as the input's.
  ASSERT_OK_AND_ASSIGN_ZB(whole, SliceTable(table, 0, velocane::Scalar::Null(), 1));
  EXPECT_EQ(whole->data_columns[0], table->data_columns[0]);
  ASSERT_OK_AND_ASSIGN_ZB(part, SliceTable(table, 2, std::make_shared<velocane::I64Scalar>(5), 1));
  ASSERT_NE(IndexRange(*part), nullptr);
  EXPECT_EQ(IndexRange(*part)->start, 2);
  EXPECT_EQ(IndexRange(*part)->stop, 5);
  // The step is checked before the stop.
  EXPECT_EQ(SliceTable(table, 0, std::make_shared<velocane::I32Scalar>(1), -1).status().message(),
            "slice: step is not 1");
  // The value 1 would be a valid bound; it is refused for its int32 scalar type alone.
  EXPECT_EQ(SliceTable(table, 0, std::make_shared<velocane::I32Scalar>(1), 1).status().message(),
            "slice: stop must be none or int64");
}

TEST(ShiftTest, IndexStaysAndEmptyTablesComeBack) {
  auto table = Five();
  // Shifting by 2 moves the values down two rows, fills the top with nulls and loses 3 and 4 at
  // the bottom. The index columns must remain the same objects.
  ASSERT_OK_AND_ASSIGN_ZB(shifted, Shift(table, 2));
  EXPECT_EQ(shifted->index_columns, table->index_columns);
  ASSERT_OK_AND_ASSIGN_ZB(values, shifted->data_columns[0]->ToChunkedArray());
  EXPECT_TRUE(values->Equals(*Chunked(arrow::int64(), {"[null, null, 0, 1, 2]"})));
  auto bare = ZunaTable::Make({}, {Int64Col("i", "[1, 2]")}, Name("c"), false, -1);
  // There is no data column to shift, so the input table itself comes back.
  ASSERT_OK_AND_ASSIGN_ZB(same, Shift(bare, 1));
  EXPECT_EQ(same, bare);
  // A range data column comes back materialised.
  auto ranged = ZunaTable::Make({RangeColumn::Make(Name("r"), Range{0, 3, 1})}, Name("c"), false, -1);
  // Shifting 0, 1, 2 by -1 gives 1, 2, null. A start, stop and step can't express the null, so the
  // result needs a real array.
  ASSERT_OK_AND_ASSIGN_ZB(moved, Shift(ranged, -1));
  ASSERT_OK_AND_ASSIGN_ZB(moved_values, moved->data_columns[0]->ToChunkedArray());
  EXPECT_TRUE(moved_values->Equals(*Chunked(arrow::int64(), {"[1, 2, null]"})));
}

TEST(FilterTest, MaskShapesAndDefaultIndexPositions) {
  auto table = Five();
  auto mask_of = [](std::vector<std::shared_ptr<Column>> columns) {
    return ZunaTable::Make(std::move(columns), Name("c"), false, -1);
  };
  // The mask is split 2 + 3 while the data is split 3 + 2, so rows must be matched by position
  // across chunk borders. Rows 0, 3 and 4 are kept.
  auto flags = testing::Col(Name("m"), arrow::boolean(), {"[true, false]", "[false, true, true]"});
  ASSERT_OK_AND_ASSIGN_ZB(kept, Filter(table, mask_of({flags}), false));
  EXPECT_EQ(kept->num_rows, 3);
  ASSERT_OK_AND_ASSIGN_ZB(labels, kept->index_columns[0]->ToChunkedArray());
  EXPECT_EQ(Int64Values(labels), (std::vector<int64_t>{0, 3, 4}));
  // The labels 0, 3, 4 have uneven steps, so no range can describe them.
  EXPECT_EQ(IndexRange(*kept), nullptr);

  auto two = ZunaTable::Make({Int64Col("a", "[1]"), Int64Col("b", "[2]")}, Name("c"), false, -1);
  // These masks have five rows and the tables below only one, yet the errors concern the number
  // and labels of the columns. Two distinct flags fail one way on a two-column table and another
  // way on a three-column one, and a repeated label has its own error.
  auto two_flags = mask_of({flags, flags->Rename(Name("n"))});
  EXPECT_EQ(Filter(two, two_flags, true).status().message(), "filter has zero or multiple columns");
  auto three = ZunaTable::Make({Int64Col("a", "[1]"), Int64Col("b", "[2]"), Int64Col("d", "[3]")}, Name("c"),
                               false, -1);
  EXPECT_TRUE(Filter(three, two_flags, true).status().IsNotImplemented());
  EXPECT_EQ(Filter(three, mask_of({flags, flags}), true).status().message(),
            "ValueError: cannot reindex on an axis with duplicate labels");
  EXPECT_EQ(Filter(table, mask_of({}), true).status().message(), "filter has zero or multiple columns");
}

TEST(DropTest, NothingToDropGivesTheSameTable) {
  auto table = Five();
  // The labels to drop are held in the index columns of this table, which therefore needs no data
  // column.
  auto no_labels = ZunaTable::Make({}, {testing::Col(Name("i"), arrow::int64(), {"[]"})}, Name("c"), false, -1);
  ASSERT_OK_AND_ASSIGN_ZB(same, DropRows(table, no_labels));
  EXPECT_EQ(same, table);
  auto empty = ZunaTable::Make({}, {Int64Col("i", "[1, 2]")}, Name("c"), false, -1);
  // Without data columns there is nothing to look for nulls in, so the same table object is
  // returned with its two rows.
  ASSERT_OK_AND_ASSIGN_ZB(kept, Dropna(empty, {}, std::make_shared<velocane::I64Scalar>(0), true, 0, true));
  EXPECT_EQ(kept, empty);
  auto labels_of_two_levels =
      ZunaTable::Make({}, {Int64Col("i", "[1]"), Int64Col("j", "[1]")}, Name("c"), true, -1);
  // Two-level labels can't match a one-level index, so they count as not found, even though the
  // label 1 exists in the table.
  EXPECT_EQ(DropRows(table, labels_of_two_levels).status().message(), "KeyError: some keys are not found in axis");
}

}  // namespace
}  // namespace zunabe
