// Projection and selection operations: kinds and verifier texts, the builders
// that type their results from operand 0 and the chain, the unsigned `level`,
// bytecode, and what canonicalisation and CSE may do with them.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "llvm/Support/raw_ostream.h"
#include "mlir/Bytecode/BytecodeWriter.h"
#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Exercises operations that pick columns or rows from a table, through three routes: parsed text,
// C++ builders and bytecode. The tables of valid and invalid statements fix the accepted kinds and
// the order in which the verifier reports problems. The builder and bytecode tests then follow
// attribute values through construction, reading, printing and reloading, with a level of -1 as
// the awkward case. The last test shows which operations the optimiser leaves in place even when
// their results are unused.
class SelectionOpsTest : public testing::TableOpsTest {};

// Shared by take_cols and take_cols_table. take_rows needs is_scalar as well, so it has its own
// set below.
constexpr const char* kTakeFlags =
    "<{check_boundary = true, check_negative = false, ignore_index = true}>";
constexpr const char* kTakeRowsFlags =
    "<{check_boundary = true, check_negative = false, ignore_index = true, is_scalar = false}>";

TEST_F(SelectionOpsTest, EveryOperationVerifiesWithItsKinds) {
  // filter appears with its flag both in the property form <{...}> and in the plain attribute
  // dictionary {...}; both spellings must reach the same required attribute. iloc_scalar names its
  // result type because it returns a lone scalar instead of the table and chain that Op supplies
  // by default.
  const std::string valid[] = {
      Op("project", "%t, %vcn, %ch"),
      Op("project_intersect", "%t, %vcn, %ch"),
      Op("drop_columns", "%t, %vcn, %ch", "<{level = -1 : i32}>"),
      Op("take_cols", "%t, %vsc, %ch", kTakeFlags),
      Op("take_cols_table", "%t, %t, %ch", kTakeFlags),
      Op("filter", "%t, %t, %ch", "<{no_align = false}>"),
      Op("filter", "%t, %t, %ch", "{no_align = true}"),
      Op("take_rows", "%t, %t, %ch", kTakeRowsFlags),
      Op("drop_rows", "%t, %t, %ch"),
      Op("slice", "%t, %i64, %sc, %i64, %ch"),
      Op("iloc_scalar", "%t, %i64", "", "!velocane.scalar"),
      Op("copy", "%t, %i1, %ch"),
  };
  ExpectVerify(valid);
}

