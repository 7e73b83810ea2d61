// The pushdown pass's pieces: the IR constant readers, the forward column analysis, the division
// of row filters at joins, the required-columns rules and the dead-code step.
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumo/lib/log.h"
#include "runa/platform/tests/child_process.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "velocane/passes/tests/fake_backend.h"
#include "velocane/passes/tests/ir_body.h"
#include "velocane/lib/backend.h"
#include "velocane/lib/scalar.h"
#include "velocane/passes/pushdown/analysis.h"
#include "velocane/passes/pushdown/pushdown.h"
#include "velocane/passes/pushdown/readers.h"
#include "velocane/passes/pushdown/required_columns.h"
#include "velocane/passes/pushdown/row_filter.h"
#include "vevo_runtime/lib/runtime/support/str_cat.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;
using testing::Body;
using pushdown::MetadataPtr;
using testing::Columns;
using testing::FakeBackend;

// Checks the pieces of the pushdown pass one at a time: reading constants back from IR, following
// columns forward from the inputs, dividing row filters at a join, working out required columns
// backward from users, and removing dead code. Tests build function text with a Body, parse it,
// and look operations up by name and position with Find. The two analyses are chained: column
// metadata comes first, from a fake backend's inputs, and the required-columns analysis takes it
// as an argument. One logging check reruns this binary as a child process to set the log level.
class PushdownTest : public testing::FunctionTest {
 protected:

  // The n-th operation named `name` in the function.
  static mlir::Operation* Find(mlir::func::FuncOp func, const std::string& name, int n = 0) {
    // The counter drops only when the name matches, because && stops early. With n = 1 the first
    // match fails the test and brings n to 0, and the second is returned. Nested regions are not
    // entered.
    for (mlir::Operation& op : func.getBody().front()) {
      if (op.getName().getStringRef() == name && n-- == 0) return &op;
    }
    // Records a failure without ending the test, so a caller can still receive null.
    ADD_FAILURE() << "no " << name;
    return nullptr;
  }

};

// Taken by value because Expected can be moved but not copied. Taking the error out also consumes
// it, as LLVM requires before an Expected holding one is destroyed.
template <typename T>
std::string ErrorOf(llvm::Expected<T> read) {
  return read ? std::string("<read>") : llvm::toString(read.takeError());
}

// Adds the type name so that equal-looking labels of different types stay apart, as in 'a':utf8
// and 3:int64. Only the first level is read, and it has to be a scalar.
std::string Describe(const std::shared_ptr<ColumnName>& name) {
  const auto& scalar = std::get<std::shared_ptr<Scalar>>(name->levels().values.front());
  return name->ToString() + ":" + scalar->TypeName();
}

