// The reader, import, export, writer and print operations: their kinds and
// verifier texts, builders and accessors, and what canonicalisation and CSE
// may do with them.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/IR/Builders.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "vevo_runtime/compiler/VevoTypes.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Drives generic-form MLIR text and C++ builders through one context, then compares verifier
// messages, printed form and the operations that survive optimisation with fixed expectations. The
// text tests splice an operation into a function whose arguments are declared here, so a body can
// use %s, %t or %ch without defining them, and the expected messages depend on the types given
// here. The fixture parses that text and collects the diagnostics the failure tests read. The
// builder test makes its operands from casts instead, and the optimisation test writes out its own
// function because it has to return values.
constexpr const char* kArgs =
    "%s: !vevo.string, %o: !velocane.read_csv_options, %m: !velocane.metadata, "
    "%p: !velocane.pyobj, %t: !velocane.table, %ch: !vevo.chain, "
    "%w: !velocane.write_parquet_options, %cols: tuple<!velocane.column_name>, %e: tuple<>";

class IoOpsTest : public testing::IrTest {
 protected:
  // Serves as the wrapper for ExpectVerify and ExpectFailures. The body lands between the argument
  // list and a bare return, so its results stay without users, and they must not reuse an argument
  // name, which MLIR rejects as a redefinition.
  static std::string Fn(const std::string& body) { return FuncText(kArgs, body); }
};

// Parsing also verifies, so a case passes as soon as its module parses. The two to_csv cases give
// their attributes once as angle-bracketed properties and once as a plain dictionary, and both
// spellings must be accepted. The column tuple is tried with one name and with none, since its
// constraint allows any number of elements.
TEST_F(IoOpsTest, EveryOperationVerifiesWithItsKinds) {
  // A failing body does not stop the loop: ParseOk uses a non-fatal expectation and the scoped
  // trace names the body, so one run reports every broken case.
  ExpectVerify({
      R"(%0 = "velocane.read_csv"(%s, %o) : (!vevo.string, !velocane.read_csv_options) -> !velocane.table)",
      R"(%0 = "velocane.read_csv_metadata"(%s, %o) : (!vevo.string, !velocane.read_csv_options) -> !velocane.metadata)",
      R"(%0 = "velocane.read_csv_with_metadata"(%s, %o, %m) : (!vevo.string, !velocane.read_csv_options, !velocane.metadata) -> !velocane.table)",
      R"(%0 = "velocane.read_parquet"(%s, %cols) : (!vevo.string, tuple<!velocane.column_name>) -> !velocane.table)",
      R"(%0 = "velocane.read_parquet_metadata"(%s, %e) : (!vevo.string, tuple<>) -> !velocane.metadata)",
      R"(%0 = "velocane.read_parquet_with_metadata"(%s, %e, %m) : (!vevo.string, tuple<>, !velocane.metadata) -> !velocane.table)",
      R"(%0 = "velocane.read_feather"(%s, %cols) : (!vevo.string, tuple<!velocane.column_name>) -> !velocane.table)",
      R"(%0 = "velocane.read_feather_metadata"(%s, %e) : (!vevo.string, tuple<>) -> !velocane.metadata)",
      R"(%0 = "velocane.read_feather_with_metadata"(%s, %e, %m) : (!vevo.string, tuple<>, !velocane.metadata) -> !velocane.table)",
      R"(%0 = "velocane.read_json"(%s) : (!vevo.string) -> !velocane.table)",
      R"(%0 = "velocane.from_pandas.frame.metadata"(%p, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table)",
      R"(%0 = "velocane.from_pandas.dataframe"(%p) : (!velocane.pyobj) -> !velocane.table)",
      R"(%0 = "velocane.from_pandas.series"(%p) : (!velocane.pyobj) -> !velocane.table)",
      R"(%0 = "velocane.print.table"(%t, %ch) : (!velocane.table, !vevo.chain) -> !vevo.chain)",
      R"(%0:2 = "velocane.to_csv"(%t, %s, %s, %ch) <{header = true, index = false, quoting_style = 1 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain))",
      R"(%0:2 = "velocane.to_csv"(%t, %s, %s, %ch) {header = false, index = true, quoting_style = 4 : i32} : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain))",
      R"(%0 = "velocane.write_csv"(%t, %s, %s, %s, %ch) <{header = true, index = true, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.chain)",
      R"(%0 = "velocane.write_parquet"(%t, %s, %w, %ch) : (!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain)",
      R"(%0:2 = "velocane.to_numpy"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !vevo.chain))",
      R"(%0:2 = "velocane.to_pandas.dataframe"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !vevo.chain))",
      R"(%0:2 = "velocane.to_pandas.series"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !vevo.chain))",
      R"(%0:3 = "velocane.to_pandas.frame.metadata"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain))",
      R"(%0 = "velocane.update_read_csv_options"(%o, %e) : (!velocane.read_csv_options, tuple<>) -> !velocane.read_csv_options)",
  }, Fn);
}

