// Join exchange on IR shapes: T left-joined with X and then with Y, X and Y group-bys of T.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velocane/ir/VelocaneOps.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/tests/fake_backend.h"
#include "velocane/passes/tests/ir_body.h"

namespace velocane {
namespace {

using testing::Body;

// What a case changes in the base program.
struct Shape {
  // The defaults make a program that is exchanged, so a case that changes one field shows the
  // effect of that field alone.
  std::string innerHow = "left", outerHow = "left";
  std::vector<std::string> outerKeys = {"k"}, yKeys = {"k"};
  bool outerRightIndex = true;
  bool innerUsedTwice = false;
  // T has the columns k, v and w. "v_sum" is none of them, while "v" would collide with T's own
  // column in the first join.
  std::string xLabel = "v_sum";    // the one column of X
  std::string yTable = "%t";       // the table Y groups
  bool yIsGroupby = true;          // otherwise Y is %u itself
  bool yDropna = true;
  bool yAfterInner = false;        // Y made after the first join, in chain order
  bool xOfProjection = false;      // X groups a projection of T
  bool tIsCopy = false;            // T is a copy of the argument, X groups the argument
  bool keysFromArguments = false;  // the joins keyed by k and a name from an argument
};

// The key columns become the index of the result because as_index is true, which is what lets the
// joins below match the right side by index. The label renames the one aggregated column.
std::string Agg(Body& b, const std::string& table, const std::vector<std::string>& keys,
                const std::string& func, const std::string& column, const std::string& label,
                bool dropna) {
  return b.Op("groupby_agg",
              {table, b.Names(keys), b.Functions({{func}}), b.Names({column}), b.Names({label})},
              std::string("as_index = true, dropna = ") + (dropna ? "true" : "false") +
                  ", sort = true");
}

std::string MergeByIndex(Body& b, const std::string& left, const std::string& right,
                         const std::string& how, const std::vector<std::string>& keys,
                         bool rightIndex = true) {
  // The three name tuples are the common keys, the left keys and the right keys. Only the left
  // keys are filled here, since the right side is matched by its index. With rightIndex false the
  // right side names no keys at all; such a program is only rewritten, not run.
  return b.Op("join", {left, right, b.Str(how), b.Names({}), b.Names(keys), b.Names({}),
                       b.OptionalString("_x"), b.OptionalString("_y")},
              std::string("leftIndex = false, rightIndex = ") + (rightIndex ? "true" : "false"));
}

std::string Program(const Shape& s) {
  Body b;
  b.Arg("%t", "!velocane.table");
  b.Arg("%u", "!velocane.table");
  std::string t = "%t";
  auto flag = [&](bool on) {
    return b.Line("i1", std::string("\"lumo.constant.i1\"() {value = ") + (on ? "true" : "false") +
                            "} : () -> i1");
  };
  if (s.tIsCopy) t = b.Op("copy", {"%t", flag(true)});
  const std::string xInput = s.xOfProjection ? b.Project(t, {"k", "v"}) : "%t";
  // With tIsCopy X groups the argument itself while the joins read the copy, so T and X's input
  // are different values with the same contents. This choice wins over a projection when both are
  // set.
  const std::string x = Agg(b, s.tIsCopy ? "%t" : xInput, {"k"}, "sum", "v", s.xLabel, true);
  if (s.keysFromArguments) {
    // Joined on k and a name from an argument, which makes no leaf: the key lists hold the
    // same leaves as the group-bys' keys, but not the same names.
    b.Arg("%n", "!velocane.column_name");
    const std::string y = Agg(b, "%t", {"k"}, "max", "w", "w_max", true);
    auto merge = [&](const std::string& left, const std::string& right) {
      return b.Op("join", {left, right, b.Str("left"), b.Names({}),
                           b.Tuple("column_name", {b.Name("k"), "%n"}), b.Names({}),
                           b.OptionalString("_x"), b.OptionalString("_y")},
                  "leftIndex = false, rightIndex = true");
    };
    // The inner merge is built first and so comes first on the chain. This branch returns before
    // the fields for Y and the second join are read, so they have no effect together with
    // keysFromArguments.
    return b.Function(
        {{"%t", "!velocane.table"}, {"%u", "!velocane.table"}, {"%n", "!velocane.column_name"}},
        {merge(merge("%t", x), y)});
  }
  // Writing Y is put off in a lambda because each Op call appends to the text and takes the
  // current chain. Calling it before or after the first join is what sets the order X, Y, join or
  // X, join, Y.
  auto makeY = [&] {
    return s.yIsGroupby ? Agg(b, s.yTable, s.yKeys, "max", "w", "w_max", s.yDropna)
                        : std::string("%u");
  };
  std::string y = s.yAfterInner ? "" : makeY();
  const std::string inner = MergeByIndex(b, t, x, s.innerHow, {"k"});
  if (s.yAfterInner) y = makeY();
  std::vector<std::string> results{MergeByIndex(b, inner, y, s.outerHow, s.outerKeys,
                                                s.outerRightIndex)};
  // The copy is a second reader of the first join's table, and returning it keeps that use alive.
  // The exchanged program no longer computes T joined with X alone, so this reader would lose its
  // input.
  if (s.innerUsedTwice) results.push_back(b.Op("copy", {inner, flag(false)}));
  return b.Function({{"%t", "!velocane.table"}, {"%u", "!velocane.table"}}, results);
}

class JoinExchangeTest : public testing::FunctionTest {
 protected:
  // CSE, then the pass, with %t known as columns k, v, w and %u as k, w.
  void Exchange(bool withBackend = true) {
    inputs_ = {backend_.Input(0, testing::Columns({"k", "v", "w"})),
               backend_.Input(1, testing::Columns({"k", "w"}))};
    ASSERT_TRUE(mlir::succeeded(testing::RunAfterCse(*module_, CreateExchangeJoinPass(), inputs_,
                                                      withBackend ? &backend_ : nullptr)));
  }

