// Group-by sharing on IR shapes: which pairs of group-bys link, and what the rewrite makes of them.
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

// One group-by of the shape the pass reads.
struct Groupby {
  std::vector<std::string> keys;
  // An outer entry becomes one element of the function tuple. An inner list with one name is
  // written in scalar form and a longer one in list form, so {{"min", "max"}} is one list of two
  // functions while {{"max"}, {"max"}} is two scalar entries.
  std::vector<std::vector<std::string>> funcs = {{"sum"}};
  std::vector<std::string> selection = {"c"};
  bool dropna = false;
  bool sort = true;
  bool as_index = true;
  bool functionList = false;  // the function in list form
  std::string table = "%t";
};

std::string Flags(const Groupby& g) {
  auto flag = [](bool on) { return on ? std::string("true") : std::string("false"); };
  return "as_index = " + flag(g.as_index) + ", dropna = " + flag(g.dropna) +
         ", sort = " + flag(g.sort);
}

// A function of the given group-bys, in order, over the tables %t and %u.
std::string Program(const std::vector<Groupby>& groupbys) {
  // Arg only records a type for operand lookup; the signature is written by Function at the end,
  // so both must name the same arguments. %t stays before %u because Share pairs input 0 with the
  // first argument and input 1 with the second.
  Body b;
  b.Arg("%t", "!velocane.table");
  b.Arg("%u", "!velocane.table");
  std::vector<std::string> results;
  for (const Groupby& g : groupbys) {
    // Op threads the chain, so each group-by follows the one before it. Its table goes into the
    // return, which gives every group-by a user before the pass; one whose table has no user
    // afterwards has been replaced.
    results.push_back(b.Op("groupby_select_agg",
         {g.table, b.Names(g.keys), b.Functions(g.funcs, g.functionList), b.Names({}), b.Names({}),
          b.NameList(g.selection)},
         Flags(g)));
  }
  return b.Function({{"%t", "!velocane.table"}, {"%u", "!velocane.table"}}, results);
}

class GroupbySharingTest : public testing::FunctionTest {
 protected:
  // CSE, then the pass, with a backend that knows %t as columns a, b (int64), c (double), s (string).
  void Share(bool withBackend = true) {
    inputs_ = {backend_.Input(0, testing::Columns({"a", "b", "c", "s"},
                                                  {"int64", "int64", "double", "string"})),
               backend_.Input(1, testing::Columns({"a", "b", "c"}, {"int64", "int64", "double"}))};
    // A failed ASSERT leaves only this helper, so the calling test goes on after it. With a null
    // backend the pass has nobody to ask for the columns and dtypes of the inputs.
    ASSERT_TRUE(mlir::succeeded(testing::RunAfterCse(*module_, CreateMultiGroupbyPass(), inputs_,
                                                      withBackend ? &backend_ : nullptr)));
  }

  mlir::Block& Block() {
    return mlir::cast<mlir::func::FuncOp>(module_->getBody()->front()).getBody().front();
  }
  // The group-bys that still have users, by kind.
  int Live(llvm::StringRef name) {
    // The name is compared first because the return in this block has no result 0 to ask for. Only
    // uses of the table count, so a replaced group-by that still stands in the block is left out
    // even if its chain is read.
    int count = 0;
    for (mlir::Operation& op : Block()) {
      if (op.getName().getStringRef() == name && !op.getResult(0).use_empty()) ++count;
    }
    return count;
  }

  testing::FakeBackend backend_;
  std::vector<runa::AsyncValue*> inputs_;
};

