/*
 * Covers the functions that work on a whole list of columns: lookup by name, questions about name
 * levels, conversion to and from Arrow arrays, renaming, sorting and repeating rows. Lookups
 * return matches in column order, and an empty result stands for no match. Sorting and repeating
 * treat the columns as one set of rows, so they are checked by following a payload column that was
 * moved along with the keys or counts. Rejected input is pinned by its exact message wherever
 * callers could meet several different errors.
 */
#include "velocane/backends/zuna/table/column_vector.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Chunked;
using testing::Col;
using testing::Int64Col;
using testing::Int64Values;
using testing::Multi;
using testing::Name;
using testing::Tuple;

// Returns the names as text with quotes and brackets, so a flat 'a' and a one-level ['a'] remain
// distinguishable in comparisons.
std::vector<std::string> Names(const ColumnVector& columns) {
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c->name->ToString());
  return names;
}

// Two columns share the first level 'a', and 'x' occurs under both 'a' and 'b', so a match on
// either level alone can be told from a full match.
ColumnVector TwoLevelColumns() {
  return {Col(Multi({"a", "x"}), arrow::int64(), {"[1]"}), Col(Multi({"a", "y"}), arrow::int64(), {"[2]"}),
          Col(Multi({"b", "x"}), arrow::int64(), {"[3]"})};
}

TEST(FindColumnsByNameTest, LabelMatching) {
  const ColumnVector columns = TwoLevelColumns();
  // A single label selects by the first level and returns both columns under 'a'. Against
  // multi-level names, the tuple is read level by level and finds exactly one.
  EXPECT_EQ(Names(FindColumnsByName(columns, Name("a"), false)),
            (std::vector<std::string>{"['a', 'x']", "['a', 'y']"}));
  EXPECT_EQ(FindColumnIndicesByName(columns, Name("a")), (std::vector<int>{0, 1}));
  EXPECT_EQ(Names(FindColumnsByName(columns, Tuple({"a", "y"}), false)),
            (std::vector<std::string>{"['a', 'y']"}));
  // With the last argument true a match on the first level is not enough, so 'a' finds nothing
  // among two-level names.
  EXPECT_TRUE(FindColumnsByName(columns, Name("a"), true).empty());
  EXPECT_TRUE(FindColumnsByName(columns, Name("c"), false).empty());

  // Among single-level names the tuple stays one label.
  const ColumnVector flat = {Int64Col("a", "[1]"), Col(Tuple({"a", "y"}), arrow::int64(), {"[2]"}),
                             Int64Col("b", "[3]")};
  EXPECT_EQ(FindColumnIndicesByName(flat, Tuple({"a", "y"})), (std::vector<int>{1}));
}

TEST(FindColumnsByNameTest, DataColumnsBeforeIndexColumns) {
  auto data = Int64Col("k", "[1, 2]");
  auto index = Int64Col("k", "[3, 4]");
  auto table = ZunaTable::Make({Int64Col("v", "[0, 0]"), data}, {index}, Name("x"), false, -1);
  // Data columns come first although both are named "k"; code that takes the first match thus gets
  // the data column.
  EXPECT_EQ(FindColumnsByName(table, Name("k"), false), (ColumnVector{data, index}));
}

TEST(ColumnVectorTest, NameQueries) {
  EXPECT_FALSE(HasMultiLevelColumnName({}));
  // An empty list has depth 0, which no named column can give.
  EXPECT_EQ(GetMaxLevelOfColumnNames({}), 0);
  EXPECT_EQ(GetMaxLevelOfColumnNames({Int64Col("a", "[1]")}), 1);
  EXPECT_EQ(GetMaxLevelOfColumnNames(TwoLevelColumns()), 2);
  // A list name with one entry counts as multi-level: the kind of name decides, not its depth.
  EXPECT_TRUE(HasMultiLevelColumnName({Int64Col("a", "[1]"), Col(Multi({"a"}), arrow::int64(), {"[1]"})}));
  // 'a' and the one-level ['a'] have equal levels.
  EXPECT_FALSE(IsUniqueColumnNames({Int64Col("a", "[1]"), Col(Multi({"a"}), arrow::int64(), {"[1]"})}));
  EXPECT_TRUE(IsUniqueColumnNames(TwoLevelColumns()));
  EXPECT_TRUE(IsUniqueColumnNames({}));
  EXPECT_TRUE(EqualColumnNames(TwoLevelColumns(), TwoLevelColumns()));
  EXPECT_FALSE(EqualColumnNames(TwoLevelColumns(), {Int64Col("a", "[1]")}));
  // A name and a longer one with the same first level differ over all levels.
  EXPECT_FALSE(EqualColumnNames({Int64Col("a", "[1]")}, {Col(Multi({"a", "x"}), arrow::int64(), {"[1]"})}));
}

