/*
 * Tests three steps of a join: relabelling columns whose names overlap, building the result table,
 * and running a join plan. addSuffix changes the column labels of both sides in place, and leaves
 * them alone when it fails on duplicates. makeJoinTable is tried on an empty result under the
 * legacy and the default index rules. executeJoinPlan has to refuse plans whose key entries do not
 * fit together before it can merge the keys of two tables.
 */
#include "velocane/backends/zuna/join/join_kernel.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"
#include "velocane/lib/scalar.h"

namespace zunabe {
namespace {

using arrow::acero::JoinType;
using testing::Int64Col;
using testing::Name;
using velocane::ColumnName;
using KeyType = velocane::JoinPlan::OutputColumn::KeyType;

std::shared_ptr<ColumnName> Label(std::shared_ptr<velocane::Scalar> scalar) {
  return ColumnName::Single(std::move(scalar));
}

// Only the labels matter to the suffix tests, so each column gets the same single row.
ColumnVector Columns(const std::vector<std::shared_ptr<ColumnName>>& names) {
  ColumnVector columns;
  for (const auto& name : names) columns.push_back(testing::Col(name, arrow::int64(), {"[1]"}));
  return columns;
}

std::vector<std::string> Texts(const ColumnVector& columns) {
  std::vector<std::string> texts;
  // A string label prints in quotes, which lets the expected texts tell the string '1' from the
  // number 1.
  for (const auto& column : columns) texts.push_back(column->name->ToString());
  return texts;
}

TEST(AddSuffixTest, RelabelsOverlappingLabels) {
  using S = std::optional<std::string>;
  struct Case {
    std::vector<std::shared_ptr<ColumnName>> left, right;
    S ls, rs;
    std::vector<std::string> left_after, right_after;
  };
  const auto i1 = Label(std::make_shared<velocane::I64Scalar>(1, true));
  const auto d1 = Label(std::make_shared<velocane::F64Scalar>(1.0, true));
  const auto d15 = Label(std::make_shared<velocane::F64Scalar>(1.5, true));
  // Only labels found on both sides take a suffix: "b" changes, "a" and "c" do not. One missing or
  // empty suffix is fine as long as the other separates the pair, and without overlap neither is
  // needed. The numbers 1 and 1.0 keep their own spelling, so they become '1_x' and '1.0_x' and
  // stay distinct. A label of several levels takes the suffix on its first level.
  const std::vector<Case> cases = {
      {{Name("a"), Name("b")}, {Name("b"), Name("c")}, "_x", "_y", {"'a'", "'b_x'"}, {"'b_y'", "'c'"}},
      {{Name("a"), Name("b")}, {Name("b"), Name("c")}, std::nullopt, "_r", {"'a'", "'b'"}, {"'b_r'", "'c'"}},
      {{Name("a"), Name("b")}, {Name("b"), Name("c")}, "", "_r", {"'a'", "'b'"}, {"'b_r'", "'c'"}},
      {{Name("a")}, {Name("c")}, std::nullopt, std::nullopt, {"'a'"}, {"'c'"}},
      {{i1, d1, d15}, {i1, d1, d15}, "_x", "_y", {"'1_x'", "'1.0_x'", "'1.5_x'"}, {"'1_y'", "'1.0_y'", "'1.5_y'"}},
      {{testing::Multi({"b", "u"})}, {testing::Multi({"b", "u"})}, "_x", "_y", {"['b_x', 'u']"}, {"['b_y', 'u']"}},
  };
  for (const Case& c : cases) {
    ColumnVector left = Columns(c.left), right = Columns(c.right);
    ASSERT_TRUE(internal::addSuffix(left, right, c.ls, c.rs, {}).ok());
    EXPECT_EQ(Texts(left), c.left_after);
    EXPECT_EQ(Texts(right), c.right_after);
  }
  // An empty suffix still makes the label a string label.
  ColumnVector left = Columns({i1}), right = Columns({i1});
  ASSERT_TRUE(internal::addSuffix(left, right, "", "_r", {}).ok());
  EXPECT_EQ(Texts(left), std::vector<std::string>{"'1'"});
}

TEST(AddSuffixTest, Errors) {
  for (const auto& [ls, rs] : {std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, std::nullopt},
                               {"", ""}, {"", std::nullopt}}) {
    // With both suffixes missing or empty, the two "b" columns would keep the same label.
    ColumnVector left = Columns({Name("b")}), right = Columns({Name("b")});
    const arrow::Status status = internal::addSuffix(left, right, ls, rs, {});
    EXPECT_EQ(status.message(), "ValueError: columns overlap but no suffix specified");
  }
  // The suffix would turn "b" into "b_x", which the left side already has.
  ColumnVector left = Columns({Name("b"), Name("b_x")}), right = Columns({Name("b")});
  const arrow::Status status = internal::addSuffix(left, right, "_x", "_y", {});
  EXPECT_EQ(status.message(), "MergeError: Passing 'suffixes' which cause duplicate columns {'b_x'} is not allowed.");
  EXPECT_EQ(Texts(left), (std::vector<std::string>{"'b'", "'b_x'"}));  // nothing relabelled
  EXPECT_EQ(Texts(right), std::vector<std::string>{"'b'"});
  // The same columns serve again, which works only because the failed call left their labels
  // untouched.
  ASSERT_TRUE(internal::addSuffix(left, right, "_x", "_y", {.allow_duplicate_suffix = true}).ok());
  EXPECT_EQ(Texts(left), (std::vector<std::string>{"'b_x'", "'b_x'"}));
}

TEST(MakeJoinTableTest, EmptyResultUnderLegacySwitch) {
  const auto empty_index = testing::Col(Name("i"), arrow::int64(), {"[]"});
  const auto empty_data = testing::Col(Name("a"), arrow::int64(), {"[]"});
  const JoinOptions legacy{.legacy_empty_index = true};
  // The result has no rows, so the legacy rules swap the int64 index for one of null type. Its
  // name "i" survives, but the name "c" of the column labels is dropped.
  ASSERT_OK_AND_ASSIGN_ZB(table, internal::makeJoinTable({empty_index}, {empty_data}, {}, legacy, Name("c")));
  ASSERT_EQ(table->index_columns.size(), 1u);
  EXPECT_EQ(table->index_columns[0]->Type()->id(), arrow::Type::NA);
  EXPECT_EQ(table->index_columns[0]->name->ToString(), "'i'");
  EXPECT_TRUE(table->column_index_names->Equals(*NullScalarName(), -1));
  // No index columns: the None label; pandas 2 rules or rows keep the index as it is.
  ASSERT_OK_AND_ASSIGN_ZB(unindexed, internal::makeJoinTable({}, {empty_data}, {}, legacy, Name("c")));
  EXPECT_EQ(unindexed->index_columns[0]->Type()->id(), arrow::Type::NA);
  EXPECT_TRUE(unindexed->index_columns[0]->name->Equals(*NullScalarName(), -1));
  ASSERT_OK_AND_ASSIGN_ZB(pandas2, internal::makeJoinTable({empty_index}, {empty_data}, {}, {}, Name("c")));
  // The default options must hand back the very same index column, which the pointer comparison
  // shows.
  EXPECT_EQ(pandas2->index_columns[0], empty_index);
  EXPECT_EQ(pandas2->column_index_names->ToString(), "'c'");
}

TEST(ExecuteJoinPlanTest, RefusesPlansThatLeaveAKeyPairIncomplete) {
  auto left = ZunaTable::Make({Int64Col("k", "[1, 2]")}, Name("c"), false, -1);
  auto right = ZunaTable::Make({Int64Col("k", "[2, 3]")}, Name("c"), false, -1);
  using Entry = velocane::JoinPlan::OutputColumn;
  // Each table has one data column, so position 0 exists and 5 does not; -1 stands for no column
  // on that side.
  const velocane::ColumnLocation at0{0, true}, none{-1, false}, beyond{5, true};
  const std::vector<std::vector<Entry>> bad = {
      {{Name("k"), KeyType::NotKey, at0, at0, 0}},      // a key shown as no key
      {{Name("k"), KeyType::FromLeft, at0, none, 0}},   // no right column for the pair
      {{Name("k"), KeyType::MergeLeft, at0, none, 0}},  // likewise
      {{Name("k"), KeyType::MergeBoth, beyond, at0, 0}},
      {{Name("k"), KeyType::FromLeft, at0, none, 3}},   // a pair beyond the key count
  };
  for (const auto& entries : bad) {
    velocane::JoinPlan plan;
    plan.dataColumns = entries;
    // The call states one key, so pair 0 is the only valid one and the entry with pair 3 is out of
    // range.
    auto result = internal::executeJoinPlan(plan, left, right, nullptr, nullptr, JoinType::INNER, 1, {});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.status().IsInvalid());
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(result.status().message().rfind("join: invalid plan for key pair ", 0), 0u);
  }
  velocane::JoinPlan good;
  good.dataColumns = {{Name("k"), KeyType::MergeBoth, at0, at0, 0}};
  ASSERT_OK_AND_ASSIGN_ZB(joined, internal::executeJoinPlan(good, left, right, nullptr, nullptr,
                                                             JoinType::FULL_OUTER, 1, {}));
  // MergeBoth fills the key from whichever side has the row: 1 exists only on the left, 3 only on
  // the right, and 2 on both, where it appears once.
  EXPECT_EQ(testing::Int64Values(*joined->data_columns[0]->ToChunkedArray()), (std::vector<int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace zunabe
