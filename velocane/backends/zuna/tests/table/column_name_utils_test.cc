/*
 * Exercises the helpers that relate column names to tables: fitting a new name to the levels a
 * table already has, finding the one column a name selects, and turning a table's names into a
 * table of their own. The same file covers building one array from loose scalars, and carrying
 * errors and time units between velocane and Arrow types. Small tables with flat, multi-level and
 * tuple names are built in place, and results are mostly compared through their text, so quoting
 * and brackets are part of what is pinned.
 */
#include "velocane/backends/zuna/table/column_name_utils.h"

#include <cmath>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/table/arrow_result.h"
#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Chunked;
using testing::Col;
using testing::Int64Col;
using testing::Multi;
using testing::Name;
using testing::Tuple;

// The filler passed to AlignColumnName for levels that a shorter name lacks.
std::shared_ptr<velocane::Scalar> Empty() { return std::make_shared<velocane::StringScalar>(""); }

TEST(AlignColumnNameTest, Cases) {
  const auto two_level = ZunaTable::Columns{Col(Multi({"x", "y"}), arrow::int64(), {"[1]"})};
  const auto one_level = ZunaTable::Columns{Col(Multi({"x"}), arrow::int64(), {"[1]"})};
  const auto flat = ZunaTable::Columns{Int64Col("x", "[1]")};
  struct Case {
    ZunaTable::Columns columns;
    std::shared_ptr<velocane::ColumnName> name;
    std::string expected;
    bool multi;
  };
  // The existing columns decide the shape of the new name. Against two levels, 'a' is padded to
  // two entries; against one-level lists it is only wrapped. A tuple is wrapped whole as a single
  // label, not spread over levels. A name deeper than the columns is kept at its full depth, and a
  // table without columns leaves the name as given.
  const Case cases[] = {
      {{}, Multi({"a", "b"}), "['a', 'b']", true},
      {two_level, Name("a"), "['a', '']", true},
      {one_level, Name("a"), "['a']", true},
      {one_level, Tuple({"a", "b"}), "[('a', 'b')]", true},
      {two_level, Multi({"a", "b", "c"}), "['a', 'b', 'c']", true},
      {flat, Name("a"), "'a'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_OK_AND_ASSIGN_ZB(aligned, AlignColumnName(c.columns, c.name, Empty()));
    EXPECT_EQ(aligned->ToString(), c.expected);
    EXPECT_EQ(!aligned->IsSingleLevel(), c.multi);
  }
  // Flat columns cannot take a multi-level name: it is neither joined nor cut to fit, but refused
  // with the name in the text.
  auto refused = AlignColumnName(flat, Multi({"a", "b"}), Empty());
  ASSERT_TRUE(refused.status().IsNotImplemented());
  EXPECT_EQ(refused.status().message(),
            "Existing column name is single-level, but given name is multi-level: ['a', 'b']");
}

TEST(ResolveColumnTest, Cases) {
  auto table = ZunaTable::Make({Col(Multi({"a", "x"}), arrow::int64(), {"[1]"}),
                                Col(Multi({"a", "y"}), arrow::int64(), {"[2]"}),
                                Col(Multi({"b", "x"}), arrow::int64(), {"[3]"})});
  // A single label is matched against the first level, so 'a' hits columns 0 and 1 and is
  // ambiguous, while 'b' below hits just column 2.
  auto many = ResolveColumn(table, Name("a"));
  ASSERT_TRUE(many.status().IsInvalid());
  EXPECT_EQ(many.status().message(), "ValueError: multiple columns were selected");
  auto missing = ResolveColumn(table, Name("c"));
  EXPECT_EQ(missing.status().message(), "KeyError: table has no such column 'c'");
  ASSERT_OK_AND_ASSIGN_ZB(one, ResolveColumn(table, Name("b")));
  // Pointers are compared: the table's own column comes back, not a copy.
  EXPECT_EQ(one, table->data_columns[2]);

  auto flat = ZunaTable::Make({Int64Col("p", "[1]"), Int64Col("q", "[2]")});
  // ResolveColumnName gives the bare label text, without the quotes that ToString adds. Its
  // KeyError text also leaves out the missing name, unlike that of ResolveColumn.
  ASSERT_OK_AND_ASSIGN_ZB(text, ResolveColumnName(flat, Name("q")));
  EXPECT_EQ(text, "q");
  EXPECT_EQ(ResolveColumnName(flat, Name("z")).status().message(), "KeyError: table has no such column");
  EXPECT_EQ(ResolveColumnName(table, Name("a")).status().message(),
            "ValueError: multiple columns were selected");
  // A match that is not a string label is refused, never read as one.
  EXPECT_FALSE(ResolveColumnName(table, Multi({"a", "x"})).ok());
}

TEST(MakeColumnIndexTableTest, Levels) {
  // The result is a transposed view of the names: one row per column and one index column per
  // level. "a" has no second level, so its entry in level 1 is null, and "b" with "c" fills both.
  auto table = ZunaTable::Make({Int64Col("a", "[1]"), Col(Multi({"b", "c"}), arrow::int64(), {"[2]"})},
                               Multi({"n0", "n1"}), false, -1);
  ASSERT_OK_AND_ASSIGN_ZB(index_table, MakeColumnIndexTable(table));
  ASSERT_EQ(index_table->index_columns.size(), 2u);
  ASSERT_OK_AND_ASSIGN_ZB(level0, index_table->index_columns[0]->ToChunkedArray());
  ASSERT_OK_AND_ASSIGN_ZB(level1, index_table->index_columns[1]->ToChunkedArray());
  EXPECT_TRUE(level0->Equals(*Chunked(arrow::utf8(), {R"(["a", "b"])"})));
  EXPECT_TRUE(level1->Equals(*Chunked(arrow::utf8(), {R"([null, "c"])"})));
  EXPECT_EQ(index_table->index_columns[1]->name->ToString(), "'n1'");
  // The single data column holds each column's position, which lets a row found by name be mapped
  // back to its column.
  ASSERT_OK_AND_ASSIGN_ZB(positions, index_table->data_columns[0]->ToChunkedArray());
  EXPECT_TRUE(positions->Equals(*Chunked(arrow::int64(), {"[0, 1]"})));
  EXPECT_EQ(index_table->data_columns[0]->name->ToString(), "Null");
  EXPECT_TRUE(index_table->is_multi_level_row_index);

  // With no columns there are no labels to read a depth from, yet both levels survive, because the
  // two names n0 and n1 still give it. The levels are then typed as string and the positions as
  // double.
  auto empty = ZunaTable::Make(ZunaTable::Columns{}, Multi({"n0", "n1"}), false, -1);
  ASSERT_OK_AND_ASSIGN_ZB(empty_index, MakeColumnIndexTable(empty));
  EXPECT_EQ(empty_index->num_rows, 0);
  EXPECT_EQ(empty_index->data_columns[0]->Type()->id(), arrow::Type::DOUBLE);
  ASSERT_EQ(empty_index->index_columns.size(), 2u);
  EXPECT_EQ(empty_index->index_columns[0]->Type()->id(), arrow::Type::STRING);

  // Labels of types with no common one (0 beside "0", NaN beside "a") are one level of mixed values.
  auto mixed = ZunaTable::Make({Col(velocane::ColumnName::Single(std::make_shared<velocane::I64Scalar>(0)), arrow::int64(),
                                    {"[1]"}),
                                Int64Col("0", "[2]"),
                                Col(velocane::ColumnName::Single(std::make_shared<velocane::F64Scalar>(std::nan(""))),
                                    arrow::int64(), {"[3]"})});
  ASSERT_OK_AND_ASSIGN_ZB(mixed_index, MakeColumnIndexTable(mixed));
  ASSERT_OK_AND_ASSIGN_ZB(mixed_level, mixed_index->index_columns[0]->ToChunkedArray());
  // A union keeps each label in its own type, so the number 0 and the text "0" remain distinct
  // rows; the member name in the scalar's text, int or str, tells them apart.
  ASSERT_EQ(mixed_level->type()->id(), arrow::Type::SPARSE_UNION);
  ASSERT_EQ(mixed_level->length(), 3);
  ASSERT_OK_AND_ASSIGN_ZB(first, mixed_level->GetScalar(0));
  ASSERT_OK_AND_ASSIGN_ZB(second, mixed_level->GetScalar(1));
  EXPECT_EQ(first->ToString(), "union{int: int64 = 0}");
  EXPECT_EQ(second->ToString(), "union{str: string = 0}");

  // A tuple used as one label has no scalar form to store in a level, so the whole call fails.
  auto tuple = ZunaTable::Make({Col(Tuple({"t", "u"}), arrow::int64(), {"[1]"})});
  auto refused = MakeColumnIndexTable(tuple);
  ASSERT_TRUE(refused.status().IsNotImplemented());
  EXPECT_EQ(refused.status().message(), "column name element is not a scalar");
}

TEST(MakeArrayFromScalarVectorTest, Cases) {
  // The elements settle the type when there are any: int32 and double meet in float64, and the
  // utf8 argument is not used. An untyped null does not widen anything, so int8 stays int8 in the
  // next case.
  ASSERT_OK_AND_ASSIGN_ZB(mixed, MakeArrayFromScalarVector({arrow::MakeScalar(int32_t{1}), arrow::MakeScalar(2.5)},
                                                           arrow::utf8()));
  EXPECT_TRUE(mixed->Equals(*Chunked(arrow::float64(), {"[1, 2.5]"})));
  ASSERT_OK_AND_ASSIGN_ZB(with_null, MakeArrayFromScalarVector({arrow::MakeScalar(int8_t{3}), arrow::MakeNullScalar(arrow::null())},
                                                               arrow::utf8()));
  EXPECT_TRUE(with_null->Equals(*Chunked(arrow::int8(), {"[3, null]"})));
  // Without elements the second argument gives the type, and the result still has one chunk, of
  // length 0.
  ASSERT_OK_AND_ASSIGN_ZB(empty, MakeArrayFromScalarVector({}, arrow::date32()));
  EXPECT_EQ(empty->length(), 0);
  EXPECT_TRUE(empty->type()->Equals(arrow::date32()));
  EXPECT_EQ(empty->num_chunks(), 1);
  // An integer and a string have no common type here, and the call fails instead of falling back
  // to the utf8 argument. This differs from the mixed labels of MakeColumnIndexTable, which become
  // a union.
  auto refused = MakeArrayFromScalarVector({arrow::MakeScalar(int64_t{1}), arrow::MakeScalar(std::string("x"))},
                                           arrow::utf8());
  EXPECT_FALSE(refused.ok());
}

TEST(ColumnNameUtilsTest, JoinNamesAndTimeUnits) {
  // The separator stands between names only, so zero names or one name show none of it.
  EXPECT_EQ(JoinColumnNames({}, ", "), "");
  EXPECT_EQ(JoinColumnNames({Name("a")}, ", "), "'a'");
  EXPECT_EQ(JoinColumnNames({Name("a"), Multi({"b", "c"})}, "|"), "'a'|['b', 'c']");
  ASSERT_OK_AND_ASSIGN_ZB(ms, ToVelocaneTimeUnit(arrow::TimeUnit::MILLI));
  EXPECT_EQ(ms, velocane::Scalar::TimeUnit::MS);
  auto bad = ToVelocaneTimeUnit(static_cast<arrow::TimeUnit::type>(7));
  EXPECT_EQ(bad.status().message(), "Unknown arrow::TimeUnit::type: 7");
}

TEST(ConvertToArrowResultTest, KeepsTheText) {
  ASSERT_OK_AND_ASSIGN_ZB(value, ConvertToArrowResult(velocane::Result<int>(3)));
  EXPECT_EQ(value, 3);
  // The velocane error becomes an Arrow Invalid status with its text unchanged, so callers can
  // still tell a KeyError by its prefix.
  auto error = ConvertToArrowResult(velocane::Result<int>(velocane::Status::Error("KeyError: 'k'")));
  ASSERT_TRUE(error.status().IsInvalid());
  EXPECT_EQ(error.status().message(), "KeyError: 'k'");
  // A result built from an OK status holds no value, so it must turn into an error too and not
  // pass for success.
  auto empty = ConvertToArrowResult(velocane::Result<std::string>(velocane::Status::OK()));
  ASSERT_TRUE(empty.status().IsInvalid());
  EXPECT_EQ(empty.status().message(), "");
}

}  // namespace
}  // namespace zunabe