TEST(ColumnVectorTest, ConversionsAndText) {
  std::shared_ptr<Column> range = RangeColumn::Make(Name("r"), Range{0, 2, 1});
  auto ints = Int64Col("i", "[5, 6]");
  // The range is written out as the array 0, 1 on the way, and converting back takes the names
  // from the original columns.
  ASSERT_OK_AND_ASSIGN_ZB(arrays, ToChunkedArrayVector({range, ints}));
  EXPECT_EQ(Int64Values(arrays[0]), (std::vector<int64_t>{0, 1}));
  auto columns = ToColumnVector(arrays, ColumnVector{range, ints});
  EXPECT_EQ(Names(columns), (std::vector<std::string>{"'r'", "'i'"}));
  // The result is non-null for exactly one column that is a range; two columns give null, even
  // when both are ranges as below.
  EXPECT_EQ(GetSingleRangeColumn(columns), nullptr);
  EXPECT_NE(GetSingleRangeColumn({range}), nullptr);
  EXPECT_EQ(GetSingleRangeColumn({range, range}), nullptr);
  // Lines are separated by a newline with none at the end, so one column gives one line and no
  // columns give no text.
  EXPECT_EQ(ToString(ColumnVector{range, ints}),
            "RangeColumn(name='r',Range(start=0,stop=2,step=1))\n"
            "ChunkedArrayColumn(name='i',dtype=int64)");
  EXPECT_EQ(ToString(ColumnVector{}), "");
  EXPECT_EQ(ConcatColumnVectors({range}, {ints}), (ColumnVector{range, ints}));

  ASSERT_OK_AND_ASSIGN_ZB(whole, SliceColumns({range, ints}, 0, 2));
  // Vector equality compares the column pointers: a slice over all rows keeps the original
  // objects.
  EXPECT_EQ(whole, (ColumnVector{range, ints}));
  ASSERT_OK_AND_ASSIGN_ZB(tail, SliceColumns({range, ints}, 1, 1));
  EXPECT_EQ(tail[1]->Length(), 1);
}

TEST(ColumnVectorTest, RenameColumnVector) {
  const ColumnVector columns = {Int64Col("a", "[1]"), Int64Col("b", "[1]"), Int64Col("c", "[1]")};
  // The counts must match exactly; names are neither reused nor left out for the remaining
  // columns.
  auto refused = RenameColumnVector(columns, {Name("x"), Name("y")});
  ASSERT_TRUE(refused.status().IsInvalid());
  EXPECT_EQ(refused.status().message(), "tried to rename 3 columns but only 2 names were provided");
  ASSERT_OK_AND_ASSIGN_ZB(renamed, RenameColumnVector(columns, {Name("x"), Name("y"), Name("z")}));
  EXPECT_EQ(Names(renamed), (std::vector<std::string>{"'x'", "'y'", "'z'"}));
}

TEST(ColumnVectorTest, SortColumns) {
  const ColumnVector columns = {Int64Col("c0", "[3, 1, 2, 1]"), Int64Col("c1", "[9, 8, 7, 6]"),
                                Int64Col("c2", "[1, 1, null, 2]")};
  // Sorts by c2 descending, then c0 ascending, nulls last. The 2 in row 3 leads; rows 0 and 1 tie
  // on 1 and c0 puts row 1 first; the null in row 2 ends. c1 therefore reads 6, 8, 9, 7. The
  // columns themselves stay in their input order, not in key order.
  ASSERT_OK_AND_ASSIGN_ZB(sorted, SortColumns(columns, {2, 0}, {false, true}, true));
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(Names(sorted), (std::vector<std::string>{"'c0'", "'c1'", "'c2'"}));
  ASSERT_OK_AND_ASSIGN_ZB(c1, sorted[1]->ToChunkedArray());
  EXPECT_EQ(Int64Values(c1), (std::vector<int64_t>{6, 8, 9, 7}));
  // With the last argument false the null row leads, giving 7; rows 0 and 1 tie and keep their
  // input order, 9 then 8.
  ASSERT_OK_AND_ASSIGN_ZB(first, SortColumns(columns, {2}, {true}, false));
  ASSERT_OK_AND_ASSIGN_ZB(first_c1, first[1]->ToChunkedArray());
  EXPECT_EQ(Int64Values(first_c1), (std::vector<int64_t>{7, 9, 8, 6}));

  // A key must be a valid position, so 3 is out of range for three columns and -1 does not count
  // from the end; each key also needs its own direction.
  EXPECT_FALSE(SortColumns(columns, {3}, {true}, true).ok());
  EXPECT_FALSE(SortColumns(columns, {-1}, {true}, true).ok());
  EXPECT_FALSE(SortColumns(columns, {0, 1}, {true}, true).ok());
}

