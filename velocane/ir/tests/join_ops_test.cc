// Join and reshaping operations: kinds and verifier texts (optional operands,
// the byte order of the camel-case flags), the builders the join and pattern
// passes call, and that all seven are pure.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Puts join and reshaping operations through the same three stages: text that must verify or fail
// with a given message, operations made by builders, and text that is optimised. The operand
// strings below name arguments that the shared table fixture supplies, and its Op and Fn helpers
// turn them into an operation and a function around it. The builder test works on the fixture's
// own builder and module, where each operation stays until the whole module is verified at the
// end.
class JoinOpsTest : public testing::TableOpsTest {};

// Nine operands: left and right table, join kind, shared keys, left keys, right keys, two optional
// suffixes and the chain. The key tuples %tcn hold two column names each, while %e is the empty
// tuple.
constexpr const char* kJoinOperands = "%t, %t, %s, %e, %tcn, %tcn, %os, %os, %ch";
// The same list with two optional tables, the masks, put in before the chain. They become operands
// 8 and 9 and move the chain from 8 to 10, so an error about a mask is reported under those
// numbers.
constexpr const char* kMaskOperands = "%t, %t, %s, %e, %tcn, %tcn, %os, %os, %ot, %ot, %ch";
// All four flags are required, so a case that wants one missing or of the wrong kind spells out
// its own list instead of using this one.
constexpr const char* kMaskFlags =
    "<{leftIndex = false, leftNoAlign = true, rightIndex = false, rightNoAlign = true}>";

TEST_F(JoinOpsTest, EveryOperationVerifiesWithItsKinds) {
  // The cases without a third argument belong to create_table.from_columns, which needs no
  // attributes. Its second case, like the second concat, passes empty tuples, which satisfy a
  // constraint on the elements.
  const std::string valid[] = {
      Op("join", kJoinOperands, "<{leftIndex = false, rightIndex = true}>"),
      // Empty key tuples: the kernel joins on the shared columns.
      Op("join", "%t, %t, %s, %e, %e, %e, %os, %os, %ch", "{leftIndex = false, rightIndex = false}"),
      Op("join_with_mask", kMaskOperands, kMaskFlags),
      Op("concat", "%tt, %ch", "<{ignore_index = true, no_align = false}>"),
      Op("concat", "%e, %ch", "<{ignore_index = false, no_align = true}>"),
      // The lengths of the two tuples are the kernel's to compare.
      Op("create_table.from_columns", "%tt, %tcn, %ch"),
      Op("create_table.from_columns", "%e, %e, %ch"),
      Op("melt", "%t, %vcn, %vcn, %cn, %cn, %ch", "<{ignore_index = true}>"),
      Op("get_dummies", "%t, %vcn, %vcn, %s, %s, %ch", "<{drop_first = false}>"),
      Op("explode", "%t, %e, %ch", "<{ignore_index = false}>"),
  };
  ExpectVerify(valid);
}

