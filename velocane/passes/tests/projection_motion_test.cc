// Projection motion: the algebra of name lists, the projection builders, and the pass on
// functions whose names it cannot read.
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumo/lib/log.h"
#include "mlir/Pass/PassManager.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "velocane/passes/tests/log_capture.h"
#include "velocane/passes/name_lists.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/tests/ir_body.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;
using testing::Body;

using testing::LogCapture;

// Checks projection motion at three levels: the helper functions on name lists, the builders that
// create projections, and the whole pass on printed modules. Function text is assembled with a
// Body, parsed into module_, and then either its values are handed to the helpers or Moved runs
// the pass over it. The pass rewrites module_ in place, so text for a before-and-after comparison
// has to be taken before Moved is called.
class ProjectionMotionTest : public testing::FunctionTest {
 protected:

  // The module after "mv_projection", printed.
  std::string Moved() {
    // The pass works on functions, so it is nested under the module-level manager. A failed run is
    // reported but the module is still printed, which leaves the text available to the caller's
    // own checks.
    mlir::PassManager pm(&context_);
    pm.nest<mlir::func::FuncOp>().addPass(CreateMoveProjectionPass());
    EXPECT_TRUE(mlir::succeeded(pm.run(*module_)));
    return Print(*module_);
  }

};

TEST_F(ProjectionMotionTest, NameListAlgebra) {
  Body b;
  b.Arg("%arg", "!velocane.column_name");
  // Declaration order matters, since it sets the block order x, a, b, c that the sorted results
  // below rely on. The second x and the second 3 are separate values with equal labels.
  const std::string x = b.Name("x"), a = b.Name("a"), bb = b.Name("b"), c = b.Name("c");
  const std::string x_again = b.Name("x"), three = b.Int(3), three_again = b.Int(3);
  auto func = Parse(b.Function({{"%arg", "!velocane.column_name"}}));
  ASSERT_TRUE(func);
  // Maps the names used in the body text to parsed values. The block argument is passed by name
  // because no operation defines it.
  const auto v = testing::ValuesOf(func, {"%arg"});
  auto list = [&](std::vector<std::string> names) {
    NameList out;
    for (const std::string& name : names) out.push_back(v.at(name));
    return out;
  };

  // Starts with an unrelated name so that the checks can tell a list that was overwritten from one
  // left untouched.
  NameList missing = list({c});
  // The first list must cover the second with repeats counted: one x cannot serve two, so the
  // second x is reported and the earlier c is gone.
  EXPECT_FALSE(valueTypeIncludes(list({x}), list({x, x}), missing));
  EXPECT_EQ(missing, list({x}));
  missing = list({c});
  EXPECT_TRUE(valueTypeIncludes(list({a}), {}, missing));
  EXPECT_EQ(missing, list({c}));  // left alone
  EXPECT_TRUE(valueTypeIncludes(list({x, a}), list({a, x_again}), missing));  // equal labels
  // Integer labels compare by value just as strings do. In the next check a name known only at run
  // time matches nothing and is reported.
  EXPECT_TRUE(valueTypeIncludes(list({three}), list({three_again}), missing));
  EXPECT_FALSE(valueTypeIncludes(list({x}), list({"%arg"}), missing));  // a run-time name
  EXPECT_EQ(missing, list({"%arg"}));

  // Each name once, in block order: x, a, b.
  EXPECT_EQ(uniqueStr(list({bb, a, bb, x_again, x})), list({x, a, bb}));
  // A repeated argument is still dropped, being the same value, and arguments sort ahead of values
  // made by operations.
  EXPECT_EQ(uniqueStr(list({"%arg", a, "%arg"})), list({"%arg", a}));

  NameList out;
  // When a name appears twice among the old keys, its first entry wins, so x becomes a and not c.
  // Names that are not being renamed, like b, pass through in place.
  renameKeys(list({x, bb}), list({x, x}), list({a, c}), out);
  EXPECT_EQ(out, list({a, bb}));
  renameKeys(list({x_again}), list({x}), list({c}), out);  // appended, equal labels map
  EXPECT_EQ(out, list({a, bb, c}));

  EXPECT_TRUE(strIncludes({"sum", "size"}, {"size"}));
  EXPECT_FALSE(strIncludes({"sum"}, {"size"}));
  // Repeats count for plain strings too: one "size" does not cover two.
  EXPECT_FALSE(strIncludes({"size"}, {"size", "size"}));

  // Only string labels are kept, so the integer 3 drops out. AllReadable is wider and accepts
  // integers, refusing just the name that is an argument.
  EXPECT_EQ(toStringVector(list({a, three, bb})), (StringList{"a", "b"}));
  EXPECT_TRUE(AllReadable(list({a, three})));
  EXPECT_FALSE(AllReadable(list({a, "%arg"})));
  EXPECT_TRUE(CompValFunctor::less(v.at("%arg"), v.at(x)));
  // A value is not less than itself, as ordered sets require of their comparison.
  EXPECT_FALSE(CompValFunctor::less(v.at(x), v.at(x)));
}