// ExpectFailures compares the whole message and also requires that it is the sole diagnostic, so a
// change of wording, or a second error from the same body, breaks a case. Operand and result
// numbers in the messages count from zero: in write_parquet, %o stands third and is reported as
// operand #2.
TEST_F(IoOpsTest, VerifierTexts) {
  // The first body has two faults, a 32-bit header and no index, and the missing attribute is the
  // one reported. The second body adds index, which lets verification get as far as the width of
  // header. Keep this pair together, as it pins the order in which presence and kind are checked.
  ExpectFailures({
      {R"(%0:2 = "velocane.to_csv"(%t, %s, %s, %ch) <{header = 1 : i32, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain))",
       "'velocane.to_csv' op requires attribute 'index'"},
      {R"(%0:2 = "velocane.to_csv"(%t, %s, %s, %ch) <{header = 1 : i32, index = true, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain))",
       "'velocane.to_csv' op attribute 'header' failed to satisfy constraint: 1-bit signless "
       "integer attribute"},
      {R"(%0 = "velocane.write_csv"(%t, %s, %s, %s, %ch) <{header = true, index = true, quoting_style = true}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.chain)",
       "'velocane.write_csv' op attribute 'quoting_style' failed to satisfy constraint: 32-bit "
       "signless integer attribute"},
      {R"(%0 = "velocane.write_csv"(%t, %s, %s, %s, %ch) <{header = true, index = true, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.string)",
       "'velocane.write_csv' op result #0 must be !vevo.chain type, but got '!vevo.string'"},
      {R"(%0 = "velocane.write_parquet"(%t, %s, %o, %ch) : (!velocane.table, !vevo.string, !velocane.read_csv_options, !vevo.chain) -> !vevo.chain)",
       "'velocane.write_parquet' op operand #2 must be a WriteParquetOptions type, but got "
       "'!velocane.read_csv_options'"},
      {R"(%0 = "velocane.print.table"(%t, %ch) : (!velocane.table, !vevo.chain) -> !velocane.table)",
       "'velocane.print.table' op result #0 must be !vevo.chain type, but got '!velocane.table'"},
      {R"(%0 = "velocane.read_csv"(%s, %m) : (!vevo.string, !velocane.metadata) -> !velocane.table)",
       "'velocane.read_csv' op operand #1 must be a ReadCSVOptions type, but got "
       "'!velocane.metadata'"},
      {R"(%0 = "velocane.read_parquet"(%s, %o) : (!vevo.string, !velocane.read_csv_options) -> !velocane.table)",
       "'velocane.read_parquet' op operand #1 must be tuple with any combination of column name "
       "values, but got '!velocane.read_csv_options'"},
      {R"(%0 = "velocane.from_pandas.frame.metadata"(%p, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.metadata)",
       "'velocane.from_pandas.frame.metadata' op result #0 must be a table type, but got "
       "'!velocane.metadata'"},
      {R"(%0:2 = "velocane.to_numpy"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.to_numpy' op result #0 must be a python object type, but got "
       "'!velocane.table'"},
      {R"(%0:3 = "velocane.to_pandas.frame.metadata"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.pyobj, !vevo.chain))",
       "'velocane.to_pandas.frame.metadata' op result #1 must be a metadata type, but got "
       "'!velocane.pyobj'"},
      {R"(%0 = "velocane.update_read_csv_options"(%o, %o) : (!velocane.read_csv_options, !velocane.read_csv_options) -> !velocane.read_csv_options)",
       "'velocane.update_read_csv_options' op operand #1 must be tuple with any combination of "
       "column name values, but got '!velocane.read_csv_options'"},
  }, Fn);
  // Operand and result counts are MLIR's own checks.
  EXPECT_THAT(
      ParseError(Fn(R"(%0 = "velocane.update_read_csv_options"(%o, %e, %ch) : (!velocane.read_csv_options, tuple<>, !vevo.chain) -> !velocane.read_csv_options)")),
      HasSubstr("'velocane.update_read_csv_options' op expected 2 operands, but found 3"));
  // Both the result list and the name %0:2 say two here, so the text is consistent with itself and
  // the error comes from the operation's fixed count of three. Writing %0:3 against two types
  // would fail earlier, in the parser.
  EXPECT_THAT(
      ParseError(Fn(R"(%0:2 = "velocane.to_pandas.frame.metadata"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !vevo.chain))")),
      HasSubstr("'velocane.to_pandas.frame.metadata' op expected 3 results"));
}