TEST_F(GroupbySharingTest, WhichPairsLink) {
  struct Case {
    const char* what;
    std::vector<Groupby> groupbys;
    bool shared;
  };
  // Each group-by is filled by position: keys, funcs, selection, dropna, sort, as_index,
  // functionList, table. Fields left off at the end keep their defaults, so {{"a"}, {{"sum"}},
  // {"c"}, true} differs from the default in keys and dropna alone.
  const Case cases[] = {
      {"sum of numbers, finer keeps null keys", {{{"a", "b"}}, {{"a"}}}, true},
      {"coarser first", {{{"a"}}, {{"a", "b"}}}, true},
      {"min of strings", {{{"a", "b"}, {{"min"}}, {"s"}}, {{"a"}, {{"min"}}, {"s"}}}, true},
      {"sum of strings", {{{"a", "b"}, {{"sum"}}, {"s"}}, {{"a"}, {{"sum"}}, {"s"}}}, false},
      {"mean", {{{"a", "b"}, {{"mean"}}}, {{"a"}, {{"mean"}}}}, false},
      {"count", {{{"a", "b"}, {{"count"}}}, {{"a"}, {{"count"}}}}, false},
      {"a list of functions", {{{"a", "b"}, {{"min", "max"}}}, {{"a"}, {{"min", "max"}}}}, false},
      {"one function in list form",
       {{{"a", "b"}, {{"max"}}, {"c"}, false, true, true, true},
        {{"a"}, {{"max"}}, {"c"}, false, true, true, true}},
       false},
      {"a function per column", {{{"a", "b"}, {{"max"}, {"max"}}}, {{"a"}, {{"max"}, {"max"}}}},
       false},
      {"finer drops null keys", {{{"a", "b"}, {{"sum"}}, {"c"}, true}, {{"a"}}}, false},
      {"coarser drops null keys", {{{"a", "b"}}, {{"a"}, {{"sum"}}, {"c"}, true}}, true},
      {"sort false", {{{"a", "b"}, {{"sum"}}, {"c"}, false, false}, {{"a"}}}, false},
      {"as_index false", {{{"a", "b"}}, {{"a"}, {{"sum"}}, {"c"}, false, true, false}}, false},
      {"keys that do not nest", {{{"a", "b"}, {{"max"}}, {"s"}}, {{"c"}, {{"max"}}, {"s"}}}, false},
      {"other selections", {{{"a", "b"}, {{"max"}}, {"c"}}, {{"a"}, {{"max"}}, {"s"}}}, false},
      {"other tables", {{{"a", "b"}}, {{"a"}, {{"sum"}}, {"c"}, false, true, true, false, "%u"}},
       false},
      {"a selected key", {{{"a", "b"}, {{"max"}}, {"c", "b"}}, {{"a"}, {{"max"}}, {"c", "b"}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Parse(Program(c.groupbys)));
    Share();
    // When a pair links, the coarser select form gives way to one groupby_agg over the finer
    // result, so the counts are 1 and 1. Otherwise both select forms stay live, which gives 0 and
    // 2.
    EXPECT_EQ(Live("velocane.groupby_agg"), c.shared ? 1 : 0);
    EXPECT_EQ(Live("velocane.groupby_select_agg"), c.shared ? 1 : 2);
  }
}

TEST_F(GroupbySharingTest, SumNeedsTheDtypesMinAndMaxDoNot) {
  for (const char* func : {"sum", "max"}) {
    SCOPED_TRACE(func);
    ASSERT_TRUE(Parse(Program({{{"a", "b"}, {{func}}}, {{"a"}, {{func}}}})));
    // Without dtypes a sum of numbers cannot be told from a sum of strings, which the table above
    // expects to stay apart. The maximum is shared for strings too, so it needs no dtype.
    Share(/*withBackend=*/false);
    EXPECT_EQ(Live("velocane.groupby_agg"), std::string(func) == "max" ? 1 : 0);
  }
}

TEST_F(GroupbySharingTest, TheCoarserReadsTheFinerResultAndChain) {
  ASSERT_TRUE(Parse(Program({{{"a", "b"}}, {{"a"}, {{"sum"}}, {"c"}, true}})));
  Share();
  mlir::Operation* finer = nullptr;
  GroupbyAggOp shared;
  for (mlir::Operation& op : Block()) {
    // The first select form in the block is the finer one, because the program lists it first; the
    // check on finer keeps a leftover coarser one from taking its place.
    if (mlir::isa<GroupbySelectAggOp>(op) && !finer) finer = &op;
    if (auto agg = mlir::dyn_cast<GroupbyAggOp>(op)) shared = agg;
  }
  ASSERT_TRUE(finer && shared);
  // Operand 0 is the table and the last operand is the chain. Taking both from the finer group-by
  // orders the new operation after the work it reads.
  EXPECT_EQ(shared->getOperand(0), finer->getResult(0));
  EXPECT_EQ(shared->getOperands().back(), finer->getResult(1));
  EXPECT_TRUE(shared.getDropna());  // the coarser one's own flags
  EXPECT_TRUE(shared.getAsIndex() && shared.getSort());
  // The block stays in order: the new operation follows what it reads.
  EXPECT_TRUE(finer->isBeforeInBlock(shared));
}

TEST_F(GroupbySharingTest, DuplicatesAndChains) {
  // The same group-by twice: the users of the second read the first.
  ASSERT_TRUE(Parse(Program({{{"a", "b"}}, {{"a", "b"}}})));
  Share();
  EXPECT_EQ(Live("velocane.groupby_select_agg"), 1);
  EXPECT_EQ(Live("velocane.groupby_agg"), 0);

  // The same keys in another order give other index levels: grouped again.
  ASSERT_TRUE(Parse(Program({{{"a", "b"}}, {{"b", "a"}}})));
  Share();
  EXPECT_EQ(Live("velocane.groupby_agg"), 1);

  // [a, b, c], [a, b], [a]: each coarser one from one finer one.
  ASSERT_TRUE(Parse(Program({{{"a", "b", "c"}, {{"max"}}, {"s"}},
                             {{"a", "b"}, {{"max"}}, {"s"}},
                             {{"a"}, {{"max"}}, {"s"}}})));
  Share();
  // [a, b, c] stays a select form, and [a, b] and [a] each become a groupby_agg. The counts do not
  // fix whether [a] reads the result of [a, b, c] or of [a, b].
  EXPECT_EQ(Live("velocane.groupby_select_agg"), 1);
  EXPECT_EQ(Live("velocane.groupby_agg"), 2);
}

TEST_F(GroupbySharingTest, KeysFromAnArgumentAreNotCompared) {
  Body b;
  b.Arg("%t", "!velocane.table");
  b.Arg("%k", "!velocane.column_name");
  const std::string a = b.Name("a");
  const std::string funcs = b.Functions({{"max"}});
  const std::string selection = b.NameList({"c"});
  const std::string flags = "as_index = true, dropna = false, sort = true";
  // The functions and selection are the same values in both group-bys, so only the keys differ. As
  // values (%k) nests in (a, %k), but the label behind %k is not known in the function, and so the
  // pair must not link.
  const std::string finer = b.Op(
      "groupby_select_agg",
      {"%t", b.Tuple("column_name", {a, "%k"}), funcs, b.Names({}), b.Names({}), selection}, flags);
  const std::string coarser = b.Op(
      "groupby_select_agg",
      {"%t", b.Tuple("column_name", {"%k"}), funcs, b.Names({}), b.Names({}), selection}, flags);
  ASSERT_TRUE(Parse(b.Function({{"%t", "!velocane.table"}, {"%k", "!velocane.column_name"}},
                               {finer, coarser})));
  Share();
  EXPECT_EQ(Live("velocane.groupby_agg"), 0);
}

}  // namespace
}  // namespace velocane
