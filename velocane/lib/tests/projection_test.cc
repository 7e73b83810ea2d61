/*
 * Pins how columns are selected by label, how the selected columns and the column index are named
 * afterwards, and how renaming and dropping duplicates derive new metadata. MakeProjectionResult
 * gives one group of positions and names per requested name, and ProjectMetadata gives metadata
 * with the selected columns, or null where the request cannot be met. The form of the request
 * matters: a bare name can drop label levels, while the same name in a list keeps them. Groups
 * turns a result into one line of text so that a case can state it as a literal.
 */
#include "velocane/lib/metadata/projection.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velocane/lib/tests/test_names.h"

namespace velocane {
namespace {

using namespace velocane::testing;  // NOLINT
using NameRequest = VectorOrScalarOf<std::shared_ptr<ColumnName>>;

// A bare request, as opposed to a list of one name; the two give different labels on a multi-level
// table.
NameRequest One(std::shared_ptr<ColumnName> name) { return NameRequest(std::move(name)); }
NameRequest List(std::vector<std::shared_ptr<ColumnName>> names) { return NameRequest(std::move(names)); }

// "{0, 'x'}, {1, 'y'}" for each group, groups separated by " | ".
std::string Groups(const ProjectionResult& result) {
  // An empty group adds no text of its own but keeps its separator, so a missing second name shows
  // as a trailing " | ".
  std::string text;
  for (size_t g = 0; g < result.columns.size(); ++g) {
    if (g > 0) text += " | ";
    for (size_t i = 0; i < result.columns[g].size(); ++i) {
      if (i > 0) text += ", ";
      text += "{" + std::to_string(result.columns[g][i].index) + ", " +
              result.columns[g][i].name->ToString() + "}";
    }
  }
  return text;
}

// Labels (a, x), (a, y) and (b, x) at positions 0 to 2, with the levels named k1 and k2.
std::shared_ptr<Metadata> TwoLevel() {
  return Meta(Names({M({"a", "x"}), M({"a", "y"}), M({"b", "x"})}), {}, M({"k1", "k2"}));
}

TEST(ProjectionTest, SingleLevelTable) {
  const auto metadata = Meta(Names({N("a"), N("b"), N("a")}));
  // A duplicated label selects each column that carries it, here positions 0 and 2, within one
  // group.
  const auto one = MakeProjectionResult(metadata, List(Names({N("a")})));
  EXPECT_EQ(Groups(one), "{0, 'a'}, {2, 'a'}");
  EXPECT_EQ(one.column_index_names.get(), metadata->column_index_names.get());

  const auto missing = MakeProjectionResult(metadata, List(Names({N("a"), N("z")})));
  EXPECT_EQ(Groups(missing), "{0, 'a'}, {2, 'a'} | ");
  // With the flag false one missing name fails the whole projection; with true, below, 'z' is
  // skipped and both 'a' columns remain.
  EXPECT_EQ(ProjectMetadata(metadata, List(Names({N("a"), N("z")})), false), nullptr);
  const auto skipped = ProjectMetadata(metadata, List(Names({N("a"), N("z")})), true);
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(Texts(skipped->dataColumns), (std::vector<std::string>{"'a'", "'a'"}));

  EXPECT_EQ(Groups(MakeProjectionResult(metadata, One(N("b")))), "{1, 'b'}");
}

TEST(ProjectionTest, TwoLevelLabels) {
  const auto metadata = TwoLevel();
  // One request on the TwoLevel table with the expected groups, the text of the column-index names
  // and whether they are single-level.
  struct Case {
    NameRequest names;
    std::string groups;
    std::string column_index_names;
    bool single_level_index;
  };
  const std::vector<Case> cases = {
      // A partial key on its own drops the level it names.
      {One(N("a")), "{0, 'x'}, {1, 'y'}", "'k2'", true},
      // In a list the columns keep their full names.
      {List(Names({N("a")})), "{0, ['a', 'x']}, {1, ['a', 'y']}", "['k1', 'k2']", false},
      {List(Names({T({"b", "x"}), N("a")})), "{2, ['b', 'x']} | {0, ['a', 'x']}, {1, ['a', 'y']}",
       "['k1', 'k2']", false},
      // A whole key on its own keeps the requested name.
      {One(T({"a", "x"})), "{0, ('a', 'x')}", "'k1'", true},
      {One(M({"a", "x"})), "{0, ['a', 'x']}", "['k1', 'k2']", false},
      // A key longer than the labels selects nothing.
      {One(T({"a", "x", "z"})), "", "['k1', 'k2']", false},
      {One(N("z")), "", "'k2'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    const auto result = MakeProjectionResult(metadata, c.names);
    // Groups gives the same empty text for no group and for one empty group, so the count is
    // checked separately. The missing 'z' must still have its own empty group.
    ASSERT_EQ(result.columns.size(), c.names.values.size());
    EXPECT_EQ(Groups(result), c.groups);
    EXPECT_EQ(result.column_index_names->ToString(), c.column_index_names);
    EXPECT_EQ(result.column_index_names->IsSingleLevel(), c.single_level_index);
  }
  // An over-long key counts as missing, so without skipping there is no metadata.
  EXPECT_EQ(ProjectMetadata(metadata, One(T({"a", "x", "z"})), false), nullptr);
}

TEST(ProjectionTest, ThreeLevelLabelsDropTheNamedLevels) {
  const auto metadata = Meta(Names({M({"a", "x", "p"}), M({"a", "y", "q"}), M({"b", "x", "r"})}),
                             {}, M({"k1", "k2", "k3"}));
  // Two of the three levels are named, so 'p' and 'k3' are left as single names. The key 'a' below
  // names one level and leaves two-level labels.
  const auto by_tuple = MakeProjectionResult(metadata, One(T({"a", "x"})));
  EXPECT_EQ(Groups(by_tuple), "{0, 'p'}");
  EXPECT_EQ(by_tuple.column_index_names->ToString(), "'k3'");
  const auto by_first = MakeProjectionResult(metadata, One(N("a")));
  EXPECT_EQ(Groups(by_first), "{0, ['x', 'p']}, {1, ['y', 'q']}");
  EXPECT_EQ(by_first.column_index_names->ToString(), "['k2', 'k3']");
}

TEST(ProjectionTest, KeyWhoseOtherLevelsAreEmptyKeepsItsName) {
  // Dropping the first level of ['a', ''] would leave an empty label, so the column is called 'a'
  // instead, and the column index takes 'k1' rather than 'k2'.
  const auto metadata = Meta(Names({M({"a", ""}), M({"b", "x"})}), {}, M({"k1", "k2"}));
  const auto result = MakeProjectionResult(metadata, One(N("a")));
  EXPECT_EQ(Groups(result), "{0, 'a'}");
  EXPECT_EQ(result.column_index_names->ToString(), "'k1'");
  EXPECT_TRUE(result.column_index_names->IsSingleLevel());
}

TEST(ProjectionTest, ProjectMetadataKeepsIndex) {
  const auto input = Meta(Names({M({"a", "x"}), M({"a", "y"}), M({"b", "x"})}),
                          Names({N("i"), N("j")}), M({"k1", "k2"}));
  // Dropping level k1 leaves one column level, so the column flag falls to 0, while the two index
  // columns are passed on and the row flag stays 1.
  const auto projected = ProjectMetadata(input, One(N("a")), false);
  ASSERT_NE(projected, nullptr);
  EXPECT_EQ(projected->ToString(),
            "Metadata(dataColumns=[ColumnMetadata(name='x'), ColumnMetadata(name='y')],"
            "indexColumns=[ColumnMetadata(name='i'), ColumnMetadata(name='j')],"
            "column_index_names='k2',isMultiLevelColumnIndex=0,isMultiLevelRowIndex=1)");
  EXPECT_EQ(projected->indexColumns[0].get(), input->indexColumns[0].get());
}

TEST(ProjectionTest, TupleColumnIndexNamesGiveNoMetadata) {
  // A column-index level that is itself a tuple cannot be sliced: no metadata, no crash.
  const auto input = Meta(Names({M({"a", "x"})}), {}, T({"k"})->Append("k2"));
  // ProjectMetadata reports the failure as null, whereas MakeProjectionResult throws for the same
  // input.
  EXPECT_EQ(ProjectMetadata(input, One(N("a")), false), nullptr);
  EXPECT_ANY_THROW(MakeProjectionResult(input, One(N("a"))));
}

TEST(ProjectionTest, RenameSpecified) {
  const auto input = Meta(Names({N("a"), N("b")}));
  // Pairs are matched against the original names: 'a' becomes 'b' and is not then caught by the
  // pair 'b' to 'c'. Renaming in sequence would give 'c' twice.
  const auto renamed = RenameSpecifiedMetadata(input, Names({N("a"), N("b")}), Names({N("b"), N("c")}));
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(Texts(renamed->dataColumns), (std::vector<std::string>{"'b'", "'c'"}));
  // Old and new name lists of different lengths are refused with null.
  EXPECT_EQ(RenameSpecifiedMetadata(input, Names({N("a"), N("b")}), Names({N("b")})), nullptr);

  // A partial key renames every column under it; the last matching pair wins.
  const auto two_level = TwoLevel();
  const auto partial = RenameSpecifiedMetadata(two_level, Names({N("a"), M({"a", "y"})}),
                                               Names({N("p"), N("q")}));
  ASSERT_NE(partial, nullptr);
  // Column 0 matches 'a' alone and becomes 'p'. Column 1 matches both keys and takes 'q' from the
  // later pair. Column 2 matches neither and stays the same object.
  EXPECT_EQ(Texts(partial->dataColumns), (std::vector<std::string>{"'p'", "'q'", "['b', 'x']"}));
  EXPECT_EQ(partial->dataColumns[2].get(), two_level->dataColumns[2].get());
  EXPECT_EQ(partial->column_index_names.get(), two_level->column_index_names.get());
}

TEST(ProjectionTest, DropDuplicates) {
  const auto input = Meta(Names({N("a")}), Names({N("i"), N("j")}));
  // Without an index reset there is nothing to change, so the input object itself comes back.
  EXPECT_EQ(DropDuplicatesMetadata(input, false).get(), input.get());
  // The reset replaces 'i' and 'j' with a single unnamed index column.
  const auto reset = DropDuplicatesMetadata(input, true);
  EXPECT_EQ(Texts(reset->indexColumns), (std::vector<std::string>{"Null"}));
  EXPECT_TRUE(reset->isMultiLevelRowIndex);  // copied unchanged
  EXPECT_EQ(reset->dataColumns[0].get(), input->dataColumns[0].get());
}

}  // namespace
}  // namespace velocane
