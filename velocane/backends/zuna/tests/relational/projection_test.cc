/*
 * Tests column selection by one label or a list of labels on a small table with a repeated label.
 * The cases check what survives when no column is selected, and the exact error texts for missing
 * labels, which depend on the kind of selector and on whether some or all labels are missing.
 */
#include "velocane/backends/zuna/relational/projection.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Int64Col;
using testing::Name;
using Selector = velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>;

std::shared_ptr<ZunaTable> Frame() {
  return ZunaTable::Make({Int64Col("a", "[1, 2]"), Int64Col("b", "[3, 4]"), Int64Col("a", "[5, 6]")},
                         {Int64Col("i", "[7, 8]")}, Name("cols"), false, -1);
}

Selector List(const std::vector<std::string>& labels) {
  std::vector<std::shared_ptr<velocane::ColumnName>> names;
  for (const auto& label : labels) names.push_back(Name(label));
  return Selector(names);
}

TEST(ProjectColumnsTest, KeepsIndexObjectsAndRowCount) {
  auto table = Frame();
  // With no data column left, the row count can't be derived from the data, so it has to be
  // carried over. The index columns compare as pointers, so they must be the same objects.
  ASSERT_OK_AND_ASSIGN_ZB(empty, ProjectColumns(table, List({}), false));
  EXPECT_TRUE(empty->data_columns.empty());
  EXPECT_EQ(empty->num_rows, 2);
  EXPECT_EQ(empty->index_columns, table->index_columns);

  ASSERT_OK_AND_ASSIGN_ZB(none, ProjectColumns(table, Selector(Name("zz")), true));
  EXPECT_TRUE(none->data_columns.empty());
  EXPECT_EQ(none->num_rows, 2);
}

TEST(ProjectColumnsTest, MissingLabelTexts) {
  auto table = Frame();
  struct Case {
    Selector selector;
    std::string message;
  };
  // A list with no match is quoted whole, repeats included, with the column index name 'cols'. A
  // list with some matches names each missing label once in order of first appearance: y, a, x, y
  // gives ['y', 'x'].
  const std::vector<Case> cases = {
      {Selector(Name("x")), "KeyError: 'x'"},
      {List({"x", "y", "x"}),
       "KeyError: None of [Index(['x', 'y', 'x'], dtype='object', name='cols')] are in the [columns]"},
      {List({"y", "a", "x", "y"}), "KeyError: ['y', 'x'] not in index"},
  };
  for (const auto& c : cases) {
    auto result = ProjectColumns(table, c.selector, false);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_TRUE(result.status().IsInvalid());
    EXPECT_EQ(result.status().message(), c.message);
    // The same selectors succeed when the last argument is true, as missing labels are then
    // skipped.
    ASSERT_OK_AND_ASSIGN_ZB(skipped, ProjectColumns(table, c.selector, true));
    EXPECT_EQ(skipped->num_rows, 2);
  }
}

}  // namespace
}  // namespace zunabe
