/*
 * Tests the assembly of one table from several: each input gives its first data column under a new
 * name, and the rows are aligned on the union of the input indexes. The second test covers an
 * empty input list and the refusals for inputs that don't fit together.
 */
#include "velocane/backends/zuna/relational/table_ops.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Int64Col;
using testing::Multi;
using testing::Name;

TEST(CreateTableFromColumnsTest, FirstColumnsOverTheUnionIndex) {
  // The indexes [2, 0] and [1] have no label in common, so the union is the sorted [0, 1, 2] with
  // three rows. The second column of this input must not reach the result.
  auto a = ZunaTable::Make({Int64Col("x", "[1, 2]"), Int64Col("dropped", "[0, 0]")}, {Int64Col("i", "[2, 0]")},
                           Name("c"), false, -1);
  auto b = ZunaTable::Make({Int64Col("y", "[3]")}, {Int64Col("i", "[1]")}, Name("c"), false, -1);
  ASSERT_OK_AND_ASSIGN_ZB(table, CreateTableFromColumns({a, b}, {Multi({"p", "q"}), Multi({"p", "r"})}, true));
  ASSERT_EQ(table->data_columns.size(), 2u);
  EXPECT_EQ(table->num_rows, 3);
  EXPECT_TRUE(table->data_columns[1]->name->Equals(*Multi({"p", "r"}), -1));
  EXPECT_TRUE(table->column_index_names->Equals(*velocane::ColumnName::MakeDefaultColumnNames(2, true), -1));
  ASSERT_OK_AND_ASSIGN_ZB(index, table->index_columns[0]->ToChunkedArray());
  EXPECT_TRUE(index->Equals(*testing::Chunked(arrow::int64(), {"[0, 1, 2]"})));
}

TEST(CreateTableFromColumnsTest, EmptyAndInvalidInputs) {
  for (bool pandas2 : {false, true}) {
    ASSERT_OK_AND_ASSIGN_ZB(empty, CreateTableFromColumns({}, {}, pandas2));
    EXPECT_EQ(empty->num_rows, 0);
    // With no inputs, the flag decides the kind of the empty index: a range when true, another
    // column type when false.
    EXPECT_EQ(dynamic_cast<const RangeColumn*>(empty->index_columns[0].get()) != nullptr, pandas2);
  }
  auto series = ZunaTable::Make({Int64Col("x", "[1]")}, Name("c"), false, -1);
  auto bare = ZunaTable::Make({}, {Int64Col("i", "[1]")}, Name("c"), false, -1);
  EXPECT_EQ(CreateTableFromColumns({series}, {}, true).status().message(),
            "ValueError: create_table.from_columns: 0 names for 1 tables");
  // The table number in the message counts from 0.
  EXPECT_EQ(CreateTableFromColumns({series, bare}, {Name("a"), Name("b")}, true).status().message(),
            "ValueError: create_table.from_columns: table 1 has no data column");
}

}  // namespace
}  // namespace zunabe