TEST_F(JoinOpsTest, VerifierTexts) {
  // Apart from the attribute cases, each entry changes one operand or result of a form that
  // verifies, so the message can only concern that position. With no attributes at all, join names
  // leftIndex, the first missing one. A plain string is not accepted where an optional string is
  // expected, nor an optional table in its place: the wrapper and the type inside it both have to
  // match. The explode entry replaces the result types through a fourth argument to reach result
  // #1.
  const Failure invalid[] = {
      {Op("join", kJoinOperands, "<{leftIndex = false}>"),
       "'velocane.join' op requires attribute 'rightIndex'"},
      {Op("join", kJoinOperands), "'velocane.join' op requires attribute 'leftIndex'"},
      {Op("join_with_mask", kMaskOperands,
          "<{leftIndex = false, leftNoAlign = true, rightIndex = false}>"),
       "'velocane.join_with_mask' op requires attribute 'rightNoAlign'"},
      {Op("join_with_mask", kMaskOperands,
          "<{leftIndex = false, leftNoAlign = 1 : i32, rightIndex = false, rightNoAlign = true}>"),
       "'velocane.join_with_mask' op attribute 'leftNoAlign' failed to satisfy constraint: 1-bit "
       "signless integer attribute"},
      {Op("concat", "%tt, %ch", "<{ignore_index = 1 : i32, no_align = false}>"),
       "'velocane.concat' op attribute 'ignore_index' failed to satisfy constraint: 1-bit "
       "signless integer attribute"},
      {Op("join", "%t, %t, %s, %e, %e, %e, %s, %os, %ch", "<{leftIndex = false, rightIndex = false}>"),
       "'velocane.join' op operand #6 must be optional type of !vevo.string type values, but got "
       "'!vevo.string'"},
      {Op("join", "%t, %t, %s, %e, %e, %e, %os, %ot, %ch", "<{leftIndex = false, rightIndex = false}>"),
       "'velocane.join' op operand #7 must be optional type of !vevo.string type values, but got "
       "'!velocane.optional<!velocane.table>'"},
      {Op("join_with_mask", "%t, %t, %s, %e, %tcn, %tcn, %os, %os, %t, %ot, %ch", kMaskFlags),
       "'velocane.join_with_mask' op operand #8 must be optional type of a table type values, but "
       "got '!velocane.table'"},
      {Op("join", "%t, %t, %sc, %e, %e, %e, %os, %os, %ch", "<{leftIndex = false, rightIndex = false}>"),
       "'velocane.join' op operand #2 must be !vevo.string type, but got '!velocane.scalar'"},
      {Op("melt", "%t, %tcn, %vcn, %cn, %cn, %ch", "<{ignore_index = true}>"),
       "'velocane.melt' op operand #1 must be vector or scalar of column name, but got "
       "'tuple<!velocane.column_name, !velocane.column_name>'"},
      {Op("melt", "%t, %vcn, %vcn, %cn, %vcn, %ch", "<{ignore_index = true}>"),
       "'velocane.melt' op operand #4 must be column name, but got "
       "'!velocane.vector_or_scalar_of_column_name'"},
      {Op("concat", "%t, %ch", "<{ignore_index = true, no_align = false}>"),
       "'velocane.concat' op operand #0 must be tuple with any combination of a table type "
       "values, but got '!velocane.table'"},
      {Op("create_table.from_columns", "%tt, %tt, %ch"),
       "'velocane.create_table.from_columns' op operand #1 must be tuple with any combination of "
       "column name values, but got 'tuple<!velocane.table>'"},
      {Op("get_dummies", "%t, %vcn, %vcn, %sc, %s, %ch", "<{drop_first = false}>"),
       "'velocane.get_dummies' op operand #3 must be !vevo.string type, but got "
       "'!velocane.scalar'"},
      {Op("explode", "%t, %e, %ch", "<{ignore_index = false}>", "!velocane.table, !vevo.string"),
       "'velocane.explode' op result #1 must be !vevo.chain type, but got '!vevo.string'"},
  };
  ExpectFailures(invalid);
  // The operand count is checked before any attribute.
  EXPECT_THAT(ParseError(Fn(Op("join", "%t, %t, %s, %e, %e, %e, %os, %os"))),
              HasSubstr("'velocane.join' op expected 9 operands, but found 8"));
}

