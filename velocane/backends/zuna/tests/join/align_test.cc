/*
 * Tests the alignment of tables on their index labels, from the equality check on indexes to the
 * spreading of values by a mask. AlignTablesOnIndex yields one shared index and, for each table,
 * its data columns rearranged to that index, with nulls where a label is lacking. Without options
 * it forms the union of any number of tables; with Left or Outer it takes two. Small JSON literals
 * supply the labels and values, so the expected rows can be worked out by hand.
 */
#include "velocane/backends/zuna/join/align.h"

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using Mode = AlignOptions::AlignMode;
using testing::Chunked;
using testing::Col;
using testing::Int64Col;
using testing::Name;

std::shared_ptr<ZunaTable> Series(ColumnVector index, const std::string& values) {
  return ZunaTable::Make({Int64Col("v", values)}, std::move(index), Name("c"), false, -1);
}

std::shared_ptr<Column> Labels(const std::string& name, const std::string& json) {
  return Col(Name(name), arrow::utf8(), {json});
}

std::shared_ptr<arrow::ChunkedArray> Values(const std::shared_ptr<Column>& column) {
  auto values = column->ToChunkedArray();
  EXPECT_TRUE(values.ok());
  return *values;
}

void ExpectValues(const std::shared_ptr<Column>& column, const std::shared_ptr<arrow::DataType>& type,
                  const std::string& json) {
  auto values = Values(column);
  // Chunk boundaries do not count in this equality, so a result in several chunks still matches
  // the single expected one.
  EXPECT_TRUE(values->Equals(*Chunked(type, {json}))) << values->ToString();
}

// An index of `type` from `json`; a dictionary type's values are its categories' positions.
std::shared_ptr<Column> Index(const std::shared_ptr<arrow::DataType>& type, const std::string& json,
                              const std::string& categories = "") {
  // For other types `json` holds the labels themselves and `categories` is ignored.
  if (type->id() != arrow::Type::DICTIONARY) return Col(Name("i"), type, {json});
  const auto& dictionary = static_cast<const arrow::DictionaryType&>(*type);
  auto codes = arrow::json::ArrayFromJSONString(dictionary.index_type(), json);
  auto values = arrow::json::ArrayFromJSONString(dictionary.value_type(), categories);
  auto array = arrow::DictionaryArray::FromArrays(type, *codes, *values);
  EXPECT_TRUE(array.ok());
  return ChunkedArrayColumn::Make(Name("i"), std::make_shared<arrow::ChunkedArray>(*array));
}

TEST(EqualIndexesTest, AsPandasIndexEquals) {
  const auto categorical = arrow::dictionary(arrow::int8(), arrow::utf8());
  const auto texts = Index(arrow::utf8(), R"(["b", "a", "b"])");
  // Codes 0, 1, 0 into b, a, c spell "b", "a", "b", the same as `texts`. `permuted` spells them
  // with codes 2, 1, 2 into c, a, b.
  const auto cats = Index(categorical, "[0, 1, 0]", R"(["b", "a", "c"])");
  const auto permuted = Index(categorical, "[2, 1, 2]", R"(["c", "a", "b"])");
  // Spells the same texts as `cats` but lacks the unused category "c", which is enough to make the
  // two unequal.
  const auto narrower = Index(categorical, "[0, 1, 0]", R"(["b", "a"])");
  const auto outside = Index(arrow::utf8(), R"(["b", "d", "b"])");
  auto nullable = Index(arrow::int64(), "[1, 2, 1]");
  // The same integers marked as a nullable dtype; as the first index this makes the comparison
  // with equal floats fail, though plain integers pass it.
  nullable = ChunkedArrayColumn::Make(Name("i"), Values(nullable), /*nullable_dtype=*/true);
  const struct {
    const char* what;
    std::shared_ptr<Column> first, second;
    bool equal;
  } cases[] = {
      {"a categorical and its texts", cats, texts, true},
      {"texts and a categorical of them", texts, cats, true},
      {"categories in another order", cats, permuted, true},
      {"other categories", cats, narrower, false},
      {"texts outside the categories", cats, outside, false},
      {"integers and equal floats", Index(arrow::int64(), "[1, 2, 1]"), Index(arrow::float64(), "[1, 2, 1]"), true},
      {"integers and other floats", Index(arrow::int64(), "[1, 2, 1]"), Index(arrow::float64(), "[1, 2.5, 1]"), false},
      {"uint8 and int16", Index(arrow::uint8(), "[1, 2]"), Index(arrow::int16(), "[1, 2]"), true},
      {"booleans and integers", Index(arrow::boolean(), "[true, false]"), Index(arrow::int64(), "[1, 0]"), true},
      {"a missing float and a missing integer", Index(arrow::float64(), "[1, null]"), Index(arrow::int64(), "[1, null]"),
       true},
      {"texts and numbers", texts, Index(arrow::int64(), "[1, 2, 1]"), false},
      {"a nullable first index and plain integers", nullable, Index(arrow::float64(), "[1, 2, 1]"), false},
      {"no texts and no numbers", Index(arrow::utf8(), "[]"), Index(arrow::int64(), "[]"), true},
      {"no times and no numbers", Index(arrow::timestamp(arrow::TimeUnit::NANO), "[]"), Index(arrow::int64(), "[]"),
       false},
  };
  for (const auto& c : cases) {
    // The tables have no data columns, as only their indexes are compared.
    auto equal = EqualIndexes(*ZunaTable::Make({}, {c.first}, Name("c"), false, -1),
                              *ZunaTable::Make({}, {c.second}, Name("c"), false, -1));
    ASSERT_TRUE(equal.ok()) << c.what << ": " << equal.status().ToString();
    EXPECT_EQ(*equal, c.equal) << c.what;
  }
}

