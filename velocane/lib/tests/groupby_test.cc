/*
 * Checks how a group-by request over column labels is turned into a plan, and which labels or
 * errors come out of it. A request passes through Plan to MakeGroupByAggPlan, and the tests
 * compare the resulting keys, the targets rendered as text and the reorder list.
 * GroupByAggregateMetadata takes the same kind of request and must give labels that agree with the
 * plan, or null where none are inferred. No data is aggregated; only labels and positions matter.
 * Positions count from zero, so in the a, b, c table column a is 0 and c is 2.
 */
#include "velocane/lib/metadata/groupby.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velocane/lib/tests/test_names.h"

namespace velocane {
namespace {

using namespace velocane::testing;  // NOLINT
using Funcs = std::vector<VectorOrScalarOf<std::string>>;
using Selector = VectorOrScalarOf<std::shared_ptr<ColumnName>>;

// The scalar form. It isn't the same request as a list of one: Func("sum") keeps the label 'b',
// while FuncList({"sum"}) makes it ['b', 'sum'].
VectorOrScalarOf<std::string> Func(const std::string& f) { return VectorOrScalarOf<std::string>(f); }
VectorOrScalarOf<std::string> FuncList(std::vector<std::string> fs) {
  return VectorOrScalarOf<std::string>(std::move(fs));
}

// Data columns a, b, c; one unnamed index level; an unnamed single-level column index.
std::shared_ptr<Metadata> Abc() { return Meta(Names({N("a"), N("b"), N("c")})); }

// "{1, 'b'}, {2, 'c'}" of the targets, with every output name.
std::string Targets(const GroupByAggPlan& plan) {
  // Turning the targets into one string lets a test compare count, order, positions and names in a
  // single expectation. A target with two functions shows two names after its one position.
  std::string text;
  for (size_t i = 0; i < plan.targets.size(); ++i) {
    if (i > 0) text += ", ";
    text += "{" + std::to_string(plan.targets[i].index);
    for (const auto& name : plan.targets[i].output_names) text += ", " + name->ToString();
    text += "}";
  }
  return text;
}

// Fills in what few tests vary. The two fixed flags at the end of the call are dropna, on, and
// sort, off. A null selector means that no selection was made, which differs from a selector that
// holds an empty list.
Result<GroupByAggPlan> Plan(const std::shared_ptr<Metadata>& metadata,
                            const std::vector<std::shared_ptr<ColumnName>>& keys, const Funcs& funcs,
                            const std::vector<std::shared_ptr<ColumnName>>& columns = {},
                            const std::vector<std::shared_ptr<ColumnName>>& relabels = {},
                            const Selector* selector = nullptr, bool as_index = true) {
  return MakeGroupByAggPlan(metadata, keys, funcs, columns, relabels, selector, as_index, true, false);
}

// With no columns named, each data column that isn't a key is a target: a at position 0 is the
// key, which leaves 1 and 2. A scalar function leaves their labels unchanged.
TEST(GroupByPlanTest, OneFunctionOverEveryOtherColumn) {
  const auto plan = Plan(Abc(), Names({N("a")}), {Func("sum")});
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  ASSERT_EQ(plan->keys.size(), 1u);
  EXPECT_TRUE(plan->keys[0].is_data);
  EXPECT_EQ(plan->keys[0].index, 0);
  EXPECT_EQ(plan->keys[0].name->ToString(), "'a'");
  EXPECT_EQ(Targets(*plan), "{1, 'b'}, {2, 'c'}");
  EXPECT_TRUE(plan->targets[0].funcs.is_scalar);
  EXPECT_EQ(plan->column_index_names->ToString(), "Null");
  EXPECT_TRUE(plan->dropna);
  EXPECT_FALSE(plan->sort);
  EXPECT_FALSE(plan->selected_columns.has_value());
  // Without a selector there is no requested order to restore, so the list is empty.
  EXPECT_TRUE(plan->MakeReorder().empty());
}

// Labels as pandas 2.3 gives them:
// df.groupby(['a'], as_index=False).agg(['sum', 'mean']).columns
//   -> [('a', ''), ('b', 'sum'), ('b', 'mean'), ('c', 'sum'), ('c', 'mean')], names [None, None]
TEST(GroupByPlanTest, FunctionListAppendsTheFunctionLevel) {
  // Here the keys become columns beside the results, so the label 'a' is padded with an empty
  // second level to match the two levels of ['b', 'sum'].
  const auto plan = Plan(Abc(), Names({N("a")}), {FuncList({"sum", "mean"})}, {}, {}, nullptr, false);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->keys[0].name->ToString(), "['a', '']");
  EXPECT_EQ(Targets(*plan), "{1, ['b', 'sum'], ['b', 'mean']}, {2, ['c', 'sum'], ['c', 'mean']}");
  EXPECT_EQ(plan->column_index_names->ToString(), "[Null, Null]");