TEST(ColumnVectorTest, RepeatColumns) {
  std::shared_ptr<Column> range = RangeColumn::Make(Range{0, 3, 1});
  auto values = Int64Col("v", "[10, 20, 30]");
  // Counts 2, 0, 1 emit row 0 twice, drop row 1 and emit row 2 once. The counts are chunked
  // differently from the values, so rows must be paired by overall position. The last argument
  // true appends an unnamed column with the source row of each output row, here 0, 0, 2.
  ASSERT_OK_AND_ASSIGN_ZB(by_counts, RepeatColumns({range, values}, Chunked(arrow::int32(), {"[2, 0]", "[1]"}), true));
  ASSERT_EQ(by_counts.size(), 3u);
  EXPECT_EQ(by_counts[2]->name->ToString(), "Null");
  ASSERT_OK_AND_ASSIGN_ZB(v, by_counts[1]->ToChunkedArray());
  EXPECT_EQ(Int64Values(v), (std::vector<int64_t>{10, 10, 30}));
  ASSERT_OK_AND_ASSIGN_ZB(source, by_counts[2]->ToChunkedArray());
  EXPECT_EQ(Int64Values(source), (std::vector<int64_t>{0, 0, 2}));

  ASSERT_OK_AND_ASSIGN_ZB(fixed, RepeatColumns({values}, int64_t{2}, false));
  ASSERT_EQ(fixed.size(), 1u);
  ASSERT_OK_AND_ASSIGN_ZB(f, fixed[0]->ToChunkedArray());
  EXPECT_EQ(Int64Values(f), (std::vector<int64_t>{10, 10, 20, 20, 30, 30}));

  // The messages also fix which check speaks first. Empty counts are reported as such and not as a
  // length mismatch. The largest uint64 must be seen as too large, not wrapped to -1 and called
  // negative. Two counts of MAX are each valid, but their sum is not. NaN has no integer value and
  // gets its own text.
  const std::pair<std::shared_ptr<arrow::ChunkedArray>, std::string> refused[] = {
      {Chunked(arrow::int64(), {"[]"}), "length of repeat_array is 0"},
      {Chunked(arrow::int64(), {"[1, null, 1]"}), "repeat_array has null"},
      {Chunked(arrow::float64(), {"[1.5, NaN, 1]"}), "Repeat: count out of range"},
      {Chunked(arrow::uint64(), {"[1, 18446744073709551615, 1]"}),
       "repeat: total number of rows overflows int64"},
      {Chunked(arrow::float64(), {"[1.9, -1.5, 1]"}), "repeats may not contain negative values"},
      {Chunked(arrow::int64(), {"[1, -1, 1]"}), "repeats may not contain negative values"},
      {Chunked(arrow::int64(), {"[1, 1]"}), "length of column is not same"},
      {Chunked(arrow::int64(), {"[9223372036854775807, 9223372036854775807, 1]"}),
       "repeat: total number of rows overflows int64"},
  };
  for (const auto& [counts, text] : refused) {
    auto result = RepeatColumns({values}, counts, false);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.status().message(), text);
  }
  EXPECT_EQ(RepeatColumns({values}, int64_t{-1}, false).status().message(),
            "repeats may not contain negative values");
  // Three rows times MAX overflows, so the total has to be checked before any rows are produced.
  EXPECT_EQ(RepeatColumns({values}, int64_t{9223372036854775807}, false).status().message(),
            "repeat: total number of rows overflows int64");
  // Without columns there is no row count to repeat, so this is an error and not an empty result.
  EXPECT_EQ(RepeatColumns({}, int64_t{1}, false).status().message(), "columns is empty");
}

}  // namespace
}  // namespace zunabe
