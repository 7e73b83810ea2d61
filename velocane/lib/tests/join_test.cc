/*
 * Checks how two table descriptions are joined into a plan, and how the plan becomes the metadata
 * of the result. Most tests build inputs with the Meta, Names, N, T and M helpers, call
 * MakeJoinPlan through Plan, and compare the planned columns as text with Entries, or the final
 * labels after MakeMetadataFromPlan. Later tests take the parts on their own: the merging of
 * column-index names, the parameter check, and JoinMetadata, which goes from the arguments to the
 * metadata in one call. MakeJoinPlan reports a failure as an error with a message, JoinMetadata as
 * a null pointer. The expected labels follow pandas, whose calls are quoted above several tests.
 */
#include "velocane/lib/metadata/join.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velocane/lib/tests/test_names.h"

namespace velocane {
namespace {

using namespace velocane::testing;  // NOLINT
using KeyType = JoinPlan::OutputColumn::KeyType;
using Suffix = std::optional<std::string>;

// "name keyType leftLoc rightLoc keyPos" per entry, entries separated by " | ".
std::string Entries(const std::vector<JoinPlan::OutputColumn>& columns) {
  // An entry reads like `'v_x' NotKey {1,data} {-1,-} -1`: data column 1 on the left, no place on
  // the right, and no key position.
  std::string text;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += " | ";
    const auto& c = columns[i];
    text += c.name->ToString() + " " + ToString(c.keyType) + " " + c.leftLoc.ToString() + " " +
            c.rightLoc.ToString() + " " + std::to_string(c.keyPos);
  }
  return text;
}

// Supplies the usual suffixes and refuses duplicates made by suffixes unless a test asks
// otherwise.
Result<JoinPlan> Plan(const std::shared_ptr<Metadata>& left, const std::shared_ptr<Metadata>& right,
                      JoinType how, const std::vector<std::shared_ptr<ColumnName>>& leftOn,
                      const std::vector<std::shared_ptr<ColumnName>>& rightOn,
                      Suffix leftSuffix = "_x", Suffix rightSuffix = "_y",
                      bool allowSuffixDuplicates = false) {
  return MakeJoinPlan(left, right, how, leftOn, rightOn, leftSuffix, rightSuffix,
                      allowSuffixDuplicates);
}

// Gives a fixed text for a plan that succeeded, so a test expecting an error fails with a readable
// difference instead of reading an error that is not there.
std::string ErrorOf(const Result<JoinPlan>& plan) {
  return plan.has_value() ? "<no error>" : plan.error().message();
}

// Names match exactly, including case, and the error repeats the name as it was given.
TEST(JoinPlanTest, ParseHow) {
  EXPECT_EQ(*parseHow("inner"), JoinType::Inner);
  EXPECT_EQ(*parseHow("left"), JoinType::Left);
  EXPECT_EQ(*parseHow("right"), JoinType::Right);
  EXPECT_EQ(*parseHow("outer"), JoinType::Outer);
  for (const std::string how : {"INNER", "cross", "Inner", ""}) {
    const auto parsed = parseHow(how);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), "Unknown join type: " + how);
  }
}

TEST(JoinPlanTest, TextForms) {
  EXPECT_EQ((ColumnLocation{2, true}).ToString(), "{2,data}");
  EXPECT_EQ((ColumnLocation{0, false}).ToString(), "{0,index}");
  // A position of -1 means the column is absent on that side; the data flag is then ignored and a
  // dash printed.
  EXPECT_EQ((ColumnLocation{-1, true}).ToString(), "{-1,-}");
  EXPECT_EQ(ToString(KeyType::MergeBoth), "MergeBoth");
  // The cast makes a value outside the named kinds, which must still give a text.
  EXPECT_EQ(ToString(static_cast<KeyType>(6)), "Unknown");
}

