/*
 * Checks how a ZunaTable is built, taken apart, rebuilt, compared and printed. A table keeps data
 * columns, index columns and the names of the column index; where no index is given, Make supplies
 * a range that counts the rows from 0. Lists of all columns put data before index, and the
 * rebuilding methods rely on that order. The free functions at the end compare indexes by value
 * and pick arrays by position.
 */
#include "velocane/backends/zuna/table/table.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Chunked;
using testing::Int64Col;
using testing::Int64Values;
using testing::Multi;
using testing::Name;

// Gives null for a column of another class, which is how the tests tell a range from stored
// values. The pointer owns nothing and lasts as long as the column.
const RangeColumn* AsRange(const std::shared_ptr<Column>& column) {
  return dynamic_cast<const RangeColumn*>(column.get());
}

TEST(ZunaTableTest, MakeGivesTheDefaultIndex) {
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2, 3, 4, 5]")}, Name("x"), false, -1);
  EXPECT_EQ(table->num_rows, 5);
  ASSERT_EQ(table->index_columns.size(), 1u);
  ASSERT_NE(AsRange(table->index_columns[0]), nullptr);
  EXPECT_EQ(table->index_columns[0]->ToString(), "RangeColumn(name=Null,Range(start=0,stop=5,step=1))");
  ASSERT_OK_AND_ASSIGN_ZB(is_default, HasDefaultIndex(table));
  EXPECT_TRUE(is_default);
  EXPECT_FALSE(table->IsEmpty());
}

TEST(ZunaTableTest, MakeRowCountAndFlag) {
  auto i1 = Int64Col("i", "[7, 8, 9]");
  auto i2 = Int64Col("j", "[1, 2, 3]");
  auto data = Int64Col("a", "[1, 2, 3]");
  auto two = ZunaTable::Make({data}, {i1, i2}, Name("x"), false, -1);
  // The flag passed in is false, yet two index columns make the index multi-level. Below, a flag
  // of true holds even with a single index column.
  EXPECT_TRUE(two->is_multi_level_row_index);
  EXPECT_EQ(two->num_rows, 3);
  auto one = ZunaTable::Make({data}, {i1}, Name("x"), true, -1);
  EXPECT_TRUE(one->is_multi_level_row_index);
  ASSERT_OK_AND_ASSIGN_ZB(is_default, HasDefaultIndex(one));
  EXPECT_FALSE(is_default);

  auto nothing = ZunaTable::Make({}, {}, Name("x"), false, -1);
  EXPECT_EQ(nothing->num_rows, 0);
  EXPECT_TRUE(nothing->IsEmpty());
  EXPECT_EQ(nothing->index_columns[0]->ToString(), "RangeColumn(name=Null,Range(start=0,stop=0,step=1))");

  // Both index levels give way to one default range, and the multi-level flag is cleared with
  // them.
  auto dropped = two->DropIndexColumns();
  ASSERT_EQ(dropped->index_columns.size(), 1u);
  EXPECT_FALSE(dropped->is_multi_level_row_index);
  ASSERT_OK_AND_ASSIGN_ZB(dropped_default, HasDefaultIndex(dropped));
  EXPECT_TRUE(dropped_default);

  auto with_data = two->WithDataColumns({Int64Col("b", "[0, 0, 0]")});
  // Comparing the vectors compares pointers, so the new table shares the index columns instead of
  // copying them.
  EXPECT_EQ(with_data->index_columns, two->index_columns);
  EXPECT_TRUE(with_data->is_multi_level_row_index);
  EXPECT_EQ(with_data->num_rows, 3);
}

TEST(ZunaTableTest, MakeFromDataColumnsAlone) {
  // Without names for the column index, Make fills in nulls, one for each level of the data
  // column's name: "a" gives Null, and the pair ("a", "x") gives [Null, Null].
  auto flat = ZunaTable::Make({Int64Col("a", "[1]")});
  EXPECT_EQ(flat->column_index_names->ToString(), "Null");
  EXPECT_TRUE(flat->column_index_names->IsSingleLevel());
  auto multi = ZunaTable::Make({ChunkedArrayColumn::Make(Multi({"a", "x"}), Chunked(arrow::int64(), {"[1]"}))});
  EXPECT_EQ(multi->column_index_names->ToString(), "[Null, Null]");
  // A multi-level name with one entry still counts as multi-level; the kind of name decides, not
  // its length.
  auto one_level = ZunaTable::Make({ChunkedArrayColumn::Make(Multi({"a"}), Chunked(arrow::int64(), {"[1]"}))});
  EXPECT_FALSE(one_level->column_index_names->IsSingleLevel());
  // No data columns: single-level None names, no first column read.
  auto none = ZunaTable::Make(ZunaTable::Columns{});
  EXPECT_TRUE(none->column_index_names->IsSingleLevel());
  EXPECT_EQ(none->column_index_names->ToString(), "Null");
  EXPECT_EQ(none->num_rows, 0);
}