TEST_F(PushdownTest, ReadersRebuildConstantsOrNameWhatTheyCannotRead) {
  Body b;
  b.Arg("%arg", "!velocane.column_name");
  const std::string a = b.Name("a");
  const std::string three = b.Int(3);
  // 2 to the power 40 is 1099511627776, which a reader going through 32 bits would cut short.
  const std::string big = b.Int(int64_t{1} << 40);
  const std::string f64 = b.NameOf(b.Line(
      "!velocane.scalar",
      "\"velocane.make_scalar.f64\"(" + b.Line("f64", "\"lumo.constant.f64\"() {value = 1.5 : f64} : () -> f64") +
          ") : (f64) -> !velocane.scalar"));
  // An element made from a vector, here an empty one, fails one level above the scalar, so the
  // error names the element.
  const std::string element_vector = b.Line(
      "!velocane.column_name",
      "\"velocane.make_column_name.from_scalar\"(" +
          b.Line("!velocane.column_name_element",
                 "\"velocane.make_column_name_element.from_vector\"() : () -> "
                 "!velocane.column_name_element") +
          ") : (!velocane.column_name_element) -> !velocane.column_name");
  // The argument sits between two readable names, showing that one bad entry fails the whole
  // tuple.
  const std::string with_argument = b.Tuple("column_name", {a, "%arg", three});
  const std::string pair = b.Tuple("column_name", {a, three});
  // The last parameter picks the vector form when true and the single-value form when false.
  // Readers report the difference through is_scalar.
  const std::string list = b.VectorOrScalar("column_name", {a, big}, true);
  const std::string single = b.VectorOrScalar("column_name", {three}, false);
  const std::string no_strings = b.VectorOrScalar("str", {}, true);
  const std::string funcs = b.Functions({{"sum"}, {"min", "max"}});
  auto func = Parse(b.Function({{"%arg", "!velocane.column_name"}}));
  ASSERT_TRUE(func);

  // The value a name in the body text stands for.
  const std::map<std::string, mlir::Value> values = testing::ValuesOf(func, {"%arg"});
  auto value = [&](const std::string& name) { return values.at(name); };
  auto name_text = [](llvm::Expected<pushdown::ColumnNamePtr> read) {
    return read ? Describe(*read) : llvm::toString(read.takeError());
  };
  // A generic lambda, so the exact reader result type need not be written. It prints the form
  // first, then the names in order.
  auto names_text = [](auto read) -> std::string {
    if (!read) return llvm::toString(read.takeError());
    std::string text = read->is_scalar ? "scalar" : "list";
    for (const auto& name : read->values) text += " " + Describe(name);
    return text;
  };
  auto tuple_text = [](llvm::Expected<std::vector<pushdown::ColumnNamePtr>> read) {
    if (!read) return llvm::toString(read.takeError());
    std::string text;
    for (const auto& name : *read) text += (text.empty() ? "" : " ") + Describe(name);
    return text;
  };
  // Reader errors end with the printed value, so the expected text is made by printing that same
  // value.
  auto printed = [&](const std::string& name) { return vevo::StrCat(value(name)); };

  struct Case {
    const char* what;
    std::string got, want;
  };
  // An error names the innermost value that could not be read, not the one passed in. For the
  // float label the expected text goes from the column name to its element and then to the scalar,
  // the value no reader accepts. Passing a tuple to a list reader, or a list to a tuple reader,
  // fails on the outer value itself, whatever it holds.
  const Case cases[] = {
      {"a string label", name_text(pushdown::MakeColumnNameFromValue(value(a))), "'a':utf8"},
      {"an integer label", name_text(pushdown::MakeColumnNameFromValue(value(three))), "3:int64"},
      {"beyond 32 bits", name_text(pushdown::MakeColumnNameFromValue(value(big))),
       "1099511627776:int64"},
      {"a float label", name_text(pushdown::MakeColumnNameFromValue(value(f64))),
       "can not make Scalar: " +
           vevo::StrCat(value(f64).getDefiningOp()->getOperand(0).getDefiningOp()->getOperand(0))},
      {"an element from a vector",
       name_text(pushdown::MakeColumnNameFromValue(value(element_vector))),
       "can not make ColumnNameElement: " +
           vevo::StrCat(value(element_vector).getDefiningOp()->getOperand(0))},
      {"a block argument", name_text(pushdown::MakeColumnNameFromValue(value("%arg"))),
       "can not make ColumnName: " + printed("%arg")},
      {"a tuple with an argument name", ErrorOf(pushdown::MakeColumnNameVector(value(with_argument))),
       "can not make ColumnName: " + printed("%arg")},
      {"a tuple", tuple_text(pushdown::MakeColumnNameVector(value(pair))), "'a':utf8 3:int64"},
      {"a list where a tuple is read", ErrorOf(pushdown::MakeColumnNameVector(value(list))),
       "can not make ColumnNameVector: " + printed(list)},
      {"a name list", names_text(pushdown::MakeVectorOrScalarOfColumnName(value(list))),
       "list 'a':utf8 1099511627776:int64"},
      {"one name", names_text(pushdown::MakeVectorOrScalarOfColumnName(value(single))),
       "scalar 3:int64"},
      {"a tuple where a name list is read",
       ErrorOf(pushdown::MakeVectorOrScalarOfColumnName(value(pair))),
       "can not make vector or scalar of ColumnName: " + printed(pair)},
      {"no strings", ErrorOf(pushdown::MakeVectorOrScalarOfStr(value(no_strings))), "<read>"},
      {"a name list where strings are read",
       ErrorOf(pushdown::MakeVectorOrScalarOfStr(value(single))),
       "can not make VectorOrScalarOfStr: " + printed(single)},
      {"a list where functions are read",
       ErrorOf(pushdown::MakeTupleOfVectorOrScalarOfStr(value(no_strings))),
       "can not make TupleOfVectorOrScalarOfStr: " + printed(no_strings)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // The table above shows only that the empty list was read. These checks add that it stays a list
  // and does not turn into a single value.
  auto empty = pushdown::MakeVectorOrScalarOfStr(value(no_strings));
  ASSERT_TRUE(static_cast<bool>(empty));
  EXPECT_FALSE(empty->is_scalar);
  EXPECT_TRUE(empty->values.empty());
  auto entries = pushdown::MakeTupleOfVectorOrScalarOfStr(value(funcs));
  ASSERT_TRUE(static_cast<bool>(entries));
  ASSERT_EQ(entries->size(), 2u);
  // One function name is stored as a scalar and two as a list. The required-columns rules depend
  // on this form, since "size" alone and "size" in a list give different answers.
  EXPECT_TRUE((*entries)[0].is_scalar);
  EXPECT_EQ((*entries)[0].values, std::vector<std::string>{"sum"});
  EXPECT_FALSE((*entries)[1].is_scalar);
  EXPECT_EQ((*entries)[1].values, (std::vector<std::string>{"min", "max"}));
}

TEST_F(PushdownTest, TableCountersOfJoinsAndConstructors) {
  Body b;
  b.Arg("%l", "!velocane.table");
  b.Arg("%r", "!velocane.table");
  b.Join("%l", "%r", "inner", {"k"});
  auto func = Parse(b.Function({{"%l", "!velocane.table"}, {"%r", "!velocane.table"}}));
  ASSERT_TRUE(func);
  mlir::Operation* join = Find(func, "velocane.join");
  // Only tables count: the join's key names and chain are operands too but add nothing, and a
  // tuple of column names has none.
  EXPECT_EQ(pushdown::getNumTableOperands(join), 2);
  EXPECT_EQ(pushdown::getNumTableResults(join), 1);
  EXPECT_EQ(pushdown::getNumTableOperands(Find(func, "velocane.make_tuple.column_name")), 0);
  EXPECT_EQ(pushdown::getNumTableOperands(Find(func, "lumo.get_string")), 0);
}

// A table argument used twice, a join, a group-by and a projection of a two-level table.
struct ColumnsFunction {
  std::string text;
  FakeBackend backend;
  // One entry for each function argument in order, with null where there is no table metadata, as
  // for the chain at the end.
  std::vector<runa::AsyncValue*> inputs;
};

ColumnsFunction MakeColumnsFunction() {
  ColumnsFunction f;
  Body b;
  for (const char* arg : {"%t", "%r", "%m"}) b.Arg(arg, "!velocane.table");
  // Gives %t a second reader besides the join, so the same argument's columns can be checked at
  // two operations.
  b.Project("%t", {"a", "g"});
  const std::string joined = b.Join("%t", "%r", "inner", {"k"});
  const std::string grouped = b.GroupbyAgg(joined, {"g"}, b.Functions({{"sum"}}), {"w"});
  // The analysis is looked up by an operation's operands, so the columns a group-by produces are
  // visible only where something reads them. This copy is that reader, and the later one does the
  // same for the two-level projection.
  b.Op("copy", {grouped, b.Line("i1", "\"lumo.constant.i1\"() {value = false} : () -> i1")});
  const std::string two_level = b.Project("%m", {"x"});
  b.Op("copy", {two_level, b.Line("i1", "\"lumo.constant.i1\"() {value = false} : () -> i1")});
  f.text = b.Function({{"%t", "!velocane.table"}, {"%r", "!velocane.table"}, {"%m", "!velocane.table"}});
  // Builds the labels ('x', 'a') and ('x', 'b'), so selecting "x" names a first level and not a
  // complete column.
  Metadata::Columns two;
  for (const char* level : {"a", "b"})
    two.push_back(std::make_shared<ColumnMetadata>(ColumnName::MultiFromStrings({"x", level})));
  const MetadataPtr multi = std::make_shared<Metadata>(
      two, Columns({})->indexColumns, ColumnName::MultiFromStrings({"", ""}), false);
  // The order must match the arguments %t, %r and %m, followed by the chain.
  f.inputs = {f.backend.Input(0, Columns({"k", "a", "g"})), f.backend.Input(1, Columns({"k", "w"})),
              f.backend.Input(2, multi), nullptr};
  return f;
}

TEST_F(PushdownTest, ColumnsFlowFromTheInputsThroughJoinsAndGroupbys) {
  ColumnsFunction f = MakeColumnsFunction();
  auto func = Parse(f.text);
  ASSERT_TRUE(func);
  const pushdown::ColumnAnalysis columns = pushdown::AnalyzeColumns(func, f.inputs, f.backend);
  // The second parameter is the operand position. A null lookup means the columns could not be
  // worked out, which is different from a table without columns.
  auto text = [&](mlir::Operation* op, unsigned k) {
    MetadataPtr metadata = columns.lookup(op, k);
    return metadata ? ToStringColumnNames(metadata) : std::string("<<UNKNOWN>>");
  };
  mlir::Operation* join = Find(func, "velocane.join");
  EXPECT_EQ(text(Find(func, "velocane.project"), 0), "data=['k', 'a', 'g'],index=[Null]");
  EXPECT_EQ(text(join, 0), "data=['k', 'a', 'g'],index=[Null]");
  EXPECT_EQ(text(join, 1), "data=['k', 'w'],index=[Null]");
  // The join output is the left columns followed by the right ones without the shared key: k, a, g
  // and then w. Summing by g with w selected then leaves w as data and g as the index, as the next
  // line checks.
  EXPECT_EQ(text(Find(func, "velocane.groupby_agg"), 0), "data=['k', 'a', 'g', 'w'],index=[Null]");
  EXPECT_EQ(text(Find(func, "velocane.copy", 0), 0), "data=['w'],index=['g']");
  // Columns after a projection of a two-level table are left unknown instead of guessed.
  EXPECT_EQ(text(Find(func, "velocane.copy", 1), 0), "<<UNKNOWN>>");
  EXPECT_TRUE(columns.has(join));

  // The dump names each table operand under its operation.
  std::string dump;
  llvm::raw_string_ostream os(dump);
  // Only the column analysis is given, with null for the other two, so the dump can be checked for
  // columns alone.
  pushdown::printPushdownAnalysis(os, func, &columns, nullptr, nullptr);
  EXPECT_THAT(dump, HasSubstr("func @main("));
  EXPECT_THAT(dump, HasSubstr("    | %arg0 Columns=data=['k', 'a', 'g'],index=[Null]\n"));
  EXPECT_THAT(dump, HasSubstr("    | %arg1 Columns=data=['k', 'w'],index=[Null]\n"));
}

TEST_F(PushdownTest, ChildTwoLevelProjection) {
  // In a normal run this skips. The log level comes from the environment of the child that the
  // next test starts.
  if (!runa::testing::IsChild()) GTEST_SKIP() << "runs in a child process";
  ColumnsFunction f = MakeColumnsFunction();
  auto func = Parse(f.text);
  ASSERT_TRUE(func);
  // Marks where the analysis begins on stderr, so messages from building and parsing are not
  // counted by the parent.
  std::cerr << "<<analysis>>\n";
  pushdown::AnalyzeColumns(func, f.inputs, f.backend);
}

TEST(PushdownLogTest, AProjectionOfATwoLevelTableIsLoggedAtLevel4) {
  for (const char* level : {"4", "3"}) {
    // The first string must stay equal to the suite and test name of the child above, as it
    // selects what the new process runs.
    auto child = runa::testing::RunSelf("PushdownTest.ChildTwoLevelProjection", {{"LUMO_LOG_LEVEL", level}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string analysis = child.err.substr(child.err.find("<<analysis>>"));
    const size_t count = [&] {
      size_t n = 0;
      // Counts occurrences by searching again from one past the last hit. The function has a
      // single two-level projection, so level 4 gives exactly one line and level 3 none.
      for (size_t at = analysis.find("computeResultMetadataOfProjectOp multi level column index\n");
           at != std::string::npos;
           at = analysis.find("computeResultMetadataOfProjectOp multi level column index\n", at + 1))
        ++n;
      return n;
    }();
    EXPECT_EQ(count, std::string(level) == "4" ? 1u : 0u) << level;
  }
}

// A join of [k, a, l] with [k, b, r], a filter on one column for each division case.
TEST_F(PushdownTest, FiltersGoBelowAJoinOnlyWhereRowsAndDtypesStay) {
  Body b;
  b.Arg("%t", "!velocane.table");
  // One projection per column, in the order a, b, k, x. The divide helper finds them by that
  // position, so the two orders must agree.
  for (const char* column : {"a", "b", "k", "x"}) b.Op("project", {"%t", b.NameList({column}, false)});
  auto func = Parse(b.Function({{"%t", "!velocane.table"}}));
  ASSERT_TRUE(func);
  const MetadataPtr left = Columns({"k", "a", "l"});
  const MetadataPtr right = Columns({"k", "b", "r"});
  // The same sides with dtypes known: floats and strings only, which pandas keeps as they are
  // in unmatched rows.
  auto with_facts = [](const MetadataPtr& metadata, const char* dtype) {
    // Gives all data columns of one side the same dtype.
    std::vector<AdditionalColumnMetadata> facts(metadata->dataColumns.size());
    for (auto& column : facts) column.dtype = dtype;
    return metadata->WithAdditionalColumnMetadataVector(facts);
  };

  auto divide = [&](const char* column, bool is_null, const char* how, const MetadataPtr& l,
                    const MetadataPtr& r) -> std::string {
    // The column's place in "abkx" is the number of its projection: k is at 2, so the third
    // projection becomes the filter's source.
    const int n = std::string("abkx").find(column[0]);
    llvm::SetVector<mlir::Operation*> projection;
    projection.insert(Find(func, "velocane.project", n));
    const std::vector<pushdown::RowFilter> filters = {
        pushdown::RowFilter::MakeFilter(projection, nullptr, is_null, true)};
    auto division = pushdown::internal::divideRowFilters(filters, l, r, how);
    // No division at all gives "-". Otherwise a letter marks each side that received a filter, L
    // for the first entry and R for the second.
    if (!division) return "-";
    return std::string((*division)[0].isFilter() ? "L" : "") + ((*division)[1].isFilter() ? "R" : "");
  };
  struct Case {
    const char* how;
    const char* left_column;  // the division of a filter on a, b, k and x
    const char* right_column;
  };
  // Whatever the mask holds: only "inner" moves a filter without dtype facts.
  const Case cases[] = {{"inner", "L", "R"}, {"left", "-", "-"}, {"right", "-", "-"}, {"outer", "-", "-"}};
  for (const Case& c : cases) {
    for (bool is_null : {false, true}) {
      SCOPED_TRACE(std::string(c.how) + (is_null ? " isnull" : ""));
      EXPECT_EQ(divide("a", is_null, c.how, left, right), c.left_column);
      EXPECT_EQ(divide("b", is_null, c.how, left, right), c.right_column);
      // A key found on both sides has no single owner, and a name found on neither has no place to
      // go, so both filters stay above the join.
      EXPECT_EQ(divide("k", is_null, c.how, left, right), "-");  // in both inputs
      EXPECT_EQ(divide("x", is_null, c.how, left, right), "-");  // in neither
    }
  }
  // With the other side known to keep its dtypes, "left" and "right" move their own side's
  // filters; int columns on the other side keep them where they are.
  EXPECT_EQ(divide("a", false, "left", left, with_facts(right, "double")), "L");
  EXPECT_EQ(divide("b", true, "right", with_facts(left, "string"), right), "R");
  EXPECT_EQ(divide("a", false, "left", left, with_facts(right, "int64")), "-");
  EXPECT_EQ(divide("a", false, "left", left, with_facts(right, "bool")), "-");
  // In a left join, removing a right row below the join would not drop its left partner but leave
  // it in the result with nulls. An outer join has the same trouble on both sides, so even known
  // dtypes do not help.
  EXPECT_EQ(divide("b", false, "left", with_facts(left, "double"), right), "-");
  EXPECT_EQ(divide("a", false, "outer", left, with_facts(right, "double")), "-");
}

TEST_F(PushdownTest, RequiredColumnsFollowEachRule) {
  Body b;
  for (const char* arg : {"%t", "%u"}) b.Arg(arg, "!velocane.table");
  // A name tuple from outside the function, whose labels no rule can read.
  b.Arg("%names", "tuple<!velocane.column_name>");
  // project: exactly its names, whatever its user needs.
  const std::string projected = b.Project("%t", {"a", "b"});
  b.Project(projected, {"a"});
  // filter: what the users need of the table, all of the mask.
  const std::string mask = b.Op("gt.vector.scalar", {b.Project("%t", {"m"}),
                                                      b.Line("!velocane.scalar", "\"velocane.make_null_scalar.null\"() : () -> !velocane.scalar")});
  b.Project(b.Op("filter", {"%t", mask}, "no_align = false"), {"c"});
  // groupby_agg: "size" needs the keys only; in a list all; "sum" the keys and what users need.
  b.GroupbyAgg("%t", {"g"}, b.Functions({{"size"}}), {});
  // The extra true puts the same "size" into a list, which needs all columns instead of just the
  // keys.
  b.GroupbyAgg("%t", {"g"}, b.Functions({{"size"}}, true), {});
  b.Project(b.GroupbyAgg("%t", {"g"}, b.Functions({{"sum"}}), {}), {"x"});
  b.GroupbyAgg("%t", {"g"}, b.Functions({}), {});
  // join of [k, a, l] with [k, b, r]: a left column; a suffixed one; none (result unused).
  b.Project(b.Join("%t", "%u", "inner", {"k"}), {"a"});
  // a_x is not a column of either input, so the join cannot trace it back to one side and asks for
  // everything.
  b.Project(b.Join("%t", "%u", "inner", {"k"}), {"a_x"});
  b.Join("%t", "%u", "inner", {"k"});
  // rename_specified: b renamed from a; lists of different lengths; z from l, the user's z made
  // apart from the rename's.
  const std::string c = b.Name("c"), bb = b.Name("b");
  const std::string renamed =
      b.Op("rename_specified", {"%t", b.Names({"a"}), b.Tuple("column_name", {bb})});
  // The user needs b and c. b is traced to its source a, and c is kept although %t has no such
  // column: the set is not trimmed to what exists.
  b.Op("project", {renamed, b.VectorOrScalar("column_name", {bb, c}, true)});
  // Two old names against one new name cannot be paired, so this rename asks for all columns.
  b.Project(b.Op("rename_specified", {"%t", b.Names({"a", "l"}), b.Names({"z"})}), {"z"});
  // The two z names are different values with one label, so the mapping back to l has to compare
  // labels.
  b.Project(b.Op("rename_specified", {"%t", b.Names({"l"}), b.Names({"z"})}), {"z"});
  // concat of [k, a, l] and [k, b, r] where only the first has a.
  const std::string tables = b.Tuple("table", {"%t", "%u"});
  b.Project(b.Op("concat", {tables}, "ignore_index = false, no_align = false"), {"a"});
  // sort keys from an argument; a sort without users.
  b.Project(b.Op("sort_values", {"%t", "%names", b.Tuple("i1", {})},
                 "ignore_index = false, is_series = false, na_pos = true, stable = true"),
            {"a"});
  b.Op("sort_values", {"%u", b.Names({"b"}), b.Tuple("i1", {})},
       "ignore_index = false, is_series = false, na_pos = true, stable = true");
  auto func = Parse(b.Function({{"%t", "!velocane.table"},
                                {"%u", "!velocane.table"},
                                {"%names", "tuple<!velocane.column_name>"}}));
  ASSERT_TRUE(func);
  FakeBackend backend;
  // Null stands for the arguments without table metadata, the name tuple and the chain.
  const std::vector<runa::AsyncValue*> inputs = {backend.Input(0, Columns({"k", "a", "l", "m", "g"})),
                                                 backend.Input(1, Columns({"k", "b", "r"})), nullptr,
                                                 nullptr};
  const pushdown::ColumnAnalysis columns = pushdown::AnalyzeColumns(func, inputs, backend);
  const pushdown::RequiredColumnsAnalysis required = pushdown::AnalyzeRequiredColumns(func, columns);
  auto text = [&](const std::string& name, int n, unsigned k) {
    mlir::Operation* op = Find(func, name, n);
    const auto* entry = op ? required.find(op, k) : nullptr;
    if (entry == nullptr) return std::string("<none>");
    std::string out;
    llvm::raw_string_ostream os(out);
    os << *entry;
    return out;
  };
  struct Case {
    const char* what;
    std::string got, want;
  };
  // Join 0 shows the usual split: the user wants a, the join itself needs k on both sides, so the
  // left side gets {'k', 'a'} and the right {'k'}. Results without users differ by operation: the
  // join asks for everything, while the sort stays uninitialized. For concat, an input lacking the
  // wanted column gets the empty set, which means no columns and not unknown.
  const Case cases[] = {
      {"project", text("velocane.project", 0, 0), "{'a', 'b'}"},
      {"filter table", text("velocane.filter", 0, 0), "{'c'}"},
      {"filter mask", text("velocane.filter", 0, 1), "*"},
      {"size", text("velocane.groupby_agg", 0, 0), "{'g'}"},
      {"size in a list", text("velocane.groupby_agg", 1, 0), "*"},
      {"sum", text("velocane.groupby_agg", 2, 0), "{'g', 'x'}"},
      {"no function", text("velocane.groupby_agg", 3, 0), "*"},
      {"join left", text("velocane.join", 0, 0), "{'k', 'a'}"},
      {"join right", text("velocane.join", 0, 1), "{'k'}"},
      {"join of a suffixed name", text("velocane.join", 1, 0), "*"},
      {"join without users", text("velocane.join", 2, 1), "*"},
      // b comes from a; b itself stays (a column labelled b before would keep its label).
      {"rename", text("velocane.rename_specified", 0, 0), "{'c', 'b', 'a'}"},
      {"rename to a label made twice", text("velocane.rename_specified", 2, 0), "{'l', 'z'}"},
      {"rename of unequal lists", text("velocane.rename_specified", 1, 0), "*"},
      {"concat, first", text("velocane.make_tuple.table", 0, 0), "{'a'}"},
      {"concat, second", text("velocane.make_tuple.table", 0, 1), "{}"},
      {"sort keys from an argument", text("velocane.sort_values", 0, 0), "*"},
      {"sort without users", text("velocane.sort_values", 1, 0), "uninitialized"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // The uses of %t combine: every rule above reads it, and some need all.
  EXPECT_TRUE(pushdown::reduceRequiredColumnsOfUsers(func.getArgument(0), required).isAll());
}

TEST_F(PushdownTest, RequiredNamesKeepDataColumnOrderAndIROrder) {
  Body b;
  b.Arg("%t", "!velocane.table");
  // The IR order is w, k, k, q, which differs from the data-column order k, u, w, so the two
  // orderings below cannot be confused.
  const std::string w = b.Name("w"), k = b.Name("k"), k2 = b.Name("k"), missing = b.Name("q");
  auto func = Parse(b.Function({{"%t", "!velocane.table"}}));
  ASSERT_TRUE(func);
  std::vector<mlir::Value> values;
  // Collects the values from the parsed block: index 0 is w, 1 and 2 are the two k names, and 3 is
  // the unknown q.
  for (mlir::Operation& op : func.getBody().front()) {
    if (mlir::isa<MakeColumnNameFromScalarOp>(op)) values.push_back(op.getResult(0));
  }
  ASSERT_EQ(values.size(), 4u);
  // Inserted in reverse, iterated in IR order.
  ValueSet set(values.rbegin(), values.rend());
  EXPECT_EQ(std::vector<mlir::Value>(set.begin(), set.end()), values);
  EXPECT_TRUE(CompValFunctor::less(func.getArgument(0), values[0]));

  const MetadataPtr metadata = Columns({"k", "u", "w"});
  // Each required column is given once: k from its first value, then w, and u is absent because
  // nobody asked for it.
  auto unique = pushdown::getUniqueRequiredDataColumns(set, metadata);
  ASSERT_TRUE(unique.has_value());
  // Data-column order, the second value of 'k' left out, the unknown name dropped.
  EXPECT_EQ(std::vector<mlir::Value>(unique->begin(), unique->end()),
            (std::vector<mlir::Value>{values[1], values[0]}));
  auto existing = pushdown::removeNonExistingColumnsFromColumnNameSet(set, metadata);
  ASSERT_TRUE(existing.has_value());
  // This helper only drops names the table lacks. Both k values stay, so three of the four remain,
  // where the previous call returned two.
  EXPECT_EQ(existing->size(), 3u);
  EXPECT_FALSE(existing->count(values[3]));

  std::string printed;
  llvm::raw_string_ostream os(printed);
  // Three states must stay distinct: an empty set needs no columns, all needs every column, and a
  // default-constructed value has not been decided yet.
  os << pushdown::BackwardPropagatedRequiredColumns::MakeSet({}) << " "
     << pushdown::BackwardPropagatedRequiredColumns::MakeAll() << " "
     << pushdown::BackwardPropagatedRequiredColumns();
  EXPECT_EQ(printed, "{} * uninitialized");
}

TEST_F(PushdownTest, DeadCodeRemovalKeepsEffects) {
  Body b;
  b.Arg("%t", "!velocane.table");
  const std::string path = b.Str("/dev/null"), separator = b.Str(",");
  const std::string one = b.Line("i64", "\"lumo.constant.i64\"() {value = 1 : i64} : () -> i64");
  const std::string null =
      b.Line("!velocane.scalar", "\"velocane.make_null_scalar.null\"() : () -> !velocane.scalar");
  const std::string names = b.NameList({"a"});
  // Without users: a pure chain of operations (on a chain of its own), then operations with
  // effects.
  b.Project(b.Op("copy", {"%t", b.Line("i1", "\"lumo.constant.i1\"() {value = false} : () -> i1")}),
            {"b"});
  // Switches back to the function's chain. If the operations below used the chain from the
  // projection above, they would keep it and the copy alive.
  b.set_chain("%c");
  b.Raw("%w = \"velocane.write_csv\"(%t, " + path + ", " + separator + ", " + separator + ", " +
        b.chain() + ") <{header = true, index = false, quoting_style = 0 : i32}> : (!velocane.table, "
        "!vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.chain");
  b.Raw("%p = \"velocane.print.table\"(%t, " + b.chain() +
        ") : (!velocane.table, !vevo.chain) -> !vevo.chain");
  // From here on the results are unused tables or series, and these operations are still expected
  // to stay, unlike copy and project.
  b.Op("value_counts", {"%t"},
       "ascending = false, dropna = true, is_series = true, normalize = false, sort = true");
  b.Op("slice", {"%t", one, null, one});
  b.Op("assign.scalar", {"%t", names,
                         b.VectorOrScalar("scalar", {null}, false)});
  b.Op("setitem", {"%t", names, "%t"}, "ignore_index = false");
  auto func = Parse(b.Function({{"%t", "!velocane.table"}}));
  ASSERT_TRUE(func);
  pushdown::internal::eliminateDeadCode(func);
  // Reading an absent name from the map yields 0, which is what the checks for erased operations
  // rely on.
  std::map<std::string, int> count;
  for (mlir::Operation& op : func.getBody().front()) ++count[op.getName().getStringRef().str()];
  for (const char* kept : {"velocane.write_csv", "velocane.print.table", "velocane.value_counts",
                           "velocane.slice", "velocane.assign.scalar", "velocane.setitem",
                           "func.return"})
    EXPECT_EQ(count[kept], 1) << kept;
  for (const char* erased : {"velocane.copy", "velocane.project", "lumo.constant.i1"})
    EXPECT_EQ(count[erased], 0) << erased;
  // What the kept operations read stays.
  EXPECT_EQ(count["lumo.get_string"], 3);
  // One null scalar is shared by the slice and the assignment, and both are kept.
  EXPECT_EQ(count["velocane.make_null_scalar.null"], 1);
}

}  // namespace
}  // namespace velocane