// pd.merge(l, r, on='a') with l, r = DataFrame(columns=['a', 'v']) -> ['a', 'v_x', 'v_y']
TEST(JoinPlanTest, KeyMergeKindPerJoinType) {
  const auto left = Meta(Names({N("a"), N("v")}));
  const auto right = Meta(Names({N("a"), N("v")}));
  // The non-key columns come out the same for each join type: v is column 1 of its own input and
  // absent from the other. Only the kind of the key changes between the cases.
  const std::string rest = " | 'v_x' NotKey {1,data} {-1,-} -1 | 'v_y' NotKey {-1,-} {1,data} -1";
  struct Case {
    JoinType how;
    std::string key;
  };
  // The kind says which side supplies the key values. A right join can have rows without a left
  // partner, so it reads the right key; an outer join can lack either side and needs both.
  for (const auto& c : std::vector<Case>{{JoinType::Inner, "MergeLeft"},
                                         {JoinType::Left, "MergeLeft"},
                                         {JoinType::Right, "MergeRight"},
                                         {JoinType::Outer, "MergeBoth"}}) {
    const auto plan = Plan(left, right, c.how, Names({N("a")}), Names({N("a")}));
    ASSERT_TRUE(plan.has_value()) << ErrorOf(plan);
    EXPECT_EQ(Entries(plan->dataColumns), "'a' " + c.key + " {0,data} {0,data} 0" + rest);
    // With both keys in data columns the plan names no index and no separate key columns.
    EXPECT_TRUE(plan->indexColumns.empty());
    EXPECT_TRUE(plan->keyColumns.empty());
    EXPECT_EQ(plan->column_index_names->ToString(), "Null");
  }
}

// pd.merge(l, r, left_on='a', right_on='b') with l = [a], r = [b, a] -> ['a_x', 'b', 'a_y']
TEST(JoinPlanTest, DifferentKeyNamesStayColumnsOfTheirOwn) {
  // Both key columns carry the same pair of locations and key position 0, since they are two sides
  // of one comparison. The right input's other column, also called a, collides with the left key,
  // so both get a suffix although one of them is a key.
  const auto plan = Plan(Meta(Names({N("a")})), Meta(Names({N("b"), N("a")})), JoinType::Inner,
                         Names({N("a")}), Names({N("b")}));
  ASSERT_TRUE(plan.has_value()) << ErrorOf(plan);
  EXPECT_EQ(Entries(plan->dataColumns),
            "'a_x' FromLeft {0,data} {0,data} 0 | 'b' FromRight {0,data} {0,data} 0 | "
            "'a_y' NotKey {-1,-} {1,data} -1");
}

