/*
 * Checks columns that hold values of several Arrow types at once, stored as sparse unions where a
 * type code for each row names the member that holds the value. The tests stack whole columns
 * under one union type, turn missing booleans into NaN, and join members by given codes. Row()
 * reads a cell back as code and text, so an expectation fixes both the member chosen and the value
 * in it.
 */
#include "velocane/backends/zuna/table/object_column.h"

#include <cmath>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Array;
using testing::Chunked;

// Row `row` of a mixed column as (member, value text).
std::pair<int8_t, std::string> Row(const arrow::ChunkedArray& column, int64_t row) {
  // Turns a row of the column into a chunk and a row within it: with chunks of 2 and 1 rows, row 2
  // becomes row 0 of chunk 1. The row must exist, since the loop stops only on finding it.
  int chunk = 0;
  while (row >= column.chunk(chunk)->length()) row -= column.chunk(chunk++)->length();
  const auto& mixed = static_cast<const arrow::SparseUnionArray&>(*column.chunk(chunk));
  // Children of a sparse union are as long as the union, so the same row number indexes the child.
  auto value = mixed.field(mixed.child_id(row))->GetScalar(row);
  EXPECT_TRUE(value.ok());
  return {mixed.type_code(row), (*value)->ToString()};
}

TEST(ObjectColumnTest, StacksColumnsOfSeveralTypesUnderOneType) {
  // Two chunks, an integer column with a missing value (float64, as pandas holds it) and texts.
  auto mixed = AsOneMixedType({Chunked(arrow::int64(), {"[1]", "[2]"}), Chunked(arrow::int64(), {"[3, null]"}),
                               Chunked(arrow::utf8(), {"[\"x\", null]"})});
  ASSERT_TRUE(mixed.ok()) << mixed.status().ToString();
  ASSERT_EQ(mixed->size(), 3u);
  for (const auto& column : *mixed) {
    EXPECT_TRUE(IsMixedValues(*column->type()));
    EXPECT_TRUE(column->type()->Equals(*mixed->front()->type()));
  }
  EXPECT_EQ(mixed->front()->type()->num_fields(), 3);
  EXPECT_EQ(Row(*(*mixed)[0], 1), (std::pair<int8_t, std::string>{0, "2"}));
  EXPECT_EQ(Row(*(*mixed)[1], 0), (std::pair<int8_t, std::string>{1, "3"}));
  EXPECT_EQ(Row(*(*mixed)[1], 1), (std::pair<int8_t, std::string>{1, "null"}));
  EXPECT_EQ(Row(*(*mixed)[2], 0), (std::pair<int8_t, std::string>{2, "x"}));

  // A mixed column stacks with others: its members join theirs, texts meet texts.
  auto again = AsOneMixedType({Chunked(arrow::boolean(), {"[true]"}), (*mixed)[2], Chunked(arrow::utf8(), {"[\"y\"]"})});
  ASSERT_TRUE(again.ok()) << again.status().ToString();
  // Boolean joins int64, double and string, so the texts move from code 2 to code 3, and the plain
  // text column shares that member.
  EXPECT_EQ(again->front()->type()->num_fields(), 4);
  EXPECT_EQ(Row(*(*again)[1], 0), (std::pair<int8_t, std::string>{3, "x"}));
  EXPECT_EQ(Row(*(*again)[2], 0), (std::pair<int8_t, std::string>{3, "y"}));
}

TEST(ObjectColumnTest, MissingValuesBecomeNaN) {
  for (const auto& values : {Chunked(arrow::boolean(), {"[true, null]", "[false]"}),
                             Chunked(arrow::boolean(), {})}) {
    auto mixed = MissingAsNaN(values);
    ASSERT_TRUE(mixed.ok()) << mixed.status().ToString();
    ASSERT_EQ((*mixed)->length(), values->length());
    // The column without rows only has to convert; it has no cell for Row() to read.
    if (values->length() == 0) continue;
    EXPECT_EQ(Row(**mixed, 0), (std::pair<int8_t, std::string>{0, "true"}));
    EXPECT_EQ(Row(**mixed, 1), (std::pair<int8_t, std::string>{1, "nan"}));
    EXPECT_EQ(Row(**mixed, 2), (std::pair<int8_t, std::string>{0, "false"}));
  }
}

TEST(ObjectColumnTest, MixedRowsChecksMembersAndCodes) {
  const auto counts = Array(arrow::int64(), "[2, null]");
  const auto texts = Array(arrow::utf8(), "[null, \"a\"]");
  auto mixed = MixedRows({counts, texts}, {0, 1});
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(Row(**mixed, 1), (std::pair<int8_t, std::string>{1, "a"}));
  // Two members allow only the codes 0 and 1; the call after this one gives one code for two rows.
  EXPECT_FALSE(MixedRows({counts, texts}, {0, 2}).ok());
  EXPECT_FALSE(MixedRows({counts, texts}, {0}).ok());
}

}  // namespace
}  // namespace zunabe