  const auto metadata = GroupByAggregateMetadata(Abc(), Names({N("a")}), {FuncList({"sum", "mean"})},
                                                 {}, {}, nullptr, false, false);
  ASSERT_NE(metadata, nullptr);
  // The key comes first, then for each column its functions in the order given, which makes 1 + 2
  // * 2 = 5 labels.
  EXPECT_EQ(Texts(metadata->dataColumns),
            (std::vector<std::string>{"['a', '']", "['b', 'sum']", "['b', 'mean']", "['c', 'sum']",
                                      "['c', 'mean']"}));
  EXPECT_TRUE(metadata->IsMultiLevelColumnIndex());
}

// df.groupby(['a'])['b'].agg(['sum', 'mean']).columns -> ['sum', 'mean'], names [None]
TEST(GroupByPlanTest, ScalarSelectorNamesOutputsByFunction) {
  // A selector holding one bare label stands for a Series, not a frame. Its column label is left
  // out of the output, so the function names alone label the results and the column index keeps a
  // single level.
  const Selector selector(N("b"));
  const auto plan = Plan(Abc(), Names({N("a")}), {FuncList({"sum", "mean"})}, {}, {}, &selector);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->keys[0].name->ToString(), "'a'");
  EXPECT_EQ(Targets(*plan), "{1, 'sum', 'mean'}");
  // The position of b among the data columns, not its place within the selection.
  EXPECT_EQ(plan->selected_columns, (std::vector<int32_t>{1}));
  EXPECT_EQ(plan->column_index_names->ToString(), "Null");
  // No metadata is inferred for a selection.
  EXPECT_EQ(GroupByAggregateMetadata(Abc(), Names({N("a")}), {FuncList({"sum", "mean"})}, {}, {},
                                     &selector, true, false),
            nullptr);
}

// The new label replaces the column's own in the output, while the target still reads b at
// position 1.
TEST(GroupByPlanTest, NamedAggregation) {
  const auto plan = Plan(Abc(), Names({N("a")}), {Func("sum")}, Names({N("b")}), Names({N("total")}));
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(Targets(*plan), "{1, 'total'}");
  EXPECT_EQ(plan->column_index_names->ToString(), "Null");
}

TEST(GroupByPlanTest, ColumnsMappingMixesScalarAndListForms) {
  // df.groupby('a').agg({'c': 'sum', 'b': ['min', 'max']}) -> ('c','sum'), ('b','min'), ('b','max')
  const auto plan = Plan(Abc(), Names({N("a")}), {Func("sum"), FuncList({"min", "max"})},
                         Names({N("c"), N("b")}));
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // Targets follow the order of the request, so c comes before b. Since one entry is a list, the
  // function level is added for all of them, and the scalar "sum" on c also becomes ['c', 'sum'].
  EXPECT_EQ(Targets(*plan), "{2, ['c', 'sum']}, {1, ['b', 'min'], ['b', 'max']}");
}