TEST(ZunaTableTest, MakeEmpty) {
  // The first argument picks a range index over one of Arrow's null type, and the second sets the
  // number of null names, so 2 gives [Null, Null] and -1 is refused.
  ASSERT_OK_AND_ASSIGN_ZB(ranged, ZunaTable::MakeEmpty(true, 2));
  EXPECT_TRUE(ranged->data_columns.empty());
  EXPECT_EQ(ranged->index_columns[0]->ToString(), "RangeColumn(name=Null,Range(start=0,stop=0,step=1))");
  EXPECT_EQ(ranged->column_index_names->ToString(), "[Null, Null]");
  ASSERT_OK_AND_ASSIGN_ZB(typed, ZunaTable::MakeEmpty(false, 1));
  EXPECT_EQ(typed->index_columns[0]->Type()->id(), arrow::Type::NA);
  EXPECT_EQ(typed->column_index_names->ToString(), "Null");
  EXPECT_FALSE(ZunaTable::MakeEmpty(true, -1).ok());

  // This overload makes one data column of the given type. With the range switched off, the index
  // takes the type passed for it, and a null name pointer becomes the name Null.
  ASSERT_OK_AND_ASSIGN_ZB(series, ZunaTable::MakeEmpty(arrow::float64(), false, arrow::utf8(), nullptr));
  ASSERT_EQ(series->data_columns.size(), 1u);
  EXPECT_EQ(series->data_columns[0]->ToString(), "ChunkedArrayColumn(name=Null,dtype=double)");
  EXPECT_EQ(series->index_columns[0]->Type()->id(), arrow::Type::STRING);
  EXPECT_EQ(series->num_rows, 0);
  ASSERT_OK_AND_ASSIGN_ZB(named, ZunaTable::MakeEmpty(arrow::int64(), true, arrow::utf8(), Multi({"a", "b"})));
  EXPECT_EQ(named->column_index_names->ToString(), "[Null, Null]");
}

TEST(ZunaTableTest, WithChunkedArraysAndWithAllColumns) {
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2]"), Int64Col("b", "[3, 4]")}, Name("x"), false, -1);
  // Two data columns and one index column give three arrays, the index last; its range is written
  // out as 0, 1.
  ASSERT_OK_AND_ASSIGN_ZB(arrays, table->AllColumnsAsChunkedArray());
  ASSERT_EQ(arrays.size(), 3u);
  EXPECT_EQ(Int64Values(arrays[2]), (std::vector<int64_t>{0, 1}));  // the index, materialised

  ASSERT_OK_AND_ASSIGN_ZB(rebuilt, table->WithChunkedArrays(arrays));
  EXPECT_EQ(rebuilt->data_columns[1]->name->ToString(), "'b'");
  // The index returns as stored values, no longer a range, because it was rebuilt from an array.
  // Names come from the table, since the arrays carry none.
  EXPECT_EQ(AsRange(rebuilt->index_columns[0]), nullptr);
  EXPECT_EQ(rebuilt->column_index_names, table->column_index_names);

  const std::string mismatch = "column count/length does not match the table";
  auto too_few = table->WithChunkedArrays({arrays[0], arrays[1]});
  ASSERT_TRUE(too_few.status().IsInvalid());
  EXPECT_EQ(too_few.status().message(), mismatch);
  auto ragged = table->WithChunkedArrays({arrays[0], arrays[1], Chunked(arrow::int64(), {"[5]"})});
  EXPECT_EQ(ragged.status().message(), mismatch);

  // As many columns as the table has data columns is accepted here, and the result gets a new
  // range index. WithChunkedArrays refused two arrays above, as it wants the index as well.
  ASSERT_OK_AND_ASSIGN_ZB(data_only, table->WithAllColumns({table->data_columns[1], table->data_columns[0]}));
  EXPECT_EQ(data_only->data_columns[0]->name->ToString(), "'b'");
  ASSERT_NE(AsRange(data_only->index_columns[0]), nullptr);
  auto short_vector = table->WithAllColumns({table->data_columns[0]});
  EXPECT_EQ(short_vector.status().message(), mismatch);
  auto uneven = table->WithAllColumns({table->data_columns[0], Int64Col("c", "[1, 2, 3]")});
  EXPECT_EQ(uneven.status().message(), mismatch);
}