TEST(AlignTablesOnIndexTest, PairwiseModes) {
  auto first = Series({Labels("i", R"(["a", "b", "c"])")}, "[1, 2, 3]");
  auto renamed = Series({Labels("j", R"(["a", "b", "c"])")}, "[4, 5, 6]");
  for (Mode mode : {Mode::Left, Mode::Outer}) {
    AlignOptions options{mode, false};
    ASSERT_OK_AND_ASSIGN_ZB(same, AlignTablesOnIndex({first, renamed}, &options));
    // The vectors hold shared pointers, so equality means the first table's index columns are
    // reused, not rebuilt. The differing names "i" and "j" do not stand in the way in either mode.
    EXPECT_EQ(same.index_columns, first->index_columns);
    EXPECT_EQ(same.data_columns[1], renamed->data_columns);
  }

  // Left: the second table's labels that the first lacks are dropped, its gaps null.
  auto gaps = Series({Labels("i", R"(["d", "b"])")}, "[7, 8]");
  AlignOptions left{Mode::Left, false};
  ASSERT_OK_AND_ASSIGN_ZB(aligned, AlignTablesOnIndex({first, gaps}, &left));
  ExpectValues(aligned.index_columns[0], arrow::utf8(), R"(["a", "b", "c"])");
  // Label "b" finds the value 8; "a" and "c" have no match, and "d" with its 7 is gone.
  ExpectValues(aligned.data_columns[1][0], arrow::int64(), "[null, 8, null]");

  // Outer between a two-level and a one-level index: the multi-level table's rows lead.
  auto multi = ZunaTable::Make({Int64Col("v", "[1, 2]")},
                               {Labels("i", R"(["b", "z"])"), Int64Col("n", "[1, 2]")}, Name("c"), true, -1);
  AlignOptions outer{Mode::Outer, false};
  ASSERT_OK_AND_ASSIGN_ZB(multi_first, AlignTablesOnIndex({multi, first}, &outer));
  ASSERT_EQ(multi_first.index_columns.size(), 2u);
  // The rows are (b, 1) and (z, 2). Matching on the shared level "i" gives 2 for "b" and null for
  // "z"; the labels "a" and "c" of the one-level table add no rows, even though the mode is Outer.
  ExpectValues(multi_first.data_columns[1][0], arrow::int64(), "[2, null]");
  ASSERT_OK_AND_ASSIGN_ZB(multi_second, AlignTablesOnIndex({first, multi}, &outer));
  ASSERT_EQ(multi_second.index_columns.size(), 2u);
  // Swapping the tables keeps the two-level index in the lead, while the data columns stay in
  // argument order, so the one-level values are now at position 0.
  ExpectValues(multi_second.data_columns[0][0], arrow::int64(), "[2, null]");
}