// Builds one module step by step, then verifies and prints it as a whole. The later checks on
// printed names depend on the order in which operations are created here, so inserting another one
// can shift the numbered suffixes.
TEST_F(IoOpsTest, BuildersAccessorsAndResultNames) {
  mlir::OpBuilder b(&context_);
  mlir::Location loc = b.getUnknownLoc();
  // The owning reference destroys the module, with everything built into it, when the test ends.
  mlir::OwningOpRef<mlir::ModuleOp> module = mlir::ModuleOp::create(loc);
  // Must come before the first value is made: a builder without an insertion point creates
  // detached operations, which the verification and printing below would not see.
  b.setInsertionPointToEnd(module->getBody());
  // Each call adds an unrealized cast with no inputs to the module, which yields a value of any
  // type without needing an operation that really produces it.
  auto value_of = [&](mlir::Type type) { return ValueOf(b, type); };
  auto chain_type = vevo::compiler::ChainType::get(&context_);
  auto string_type = vevo::compiler::StringType::get(&context_);
  mlir::Value table = value_of(TableType::get(&context_));
  mlir::Value chain = value_of(chain_type);
  mlir::Value text = value_of(string_type);
  mlir::Value options = value_of(ReadCSVOptionsType::get(&context_));
  // An empty tuple is enough for the column-name operand, because the constraint restricts the
  // elements and there are none.
  mlir::Value columns = value_of(b.getTupleType({}));

  auto update = b.create<UpdateReadCSVOptionsOp>(loc, ReadCSVOptionsType::get(&context_),
                                                 options, columns);
  EXPECT_TRUE(mlir::isa<ReadCSVOptionsType>(update.getResult().getType()));

  // In this builder the attribute values sit between the last string operand and the chain,
  // although the chain directly follows the strings in the operand list. The header and index
  // values differ, so swapping them would show in the two getters below.
  auto to_csv = b.create<ToCsvOp>(loc, string_type, chain_type, table, text, text,
                                  /*header=*/true, /*index=*/false, /*quoting_style=*/4u, chain);
  EXPECT_TRUE(to_csv.getHeader());
  EXPECT_FALSE(to_csv.getIndex());
  EXPECT_EQ(to_csv.getQuotingStyle(), 4u);
  to_csv.setIndex(true);
  // The largest 32-bit value shows that the setter keeps all the bits and that the attribute has
  // no range check, only a width check. Read back as unsigned it is 4294967295; the printed form
  // further down shows the same bits as -1.
  to_csv.setQuotingStyle(0xffffffffu);
  EXPECT_TRUE(to_csv.getIndex());
  EXPECT_EQ(to_csv.getQuotingStyle(), 0xffffffffu);
  // The setter has to create a signless 32-bit attribute again. One of another type would hold the
  // same bits but fail the constraint when the module is verified.
  EXPECT_TRUE(to_csv.getProperties().quoting_style.getType().isSignlessInteger(32));

  auto write = b.create<WriteCsvOp>(loc, chain_type, table, text, text, text, false, true, 2u,
                                    chain);
  EXPECT_EQ(write.getOutChain().getType(), chain_type);
  // The result types are given in result order: python object, metadata, chain. This is the order
  // that the printed names are checked against below.
  auto export_op = b.create<ToPandasFrameWithMetadataOp>(
      loc, PyObjType::get(&context_), MetadataType::get(&context_), chain_type, table, chain);
  // Taking the chain from the export rather than the original one makes the print depend on the
  // export through a result of the right type.
  b.create<PrintTableOp>(loc, chain_type, table, export_op.getOutChain());

  EXPECT_TRUE(mlir::succeeded(mlir::verify(*module))) << diagnostics_.size();
  const std::string printed = Print(*module);
  // The names come from the operation itself, not from the text of a test. This is the first
  // result to ask for outChain, so it gets the name without a suffix.
  EXPECT_THAT(printed, HasSubstr("%result, %outChain = \"velocane.to_csv\""));
  // The name outChain is already taken, so the export's chain becomes outChain_0. The write_csv
  // built between the two must not ask for that name as well, or the suffix here would be _1.
  EXPECT_THAT(printed,
              HasSubstr("%obj, %metadata, %outChain_0 = \"velocane.to_pandas.frame.metadata\""));
  // Shows the state after the setters: index was built as false and is now true, and 0xffffffff
  // prints as -1 because signless integers are printed as signed.
  EXPECT_THAT(printed, HasSubstr("<{header = true, index = true, quoting_style = -1 : i32}>"));
}

