/*
 * Checks how column names are built, printed, reshaped and searched. Many checks compare the
 * printed text, which shows the form as well as the values: a lone scalar is bare, a tuple has
 * parentheses and a multi-level name has brackets. Reshaping and access report bad input by
 * throwing, while the search for a single column returns a Result that holds either a position or
 * an error message.
 */
#include "velocane/lib/column_name.h"

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "velocane/lib/column_name_compare.h"
#include "velocane/lib/tests/test_names.h"

namespace velocane {
namespace {

using namespace velocane::testing;  // NOLINT

TEST(ColumnNameTest, TextsOfNames) {
  EXPECT_EQ(N("a")->ToString(), "'a'");
  EXPECT_EQ(M({"a", "b"})->ToString(), "['a', 'b']");
  EXPECT_EQ(ColumnName::SingleFromScalars({Str("a"), I64(1)})->ToString(), "('a', 1)");
  // A tuple of one prints without the trailing comma that Python would add.
  EXPECT_EQ(ColumnName::SingleFromScalars({Str("a")})->ToString(), "('a')");
  EXPECT_EQ(ColumnName::SingleFromScalars({})->ToString(), "()");
  EXPECT_EQ(ColumnName::None()->ToString(), "Null");
  // The flag keeps a single default level in multi-level form; without it, one level becomes the
  // plain null name, as the next test shows.
  EXPECT_EQ(ColumnName::MakeDefaultColumnNames(1, true)->ToString(), "[Null]");
  EXPECT_EQ(ColumnName::MakeDefaultColumnNames(0, false)->ToString(), "[]");
  // Names are joined by a bare comma, levels within a name by a comma and a space.
  EXPECT_EQ(ToString(Names({N("a"), M({"b", "c"})})), "'a',['b', 'c']");
  EXPECT_EQ(ToString(Names({})), "");
}

TEST(ColumnNameTest, MakeDefaultColumnNames) {
  const auto one = ColumnName::MakeDefaultColumnNames(1, false);
  EXPECT_TRUE(one->IsSingleLevel());
  EXPECT_TRUE(one == ColumnName::None());
  // Two levels cannot be a single-level name, so the result is multi-level although the flag is
  // false.
  EXPECT_EQ(ColumnName::MakeDefaultColumnNames(2, false)->ToString(), "[Null, Null]");
  EXPECT_THROW(ColumnName::MakeDefaultColumnNames(-1, false), std::length_error);
}

TEST(ColumnNameTest, AppendAndDropLevels) {
  EXPECT_EQ(N("a")->Append("b")->ToString(), "['a', 'b']");
  const auto tuple_then_b = T({"x", "y"})->Append("b");
  EXPECT_EQ(tuple_then_b->ToString(), "[('x', 'y'), 'b']");
  // The tuple counts as one level, so appending gives 2 and not 3.
  EXPECT_EQ(tuple_then_b->LevelCount(), 2);

  const auto ab = M({"a", "b"});
  // Levels are dropped from the front. When one remains the name turns single-level, and when none
  // remain it is an empty multi-level name.
  const auto b = ab->DropLevels(1);
  EXPECT_TRUE(b->IsSingleLevel());
  EXPECT_EQ(b->ToString(), "'b'");
  EXPECT_EQ(ab->DropLevels(0)->ToString(), "['a', 'b']");
  EXPECT_EQ(ab->DropLevels(2)->ToString(), "[]");
  EXPECT_THROW(ab->DropLevels(3), std::out_of_range);
  EXPECT_THROW(ab->DropLevels(-1), std::out_of_range);
  // The source is unchanged and shares its scalars.
  EXPECT_EQ(ab->ToString(), "['a', 'b']");
  // Level 0 of the shorter name is level 1 of the source, and comparing addresses shows that it
  // was not cloned.
  EXPECT_EQ(std::get<std::shared_ptr<Scalar>>(b->levels().values[0]).get(),
            std::get<std::shared_ptr<Scalar>>(ab->levels().values[1]).get());
}

TEST(ColumnNameTest, ToMultiLevelAndToSingleLevel) {
  // Spreads the elements of a lone tuple into levels. A scalar has no elements to spread and an
  // empty name has no first level, hence the two different exceptions below.
  EXPECT_EQ(T({"a", "b"})->ToMultiLevel()->ToString(), "['a', 'b']");
  EXPECT_THROW(N("a")->ToMultiLevel(), std::bad_variant_access);
  EXPECT_THROW(ColumnName::MultiFromScalars({})->ToMultiLevel(), std::out_of_range);

  EXPECT_EQ(M({"a", "b"})->ToSingleLevel()->ToString(), "('a', 'b')");
  EXPECT_EQ(ColumnName::MultiFromScalars({})->ToSingleLevel()->ToString(), "()");
  EXPECT_EQ(N("a")->ToSingleLevel()->ToString(), "'a'");
  // A tuple among the levels cannot be folded into a flat tuple. The answer is then nullptr and
  // not a throw, so callers have to test for it.
  EXPECT_EQ(T({"x"})->Append("b")->ToSingleLevel(), nullptr);
}

TEST(ColumnNameTest, EndsWithEmptyString) {
  EXPECT_TRUE(M({"a", ""})->EndsWithEmptyString(1));
  EXPECT_FALSE(M({"a", "b"})->EndsWithEmptyString(1));
  // The argument is the first level looked at. Starting at 1, ['a'] has nothing left that could be
  // non-empty, so the answer is true; starting at 3 lies beyond the end and gives false.
  EXPECT_TRUE(M({"a"})->EndsWithEmptyString(1));
  EXPECT_FALSE(M({"a"})->EndsWithEmptyString(3));
  EXPECT_FALSE(ColumnName::MultiFromScalars({Str("a"), Scalar::Null()})->EndsWithEmptyString(1));
  EXPECT_THROW(M({"a"})->EndsWithEmptyString(-1), std::out_of_range);
}

TEST(ColumnNameTest, UnsafeAccessorsThrowInsteadOfReadingOutOfRange) {
  EXPECT_EQ(N("a")->GetSingleLevelStringUnsafe(), "a");
  // Each kind of misuse has its own exception: no level at all, a tuple where a scalar is needed,
  // and a scalar that is not a string.
  EXPECT_THROW(ColumnName::MultiFromScalars({})->GetSingleLevelStringUnsafe(), std::out_of_range);
  EXPECT_THROW(T({"a"})->GetSingleLevelStringUnsafe(), std::bad_variant_access);
  EXPECT_THROW(ColumnName::Single(I64(1))->GetSingleLevelStringUnsafe(), std::invalid_argument);

  EXPECT_EQ(M({"a", "b"})->GetColumnNameToScalarsUnsafe().size(), 2u);
  EXPECT_THROW(T({"a"})->Append("b")->GetColumnNameToScalarsUnsafe(), std::bad_variant_access);
}

TEST(ColumnNameTest, SliceColumnName) {
  const auto abc = M({"a", "b", "c"});
  // The arguments are the first level, the number of levels and whether a one-level result stays
  // multi-level.
  const auto b = SliceColumnName(abc, 1, 1, false);
  EXPECT_TRUE(b->IsSingleLevel());
  EXPECT_EQ(b->ToString(), "'b'");
  EXPECT_EQ(SliceColumnName(abc, 1, 1, true)->ToString(), "['b']");
  EXPECT_EQ(SliceColumnName(abc, 1, 2, false)->ToString(), "['b', 'c']");
  // A start equal to the level count is allowed when no levels are taken and the form stays
  // multi-level. With the flag false an empty slice throws, as the call with 1 and 0 shows.
  EXPECT_EQ(SliceColumnName(abc, 3, 0, true)->ToString(), "[]");
  EXPECT_THROW(SliceColumnName(abc, 2, 2, false), std::out_of_range);
  EXPECT_THROW(SliceColumnName(abc, 4, 0, true), std::out_of_range);
  EXPECT_THROW(SliceColumnName(abc, 1, 0, false), std::out_of_range);
  EXPECT_THROW(SliceColumnName(abc, -1, 1, false), std::out_of_range);
}

TEST(ColumnNameTest, VectorOrScalarOfForms) {
  const VectorOrScalarOf<std::string> scalar(std::string("a"));
  EXPECT_TRUE(scalar.is_scalar);
  EXPECT_EQ(scalar.values, std::vector<std::string>{"a"});
  const VectorOrScalarOf<std::string> list(std::vector<std::string>{"a"});
  EXPECT_FALSE(list.is_scalar);
  EXPECT_EQ(list.values, std::vector<std::string>{"a"});
  // A level built from a tuple stays one level.
  const ColumnNameLevel tuple(std::vector<ColumnNameLevel>{ColumnNameLevel(Str("x"))});
  const VectorOrScalarOf<ColumnNameLevel> one(tuple);
  EXPECT_TRUE(one.is_scalar);
  ASSERT_EQ(one.values.size(), 1u);
  EXPECT_EQ(ToString(one.values[0]), "('x')");
}

TEST(ColumnNameTest, FindColumnIndicesByNamePrefixAndAllLevels) {
  const auto names = Names({M({"a", "x"}), M({"a", "y"}), M({"b", "x"})});
  // With the flag false a shorter name matches as a prefix, so 'a' finds both columns under it;
  // with true the level counts must agree as well.
  EXPECT_EQ(FindColumnIndicesByName(names, N("a"), false), (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(FindColumnIndicesByName(names, N("a"), true).empty());
  EXPECT_EQ(FindColumnIndicesByName(names, M({"b", "x"}), true), (std::vector<int32_t>{2}));
  // A tuple looks for its elements as levels among multi-level names...
  EXPECT_EQ(FindColumnIndicesByName(names, T({"a", "y"}), false), (std::vector<int32_t>{1}));
  // ...and for itself among single-level ones.
  EXPECT_EQ(FindColumnIndicesByName(Names({N("a"), T({"a", "y"})}), T({"a", "y"}), true),
            (std::vector<int32_t>{1}));
  EXPECT_TRUE(FindColumnIndicesByName(Names({}), N("a"), false).empty());
}

TEST(ColumnNameTest, FindSingleColumnIndexByName) {
  struct Case {
    std::vector<std::shared_ptr<ColumnName>> names;
    std::shared_ptr<ColumnName> searched;
    // When false, a missing label gives position -1 in place of a KeyError.
    bool must_exist;
    int position;       // when `error` is empty
    std::string error;
  };
  // A prefix match selects one column only if the levels left over are empty strings: 'a' finds
  // ['a', ''], but ['a', 'x'] leaves 'x' and is reported as not unique. That message prints a
  // searched tuple in its multi-level form. Two matching columns are a separate error.
  const std::vector<Case> cases = {
      {Names({M({"a", ""}), M({"b", "x"})}), N("a"), true, 0, ""},
      {Names({M({"a", "x"}), M({"b", "x"})}), N("a"), true, 0,
       "ValueError: column label is not unique: 'a'"},
      {Names({M({"a", "x"}), M({"b", "x"})}), M({"a", "x"}), true, 0, ""},
      {Names({M({"a", "x", ""}), M({"b", "x", "y"})}), T({"a", "x"}), true, 0, ""},
      {Names({M({"a", "x", "z"})}), T({"a", "x"}), true, 0,
       "ValueError: column label is not unique: ['a', 'x']"},
      {Names({N("b")}), N("a"), true, 0, "KeyError: 'a'"},
      {Names({N("b")}), N("a"), false, -1, ""},
      {Names({N("a"), N("a")}), N("a"), true, 0, "ValueError: multiple columns were selected"},
      {Names({N("b"), N("a")}), N("a"), true, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToString(c.names) + " / " + c.searched->ToString());
    const Result<int> found = FindSingleColumnIndexByName(c.names, c.searched, c.must_exist);
    // An empty error text marks a case that must succeed; the assertions stop the test before a
    // missing value or error is read.
    if (c.error.empty()) {
      ASSERT_TRUE(found.has_value()) << found.error().message();
      EXPECT_EQ(*found, c.position);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message(), c.error);
    }
  }
}

TEST(ColumnNameTest, HasMultiLevelAndConcat) {
  EXPECT_FALSE(HasMultiLevelColumnName(Names({})));
  // The form decides, not the number of parts: the tuple ('a', 'b') is single-level, while ['a']
  // with its one level is multi-level.
  EXPECT_FALSE(HasMultiLevelColumnName(Names({N("a"), T({"a", "b"})})));
  EXPECT_TRUE(HasMultiLevelColumnName(Names({N("a"), M({"a"})})));
  EXPECT_EQ(ToString(ConcatColumnNameVectors(Names({N("a")}), Names({N("b"), N("c")}))),
            "'a','b','c'");
}

}  // namespace
}  // namespace velocane