TEST_F(SelectionOpsTest, VerifierTexts) {
  // Several entries contain two mistakes to show which is reported first. The take_cols entry has
  // a 32-bit check_boundary and no check_negative, and the missing attribute wins. filter with a
  // scalar mask first complains about no_align; once that flag is supplied, the same operand is
  // reported.
  const Failure invalid[] = {
      // Nothing reads is_scalar, but it is required.
      {Op("take_rows", "%t, %t, %ch",
          "<{check_boundary = true, check_negative = false, ignore_index = true}>"),
       "'velocane.take_rows' op requires attribute 'is_scalar'"},
      // Presence of every attribute is tested before the kind of any.
      {Op("take_cols", "%t, %vsc, %ch", "<{check_boundary = 1 : i32, ignore_index = true}>"),
       "'velocane.take_cols' op requires attribute 'check_negative'"},
      {Op("take_cols_table", "%t, %t, %ch",
          "<{check_boundary = true, check_negative = 1 : i32, ignore_index = true}>"),
       "'velocane.take_cols_table' op attribute 'check_negative' failed to satisfy constraint: "
       "1-bit signless integer attribute"},
      {Op("drop_columns", "%t, %vcn, %ch"), "'velocane.drop_columns' op requires attribute 'level'"},
      {Op("drop_columns", "%t, %vcn, %ch", "<{level = -1 : i64}>"),
       "'velocane.drop_columns' op attribute 'level' failed to satisfy constraint: 32-bit "
       "signless integer attribute"},
      {Op("filter", "%t, %t, %ch", "<{no_align = 0 : i32}>"),
       "'velocane.filter' op attribute 'no_align' failed to satisfy constraint: 1-bit signless "
       "integer attribute"},
      // Attributes first, then operands in order, then results.
      {Op("filter", "%t, %sc, %ch"), "'velocane.filter' op requires attribute 'no_align'"},
      {Op("filter", "%t, %sc, %ch", "<{no_align = true}>"),
       "'velocane.filter' op operand #1 must be a table type, but got '!velocane.scalar'"},
      {Op("project", "%t, %e, %ch"),
       "'velocane.project' op operand #1 must be vector or scalar of column name, but got "
       "'tuple<>'"},
      {Op("project_intersect", "%t, %vcn, %ch", "", "!velocane.scalar, !vevo.chain"),
       "'velocane.project_intersect' op result #0 must be a table type, but got "
       "'!velocane.scalar'"},
      {Op("take_cols", "%t, %tsc, %ch", kTakeFlags),
       "'velocane.take_cols' op operand #1 must be vector or scalar of type-erased scalar, but "
       "got 'tuple<!velocane.scalar>'"},
      {Op("copy", "%t, %i64, %ch"),
       "'velocane.copy' op operand #1 must be 1-bit signless integer, but got 'i64'"},
      {Op("slice", "%t, %i64, %sc, %i32, %ch"),
       "'velocane.slice' op operand #3 must be 64-bit signless integer, but got 'i32'"},
      {Op("slice", "%t, %i64, %i64, %i64, %ch"),
       "'velocane.slice' op operand #2 must be a scalar type, but got 'i64'"},
      {Op("iloc_scalar", "%t, %i32", "", "!velocane.scalar"),
       "'velocane.iloc_scalar' op operand #1 must be 64-bit signless integer, but got 'i32'"},
      {Op("iloc_scalar", "%t, %i64", "", "!velocane.table"),
       "'velocane.iloc_scalar' op result #0 must be a scalar type, but got '!velocane.table'"},
      {Op("drop_rows", "%t, %t, %ch", "", "!velocane.table, !velocane.table"),
       "'velocane.drop_rows' op result #1 must be !vevo.chain type, but got '!velocane.table'"},
  };
  ExpectFailures(invalid);
  // iloc_scalar takes no chain.
  EXPECT_THAT(ParseError(Fn(Op("iloc_scalar", "%t, %i64, %ch", "", "!velocane.scalar"))),
              HasSubstr("'velocane.iloc_scalar' op expected 2 operands, but found 3"));
}

TEST_F(SelectionOpsTest, BuildersTypeResultsAndKeepLevelMinusOne) {
  mlir::Value table = ValueOf(TableTy());
  mlir::Value chain = ValueOf(ChainTy());
  mlir::Value names = ValueOf(VectorOrScalarOfColumnNameType::get(&context_));

  // These builders are given no result types and must derive them, the table type from operand 0
  // and the chain type from the chain. The second projection uses the first one's chain, which the
  // check on its operand 2 confirms.
  auto project = builder_.create<ProjectOp>(Loc(), table, names, chain);
  auto intersect = builder_.create<ProjectIntersectOp>(Loc(), table, names, project.getOutChain());
  // The flag is passed as an attribute here, not as a plain bool, and the mask is the table
  // produced by the projection.
  auto filter =
      builder_.create<FilterOp>(Loc(), table, project.getRes(), builder_.getBoolAttr(true), chain);
  // One loop covers all three, since each has a table as result 0 and a chain as result 1.
  for (mlir::Operation* op : {project.getOperation(), intersect.getOperation(),
                              filter.getOperation()}) {
    EXPECT_EQ(op->getResult(0).getType(), TableTy());
    EXPECT_EQ(op->getResult(1).getType(), ChainTy());
  }
  EXPECT_EQ(intersect->getOperand(2), project.getOutChain());
  EXPECT_TRUE(filter.getNoAlign());
  EXPECT_TRUE(FilterOpAdaptor(filter).getNoAlign());
  filter.setNoAlign(false);
  EXPECT_FALSE(filter.getNoAlign());

  // The getter zero-extends; the unsigned builder turns the value back into -1.
  auto parsed = ParseOk(Fn(Op("drop_columns", "%t, %vcn, %ch", "<{level = -1 : i32}>")));
  ASSERT_TRUE(parsed);
  DropColumnsOp dropped;
  // The walk leaves in dropped a handle to the one drop_columns in the function. The operation
  // belongs to parsed, so that module has to stay alive while the handle is used.
  parsed->walk([&](DropColumnsOp op) { dropped = op; });
  // In 32 bits -1 has every bit set, and read as unsigned that is 4294967295.
  EXPECT_EQ(dropped.getLevel(), 4294967295u);
  EXPECT_EQ(DropColumnsOpAdaptor(dropped).getLevel(), 4294967295u);
  auto rebuilt = builder_.create<DropColumnsOp>(Loc(), TableTy(), ChainTy(), table, names,
                                                dropped.getLevel(), chain);
  // getInt sign-extends a signless attribute, so the same 32 bits come back as -1. Had the builder
  // stored a wider integer, this would be 4294967295 and the type check below would fail.
  EXPECT_EQ(rebuilt.getLevelAttr().getInt(), -1);
  EXPECT_TRUE(rebuilt.getLevelAttr().getType().isSignlessInteger(32));

  // The four booleans are positional: check_boundary, check_negative, ignore_index, is_scalar.
  // Alternating true and false means that swapping two neighbours makes the reads below fail.
  auto take = builder_.create<TakeRowsOp>(Loc(), TableTy(), ChainTy(), table, table, true, false,
                                          true, false, chain);
  EXPECT_TRUE(take.getCheckBoundary());
  EXPECT_FALSE(take.getCheckNegative());
  EXPECT_TRUE(take.getIgnoreIndex());
  EXPECT_FALSE(take.getIsScalar());
  take.setIsScalar(true);
  EXPECT_TRUE(TakeRowsOpAdaptor(take).getIsScalar());

  auto position = ValueOf(builder_.getI64Type());
  // Built for the printing check at the end; it takes no chain and its result has no name of its
  // own.
  builder_.create<IlocScalarOp>(Loc(), ScalarType::get(&context_), table, position);

  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
  const std::string printed = Print(Module());
  // Repeated result names get a suffix from one running counter: project_intersect takes %res_0
  // and %outChain_1, so filter's chain is %outChain_2. Unnamed values are numbered separately, and
  // the four ValueOf results use %0 to %3, which leaves %4 for iloc_scalar. Adding or reordering
  // operations above changes these strings.
  EXPECT_THAT(printed, HasSubstr("%res, %outChain = \"velocane.project\""));
  EXPECT_THAT(printed, HasSubstr("%result, %outChain_2 = \"velocane.filter\""));
  EXPECT_THAT(printed, HasSubstr("%4 = \"velocane.iloc_scalar\""));
}