// df.groupby(['a'], as_index=False).size().columns -> ['a', 'size'];
// with as_index=True a Series named None.
TEST(GroupByPlanTest, SizeCount) {
  const auto by_index = Plan(Abc(), Names({N("a")}), {Func("size")});
  ASSERT_TRUE(by_index.has_value()) << by_index.error().message();
  // The position -1 says that the target reads no column, as counting the rows of a group needs
  // none. There is one target however many columns the table has.
  EXPECT_EQ(Targets(*by_index), "{-1, Null}");
  EXPECT_EQ(by_index->targets[0].funcs.values, std::vector<std::string>{"size"});
  EXPECT_EQ(by_index->column_index_names->ToString(), "Null");

  const auto flat = Plan(Abc(), Names({N("a")}), {Func("size")}, {}, {}, nullptr, false);
  ASSERT_TRUE(flat.has_value()) << flat.error().message();
  // With the keys as columns the result is a frame, so the count needs a label and gets 'size'
  // where the indexed form has Null.
  EXPECT_EQ(Targets(*flat), "{-1, 'size'}");
  const auto metadata =
      GroupByAggregateMetadata(Abc(), Names({N("a")}), {Func("size")}, {}, {}, nullptr, false, false);
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(Texts(metadata->dataColumns), (std::vector<std::string>{"'a'", "'size'"}));

  // The list form is an ordinary aggregation named "size".
  const auto listed = Plan(Abc(), Names({N("a")}), {FuncList({"size"})});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(Targets(*listed), "{1, ['b', 'size']}, {2, ['c', 'size']}");

  // An empty key list is refused when the plan is made, so the caller gets an error value and no
  // plan.
  const auto no_keys = Plan(Abc(), Names({}), {Func("size")});
  ASSERT_FALSE(no_keys.has_value());
  EXPECT_EQ(no_keys.error().message(), "ValueError: No group keys passed!");
}

// m.groupby([('a','x'), ('b','y')], as_index=False).size().columns over two-level columns
//   -> Index([('a', 'x'), ('b', 'y'), 'size']), a flat index named [None].
TEST(GroupByPlanTest, SizeCountOverTwoLevelLabelsIsFlat) {
  // The input has two column levels, both named, yet the result must end up with one unnamed
  // level: the count has the plain label 'size', and the pairs are kept as tuple labels beside it.
  const auto metadata = Meta(Names({M({"a", "x"}), M({"b", "y"}), M({"c", "z"})}), {}, M({"k1", "k2"}));
  const auto plan = Plan(metadata, Names({T({"a", "x"}), T({"b", "y"})}), {Func("size")}, {}, {},
                         nullptr, false);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(Targets(*plan), "{-1, 'size'}");
  EXPECT_EQ(plan->column_index_names->ToString(), "Null");
  const auto inferred = GroupByAggregateMetadata(metadata, Names({T({"a", "x"}), T({"b", "y"})}),
                                                 {Func("size")}, {}, {}, nullptr, false, false);
  ASSERT_NE(inferred, nullptr);
  EXPECT_EQ(Texts(inferred->dataColumns),
            (std::vector<std::string>{"('a', 'x')", "('b', 'y')", "'size'"}));
  // Guards against taking the tuples for levels. Each of the three labels is one entry of a flat
  // index.
  EXPECT_FALSE(inferred->IsMultiLevelColumnIndex());
}