TEST_F(ProjectionMotionTest, BuildersWrapBareNamesOnlyForIntersections) {
  Body b;
  b.Arg("%t", "!velocane.table");
  const std::string a = b.Name("a");
  // A column name element that has not been wrapped into a column name. The nested calls run
  // first, so the string and the scalar are placed before the element that reads them.
  const std::string element = b.Line(
      "!velocane.column_name_element",
      "\"velocane.make_column_name_element.from_scalar\"(" +
          b.Line("!velocane.scalar", "\"velocane.make_scalar.str\"(" + b.Str("e") +
                                         ") : (!vevo.string) -> !velocane.scalar") +
          ") : (!velocane.scalar) -> !velocane.column_name_element");
  auto func = Parse(b.Function({{"%t", "!velocane.table"}}));
  ASSERT_TRUE(func);
  const auto v = testing::ValuesOf(func, {"%t"});
  // New operations go just before the terminator, where the arguments and all the names are
  // already defined.
  mlir::OpBuilder builder(func.getBody().front().getTerminator());
  mlir::Value chain = func.getArgument(1);
  auto intersect = createProjectIntersectOp(builder, builder.getUnknownLoc(), v.at("%t"),
                                            mlir::ValueRange{v.at(a), v.at(element)}, chain);
  mlir::Operation* list = intersect->getOperand(1).getDefiningOp();
  ASSERT_TRUE(mlir::isa<MakeVectorOrScalarOfColumnNameFromVectorOp>(list));
  // A full column name enters the list as the same value, while the bare element gains one
  // from_scalar operation around it.
  EXPECT_EQ(list->getOperand(0), v.at(a));
  auto wrapped = list->getOperand(1).getDefiningOp<MakeColumnNameFromScalarOp>();
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->getOperand(0), v.at(element));

  // The string-key builder returns its table and chain through the last two parameters, and they
  // are the two results of a single projection.
  mlir::Value table, out_chain;
  createProjectOpFromStringKeys(builder, builder.getUnknownLoc(), v.at("%t"), chain,
                                NameList{v.at(a)}, false, table, out_chain);
  ASSERT_TRUE(table.getDefiningOp<ProjectOp>());
  EXPECT_EQ(table.getDefiningOp()->getOperand(1).getDefiningOp()->getOperand(0), v.at(a));
  EXPECT_EQ(out_chain, table.getDefiningOp()->getResult(1));
}

// project(sort_values(T, [k]), list) with the list made by `make_list`.
std::string SortedThenProjected(const std::function<std::string(Body&)>& make_list) {
  Body b;
  b.Arg("%t", "!velocane.table");
  b.Arg("%list", "!velocane.vector_or_scalar_of_column_name");
  b.Arg("%name", "!velocane.column_name");
  // The sort sits directly under the projection, which is where the pass would move it if it could
  // read the list. All three arguments are declared for each list, used or not.
  const std::string sorted = b.Op("sort_values", {"%t", b.Names({"k"}), b.Tuple("i1", {})},
                                  "ignore_index = false, is_series = false, na_pos = true, "
                                  "stable = true");
  b.Op("project", {sorted, make_list(b)});
  return b.Function({{"%t", "!velocane.table"},
                     {"%list", "!velocane.vector_or_scalar_of_column_name"},
                     {"%name", "!velocane.column_name"}});
}

TEST_F(ProjectionMotionTest, UnreadableNameListsLeaveTheFunctionUnchanged) {
  struct Case {
    const char* what;
    std::string text;
    // Null means the log is not checked for that case, not that it must be empty.
    const char* log;  // the level-1 line, when one is due
  };
  const Case cases[] = {
      {"a name list that is an argument", SortedThenProjected([](Body&) { return "%list"; }),
       "] unknown defining op<block argument> of projectOp.getCols()"},
      {"a list made by another operation",
       SortedThenProjected([](Body& b) {
         // Gives a value of the right type from an operation that is not a list builder, so the
         // type alone cannot make the list readable.
         return b.Line("!velocane.vector_or_scalar_of_column_name",
                       "\"builtin.unrealized_conversion_cast\"() : () -> "
                       "!velocane.vector_or_scalar_of_column_name");
       }),
       "] unknown defining opbuiltin.unrealized_conversion_cast of projectOp.getCols()"},
      {"a name that is an argument",
       SortedThenProjected([](Body& b) {
         // Here the list itself can be read but one of its entries cannot, and a single such name
         // is enough to stop the move.
         return b.VectorOrScalar("column_name", {"%name", b.Name("a")}, true);
       }),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Parse(c.text));
    // Taken from the printed module rather than from the case text, whose formatting may differ.
    const std::string before = Print(*module_);
    LogCapture log;
    EXPECT_EQ(Moved(), before);
    if (c.log != nullptr) {
      EXPECT_THAT(log.text(), HasSubstr(c.log));
    }
  }
}

TEST_F(ProjectionMotionTest, ASortUnderAProjectionIsNarrowed) {
  Body b;
  b.Arg("%t", "!velocane.table");
  const std::string sorted = b.Op("sort_values", {"%t", b.Names({"k"}), b.Tuple("i1", {})},
                                  "ignore_index = false, is_series = false, na_pos = true, "
                                  "stable = true");
  // The projection keeps the sort key k, so the sort can still run after the projection has moved
  // below it.
  b.Project(sorted, {"a", "k"});
  ASSERT_TRUE(Parse(b.Function({{"%t", "!velocane.table"}})));
  const std::string moved = Moved();
  // The projection now feeds the sort, and the one after it is gone.
  const size_t project = moved.find("\"velocane.project\"(%arg0");
  const size_t sort = moved.find("\"velocane.sort_values\"");
  // Has to stop the test on failure: npos is the largest size_t, so adding one for the last search
  // would wrap round to 0.
  ASSERT_NE(project, std::string::npos) << moved;
  EXPECT_LT(project, sort);
  EXPECT_EQ(moved.find("\"velocane.project\"", project + 1), std::string::npos) << moved;
}

}  // namespace
}  // namespace velocane