TEST(ZunaTableTest, ToStringDump) {
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2]")});
  // A limit of -1 prints every row. Cells are right-aligned to 8 characters, with the index before
  // the data.
  EXPECT_EQ(table->ToString(-1),
            " (index)  (data)\n"
            "    Null     'a'\n"
            "   int64   int64\n"
            "       0       1\n"
            "       1       2\n"
            "columnIndexNames\n"
            "Null\n");
  // A cut dump ends its last row with a line break, and the blank line follows.
  EXPECT_EQ(table->ToString(1),
            " (index)  (data)\n"
            "    Null     'a'\n"
            "   int64   int64\n"
            "       0       1\n"
            "\n"
            "columnIndexNames\n"
            "Null\n");
  // A limit of 0 keeps the three heading lines and prints no rows.
  EXPECT_EQ(table->ToString(0),
            " (index)  (data)\n"
            "    Null     'a'\n"
            "   int64   int64\n"
            "\n"
            "columnIndexNames\n"
            "Null\n");
  // All levels of the names go on one line; a tuple level is an empty cell.
  auto multi = ZunaTable::Make(
      {ChunkedArrayColumn::Make(Multi({"a", "x"}), Chunked(arrow::utf8(), {R"(["long text"])"})),
       ChunkedArrayColumn::Make(testing::Tuple({"t", "u"}), Chunked(arrow::int64(), {"[1]"}))},
      Multi({"l0", "l1"}), false, -1);
  // The text of 9 characters is wider than its cell of 8; it is neither cut nor set apart, so it
  // touches the index value 0.
  EXPECT_EQ(multi->ToString(-1),
            " (index)  (data)  (data)\n"
            "    Null     'a'        \n"  // level 0 of each name; the last name has one level
            "   int64  string   int64\n"
            "       0long text       1\n"
            "columnIndexNames\n"
            "['l0', 'l1']\n");
}

TEST(ZunaTableTest, MetadataAndIndexChecks) {
  auto a = ZunaTable::Make({Int64Col("a", "[1, 2, 3]")}, {Int64Col("i", "[0, 1, 2]")}, Multi({"c"}), false, -1);
  auto metadata = MakeMetadata(a);
  ASSERT_EQ(metadata->dataColumns.size(), 1u);
  // The metadata shares the name objects of the table, as the pointers are equal.
  EXPECT_EQ(metadata->dataColumns[0]->name, a->data_columns[0]->name);
  EXPECT_EQ(metadata->indexColumns[0]->name, a->index_columns[0]->name);
  EXPECT_EQ(metadata->column_index_names, a->column_index_names);
  EXPECT_FALSE(metadata->additional_column_metadata_vector.has_value());

  auto b = ZunaTable::Make({Int64Col("b", "[4, 5, 6]")});
  // One index is stored and named "i", the other is an unnamed range; neither difference counts,
  // only the values.
  ASSERT_OK_AND_ASSIGN_ZB(single, CheckSingleIndexColumn(a, b));
  EXPECT_TRUE(single);  // values 0, 1, 2 on both sides
  ASSERT_OK_AND_ASSIGN_ZB(by_position, CheckIndexByPosition({a, b}));
  EXPECT_TRUE(by_position);
  ASSERT_OK_AND_ASSIGN_ZB(alone, CheckIndexByPosition({a}));
  EXPECT_TRUE(alone);
  auto c = ZunaTable::Make({Int64Col("c", "[1, 2, 3]")}, {Int64Col("i", "[2, 1, 0]")}, Name("x"), false, -1);
  // The index of c has the same values in reverse, so order matters, and one differing table is
  // enough for false.
  ASSERT_OK_AND_ASSIGN_ZB(differ, CheckIndexByPosition({a, b, c}));
  EXPECT_FALSE(differ);
  auto two_level = ZunaTable::Make({Int64Col("a", "[1, 2, 3]")}, {Int64Col("i", "[0, 1, 2]"), Int64Col("j", "[0, 1, 2]")},
                                   Name("x"), false, -1);
  // The first levels agree, but an index of two levels never passes as a single index column.
  ASSERT_OK_AND_ASSIGN_ZB(not_single, CheckSingleIndexColumn(a, two_level));
  EXPECT_FALSE(not_single);
}

TEST(ZunaTableTest, SelectChunkedArrayVector) {
  auto x = Chunked(arrow::int64(), {"[1]"});
  auto y = Chunked(arrow::int64(), {"[2]"});
  auto z = Chunked(arrow::int64(), {"[3]"});
  // Positions may repeat and come in any order: 2, 0, 2 gives z, x, z, the same array objects.
  ASSERT_OK_AND_ASSIGN_ZB(selected, SelectChunkedArrayVector({x, y, z}, {2, 0, 2}));
  EXPECT_EQ(selected, (std::vector<std::shared_ptr<arrow::ChunkedArray>>{z, x, z}));
  // With three arrays the last position is 2, so 3 is just past the end; -1 does not count from
  // the back.
  for (int bad : {3, -1}) {
    auto refused = SelectChunkedArrayVector({x, y, z}, {bad});
    ASSERT_TRUE(refused.status().IsInvalid());
    EXPECT_EQ(refused.status().message(),
              "Invalid column index " + std::to_string(bad) + " to select columns.");
  }
}

}  // namespace
}  // namespace zunabe
