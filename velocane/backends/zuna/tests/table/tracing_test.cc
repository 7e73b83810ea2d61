/*
 * Checks the short texts that describe a table in trace output: row and column counts, and
 * comma-separated lists with one entry for each data column. KernelParams joins such texts to a
 * kernel name in the form of a URL query.
 */
#include "velocane/backends/zuna/table/tracing.h"

#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe::tracing {
namespace {

using testing::Col;
using testing::Name;

TEST(TraceParametersTest, TableTexts) {
  auto table = ZunaTable::Make(
      {Col(Name("a"), arrow::int64(), {"[1, null]", "[3]", "[]"}), Col(Name("b"), arrow::utf8(), {R"([null, null, "x"])"})});
  EXPECT_EQ(Shape(table), "3,2");
  EXPECT_EQ(DataTypes(table), "int64,string");
  // The empty third chunk of "a" counts as a chunk too.
  EXPECT_EQ(NumChunks(table), "3,1");
  EXPECT_EQ(NullCounts(table), "1,2");
  EXPECT_EQ(NullCounts(table->index_columns), "0");
  EXPECT_EQ(internal::KernelParams("GroupByAggregate", {{"shape", Shape(table)}, {"num_keys", "1"}}),
            "kernel:GroupByAggregate?shape=3,2&num_keys=1");

  // A range column among the data columns has no chunks.
  auto with_range = ZunaTable::Make({RangeColumn::Make(Name("r"), Range{0, 3, 1})});
  EXPECT_EQ(NumChunks(with_range), "0");
  EXPECT_EQ(DataTypes(with_range), "int64");
}

TEST(TraceParametersTest, NoDataColumns) {
  // The row count comes from the index here, so the shape is 2,0 while the lists by column are
  // empty.
  auto table = ZunaTable::Make({}, {testing::Int64Col("k", "[4, 5]")}, Name("x"), false, -1);
  EXPECT_EQ(Shape(table), "2,0");
  EXPECT_EQ(DataTypes(table), "");
  EXPECT_EQ(NumChunks(table), "");
  EXPECT_EQ(NullCounts(table), "");
}

}  // namespace
}  // namespace zunabe::tracing
