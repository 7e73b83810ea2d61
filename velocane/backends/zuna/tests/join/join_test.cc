/*
 * Joins small hand-made tables on their index columns and compares the resulting columns, labels
 * and errors with literals. Tables with an explicit or a default index go through JoinOnIndex, and
 * the left, right and index columns of its result are turned into chunked arrays for comparison.
 * Key preparation and the column-level join are also called directly, to look at single steps. The
 * last test changes the process-wide backend options and puts the defaults back at its end.
 */
#include "velocane/backends/zuna/join/join.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/tests/test_util.h"
#include "velocane/lib/flags.h"

namespace zunabe {
namespace {

using arrow::acero::JoinType;
using testing::Chunked;
using testing::Col;
using testing::Int64Col;
using testing::Name;

// Takes the index before the data, the reverse of ZunaTable::Make, so the arguments are swapped on
// the way through.
std::shared_ptr<ZunaTable> Table(ColumnVector index, ColumnVector data) {
  return ZunaTable::Make(std::move(data), std::move(index), Name("c"), false, -1);
}

std::shared_ptr<arrow::ChunkedArray> Values(const std::shared_ptr<Column>& column) {
  auto values = column->ToChunkedArray();
  EXPECT_TRUE(values.ok());
  return *values;
}

TEST(JoinOnIndexTest, DefaultIndexShortcut) {
  // Neither table names index columns, so the keys are row numbers: 0..2 on the left and 0..4 on
  // the right. Every left key has a match, so INNER and LEFT_OUTER give the 3 left rows in their
  // order, while RIGHT_OUTER and FULL_OUTER must add rows 3 and 4 and give 5.
  auto left = ZunaTable::Make({Int64Col("x", "[1, 2, 3]")}, Name("c"), false, -1);
  auto right = ZunaTable::Make({Int64Col("y", "[4, 5, 6, 7, 8]")}, Name("c"), false, -1);
  // The mask lets every row through, so the row counts stay the same and only the missing shortcut
  // tells the masked calls apart.
  auto mask = Col(Name("m"), arrow::boolean(), {"[true, true, true]"});
  struct Case {
    JoinType how;
    bool shortcut;
    int64_t rows;
  };
  for (const Case& c : {Case{JoinType::INNER, true, 3}, Case{JoinType::LEFT_OUTER, true, 3},
                        Case{JoinType::RIGHT_OUTER, false, 5}, Case{JoinType::FULL_OUTER, false, 5}}) {
    SCOPED_TRACE(arrow::acero::ToString(c.how));
    ASSERT_OK_AND_ASSIGN_ZB(joined, JoinOnIndex(left, right, c.how, false, JoinedIndexOrder::LeftThenRight, true));
    // Compares pointers, not contents: with the shortcut the result holds the very column object
    // of the left table.
    EXPECT_EQ(joined.left_columns[0] == left->data_columns[0], c.shortcut);
    EXPECT_EQ(joined.index_columns[0]->Length(), c.rows);
    ASSERT_OK_AND_ASSIGN_ZB(masked, JoinOnIndex(left, right, mask, nullptr, c.how, false,
                                                JoinedIndexOrder::LeftThenRight, true, false));
    // With a mask a new column is expected for each join type, even where the unmasked call reuses
    // the old one.
    EXPECT_NE(masked.left_columns[0], left->data_columns[0]);
    EXPECT_EQ(masked.index_columns[0]->Length(), c.rows);
  }
}

TEST(JoinOnIndexTest, PairsLevelsByNameAndOrdersIndexLevels) {
  // Only b occurs on both sides, second on the left and first on the right, so pairing by position
  // would match the wrong levels.
  auto left = Table({Col(Name("a"), arrow::utf8(), {R"(["p", "q"])"}), Int64Col("b", "[1, 2]")},
                    {Int64Col("x", "[10, 20]")});
  auto right = Table({Int64Col("b", "[2, 3]"), Col(Name("c"), arrow::utf8(), {R"(["u", "v"])"})},
                     {Int64Col("y", "[30, 40]")});
  struct Case {
    JoinedIndexOrder order;
    std::vector<std::string> names;
  };
  // The inner join keeps one row, b = 2, so only the order of levels differs between the cases.
  // KeysFirst moves the shared b ahead of a, and RightLevels drops the left-only a.
  for (const Case& c : {Case{JoinedIndexOrder::LeftThenRight, {"a", "b", "c"}},
                        Case{JoinedIndexOrder::KeysFirst, {"b", "a", "c"}},
                        Case{JoinedIndexOrder::RightLevels, {"b", "c"}}}) {
    ASSERT_OK_AND_ASSIGN_ZB(joined, JoinOnIndex(left, right, JoinType::INNER, true, c.order, true));
    std::vector<std::string> names;
    for (const auto& column : joined.index_columns) names.push_back(column->name->ToString());
    std::vector<std::string> want;
    // ToString puts quotes around a string label, so the wanted names take the same route instead
    // of being compared as bare text.
    for (const auto& n : c.names) want.push_back(Name(n)->ToString());
    EXPECT_EQ(names, want);
  }
  ASSERT_OK_AND_ASSIGN_ZB(outer, JoinOnIndex(left, right, JoinType::FULL_OUTER, true,
                                             JoinedIndexOrder::LeftThenRight, true));
  // Keys sorted: b = 1, 2, 3; the merged key holds the right key for the right-only row.
  EXPECT_TRUE(Values(outer.index_columns[1])->Equals(*Chunked(arrow::int64(), {"[1, 2, 3]"})));
  // Row by row: b = 1 has no right partner and gives null, b = 2 takes 30, and b = 3 comes from
  // the right alone with 40.
  EXPECT_TRUE(Values(outer.right_columns[0])->Equals(*Chunked(arrow::int64(), {"[null, 30, 40]"})));
}

TEST(JoinOnIndexTest, UnnamesDifferingKeysOnRequest) {
  // Single-level indexes join even though their names differ, k against j. The flag decides only
  // the label of the merged level: the left name stays, or it becomes the null name.
  auto left = Table({Int64Col("k", "[1, 2]")}, {Int64Col("x", "[1, 2]")});
  auto right = Table({Int64Col("j", "[2, 1]")}, {Int64Col("y", "[3, 4]")});
  for (bool unname : {false, true}) {
    ASSERT_OK_AND_ASSIGN_ZB(joined, JoinOnIndex(left, right, JoinType::LEFT_OUTER, true,
                                                JoinedIndexOrder::LeftThenRight, unname));
    EXPECT_EQ(joined.index_columns[0]->name->ToString(),
              (unname ? NullScalarName() : Name("k"))->ToString());
    // Rows follow the left keys 1, 2. The right table holds key 1 in its second row (y = 4) and
    // key 2 in its first (y = 3), hence [4, 3].
    EXPECT_TRUE(Values(joined.right_columns[0])->Equals(*Chunked(arrow::int64(), {"[4, 3]"})));
  }
}

TEST(JoinOnIndexTest, Failures) {
  // Builds a table with a two-level index, which needs at least one shared name to join, unlike
  // the single-level case above.
  auto two = [](const std::string& a, const std::string& b) {
    return Table({Int64Col(a, "[1]"), Int64Col(b, "[1]")}, {Int64Col("v", "[1]")});
  };
  auto single = Table({Int64Col("k", "[1]")}, {Int64Col("v", "[1]")});
  auto strings = Table({Col(Name("k"), arrow::utf8(), {R"(["1"])"})}, {Int64Col("v", "[1]")});
  struct Case {
    std::shared_ptr<ZunaTable> left, right;
    JoinType how;
    bool not_implemented;
    std::string message;
  };
  // In the first case the left a finds two right levels of that name, so the pairing is ambiguous.
  // The messages are compared whole, and a ValueError prefix is part of the status text itself.
  const std::vector<Case> cases = {
      {two("a", "z"), two("a", "a"), JoinType::INNER, true, "index column is not uniquely labeled"},
      {two("a", "b"), two("c", "d"), JoinType::INNER, false, "ValueError: cannot join with no overlapping index names"},
      {single, single, JoinType::LEFT_SEMI, true, "Unsupported join type: LEFT_SEMI"},
      {single, strings, JoinType::INNER, false, "ValueError: Different types of keys are about to be merged."},
  };
  for (const auto& c : cases) {
    auto result = JoinOnIndex(c.left, c.right, c.how, true, JoinedIndexOrder::LeftThenRight, true);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.status().IsNotImplemented(), c.not_implemented);
    EXPECT_EQ(result.status().message(), c.message);
  }
}

TEST(JoinOnIndexTest, KeyPreparation) {
  // float16: an empty key passes, a one-row key fails.
  auto half_empty = Col(Name("k"), arrow::float16(), {"[]"});
  auto half_one = Col(Name("k"), arrow::float16(), {"[1]"});
  auto ints = Int64Col("k", "[1]");
  // The two calls put the float16 column on opposite sides, so both arguments are covered.
  EXPECT_TRUE(internal::checkFloat16Indexes(half_empty, ints).ok());
  auto half = internal::checkFloat16Indexes(ints, half_one);
  EXPECT_TRUE(half.IsNotImplemented());
  EXPECT_EQ(half.message(), "float16 indexes are not supported");

  // int64 against double: both become double, and the labels match.
  auto left = Table({Int64Col("k", "[1, 2]")}, {Int64Col("x", "[1, 2]")});
  auto right = Table({Col(Name("k"), arrow::float64(), {"[2.0, 5.0]"})}, {Int64Col("y", "[7, 8]")});
  ASSERT_OK_AND_ASSIGN_ZB(mixed, JoinOnIndex(left, right, JoinType::INNER, true, JoinedIndexOrder::LeftThenRight, true));
  // Of the keys 1, 2 and 2.0, 5.0 only 2 is shared. The index comes out as float64 although the
  // left key was int64.
  EXPECT_TRUE(Values(mixed.index_columns[0])->Equals(*Chunked(arrow::float64(), {"[2.0]"})));

  // A dictionary against a string is decoded; two equal dictionary types stay.
  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  std::shared_ptr<Column> dict = ChunkedArrayColumn::Make(
      Name("k"), std::make_shared<arrow::ChunkedArray>(*arrow::DictionaryArray::FromArrays(
                     dict_type, testing::Array(arrow::int32(), "[0]"), testing::Array(arrow::utf8(), R"(["a"])"))));
  std::shared_ptr<Column> plain = Col(Name("k"), arrow::utf8(), {R"(["a"])"});
  // The function replaces the pointers it is given, so it works on copies, and dict is still the
  // encoded column for the second call.
  auto l = dict, r = plain;
  ASSERT_TRUE(internal::decodeDictionaryIfRequired(l, r).ok());
  EXPECT_TRUE(l->Type()->Equals(*arrow::utf8()));
  // Pointer equality shows that the side which was a plain string already is not rebuilt.
  EXPECT_EQ(r, plain);
  auto d1 = dict, d2 = dict;
  ASSERT_TRUE(internal::decodeDictionaryIfRequired(d1, d2).ok());
  EXPECT_EQ(d1, dict);

  // Durations of two units meet at the finer one.
  ASSERT_OK_AND_ASSIGN_ZB(finer, internal::determineCommonType(arrow::duration(arrow::TimeUnit::SECOND),
                                                               arrow::duration(arrow::TimeUnit::MILLI)));
  EXPECT_TRUE(finer->Equals(*arrow::duration(arrow::TimeUnit::MILLI)));
}

TEST(JoinOnIndexTest, TripledDoubleKeyKeepsOneMergeEntry) {
  // joinColumns replaces both vectors in place. Afterwards the right key is gone and y has moved
  // to position 0. Key 1.0 has no partner and 2.0 meets y = 5, so y reads [null, 5].
  ColumnVector left = {Col(Name("k"), arrow::float64(), {"[1.0, 2.0]"}), Int64Col("x", "[1, 2]")};
  ColumnVector right = {Col(Name("k"), arrow::float64(), {"[2.0, 3.0]"}), Int64Col("y", "[5, 6]")};
  zuna::JoinOptions options;
  options.row_order = zuna::JoinOptions::LeftFirst;
  options.merge_keys = {true};
  ASSERT_TRUE(joinColumns(left, right, nullptr, nullptr, {0}, {0}, JoinType::LEFT_OUTER, &options, true).ok());
  // The options go in by pointer, so the caller sees any change to them. There must still be one
  // merge flag for the one key pair.
  EXPECT_EQ(options.merge_keys.size(), 1u);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_TRUE(Values(right[0])->Equals(*Chunked(arrow::int64(), {"[null, 5]"})));
  EXPECT_TRUE(Values(left[0])->Equals(*Chunked(arrow::float64(), {"[1.0, 2.0]"})));
}

// The join record of the backend follows the "-B" options; unset ones keep the defaults.
TEST(JoinOptionsTest, BackendRecordFromTheBackendFlags) {
  struct Case {
    const char* flags;
    int32_t algo;
    float factor;
  };
  // The expected algo is 0 when unset, 1 for arrow and 2 for zuna. A factor of -1 ends up as 0,
  // the same as no factor at all.
  for (const auto& c : {Case{"zuna", 0, 0.0f}, Case{"zuna,join.algo=arrow", 1, 0.0f},
                        Case{"zuna,join.algo=zuna,join.min_chunks_factor=0.5", 2, 0.5f},
                        Case{"zuna,join.min_chunks_factor=-1", 0, 0.0f}}) {
    SCOPED_TRACE(c.flags);
    // The options are shared by the whole process, so each case starts from the defaults and can't
    // inherit a value from the case before.
    GetBackendOptions() = BackendOptions();
    auto parsed = velocane::internal::parseBackendOptions(c.flags);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(SetBackendOptions(parsed->second));
    const zuna::JoinOptions options = makeJoinOptions();
    EXPECT_EQ(options.algo, c.algo);
    EXPECT_EQ(options.min_chunks_factor, c.factor);
    EXPECT_EQ(options.BuildMode, 0);
    EXPECT_TRUE(options.disable_bloom_filter);
  }
  // Tests that run later in this process must not see the flags of the last case.
  GetBackendOptions() = BackendOptions();
}

}  // namespace
}  // namespace zunabe