TEST(AlignTablesOnIndexTest, UnionOfIndexes) {
  // Labels and values are the same numbers, so after aligning, each value must stand at its own
  // label.
  auto plain = [](const std::string& json) { return Series({Int64Col("i", json)}, json); };
  // The stop is exclusive: starts 0, 2 and 5 cover 0 to 4, 2 to 6 and 5 to 9, and together 0 to 9.
  auto ranged = [](int64_t start) { return Series({RangeColumn::Make(Name("i"), Range{start, start + 5, 1})},
                                                  "[0, 0, 0, 0, 0]"); };
  const std::string all = "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]";
  // The same labels once as unsorted integers and once as ranges; both must give the sorted union.
  for (auto tables : {std::vector{plain("[4, 3, 2, 1, 0]"), plain("[2, 3, 4, 5, 6]"), plain("[9, 8, 7, 6, 5]")},
                      std::vector{ranged(0), ranged(2), ranged(5)}}) {
    ASSERT_OK_AND_ASSIGN_ZB(aligned, AlignTablesOnIndex(tables, nullptr));
    ExpectValues(aligned.index_columns[0], arrow::int64(), all);
    ASSERT_EQ(aligned.data_columns.size(), 3u);
    EXPECT_EQ(aligned.data_columns[1][0]->Length(), 10);
  }
  ASSERT_OK_AND_ASSIGN_ZB(values, AlignTablesOnIndex({plain("[4, 3, 2, 1, 0]"), plain("[2, 3, 4, 5, 6]")}, nullptr));
  // The union is 0 to 6. The second table starts at label 2, so its first two rows are null.
  ExpectValues(values.data_columns[1][0], arrow::int64(), "[null, null, 2, 3, 4, 5, 6]");

  // Equal indexes: no sort, a level unnamed where the names differ.
  auto a = Series({Labels("i", R"(["z", "a"])")}, "[1, 2]");
  auto b = Series({Labels("j", R"(["z", "a"])")}, "[3, 4]");
  ASSERT_OK_AND_ASSIGN_ZB(equal, AlignTablesOnIndex({a, b}, nullptr));
  // Sorting would have put "a" before "z".
  ExpectValues(equal.index_columns[0], arrow::utf8(), R"(["z", "a"])");
  EXPECT_TRUE(equal.index_columns[0]->name->Equals(*NullScalarName(), -1));

  // A repeated label repeats the rows it matches.
  auto repeated = Series({Labels("i", R"(["a", "a"])")}, "[5, 6]");
  ASSERT_OK_AND_ASSIGN_ZB(longer, AlignColumns(a->index_columns, repeated->index_columns, repeated->data_columns));
  // "z" has no match and gives null, while "a" matches twice and gives 5 and 6, so two index rows
  // become three.
  ExpectValues(longer[0], arrow::int64(), "[null, 5, 6]");

  // Null and NaN labels match.
  auto nan = Series({Col(Name("i"), arrow::float64(), {"[NaN, 1.0]"})}, "[1, 2]");
  auto null = Series({Col(Name("i"), arrow::float64(), {"[1.0, null]"})}, "[3, 4]");
  ASSERT_OK_AND_ASSIGN_ZB(nans, AlignTablesOnIndex({nan, null}, nullptr));
  EXPECT_EQ(nans.index_columns[0]->Length(), 2);
  // The union is 1.0 followed by one missing label. In the second table 1.0 has the value 3 and
  // the null label 4.
  ExpectValues(nans.data_columns[1][0], arrow::int64(), "[3, 4]");
}

TEST(AlignTablesOnIndexTest, Failures) {
  auto one = Series({Int64Col("i", "[1]")}, "[1]");
  auto two = ZunaTable::Make({Int64Col("v", "[1]")}, {Int64Col("i", "[2]"), Int64Col("j", "[1]")}, Name("c"), true, -1);
  AlignOptions left{Mode::Left, false};
  // The three indexes are identical, so the refusal comes from the number of tables and the mode,
  // not from the labels.
  auto three = AlignTablesOnIndex({one, one, one}, &left);
  EXPECT_TRUE(three.status().IsNotImplemented());
  EXPECT_EQ(three.status().message(),
            "only AlignMode::All is implemented when aligning three or more tables. but mode is 1");
  EXPECT_EQ(AlignTablesOnIndex({}, nullptr).status().message(), "tables is empty");
  // A union needs the same number of index levels in each table, unlike the Outer mode above.
  EXPECT_EQ(AlignTablesOnIndex({one, two}, nullptr).status().message(),
            "ValueError: mismatch of number of columns during UnionColumns");
}

TEST(AlignColumnUsingMaskTest, SpreadsValuesOverTruePositions) {
  // The chunks of values and mask do not line up: the mask's second chunk takes 2 from the first
  // value chunk and 3 from the second.
  auto values = Col(Name("v"), arrow::int64(), {"[1, 2]", "[3]"});
  auto mask = Col(Name("m"), arrow::boolean(), {"[true, false]", "[true, null, true]"});
  for (int capacity : {1, 8}) {
    // The pool's capacity is global to the process, so it is saved here and put back after the
    // runs for the tests that follow.
    const int saved = arrow::GetCpuThreadPoolCapacity();
    ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(capacity).ok());
    for (bool use_threads : {false, true}) {
      ASSERT_OK_AND_ASSIGN_ZB(spread, AlignColumnUsingMask(values, mask, use_threads));
      // Values are consumed in order, one for each true; a false and a null in the mask both leave
      // a null.
      ExpectValues(spread, arrow::int64(), "[1, null, 2, null, 3]");
      EXPECT_TRUE(spread->name->Equals(*Name("v"), -1));
    }
    ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(saved).ok());
  }
  auto none = Col(Name("m"), arrow::boolean(), {"[false]", "[null, false]"});
  ASSERT_OK_AND_ASSIGN_ZB(nulls, AlignColumnUsingMask(Col(Name("v"), arrow::int64(), {"[]"}), none, true));
  EXPECT_EQ(nulls->Length(), 3);
  EXPECT_EQ(nulls->NullCount(), 3);
  // The result follows the mask's two chunks, even with no value to place.
  EXPECT_EQ(Values(nulls)->num_chunks(), 2);
  // Three values against a mask without a true: the counts have to agree exactly.
  auto mismatch = AlignColumnUsingMask(values, none, true);
  EXPECT_EQ(mismatch.status().message(),
            "ValueError: cannot align with a mask when number of true values differ to the length of the given target");
}

}  // namespace
}  // namespace zunabe