TEST_F(SelectionOpsTest, BytecodeKeepsTheProperties) {
  auto module = ParseOk(Fn(Op("take_rows", "%t, %t, %ch", kTakeRowsFlags) + "\n" +
                           Op("drop_columns", "%t, %vcn, %ch", "<{level = -1 : i32}>")));
  ASSERT_TRUE(module);
  std::string bytes;
  llvm::raw_string_ostream os(bytes);
  ASSERT_TRUE(mlir::succeeded(mlir::writeBytecodeToFile(*module, os)));
  // Parse is given the bytecode here instead of text, so the module is rebuilt from the bytes
  // alone.
  auto read = Parse(bytes);
  ASSERT_TRUE(read);
  // Comparing the printed forms covers all the flags of both operations; the next check makes sure
  // that the negative level is really in that text.
  EXPECT_EQ(Print(*read), Print(*module));
  EXPECT_THAT(Print(*read), HasSubstr("<{level = -1 : i32}>"));
}

TEST_F(SelectionOpsTest, OnlyPureOperationsAreErasedOrMerged) {
  // The two slices are identical and unused, yet both must survive, so slice may be neither erased
  // nor merged. iloc_scalar and project are unused and disappear. Filters %a and %b agree in
  // operands and flag and become one, while %c differs in no_align and stays, which gives two
  // slices and two filters.
  const std::string body = Op("slice", "%t, %i64, %sc, %i64, %ch") + "\n" +
                           Op("slice", "%t, %i64, %sc, %i64, %ch") + "\n" +
                           Op("iloc_scalar", "%t, %i64", "", "!velocane.scalar") + "\n" +
                           Op("project", "%t, %vcn, %ch") + "\n" +
                           R"(%a:2 = "velocane.filter"(%t, %t, %ch) <{no_align = true}> : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
%b:2 = "velocane.filter"(%t, %t, %ch) <{no_align = true}> : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
%c:2 = "velocane.filter"(%t, %t, %ch) <{no_align = false}> : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain))";
  EXPECT_EQ(OptimisedNames(Fn(body, "%a#0, %b#0, %c#0 : !velocane.table, !velocane.table, "
                                    "!velocane.table")),
            (std::vector<std::string>{"velocane.slice", "velocane.slice", "velocane.filter",
                                      "velocane.filter"}));
}

}  // namespace
}  // namespace velocane