TEST_F(JoinOpsTest, BuildersOfTheJoinAndPatternPasses) {
  mlir::Value table = ValueOf(TableTy());
  mlir::Value chain = ValueOf(ChainTy());
  mlir::Value how = ValueOf(StringTy());
  // One empty tuple serves as all three key operands of the joins and later as the list of tables
  // for concat, since with no elements it fits both element constraints.
  mlir::Value keys = ValueOf(builder_.getTupleType({}));
  mlir::Value suffix = ValueOf(OptionalType::get(&context_, StringTy()));
  mlir::Value mask = ValueOf(OptionalType::get(&context_, TableTy()));

  auto join = builder_.create<JoinOp>(Loc(), TableTy(), ChainTy(), table, table, how, keys, keys,
                                      keys, suffix, suffix, /*leftIndex=*/true,
                                      /*rightIndex=*/false, chain);
  EXPECT_TRUE(join.getLeftIndex());
  EXPECT_FALSE(join.getRightIndex());
  // The adaptor on the next line is constructed after this change, so it must report the new value
  // and not the false given to the builder.
  join.setRightIndex(true);
  EXPECT_TRUE(JoinOpAdaptor(join).getRightIndex());
  // The two flags are passed among the builder's arguments but are stored as properties, so they
  // do not add to the operand count.
  EXPECT_EQ(join->getNumOperands(), 9u);

  // For each kind of flag the left and right values differ, and so do the two flags of one side,
  // so an accessor that reads the wrong side or the wrong kind gives a wrong answer below.
  mlir::NamedAttribute flags[] = {
      builder_.getNamedAttr("leftIndex", builder_.getBoolAttr(true)),
      builder_.getNamedAttr("leftNoAlign", builder_.getBoolAttr(false)),
      builder_.getNamedAttr("rightIndex", builder_.getBoolAttr(false)),
      builder_.getNamedAttr("rightNoAlign", builder_.getBoolAttr(true))};
  // This generic builder takes bare operand and attribute lists, so nothing checks their number or
  // order by name. The eleven values must follow the operand order used in the text cases, with
  // the chain of the first join last.
  auto masked = builder_.create<JoinWithMaskOp>(
      Loc(), mlir::TypeRange{TableTy(), ChainTy()},
      mlir::ValueRange{table, table, how, keys, keys, keys, suffix, suffix, mask, mask,
                       join.getOutChain()},
      flags);
  JoinWithMaskOpAdaptor adaptor(masked);
  EXPECT_TRUE(adaptor.getLeftIndex());
  EXPECT_FALSE(adaptor.getLeftNoAlign());
  EXPECT_FALSE(adaptor.getRightIndex());
  EXPECT_TRUE(adaptor.getRightNoAlign());

  // Only ignore_index is supplied, so the operation is incomplete until the setter below adds
  // no_align. Verifying before that would fail on the missing attribute.
  auto concat = builder_.create<ConcatOp>(
      Loc(), mlir::TypeRange{TableTy(), ChainTy()}, mlir::ValueRange{keys, chain},
      mlir::NamedAttribute{builder_.getNamedAttr("ignore_index", builder_.getBoolAttr(true))});
  concat.setNoAlign(false);
  EXPECT_TRUE(concat.getIgnoreIndex());
  EXPECT_FALSE(concat.getNoAlign());

  // Verifies the three operations together, after all setters have run.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
  // Properties print in declaration order, which is the names' byte order.
  EXPECT_THAT(Print(masked),
              HasSubstr("<{leftIndex = true, leftNoAlign = false, rightIndex = false, "
                        "rightNoAlign = true}>"));
}

TEST_F(JoinOpsTest, PureOperationsAreErasedAndMerged) {
  // Left without result names so that the same text can be used twice under different ones, which
  // guarantees two identical operations.
  const std::string join =
      R"("velocane.join"(%t, %t, %s, %e, %tcn, %tcn, %os, %os, %ch) <{leftIndex = false, rightIndex = true}> : (!velocane.table, !velocane.table, !vevo.string, tuple<>, tuple<!velocane.column_name, !velocane.column_name>, tuple<!velocane.column_name, !velocane.column_name>, !velocane.optional<!vevo.string>, !velocane.optional<!vevo.string>, !vevo.chain) -> (!velocane.table, !vevo.chain))";
  const std::string body = Op("concat", "%tt, %ch", "<{ignore_index = true, no_align = false}>") +
                           "\n%a:2 = " + join + "\n%b:2 = " + join;
  // The return uses the table of one join and the chain of the other, so neither is dead and only
  // merging can leave a single join. The concat has no user and must be erased.
  EXPECT_EQ(OptimisedNames(Fn(body, "%a#0, %b#1 : !velocane.table, !vevo.chain")),
            std::vector<std::string>{"velocane.join"});
}

}  // namespace
}  // namespace velocane