TEST(GroupByPlanTest, RequestErrors) {
  const auto abc = Abc();
  // The scalar and the list selectors for z fail with different wording: "Column not found: z" for
  // the one and "Columns not found: 'z'" with quotes for the other. They are named locals because
  // Plan takes the selector by address.
  const Selector scalar_b(N("b"));
  const Selector list_b(Names({N("b")}));
  const Selector list_z(Names({N("z")}));
  const Selector scalar_z(N("z"));
  struct Case {
    std::string what;
    Result<GroupByAggPlan> plan;
    std::string error;
  };
  // Each plan is made while this table is being built, and a refused request is kept as an error
  // value, so one bad request doesn't stop the others. The messages are compared in full,
  // including the quotes and the order of the labels, so a change of wording must be made here
  // too.
  const std::vector<Case> cases = {
      {"no funcs", Plan(abc, Names({N("a")}), {}), "ValueError: No objects to concatenate"},
      {"two funcs", Plan(abc, Names({N("a")}), {Func("sum"), Func("max")}),
       "multiple funcs are given when columns is empty"},
      {"relabels alone", Plan(abc, Names({N("a")}), {Func("sum")}, {}, Names({N("t")})),
       "relabels is not empty when columns is empty"},
      {"funcs per column", Plan(abc, Names({N("a")}), {Func("sum")}, Names({N("b"), N("c")})),
       "size of funcs is different from that of columns when columns is not empty"},
      {"relabels per column",
       Plan(abc, Names({N("a")}), {Func("sum"), Func("max")}, Names({N("b"), N("c")}), Names({N("t")})),
       "size of columns is different from that of relabels"},
      {"relabel with list", Plan(abc, Names({N("a")}), {FuncList({"sum", "max"})}, Names({N("b")}),
                                 Names({N("t")})),
       "funcs is not a scalar when relabel is used"},
      {"nested renamer", Plan(abc, Names({N("a")}), {Func("sum")}, Names({N("b")}), {}, &scalar_b),
       "SpecificationError: nested renamer is not supported"},
      {"nested renamer relabel",
       Plan(abc, Names({N("a")}), {Func("sum")}, Names({N("b")}), Names({N("t")}), &scalar_b),
       "SpecificationError: nested renamer is not supported"},
      {"not selected", Plan(abc, Names({N("a")}), {Func("sum")}, Names({N("c")}), {}, &list_b),
       "KeyError: Column(s) ['c'] do not exist"},
      {"selector missing", Plan(abc, Names({N("a")}), {Func("sum")}, {}, {}, &list_z),
       "KeyError: Columns not found: 'z'"},
      {"series selector missing", Plan(abc, Names({N("a")}), {Func("sum")}, {}, {}, &scalar_z),
       "KeyError: Column not found: z"},
      {"key missing", Plan(abc, Names({N("z")}), {Func("sum")}), "KeyError: 'z'"},
      {"tuple key missing", Plan(abc, Names({M({"z", "y"})}), {Func("sum")}), "KeyError: ('z', 'y')"},
      // Every missing column, sorted, whether absent or outside the selection.
      {"columns missing", Plan(abc, Names({N("a")}), {Func("sum"), Func("sum"), Func("sum")},
                               Names({N("z"), N("b"), N("y")})),
       "KeyError: Column(s) ['y', 'z'] do not exist"},
      {"columns missing in selection",
       Plan(abc, Names({N("a")}), {Func("sum"), Func("sum")}, Names({N("c"), N("b")}), {}, &list_b),
       "KeyError: Column(s) ['c'] do not exist"},
      {"key ambiguous", Plan(Meta(Names({N("a"), N("b")}), Names({N("a")})), Names({N("a")}), {Func("sum")}),
       "ValueError: 'a' is both an index level and a column label, which is ambiguous."},
      {"partial key", Plan(Meta(Names({M({"a", "x"}), M({"a", "y"}), M({"b", "z"})}), {}, M({"k1", "k2"})),
                           Names({N("a")}), {Func("sum")}),
       "ValueError: multiple columns were selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to end the test when a plan was made after all, since there would be no error to read on
    // the next line.
    ASSERT_FALSE(c.plan.has_value());
    EXPECT_EQ(c.plan.error().message(), c.error);
  }
}

TEST(GroupByPlanTest, KeysInsertedBesideTheResult) {
  // Without an index each key that no result column names is inserted, so a key named twice is
  // refused unless a result column bears its name; with an index the keys are its levels.
  struct Case {
    std::string what;
    Result<GroupByAggPlan> plan;
    std::string error;
  };
  const Selector key_a(N("a"));
  // The refused label is the one the key would have in the result: a plain "a" after a scalar
  // function, but ('a', '') after a list, where the label is padded. In "twice, aggregated" the
  // selector makes a itself a target, so a result column already bears the name and neither key is
  // inserted.
  const std::vector<Case> cases = {
      {"twice", Plan(Abc(), Names({N("a"), N("a")}), {Func("sum")}, {}, {}, nullptr, false),
       "ValueError: cannot insert a, already exists"},
      {"twice by size", Plan(Abc(), Names({N("a"), N("b"), N("a")}), {Func("size")}, {}, {}, nullptr, false),
       "ValueError: cannot insert a, already exists"},
      {"twice by a list", Plan(Abc(), Names({N("a"), N("a")}), {FuncList({"sum"})}, {}, {}, nullptr, false),
       "ValueError: cannot insert ('a', ''), already exists"},
      {"twice, aggregated", Plan(Abc(), Names({N("a"), N("a")}), {Func("sum")}, {}, {}, &key_a, false), ""},
      {"twice with an index", Plan(Abc(), Names({N("a"), N("a")}), {Func("sum")}), ""},
      {"once", Plan(Abc(), Names({N("a"), N("b")}), {Func("sum")}, {}, {}, nullptr, false), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Making the plan succeeds even for the refused cases. The duplicate is found only by the
    // separate CheckGroupKeysInsertable, so a caller that needs the keys as columns has to run
    // that check on the plan.
    ASSERT_TRUE(c.plan.has_value()) << c.plan.error().message();
    const Status status = CheckGroupKeysInsertable(*c.plan);
    // An expectation without text stands for an accepted plan, since a status that is ok carries
    // no message to compare.
    EXPECT_EQ(status.ok() ? "" : status.message(), c.error);
  }
}

TEST(GroupByPlanTest, KeysResolveToDataOrIndex) {
  // A None key that names a data column and an index level takes the data column.
  const auto with_none = Meta(Names({ColumnName::None(), N("b")}), Names({ColumnName::None()}));
  // Both the first data column and the only index level are unnamed here. For a real label such as
  // 'a' the same clash is an error, as the "key ambiguous" case in RequestErrors shows.
  const auto none_plan = Plan(with_none, Names({ColumnName::None()}), {Func("sum")});
  ASSERT_TRUE(none_plan.has_value()) << none_plan.error().message();
  EXPECT_TRUE(none_plan->keys[0].is_data);

  // An index level key; the partial key over ['a', ''] resolves to that column.
  const auto metadata = Meta(Names({M({"a", ""}), M({"b", "x"})}), Names({N("i")}), M({"k1", "k2"}));
  // The third argument is the as_index flag, off here, so the key labels are padded for use as
  // columns. The table has two column levels and the function level makes three: ['a', ''] becomes
  // ['a', '', ''].
  const auto keys = MakeGroupByKeyColumns(metadata, Names({N("a"), N("i")}), false, true);
  ASSERT_TRUE(keys.has_value()) << keys.error().message();
  EXPECT_TRUE((*keys)[0].is_data);
  EXPECT_EQ((*keys)[0].name->ToString(), "['a', '', '']");
  EXPECT_FALSE((*keys)[1].is_data);
  // For an index key the position counts index levels and not data columns, so is_data has to be
  // read first to know what 0 refers to.
  EXPECT_EQ((*keys)[1].index, 0);
  // The index level has a one-part name and gets one empty part here, while the column label above
  // gets its own third part.
  EXPECT_EQ((*keys)[1].name->ToString(), "['i', '']");
  // With as_index on, the keys turn into index levels, so the label stays as the caller wrote it
  // and isn't widened to the full ['a', ''].
  const auto as_given = MakeGroupByKeyColumns(metadata, Names({N("a")}), true, true);
  ASSERT_TRUE(as_given.has_value());
  EXPECT_EQ((*as_given)[0].name->ToString(), "'a'");
}

TEST(GroupByPlanTest, SelectorsAndReorder) {
  // Without a selector the keys are not aggregated; a vector selector naming a key is.
  const Selector key_and_c(Names({N("a"), N("c")}));
  // Column a is both the key and the target at position 0, because the selector names it. The
  // first test of this group shows that it is left out when there is no selector.
  const auto with_key = Plan(Abc(), Names({N("a")}), {Func("sum")}, {}, {}, &key_and_c);
  ASSERT_TRUE(with_key.has_value()) << with_key.error().message();
  EXPECT_EQ(Targets(*with_key), "{0, 'a'}, {2, 'c'}");

  // Targets in data-column order; the backend emits them in selector order.
  const Selector c_then_b(Names({N("c"), N("b")}));
  const auto plan = Plan(Abc(), Names({N("a")}), {Func("sum")}, {}, {}, &c_then_b);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->selected_columns, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Targets(*plan), "{1, 'b'}, {2, 'c'}");
  // Entry i gives the target for selected position i. The selection is c, b, that is columns 2 and
  // 1; column 2 is read by target 1 and column 1 by target 0, hence {1, 0}.
  EXPECT_EQ(plan->MakeReorder(), (std::vector<int32_t>{1, 0}));

  // Each selected position lists every target that reads it, repeats included.
  const Selector repeated(Names({N("b"), N("b")}));
  const auto twice = Plan(Abc(), Names({N("a")}), {Func("sum"), Func("max")},
                          Names({N("b"), N("b")}), {}, &repeated);
  ASSERT_TRUE(twice.has_value()) << twice.error().message();
  // Both selected positions are column b and both targets read it, so each position contributes
  // targets 0 and 1. The list has 2 * 2 = 4 entries and may be longer than the list of targets.
  EXPECT_EQ(twice->MakeReorder(), (std::vector<int32_t>{0, 1, 0, 1}));

  // An empty selection is not the same as none: it leaves no targets, where a null selector would
  // aggregate b and c.
  const Selector empty(Names({}));
  const auto none = Plan(Abc(), Names({N("a")}), {Func("sum")}, {}, {}, &empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->targets.empty());
  EXPECT_TRUE(none->MakeReorder().empty());
}

TEST(GroupByPlanTest, AggregateMetadata) {
  const auto flat = GroupByAggregateMetadata(Abc(), Names({N("a")}), {Func("sum")}, {}, {}, nullptr,
                                             false, false);
  ASSERT_NE(flat, nullptr);
  // With the keys as columns, a goes back in front of the results and the row index has one
  // unnamed level.
  EXPECT_EQ(ToStringColumnNames(flat), "data=['a', 'b', 'c'],index=[Null]");
  EXPECT_FALSE(flat->isMultiLevelRowIndex);

  const auto indexed = GroupByAggregateMetadata(Abc(), Names({N("a"), N("b")}), {Func("sum")}, {}, {},
                                                nullptr, true, false);
  ASSERT_NE(indexed, nullptr);
  // With the keys as index, a and b leave the data columns and become the row index levels in the
  // order of the keys. Two keys make the index multi-level.
  EXPECT_EQ(ToStringColumnNames(indexed), "data=['c'],index=['a', 'b']");
  EXPECT_TRUE(indexed->isMultiLevelRowIndex);

  // This call and the next differ only in the columns argument. With the last flag set, labels are
  // inferred when the request names its columns and not when they follow from the table.
  EXPECT_EQ(GroupByAggregateMetadata(Abc(), Names({N("a")}), {Func("sum")}, {}, {}, nullptr, true, true),
            nullptr);
  EXPECT_NE(GroupByAggregateMetadata(Abc(), Names({N("a")}), {Func("sum")}, Names({N("b")}), {}, nullptr,
                                     true, true),
            nullptr);
  // A request that can't be planned, here for a key that doesn't exist, gives null. The error text
  // is available only from MakeGroupByAggPlan.
  EXPECT_EQ(GroupByAggregateMetadata(Abc(), Names({N("z")}), {Func("sum")}, {}, {}, nullptr, true, false),
            nullptr);
}

}  // namespace
}  // namespace velocane
