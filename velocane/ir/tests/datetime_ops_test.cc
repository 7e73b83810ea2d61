// The datetime operations and to_datetime: kinds and verifier texts, the
// generic builder the rewrite patterns use, and that all of them are pure.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// FuncText gets this as the argument list, so a body can use just these names. %d and %e are a
// one-string and an empty dtype tuple; %cn is a tuple too, but of a column name, for the
// wrong-kind case.
constexpr const char* kArgs =
    "%t: !velocane.table, %ch: !vevo.chain, %s: !vevo.string, %sc: !velocane.scalar, "
    "%d: tuple<!vevo.string>, %e: tuple<>, %cn: tuple<!velocane.column_name>";

// Appended to bodies that end in a bare "-> ", so it must hold the types of both results in order,
// table first; a body that already has them would end up with two lists.
constexpr const char* kResults = "(!velocane.table, !vevo.chain)";

// Cases are written as one operation in MLIR's generic form with its operand types spelled out.
// FnGivingTable completes the text and passes it on to Fn, and is handed to ExpectVerify and
// ExpectFailures as the wrapper for their cases; ParseError and OptimisedNames get whole texts.
class DatetimeOpsTest : public testing::TableOpsTest {
 protected:
  // Over the arguments of kArgs.
  static std::string Fn(const std::string& body) { return FuncText(kArgs, body); }
  // `body`, whose result types (a table and a chain) are left off, inside Fn().
  static std::string FnGivingTable(const std::string& body) { return Fn(body + kResults); }
};

TEST_F(DatetimeOpsTest, EveryOperationVerifiesWithItsKinds) {
  ExpectVerify({
      R"(%0:2 = "velocane.datetime_extract"(%t, %s, %ch) : (!velocane.table, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.datetime_total_seconds"(%t, %ch) : (!velocane.table, !vevo.chain) -> )",
      R"(%0:2 = "velocane.strftime"(%t, %s, %s, %ch) : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.extract_as_formatted"(%t, %s, %s, %d, %ch) : (!velocane.table, !vevo.string, !vevo.string, tuple<!vevo.string>, !vevo.chain) -> )",
      R"(%0:2 = "velocane.extract_as_formatted"(%t, %s, %s, %e, %ch) : (!velocane.table, !vevo.string, !vevo.string, tuple<>, !vevo.chain) -> )",
      R"(%0:2 = "velocane.to_datetime"(%t, %sc, %s, %ch) : (!velocane.table, !velocane.scalar, !vevo.string, !vevo.chain) -> )",
  }, FnGivingTable);
}

// The written operand types match the arguments' own, so the text gets past the parser's type
// check and the operation's verifier speaks. Counting starts at the table as #0: swapping the
// scalar of to_datetime for %s is reported as #1, and swapping its string for %sc as #2.
TEST_F(DatetimeOpsTest, VerifierTexts) {
  ExpectFailures({
      {R"(%0:2 = "velocane.extract_as_formatted"(%t, %s, %s, %s, %ch) : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> )",
       "'velocane.extract_as_formatted' op operand #3 must be tuple with any combination of "
       "!vevo.string type values, but got '!vevo.string'"},
      {R"(%0:2 = "velocane.extract_as_formatted"(%t, %s, %s, %cn, %ch) : (!velocane.table, !vevo.string, !vevo.string, tuple<!velocane.column_name>, !vevo.chain) -> )",
       "'velocane.extract_as_formatted' op operand #3 must be tuple with any combination of "
       "!vevo.string type values, but got 'tuple<!velocane.column_name>'"},
      {R"(%0:2 = "velocane.to_datetime"(%t, %s, %s, %ch) : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> )",
       "'velocane.to_datetime' op operand #1 must be a scalar type, but got '!vevo.string'"},
      {R"(%0:2 = "velocane.to_datetime"(%t, %sc, %sc, %ch) : (!velocane.table, !velocane.scalar, !velocane.scalar, !vevo.chain) -> )",
       "'velocane.to_datetime' op operand #2 must be !vevo.string type, but got "
       "'!velocane.scalar'"},
      {R"(%0:2 = "velocane.datetime_extract"(%sc, %s, %ch) : (!velocane.scalar, !vevo.string, !vevo.chain) -> )",
       "'velocane.datetime_extract' op operand #0 must be a table type, but got "
       "'!velocane.scalar'"},
  }, FnGivingTable);
  // Goes through Fn, so the result types are written out here. A table and a chain are expected;
  // the added %s makes three operands.
  EXPECT_THAT(
      ParseError(Fn(R"(%0:2 = "velocane.datetime_total_seconds"(%t, %s, %ch) : (!velocane.table, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))")),
      HasSubstr("'velocane.datetime_total_seconds' op expected 2 operands, but found 3"));
}

TEST_F(DatetimeOpsTest, GenericBuilderMakesAFormattedCast) {
  mlir::OpBuilder& b = builder_;
  mlir::Location loc = Loc();
  mlir::Type table_type = TableTy();
  mlir::Type chain_type = ChainTy();
  mlir::Type string_type = StringTy();
  mlir::Value table = ValueOf(table_type);
  mlir::Value chain = ValueOf(chain_type);
  mlir::Value text = ValueOf(string_type);
  mlir::Value dtypes = ValueOf(b.getTupleType({string_type}));

  // This builder takes operands by position, in the operation's own order: table, two strings,
  // dtypes, chain. The getters below show that the fourth value is read back as the dtype and the
  // fifth as the input chain.
  auto formatted = b.create<ExtractAsFormattedOp>(
      loc, mlir::TypeRange{table_type, chain_type},
      mlir::ValueRange{table, text, text, dtypes, chain}, llvm::ArrayRef<mlir::NamedAttribute>{});
  EXPECT_EQ(formatted.getDtype(), dtypes);
  EXPECT_EQ(formatted.getInChain(), chain);
  EXPECT_EQ(formatted.getResult().getType(), table_type);
  // Creating an operation does not run its verifier, so the check is made by hand on the module.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
}

// %a and %b have the same operands, so one replaces the other. %c takes the chain from %a and is
// thus not equal to it, but nothing uses %c or %d, so both go as dead code. Four operations leave
// one.
TEST_F(DatetimeOpsTest, ToDatetimeIsPure) {
  const std::string text = R"(
    func.func @main(%t: !velocane.table, %sc: !velocane.scalar, %s: !vevo.string, %ch: !vevo.chain) -> (!velocane.table, !velocane.table) {
      %a:2 = "velocane.to_datetime"(%t, %sc, %s, %ch) : (!velocane.table, !velocane.scalar, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %b:2 = "velocane.to_datetime"(%t, %sc, %s, %ch) : (!velocane.table, !velocane.scalar, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %c:2 = "velocane.to_datetime"(%t, %sc, %s, %a#1) : (!velocane.table, !velocane.scalar, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %d:2 = "velocane.strftime"(%t, %s, %s, %ch) : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain)
      return %a#0, %b#0 : !velocane.table, !velocane.table
    })";
  // The two equal conversions merge; an unused one goes, as does the unused strftime.
  EXPECT_EQ(OptimisedNames(text), (std::vector<std::string>{"velocane.to_datetime"}));
}

}  // namespace
}  // namespace velocane