TEST(JoinPlanTest, KeysOnIndexLevels) {
  // Left data key a, right index key b: b does not appear.
  const auto to_index = Plan(Meta(Names({N("a"), N("v")})), Meta(Names({N("w")}), Names({N("b")})),
                             JoinType::Inner, Names({N("a")}), Names({N("b")}));
  ASSERT_TRUE(to_index.has_value()) << ErrorOf(to_index);
  // The single key column still records where its partner is, {0,index}, so the rows can be
  // compared although b gets no column.
  EXPECT_EQ(Entries(to_index->dataColumns),
            "'a' MergeLeft {0,data} {0,index} 0 | 'v' NotKey {1,data} {-1,-} -1 | "
            "'w' NotKey {-1,-} {0,data} -1");

  // pd.merge(l.set_index('k'), r, on='k') -> columns ['k', 'v', 'w'], a fresh default index.
  const auto from_index = Plan(Meta(Names({N("v")}), Names({N("k")})), Meta(Names({N("k"), N("w")})),
                               JoinType::Inner, Names({N("k")}), Names({N("k")}));
  ASSERT_TRUE(from_index.has_value()) << ErrorOf(from_index);
  EXPECT_EQ(Entries(from_index->dataColumns),
            "'k' MergeLeft {0,index} {0,data} 0 | 'v' NotKey {0,data} {-1,-} -1 | "
            "'w' NotKey {-1,-} {1,data} -1");
  // The key k has moved from the left index to the data columns, and the metadata gets one unnamed
  // index column in its place.
  EXPECT_EQ(MakeMetadataFromPlan(*from_index)->ToString(),
            "Metadata(dataColumns=[ColumnMetadata(name='k'), ColumnMetadata(name='v'), "
            "ColumnMetadata(name='w')],indexColumns=[ColumnMetadata(name=Null)],"
            "column_index_names=Null,isMultiLevelColumnIndex=0,isMultiLevelRowIndex=0)");

  // Both keys index levels: the result keeps them as its index.
  const auto both = Plan(Meta(Names({N("v")}), Names({N("k"), N("j")})),
                         Meta(Names({N("w")}), Names({N("k"), N("j")})), JoinType::Outer,
                         Names({N("k"), N("j")}), Names({N("k"), N("j")}));
  ASSERT_TRUE(both.has_value()) << ErrorOf(both);
  // The last number is the position in the key lists, so k and j pair up as 0 and 1.
  EXPECT_EQ(Entries(both->indexColumns),
            "'k' MergeBoth {0,index} {0,index} 0 | 'j' MergeBoth {1,index} {1,index} 1");
  const auto both_metadata = MakeMetadataFromPlan(*both);
  EXPECT_EQ(ToStringColumnNames(both_metadata), "data=['v', 'w'],index=['k', 'j']");
  EXPECT_TRUE(both_metadata->isMultiLevelRowIndex);

  // Left index key k whose right partner is the data column m.
  const auto partner = Plan(Meta(Names({N("v")}), Names({N("k")})), Meta(Names({N("m")})),
                            JoinType::Inner, Names({N("k")}), Names({N("m")}));
  ASSERT_TRUE(partner.has_value()) << ErrorOf(partner);
  // k is needed for matching but is not part of the result: it is listed in keyColumns only, and
  // the metadata below has it neither as data nor as index.
  EXPECT_EQ(Entries(partner->keyColumns), "'k' MergeLeft {0,index} {0,data} 0");
  // m takes its place among the right columns, and its left location {0,index} points back to k.
  EXPECT_EQ(Entries(partner->dataColumns),
            "'v' NotKey {0,data} {-1,-} -1 | 'm' FromRight {0,index} {0,data} 0");
  EXPECT_EQ(ToStringColumnNames(MakeMetadataFromPlan(*partner)), "data=['v', 'm'],index=[Null]");
}

TEST(JoinPlanTest, KeyErrors) {
  // The label a is used twice on the left, as data column and as index level, so a key called a
  // cannot be resolved.
  const auto left = Meta(Names({N("a"), N("v")}), Names({N("a")}));
  const auto right = Meta(Names({N("a"), N("v")}));
  EXPECT_EQ(ErrorOf(Plan(left, right, JoinType::Inner, Names({N("a")}), Names({N("a")}))),
            "ValueError: 'a' is both an index level and a column label, which is ambiguous.");
  EXPECT_EQ(ErrorOf(Plan(right, right, JoinType::Inner, Names({N("z")}), Names({N("a")}))),
            "KeyError: 'z'");
  // The plain label a matches the first level of both ('a', 'x') and ('a', 'y'), so it does not
  // pick out one column.
  EXPECT_EQ(ErrorOf(Plan(right, Meta(Names({M({"a", "x"}), M({"a", "y"})}), {}, M({"p", "q"})),
                         JoinType::Inner, Names({N("a")}), Names({N("a")}))),
            "key is not unique: 'a'");
  // Keys are paired by position, so one left key against two right keys is refused.
  EXPECT_EQ(ErrorOf(Plan(right, right, JoinType::Inner, Names({N("a")}), Names({N("a"), N("v")}))),
            "ValueError: len(right_on) must equal len(left_on)");
}

// Only a needs a suffix here; k is the key on both sides and merges into one column.
TEST(JoinPlanTest, OverlapWithoutSuffix) {
  const auto left = Meta(Names({N("k"), N("a")}));
  const auto right = Meta(Names({N("k"), N("a")}));
  for (const auto& [l, r] : std::vector<std::pair<Suffix, Suffix>>{
           {std::nullopt, std::nullopt}, {"", ""}, {"", std::nullopt}}) {
    EXPECT_EQ(ErrorOf(Plan(left, right, JoinType::Inner, Names({N("k")}), Names({N("k")}), l, r)),
              "ValueError: columns overlap but no suffix specified");
  }
}

