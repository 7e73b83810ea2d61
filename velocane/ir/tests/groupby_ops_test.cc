// The group-by operations: kinds and verifier texts, the builders the passes
// call (plain flags, and the aggregation builders without result types), and
// what CSE may merge.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Bodies can use just these names. Key labels come as a tuple, %keys or the empty %e, while %sel
// has a separate vector-or-scalar type; the two are not interchangeable, and several failure cases
// pass a tuple where the selector is due. %sc is a tuple of a scalar here, not a bare scalar.
constexpr const char* kArgs =
    "%t: !velocane.table, %ch: !vevo.chain, %s: !vevo.string, %n: i64, "
    "%keys: tuple<!velocane.column_name>, %fs: tuple<!velocane.vector_or_scalar_of_str>, "
    "%sel: !velocane.vector_or_scalar_of_column_name, %e: tuple<>, "
    "%sc: tuple<!velocane.scalar>";

// The two results of every group-by operation.
constexpr const char* kResults = "(!velocane.table, !vevo.chain)";

// A case holds one operation without its result types. FnGivingTable appends kResults and lets Fn
// wrap the text in a function with the kArgs arguments; text that brings its own result types must
// go through Fn directly, or the types would appear twice.
class GroupbyOpsTest : public testing::TableOpsTest {
 protected:
  // Over the arguments of kArgs.
  static std::string Fn(const std::string& body) { return FuncText(kArgs, body); }
  // `body`, whose result types (a table and a chain) are left off, inside Fn().
  static std::string FnGivingTable(const std::string& body) { return Fn(body + kResults); }
};