  // Joins come in block order, whether or not they have users, so a replaced join left behind
  // would show up in the size.
  std::vector<JoinOp> Joins() {
    std::vector<JoinOp> joins;
    auto func = mlir::cast<mlir::func::FuncOp>(module_->getBody()->front());
    func.walk([&](JoinOp join) { joins.push_back(join); });
    return joins;
  }
  // Whether the first join joins two tables on both indexes.
  bool Exchanged() {
    // The joins that Program writes have leftIndex false, so a first join on both indexes can only
    // come from the pass.
    std::vector<JoinOp> joins = Joins();
    return !joins.empty() && joins.front().getLeftIndex() && joins.front().getRightIndex();
  }

  testing::FakeBackend backend_;
  std::vector<runa::AsyncValue*> inputs_;
};

TEST_F(JoinExchangeTest, TheTwoGroupBysAreJoinedFirst) {
  ASSERT_TRUE(Parse(Program({})));
  Exchange();
  const std::vector<JoinOp> joins = Joins();
  ASSERT_EQ(joins.size(), 2u);
  // The operations are copied out of the const vector because their accessors are not const; a
  // copy is a handle to the same operation.
  JoinOp first = joins[0], second = joins[1];
  EXPECT_TRUE(first.getLeftIndex() && first.getRightIndex());
  EXPECT_TRUE(first->getOperand(0).getDefiningOp<GroupbyAggOp>());
  EXPECT_TRUE(first->getOperand(1).getDefiningOp<GroupbyAggOp>());
  // Operands 3 to 5 are the common, left and right key tuples. They are empty because both
  // group-bys are matched by index.
  for (unsigned k : {3u, 4u, 5u}) {
    EXPECT_EQ(mlir::cast<mlir::TupleType>(first->getOperand(k).getType()).size(), 0u);
  }
  // The second join reads T itself and the joined group-bys, so (T with X) with Y has become T
  // with (X with Y). It keeps the left keys and the right index of the joins it replaces.
  EXPECT_EQ(second->getOperand(0), mlir::cast<mlir::func::FuncOp>(module_->getBody()->front())
                                       .getArgument(0));
  EXPECT_EQ(second->getOperand(1), first->getResult(0));
  EXPECT_EQ(second->getOperands().back(), first->getResult(1));
  EXPECT_FALSE(second.getLeftIndex());
  EXPECT_TRUE(second.getRightIndex());
  EXPECT_TRUE(first->isBeforeInBlock(second));
}

TEST_F(JoinExchangeTest, WhichShapesAreExchanged) {
  struct Case {
    const char* what;
    std::function<void(Shape&)> change;
    bool exchanged;
  };
  // The near misses fall into three groups: joins that are not left joins by the same keys on the
  // right index, a Y that does not group T as X does, and a first join or column names that
  // something else depends on.
  const Case cases[] = {
      {"Y made after the first join", [](Shape& s) { s.yAfterInner = true; }, true},
      {"X groups a projection of T", [](Shape& s) { s.xOfProjection = true; }, true},
      {"T is a copy of what X groups", [](Shape& s) { s.tIsCopy = true; }, true},
      {"inner join first", [](Shape& s) { s.innerHow = "inner"; }, false},
      {"inner join second", [](Shape& s) { s.outerHow = "inner"; }, false},
      {"the first join read twice", [](Shape& s) { s.innerUsedTwice = true; }, false},
      {"other join keys", [](Shape& s) { s.outerKeys = {"w"}; }, false},
      {"Y by other keys", [](Shape& s) { s.yKeys = {"w"}; }, false},
      {"Y not a group-by", [](Shape& s) { s.yIsGroupby = false; }, false},
      {"Y of another table", [](Shape& s) { s.yTable = "%u"; }, false},
      {"second join not by index", [](Shape& s) { s.outerRightIndex = false; }, false},
      {"a column name X shares with T", [](Shape& s) { s.xLabel = "v"; }, false},
      {"X and Y differ in dropna", [](Shape& s) { s.yDropna = false; }, false},
      {"keys from arguments", [](Shape& s) { s.keysFromArguments = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shape shape;
    c.change(shape);
    ASSERT_TRUE(Parse(Program(shape)));
    Exchange();
    EXPECT_EQ(Exchanged(), c.exchanged);
  }
}

TEST_F(JoinExchangeTest, UnknownColumnsAreNotExchanged) {
  ASSERT_TRUE(Parse(Program({})));
  // Without a backend the columns of T are unknown, so a name shared with X or Y cannot be ruled
  // out. Both joins must stay as they were.
  Exchange(/*withBackend=*/false);
  EXPECT_FALSE(Exchanged());
  EXPECT_EQ(Joins().size(), 2u);
}

}  // namespace
}  // namespace velocane