// Labels as pandas 2.3 writes them:
//   pd.merge(l, r, on='k', suffixes=('', '_y')) with label 1 on both sides -> ['k', '1', '1_y']
//   labels 1e10, 1/3, 1e16, 1.5e-7, 1.0, 0.5, True, None with '_x' -> '10000000000.0_x',
//   '0.3333333333333333_x', '1e+16_x', '1.5e-07_x', '1.0_x', '0.5_x', 'True_x', 'None_x'
//   tuple label ('t', 'u') -> "('t', 'u')_x"; NaN labels on both sides -> 'nan_x', 'nan_y'.
TEST(JoinPlanTest, SuffixedLabelsFollowPythonText) {
  const auto ints = Plan(Meta(Names({N("k"), ColumnName::Single(I64(1))})),
                         Meta(Names({N("k"), ColumnName::Single(I64(1))})), JoinType::Inner,
                         Names({N("k")}), Names({N("k")}), "", "_y");
  ASSERT_TRUE(ints.has_value()) << ErrorOf(ints);
  // The quotes around '1' show that the integer label has become a string, on the left side as
  // well.
  EXPECT_EQ(Texts(MakeMetadataFromPlan(*ints)->dataColumns),
            (std::vector<std::string>{"'k'", "'1'", "'1_y'"}));

  struct Case {
    std::shared_ptr<Scalar> label;
    std::string suffixed;
  };
  // Floats keep a decimal point, so 1.0 does not turn into 1. Fixed notation lasts from 0.0001 up
  // to just below 1e16, with an exponent outside that range, as Python's repr does. The 32-bit 0.1
  // must be written from its own precision: widened to a double first, it would read
  // 0.10000000149011612.
  const std::vector<Case> cases = {
      {F64(1.0), "1.0_x"},
      {F64(0.5), "0.5_x"},
      {F64(-3.0), "-3.0_x"},
      {F64(1e10), "10000000000.0_x"},
      {F64(1.0 / 3.0), "0.3333333333333333_x"},
      {F64(1e16), "1e+16_x"},
      {F64(1.5e-7), "1.5e-07_x"},
      {F64(0.0001), "0.0001_x"},
      {F64(std::numeric_limits<double>::quiet_NaN()), "nan_x"},
      {std::make_shared<F32Scalar>(0.1f), "0.1_x"},
      {std::make_shared<BoolScalar>(true), "True_x"},
      {Scalar::Null(), "None_x"},
      {Str("v"), "v_x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffixed);
    // The same label on both sides forces the overlap. For NaN this also shows that two NaN labels
    // count as equal here, though NaN never equals itself as a number; otherwise no suffix would
    // be added.
    const auto plan = Plan(Meta(Names({N("k"), ColumnName::Single(c.label)})),
                           Meta(Names({N("k"), ColumnName::Single(c.label)})), JoinType::Inner,
                           Names({N("k")}), Names({N("k")}));
    ASSERT_TRUE(plan.has_value()) << ErrorOf(plan);
    // The key k, then the left and the right copy of the label; index 1 is the left one.
    ASSERT_EQ(plan->dataColumns.size(), 3u);
    EXPECT_EQ(plan->dataColumns[1].name->ToString(), "'" + c.suffixed + "'");
  }

  // T builds one label that is a tuple, not a label with two levels, so the suffix follows the
  // text of the whole tuple.
  const auto tuples = Plan(Meta(Names({T({"t", "u"}), N("k")})), Meta(Names({T({"t", "u"}), N("k")})),
                           JoinType::Inner, Names({N("k")}), Names({N("k")}));
  ASSERT_TRUE(tuples.has_value()) << ErrorOf(tuples);
  EXPECT_EQ(Texts(MakeMetadataFromPlan(*tuples)->dataColumns),
            (std::vector<std::string>{"'('t', 'u')_x'", "'k'", "'('t', 'u')_y'"}));
  // Elements are written as Python's repr writes them: a string holding an apostrophe switches to
  // double quotes, and a tuple of one element keeps its trailing comma.
  EXPECT_EQ(internal::SuffixBaseText(ColumnNameLevel(std::vector<ColumnNameLevel>{
                ColumnNameLevel(F64(2.0)), ColumnNameLevel(Str("it's"))})),
            "(2.0, \"it's\")");
  EXPECT_EQ(internal::SuffixBaseText(ColumnNameLevel(std::vector<ColumnNameLevel>{ColumnNameLevel(Str("a"))})),
            "('a',)");
}

// pd.merge(l, r, on='k') with l = [('t', 'u'), 'c', 'k'], r = ['c', 'k']
//   -> [('t', 'u'), 'c_x', 'k', 'c_y']: a tuple label is not the overlapping 'c'.
TEST(JoinPlanTest, TupleLabelsAreNotConfusedWithOverlappingLabels) {
  const auto plan = Plan(Meta(Names({T({"t", "u"}), N("c"), N("k")})), Meta(Names({N("c"), N("k")})),
                         JoinType::Inner, Names({N("k")}), Names({N("k")}));
  ASSERT_TRUE(plan.has_value()) << ErrorOf(plan);
  EXPECT_EQ(Texts(MakeMetadataFromPlan(*plan)->dataColumns),
            (std::vector<std::string>{"('t', 'u')", "'c_x'", "'k'", "'c_y'"}));
}

// l.columns = [('a','b'), ('c','a'), ('k','k')], r.columns = [('a','b'), ('k','k')],
// pd.merge(l, r, on=[('k','k')]) -> [('a_x','b'), ('c','a_x'), ('k','k'), ('a_y','b')]
TEST(JoinPlanTest, MultiLevelSuffixes) {
  const auto names = M({"p", "q"});
  const auto left = Meta(Names({M({"a", "b"}), M({"c", "a"}), M({"k", "k"})}), {}, names);
  const auto right = Meta(Names({M({"a", "b"}), M({"k", "k"})}), {}, names);
  // The keys are tuple labels, while the columns they name have two levels; the lookup matches
  // ('k', 'k') with ['k', 'k'].
  const auto plan = Plan(left, right, JoinType::Inner, Names({T({"k", "k"})}), Names({T({"k", "k"})}));
  ASSERT_TRUE(plan.has_value()) << ErrorOf(plan);
  // Suffixes go to single levels, not to whole columns. The a in ['c', 'a'] is renamed too,
  // although that column exists only on the left, while the b of the overlapping column stays as
  // it is.
  EXPECT_EQ(Texts(MakeMetadataFromPlan(*plan)->dataColumns),
            (std::vector<std::string>{"['a_x', 'b']", "['c', 'a_x']", "['k', 'k']", "['a_y', 'b']"}));
  EXPECT_EQ(plan->dataColumns[2].keyType, KeyType::MergeLeft);
  EXPECT_EQ(plan->column_index_names->ToString(), "['p', 'q']");
}

// l = [a, a_x, k], r = [a, k]: pd.merge(l, r, on='k') raises
//   MergeError: Passing 'suffixes' which cause duplicate columns {'a_x'} is not allowed.
TEST(JoinPlanTest, DuplicateSuffixes) {
  // Suffixing the left a gives a_x, which the left input already has.
  const auto left = Meta(Names({N("a"), N("a_x"), N("k")}));
  const auto right = Meta(Names({N("a"), N("k")}));
  EXPECT_EQ(ErrorOf(Plan(left, right, JoinType::Inner, Names({N("k")}), Names({N("k")}))),
            "MergeError: Passing 'suffixes' which cause duplicate columns {'a_x'} is not allowed.");
  // The last argument lifts the check; the result then really holds two columns called a_x, so
  // names no longer identify columns.
  const auto allowed = Plan(left, right, JoinType::Inner, Names({N("k")}), Names({N("k")}), "_x", "_y", true);
  ASSERT_TRUE(allowed.has_value()) << ErrorOf(allowed);
  EXPECT_EQ(Texts(MakeMetadataFromPlan(*allowed)->dataColumns),
            (std::vector<std::string>{"'a_x'", "'a_x'", "'k'", "'a_y'"}));
  // An empty suffix is never checked for duplicates.
  EXPECT_TRUE(Plan(left, right, JoinType::Inner, Names({N("k")}), Names({N("k")}), "", "_x").has_value());
}

TEST(JoinPlanTest, EmptyKeyListsOverlapEveryName) {
  // With no keys nothing is merged, so a counts as an overlap like any other shared name, while b
  // is on one side only and keeps its name. The parameter check below accepts empty key lists as
  // well.
  const auto plan = Plan(Meta(Names({N("a"), N("b")})), Meta(Names({N("a")})), JoinType::Inner, {}, {});
  ASSERT_TRUE(plan.has_value()) << ErrorOf(plan);
  EXPECT_EQ(Entries(plan->dataColumns),
            "'a_x' NotKey {0,data} {-1,-} -1 | 'b' NotKey {1,data} {-1,-} -1 | "
            "'a_y' NotKey {-1,-} {0,data} -1");
  EXPECT_TRUE(internal::CheckJoinParams(Meta(Names({N("a")})), Meta(Names({N("a")})), "inner", {}, {},
                                        {}, false, false, "_x", "_y"));
}

TEST(JoinPlanTest, ColumnIndexNames) {
  // One level against two: the numbers of levels must agree before names are compared.
  const auto different = JoinColumnIndexNames(N("p"), M({"p", "q"}));
  ASSERT_FALSE(different.has_value());
  EXPECT_EQ(different.error().message(), "MergeError: Not allowed to merge between different levels");

  const auto merged = JoinColumnIndexNames(M({"p", "q"}), M({"p", "r"}));
  ASSERT_TRUE(merged.has_value());
  // Names are compared level by level: p agrees and stays, while q against r leaves that level
  // unnamed instead of failing.
  EXPECT_EQ((*merged)->ToString(), "['p', Null]");
  const auto single = JoinColumnIndexNames(N("p"), N("r"));
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ((*single)->ToString(), "Null");
  // Losing the name does not lose the level.
  EXPECT_TRUE((*single)->IsSingleLevel());

  const auto none = JoinColumnIndexNames(ColumnName::MultiFromScalars({}), ColumnName::MultiFromScalars({}));
  ASSERT_TRUE(none.has_value());
  // Success can hold a null pointer: with no levels on either side there is no name to return, so
  // callers must test the pointer as well as the result.
  EXPECT_EQ(*none, nullptr);

  // A name that is itself a tuple is refused even when both sides are equal.
  const auto tuple = JoinColumnIndexNames(T({"p", "q"}), T({"p", "q"}));
  ASSERT_FALSE(tuple.has_value());
  EXPECT_EQ(tuple.error().message(), "MergeError: cannot merge column-index names with tuple levels");

  // The error about levels comes out of MakeJoinPlan with the same message as from the direct call
  // above.
  const auto plan = Plan(Meta(Names({N("k")}), {}, N("p")), Meta(Names({M({"k", "x"})}), {}, M({"p", "q"})),
                         JoinType::Inner, Names({N("k")}), Names({N("k")}));
  EXPECT_EQ(ErrorOf(plan), "MergeError: Not allowed to merge between different levels");
}

TEST(JoinPlanTest, CheckJoinParams) {
  const auto left = Meta(Names({N("a"), N("v")}), Names({N("i")}));
  const auto right = Meta(Names({N("a"), N("w")}));
  const auto check = [&](std::vector<std::shared_ptr<ColumnName>> on,
                         std::vector<std::shared_ptr<ColumnName>> leftOn,
                         std::vector<std::shared_ptr<ColumnName>> rightOn, bool leftIndex = false,
                         bool rightIndex = false) {
    return internal::CheckJoinParams(left, right, "inner", on, leftOn, rightOn, leftIndex, rightIndex,
                                     "_x", "_y");
  };
  EXPECT_TRUE(check(Names({N("a")}), {}, {}));
  // A key may name an index level: i is the left index, not a data column.
  EXPECT_TRUE(check({}, Names({N("i")}), Names({N("a")})));
  // A common key list and a list for one side exclude each other.
  EXPECT_FALSE(check(Names({N("a")}), Names({N("a")}), {}));
  // Joining on the left index leaves no room for named left keys.
  EXPECT_FALSE(check({}, Names({N("a")}), Names({N("a")}), true));
  // One index flag alone does not say what the other side is matched on.
  EXPECT_FALSE(check({}, {}, {}, false, true));
  EXPECT_FALSE(check({}, Names({N("a")}), Names({N("a"), N("w")})));
  // The missing name z is caught on either side, here on the left and in the next line on the
  // right.
  EXPECT_FALSE(check({}, Names({N("z")}), Names({N("a")})));
  EXPECT_FALSE(check({}, Names({N("a")}), Names({N("z")})));
}

TEST(JoinPlanTest, JoinMetadata) {
  const auto left = Meta(Names({N("a"), N("v")}));
  const auto right = Meta(Names({N("a"), N("v")}));
  // Takes the join type as text and does the parameter check, the plan and the metadata in one go.
  // The common key list stands for both sides.
  const auto metadata = JoinMetadata(left, right, "inner", Names({N("a")}), {}, {}, false, false,
                                     "_x", "_y");
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(ToStringColumnNames(metadata), "data=['a', 'v_x', 'v_y'],index=[Null]");

  // Each refusal gives a null pointer without a reason: an unknown join type, a missing key, or
  // index flags that do not go with the key lists. Callers that need a message have to go through
  // MakeJoinPlan.
  EXPECT_EQ(JoinMetadata(left, right, "cross", Names({N("a")}), {}, {}, false, false, "_x", "_y"), nullptr);
  EXPECT_EQ(JoinMetadata(left, right, "inner", Names({N("z")}), {}, {}, false, false, "_x", "_y"), nullptr);
  EXPECT_EQ(JoinMetadata(left, right, "inner", {}, {}, Names({N("a")}), true, false, "_x", "_y"), nullptr);
  EXPECT_EQ(JoinMetadata(left, right, "inner", {}, {}, {}, true, false, "_x", "_y"), nullptr);
  // The ambiguous label from the KeyErrors test ends in a null pointer here as well.
  const auto ambiguous = Meta(Names({N("a"), N("v")}), Names({N("a")}));
  EXPECT_EQ(JoinMetadata(ambiguous, right, "inner", Names({N("a")}), {}, {}, false, false, "_x", "_y"),
            nullptr);
  // Duplicates from suffixes are allowed here.
  const auto dup = JoinMetadata(Meta(Names({N("a"), N("a_x"), N("k")})), Meta(Names({N("a"), N("k")})),
                                "left", Names({N("k")}), {}, {}, false, false, "_x", "_y");
  // The same inputs fail in MakeJoinPlan by default, as the DuplicateSuffixes test shows.
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(ToStringColumnNames(dup), "data=['a_x', 'a_x', 'k', 'a_y'],index=[Null]");
  // Column-index names with tuple levels give no metadata instead of an exception.
  EXPECT_EQ(JoinMetadata(Meta(Names({N("a")}), {}, T({"p"})), Meta(Names({N("a")}), {}, T({"p"})), "inner",
                         Names({N("a")}), {}, {}, false, false, "_x", "_y"),
            nullptr);
  // Inputs without column-index levels give a metadata whose names have none either.
  const auto no_levels = JoinMetadata(Meta(Names({M({})}), {}, ColumnName::MultiFromScalars({})),
                                      Meta(Names({M({})}), {}, ColumnName::MultiFromScalars({})), "inner",
                                      {}, {}, {}, false, false, "_x", "_y");
  ASSERT_NE(no_levels, nullptr);
  // JoinColumnIndexNames gives a null pointer for names without levels, but the metadata holds an
  // empty name object instead, so its readers can use it directly.
  EXPECT_EQ(no_levels->column_index_names->ToString(), "[]");
}

}  // namespace
}  // namespace velocane