// Flags may be written as properties in <{...}> or, as for groupby_select_agg, in the plain
// attribute dictionary {...}; both spellings fill the same required attributes. Empty tuples are
// accepted for keys and functions. The operations with a with_selector flag take %sel whether it
// is true or false, so their operand count does not depend on it.
TEST_F(GroupbyOpsTest, EveryOperationVerifiesWithItsKinds) {
  ExpectVerify({
      R"(%0:2 = "velocane.groupby_agg"(%t, %keys, %fs, %e, %e, %ch) <{as_index = true, dropna = true, sort = false}> : (!velocane.table, tuple<!velocane.column_name>, tuple<!velocane.vector_or_scalar_of_str>, tuple<>, tuple<>, !vevo.chain) -> )",
      R"(%0:2 = "velocane.groupby_select_agg"(%t, %e, %e, %e, %e, %sel, %ch) {as_index = false, dropna = false, sort = true} : (!velocane.table, tuple<>, tuple<>, tuple<>, tuple<>, !velocane.vector_or_scalar_of_column_name, !vevo.chain) -> )",
      // The transforms have no attributes.
      R"(%0:2 = "velocane.groupby_transform"(%t, %keys, %fs, %keys, %keys, %ch) : (!velocane.table, tuple<!velocane.column_name>, tuple<!velocane.vector_or_scalar_of_str>, tuple<!velocane.column_name>, tuple<!velocane.column_name>, !vevo.chain) -> )",
      R"(%0:2 = "velocane.groupby_select_transform"(%t, %e, %e, %e, %e, %sel, %ch) : (!velocane.table, tuple<>, tuple<>, tuple<>, tuple<>, !velocane.vector_or_scalar_of_column_name, !vevo.chain) -> )",
      // Any string is a rank method to the verifier.
      R"(%0:2 = "velocane.groupby_rank"(%t, %keys, %s, %s, %ch) <{ascending = true, dropna = true}> : (!velocane.table, tuple<!velocane.column_name>, !vevo.string, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.groupby_select_rank"(%t, %e, %sel, %s, %s, %ch) <{ascending = false, dropna = true}> : (!velocane.table, tuple<>, !velocane.vector_or_scalar_of_column_name, !vevo.string, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.groupby_head"(%t, %keys, %sel, %n, %ch) <{dropna = true, with_selector = false}> : (!velocane.table, tuple<!velocane.column_name>, !velocane.vector_or_scalar_of_column_name, i64, !vevo.chain) -> )",
      R"(%0:2 = "velocane.groupby_tail"(%t, %e, %sel, %n, %ch) <{dropna = false, with_selector = true}> : (!velocane.table, tuple<>, !velocane.vector_or_scalar_of_column_name, i64, !vevo.chain) -> )",
      R"(%0:2 = "velocane.groupby_shift"(%t, %e, %sel, %n, %ch) <{dropna = true, with_selector = true}> : (!velocane.table, tuple<>, !velocane.vector_or_scalar_of_column_name, i64, !vevo.chain) -> )",
      R"(%0:2 = "velocane.groupby_corrwith"(%t, %keys, %sel, %t, %ch) <{as_index = true, dropna = true, sort = true, with_selector = false}> : (!velocane.table, tuple<!velocane.column_name>, !velocane.vector_or_scalar_of_column_name, !velocane.table, !vevo.chain) -> )",
  }, FnGivingTable);
}

// A missing sort gives the same text in both attribute spellings. Other cases break a single
// thing: groupby_rank gets an i64 attribute where the flag must be an i1, and groupby_head gets a
// string in place of its i64, which is operand #3 after the table, the keys and the selector.
TEST_F(GroupbyOpsTest, VerifierTexts) {
  ExpectFailures({
      {R"(%0:2 = "velocane.groupby_agg"(%t, %e, %e, %e, %e, %ch) {as_index = true, dropna = true} : (!velocane.table, tuple<>, tuple<>, tuple<>, tuple<>, !vevo.chain) -> )",
       "'velocane.groupby_agg' op requires attribute 'sort'"},
      // A properties dictionary without the key is left to the verifier too.
      {R"(%0:2 = "velocane.groupby_agg"(%t, %e, %e, %e, %e, %ch) <{as_index = true, dropna = true}> : (!velocane.table, tuple<>, tuple<>, tuple<>, tuple<>, !vevo.chain) -> )",
       "'velocane.groupby_agg' op requires attribute 'sort'"},
      {R"(%0:2 = "velocane.groupby_agg"(%t, %e, %e, %e, %e, %ch) <{as_index = true, dropna = true, sort = 1 : i32}> : (!velocane.table, tuple<>, tuple<>, tuple<>, tuple<>, !vevo.chain) -> )",
       "'velocane.groupby_agg' op attribute 'sort' failed to satisfy constraint: 1-bit signless "
       "integer attribute"},
      {R"(%0:2 = "velocane.groupby_corrwith"(%t, %e, %sel, %t, %ch) <{as_index = true, dropna = true, sort = true}> : (!velocane.table, tuple<>, !velocane.vector_or_scalar_of_column_name, !velocane.table, !vevo.chain) -> )",
       "'velocane.groupby_corrwith' op requires attribute 'with_selector'"},
      {R"(%0:2 = "velocane.groupby_rank"(%t, %e, %s, %s, %ch) <{ascending = 1 : i64, dropna = true}> : (!velocane.table, tuple<>, !vevo.string, !vevo.string, !vevo.chain) -> )",
       "'velocane.groupby_rank' op attribute 'ascending' failed to satisfy constraint: 1-bit "
       "signless integer attribute"},
      // The selector operand is required even when it is not applied.
      {R"(%0:2 = "velocane.groupby_head"(%t, %e, %keys, %n, %ch) <{dropna = true, with_selector = false}> : (!velocane.table, tuple<>, tuple<!velocane.column_name>, i64, !vevo.chain) -> )",
       "'velocane.groupby_head' op operand #2 must be vector or scalar of column name, but got "
       "'tuple<!velocane.column_name>'"},
      {R"(%0:2 = "velocane.groupby_tail"(%t, %e, %e, %n, %ch) <{dropna = true, with_selector = false}> : (!velocane.table, tuple<>, tuple<>, i64, !vevo.chain) -> )",
       "'velocane.groupby_tail' op operand #2 must be vector or scalar of column name, but got "
       "'tuple<>'"},
      {R"(%0:2 = "velocane.groupby_shift"(%t, %e, %keys, %n, %ch) <{dropna = true, with_selector = false}> : (!velocane.table, tuple<>, tuple<!velocane.column_name>, i64, !vevo.chain) -> )",
       "'velocane.groupby_shift' op operand #2 must be vector or scalar of column name, but got "
       "'tuple<!velocane.column_name>'"},
      {R"(%0:2 = "velocane.groupby_corrwith"(%t, %e, %keys, %t, %ch) <{as_index = true, dropna = true, sort = true, with_selector = false}> : (!velocane.table, tuple<>, tuple<!velocane.column_name>, !velocane.table, !vevo.chain) -> )",
       "'velocane.groupby_corrwith' op operand #2 must be vector or scalar of column name, but "
       "got 'tuple<!velocane.column_name>'"},
      {R"(%0:2 = "velocane.groupby_select_rank"(%t, %e, %s, %s, %s, %ch) <{ascending = true, dropna = true}> : (!velocane.table, tuple<>, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> )",
       "'velocane.groupby_select_rank' op operand #2 must be vector or scalar of column name, but "
       "got '!vevo.string'"},
      {R"(%0:2 = "velocane.groupby_transform"(%t, %sc, %e, %e, %e, %ch) : (!velocane.table, tuple<!velocane.scalar>, tuple<>, tuple<>, tuple<>, !vevo.chain) -> )",
       "'velocane.groupby_transform' op operand #1 must be tuple with any combination of column "
       "name values, but got 'tuple<!velocane.scalar>'"},
      {R"(%0:2 = "velocane.groupby_head"(%t, %e, %sel, %s, %ch) <{dropna = true, with_selector = true}> : (!velocane.table, tuple<>, !velocane.vector_or_scalar_of_column_name, !vevo.string, !vevo.chain) -> )",
       "'velocane.groupby_head' op operand #3 must be 64-bit signless integer, but got "
       "'!vevo.string'"},
  }, FnGivingTable);
  // Written with the five operands of groupby_rank, the select member fails the count first.
  EXPECT_THAT(
      ParseError(Fn(R"(%0:2 = "velocane.groupby_select_rank"(%t, %e, %s, %s, %ch) <{ascending = true, dropna = true}> : (!velocane.table, tuple<>, !vevo.string, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))")),
      HasSubstr("'velocane.groupby_select_rank' op expected 6 operands, but found 5"));
}

// Builds four operations in a row, with the later three taking the output chain of the one before:
// agg, select, plain, head. Two builder forms are covered: one without result types, which takes
// the flags as BoolAttr values, and one with explicit table and chain types, which takes plain
// bools.
TEST_F(GroupbyOpsTest, TheAggregationBuildersOfThePasses) {
  mlir::OpBuilder& b = builder_;
  mlir::Location loc = Loc();
  mlir::Type table_type = TableTy();
  mlir::Type chain_type = ChainTy();
  // The print check at the end depends on the order of these calls: table, chain and names come
  // out as %0, %1 and %2. A new value made before them would shift the numbers in the expected
  // text.
  mlir::Value table = ValueOf(table_type);
  mlir::Value chain = ValueOf(chain_type);
  // One empty tuple serves for the four tuple operands, since the verifier accepts a tuple<> for
  // them.
  mlir::Value names = ValueOf(b.getTupleType({}));
  mlir::Value selector = ValueOf(VectorOrScalarOfColumnNameType::get(&context_));

  // Without result types: the table's type and the chain's.
  auto agg = b.create<GroupbyAggOp>(loc, table, names, names, names, names, b.getBoolAttr(true),
                                    b.getBoolAttr(false), b.getBoolAttr(true), chain);
  EXPECT_EQ(agg.getResult().getType(), table_type);
  EXPECT_EQ(agg.getOutChain().getType(), chain_type);
  // The flags went in as true, false, true, in the order as_index, dropna, sort, so dropna is the
  // one that shows up a shifted order.
  EXPECT_TRUE(agg.getAsIndex());
  EXPECT_FALSE(agg.getDropna());
  EXPECT_TRUE(agg.getSort());

  auto select = b.create<GroupbySelectAggOp>(loc, table, names, names, names, names, selector,
                                             b.getBoolAttr(false), b.getBoolAttr(true),
                                             b.getBoolAttr(false), agg.getOutChain());
  EXPECT_EQ(select.getResult().getType(), table_type);
  EXPECT_EQ(select.getOutChain().getType(), chain_type);
  // Operand 0 is the table and 1 to 4 are the tuples, which puts the selector at 5 and the chain
  // last at 6. That chain is the output of agg, which ties the second operation to the first.
  EXPECT_EQ(select->getOperand(5), selector);
  EXPECT_EQ(select->getOperand(6), agg.getOutChain());
  // The opposite of the values given to agg, so a builder that ignored its arguments could not
  // pass both checks.
  EXPECT_FALSE(select.getAsIndex());
  EXPECT_TRUE(select.getDropna());

  // Plain flags, as the sharing and projection passes build them.
  auto plain = b.create<GroupbyAggOp>(loc, table_type, chain_type, table, names, names, names,
                                      names, /*as_index=*/false, /*dropna=*/true,
                                      /*sort=*/false, select.getOutChain());
  // Built with sort = false and then set, so the true read back can only come from the setter.
  plain.setSort(true);
  EXPECT_TRUE(plain.getSort());
  // The property holds an attribute rather than a bool; the plain-bool setter has to wrap the
  // value in an i1, which is the type the verifier demands.
  EXPECT_TRUE(plain.getProperties().sort.getType().isSignlessInteger(1));

  auto head = b.create<GroupbyHeadOp>(loc, table_type, chain_type, table, names, selector,
                                      ValueOf(b.getI64Type()), /*dropna=*/true,
                                      /*with_selector=*/false, plain.getOutChain());
  EXPECT_FALSE(head.getWithSelector());
  // Flipping the flag changes no operands: the selector was already passed while it was false, so
  // the module still verifies below.
  head.setWithSelector(true);
  EXPECT_TRUE(head.getWithSelector());

  // Runs after the setters, so it covers the changed flags as well as what the builders made.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
  // Of the two groupby_agg operations only agg matches, as plain has as_index = false. %0 is the
  // table, %2 the empty tuple in four places and %1 the chain; %result and %outChain are names the
  // operation gives its results.
  EXPECT_THAT(Print(Module()),
              HasSubstr("%result, %outChain = \"velocane.groupby_agg\"(%0, %2, %2, %2, %2, %1) "
                        "<{as_index = true, dropna = false, sort = true}>"));
}

// Flags take part when CSE compares two operations. %a and %b agree in operands and flags and
// merge; %c differs in sort alone and must stay. The three table results are all returned, so none
// can vanish as dead code: three aggregations leave two.
TEST_F(GroupbyOpsTest, EqualAggregationsMergeDifferentSortStaysTwo) {
  const std::string text = R"(
    func.func @main(%t: !velocane.table, %k: tuple<>, %ch: !vevo.chain) -> (!velocane.table, !velocane.table, !velocane.table) {
      %a:2 = "velocane.groupby_agg"(%t, %k, %k, %k, %k, %ch) <{as_index = true, dropna = true, sort = true}> : (!velocane.table, tuple<>, tuple<>, tuple<>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %b:2 = "velocane.groupby_agg"(%t, %k, %k, %k, %k, %ch) <{as_index = true, dropna = true, sort = true}> : (!velocane.table, tuple<>, tuple<>, tuple<>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %c:2 = "velocane.groupby_agg"(%t, %k, %k, %k, %k, %ch) <{as_index = true, dropna = true, sort = false}> : (!velocane.table, tuple<>, tuple<>, tuple<>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain)
      return %a#0, %b#0, %c#0 : !velocane.table, !velocane.table, !velocane.table
    })";
  // The list keeps duplicates, so two equal names mean two surviving operations.
  EXPECT_EQ(OptimisedNames(text),
            (std::vector<std::string>{"velocane.groupby_agg", "velocane.groupby_agg"}));
}

}  // namespace
}  // namespace velocane