TEST_F(IoOpsTest, PureOperationsGoWriterAndPrintStay) {
  // Each group separates one effect. %a and %b are equal and both returned, so they must merge; %c
  // differs in header and has no user, so it must be erased. The equal writers %d and %e and the
  // equal prints %g and %h have no users either, yet must all stay. %j and %k merge first, which
  // makes the operands of %l and %n equal so that these merge too. The prints %p and %q keep that
  // read and export alive, while %i has no user and goes.
  const std::string text = R"(
    func.func @main(%t: !velocane.table, %s: !vevo.string, %ch: !vevo.chain, %w: !velocane.write_parquet_options, %o: !velocane.read_csv_options) -> (!vevo.string, !vevo.string) {
      %a:2 = "velocane.to_csv"(%t, %s, %s, %ch) <{header = true, index = false, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)
      %b:2 = "velocane.to_csv"(%t, %s, %s, %ch) <{header = true, index = false, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)
      %c:2 = "velocane.to_csv"(%t, %s, %s, %ch) <{header = false, index = false, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)
      %d = "velocane.write_csv"(%t, %s, %s, %s, %ch) <{header = true, index = true, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.chain
      %e = "velocane.write_csv"(%t, %s, %s, %s, %ch) <{header = true, index = true, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.chain
      %f = "velocane.write_parquet"(%t, %s, %w, %ch) : (!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain
      %g = "velocane.print.table"(%t, %ch) : (!velocane.table, !vevo.chain) -> !vevo.chain
      %h = "velocane.print.table"(%t, %ch) : (!velocane.table, !vevo.chain) -> !vevo.chain
      %i = "velocane.read_json"(%s) : (!vevo.string) -> !velocane.table
      %j = "velocane.read_csv"(%s, %o) : (!vevo.string, !velocane.read_csv_options) -> !velocane.table
      %k = "velocane.read_csv"(%s, %o) : (!vevo.string, !velocane.read_csv_options) -> !velocane.table
      %l:2 = "velocane.to_numpy"(%j, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !vevo.chain)
      %n:2 = "velocane.to_numpy"(%k, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !vevo.chain)
      %p = "velocane.print.table"(%j, %l#1) : (!velocane.table, !vevo.chain) -> !vevo.chain
      %q = "velocane.print.table"(%k, %n#1) : (!velocane.table, !vevo.chain) -> !vevo.chain
      return %a#0, %b#0 : !vevo.string, !vevo.string
    })";
  // Fifteen operations go in and ten remain. The five removed are one of %a and %b, then %c, %i,
  // one of %j and %k, and one of %l and %n. The comparison covers order as well as names, and the
  // return is not listed because the fixture skips the terminator.
  EXPECT_EQ(OptimisedNames(text),
            (std::vector<std::string>{"velocane.to_csv", "velocane.write_csv", "velocane.write_csv",
                                      "velocane.write_parquet", "velocane.print.table",
                                      "velocane.print.table", "velocane.read_csv",
                                      "velocane.to_numpy", "velocane.print.table",
                                      "velocane.print.table"}));
}

}  // namespace
}  // namespace velocane
