// Table information operations: kinds and verifier texts, the chain-less
// memory usage of a column, result names, and that all four are pure.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Covers operations that report facts about a table, such as its shape, metadata and memory use,
// instead of transforming its rows. Their first results differ in kind, so most statements spell
// out the result types that Op would otherwise fill in. The tests go from accepted and rejected
// text to builders, printed names and the effect of the optimiser. Memory use of a column is the
// odd one out throughout, with a single operand, a single result and no chain.
class TableInfoOpsTest : public testing::TableOpsTest {};

// Both flags are required by the two memory usage operations, so one constant serves both.
constexpr const char* kMemoryFlags = "<{deep = true, include_index = false}>";

TEST_F(TableInfoOpsTest, EveryOperationVerifiesWithItsKinds) {
  // get_table_memory_usage is the entry that leaves its result types to Op, because it returns a
  // table and a chain; the column form returns a bare scalar.
  const std::string valid[] = {
      Op("get_metadata", "%t, %ch", "", "!velocane.metadata, !vevo.chain"),
      Op("get_shape", "%t, %ch", "", "!velocane.shape, !vevo.chain"),
      Op("get_column_memory_usage", "%t", kMemoryFlags, "!velocane.scalar"),
      Op("get_table_memory_usage", "%t, %ch", kMemoryFlags),
  };
  ExpectVerify(valid);
}

TEST_F(TableInfoOpsTest, VerifierTexts) {
  // The first entry relies on the default result types: Op supplies a table, which get_shape must
  // refuse as result 0. The second gets result 0 right, so that the check moves on to the chain.
  // Each memory operation lacks a different flag, so both names appear in a message.
  const Failure invalid[] = {
      {Op("get_shape", "%t, %ch"),
       "'velocane.get_shape' op result #0 must be a shape type, but got '!velocane.table'"},
      {Op("get_shape", "%t, %ch", "", "!velocane.shape, !velocane.shape"),
       "'velocane.get_shape' op result #1 must be !vevo.chain type, but got '!velocane.shape'"},
      {Op("get_metadata", "%t, %ch", "", "!velocane.scalar, !vevo.chain"),
       "'velocane.get_metadata' op result #0 must be a metadata type, but got "
       "'!velocane.scalar'"},
      {Op("get_column_memory_usage", "%t", kMemoryFlags, "!velocane.table"),
       "'velocane.get_column_memory_usage' op result #0 must be a scalar type, but got "
       "'!velocane.table'"},
      {Op("get_column_memory_usage", "%t", "<{include_index = false}>", "!velocane.scalar"),
       "'velocane.get_column_memory_usage' op requires attribute 'deep'"},
      {Op("get_table_memory_usage", "%t, %ch", "<{deep = true}>"),
       "'velocane.get_table_memory_usage' op requires attribute 'include_index'"},
      {Op("get_table_memory_usage", "%t, %ch", "<{deep = true, include_index = 0 : i32}>"),
       "'velocane.get_table_memory_usage' op attribute 'include_index' failed to satisfy "
       "constraint: 1-bit signless integer attribute"},
      {Op("get_table_memory_usage", "%sc, %ch", kMemoryFlags),
       "'velocane.get_table_memory_usage' op operand #0 must be a table type, but got "
       "'!velocane.scalar'"},
  };
  ExpectFailures(invalid);
  // The memory usage of a column has one operand and one result, and no chain.
  EXPECT_THAT(ParseError(Fn(Op("get_column_memory_usage", "%t, %ch", kMemoryFlags,
                               "!velocane.scalar"))),
              HasSubstr("'velocane.get_column_memory_usage' op requires a single operand"));
  EXPECT_THAT(ParseError(Fn(Op("get_column_memory_usage", "%t", kMemoryFlags,
                               "!velocane.scalar, !vevo.chain"))),
              HasSubstr("'velocane.get_column_memory_usage' op requires one result"));
}

TEST_F(TableInfoOpsTest, BuildersAndResultNames) {
  mlir::Value table = ValueOf(TableTy());
  mlir::Value chain = ValueOf(ChainTy());
  auto metadata =
      builder_.create<GetMetadata>(Loc(), MetadataType::get(&context_), ChainTy(), table, chain);
  auto shape = builder_.create<GetShape>(Loc(), ShapeType::get(&context_), ChainTy(), table,
                                         metadata.getOutChain());
  // Takes no chain, so it stands outside the sequence that runs from metadata through shape to the
  // table usage below.
  auto column = builder_.create<GetColumnMemoryUsageOp>(Loc(), ScalarType::get(&context_), table,
                                                        /*deep=*/false, /*include_index=*/true);
  // Assigning without a cast compiles because getResult is typed as a scalar value, so this line
  // tests the declared C++ type as well as the value at run time.
  ScalarType result_type = column.getResult().getType();
  EXPECT_TRUE(result_type);
  EXPECT_FALSE(column.getDeep());
  EXPECT_TRUE(GetColumnMemoryUsageOpAdaptor(column).getIncludeIndex());
  column.setDeep(true);
  EXPECT_TRUE(column.getDeep());
  // The two booleans are deep and then include_index, the opposite of the values given to the
  // column operation.
  auto usage = builder_.create<GetTableMemoryUsageOp>(Loc(), TableTy(), ChainTy(), table, true,
                                                      false, shape.getOutChain());
  EXPECT_TRUE(usage.getDeep());
  EXPECT_FALSE(usage.getIncludeIndex());

  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
  const std::string printed = Print(Module());
  // The first chain is plain %outChain and later ones take _0 and _1 from a shared counter. The
  // column's result is unnamed and gets %2, after the two ValueOf results %0 and %1. Building in
  // another order would change these strings.
  EXPECT_THAT(printed, HasSubstr("%metadata, %outChain = \"velocane.get_metadata\""));
  EXPECT_THAT(printed, HasSubstr("%shape, %outChain_0 = \"velocane.get_shape\""));
  EXPECT_THAT(printed, HasSubstr("%2 = \"velocane.get_column_memory_usage\""));
  EXPECT_THAT(printed, HasSubstr("%result, %outChain_1 = \"velocane.get_table_memory_usage\""));
}

TEST_F(TableInfoOpsTest, PureOperationsAreErasedAndMerged) {
  const std::string shape = R"("velocane.get_shape"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.shape, !vevo.chain))";
  // The column usage and metadata results are unused and must vanish. Both get_shape statements
  // come from the same string, so they are equal and collapse into one.
  const std::string body =
      Op("get_column_memory_usage", "%t", kMemoryFlags, "!velocane.scalar") + "\n" +
      Op("get_metadata", "%t, %ch", "", "!velocane.metadata, !vevo.chain") + "\n%a:2 = " + shape +
      "\n%b:2 = " + shape;
  // Both shapes are returned, so a single remaining get_shape means that the second was merged
  // into the first, not dropped as unused.
  EXPECT_EQ(OptimisedNames(Fn(body, "%a#0, %b#0 : !velocane.shape, !velocane.shape")),
            std::vector<std::string>{"velocane.get_shape"});
}

}  // namespace
}  // namespace velocane
