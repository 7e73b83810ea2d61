// The string operations: kinds and verifier texts, the signed `na` code behind
// an unsigned accessor, and the plain-value builders.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Tests operations that work on the strings of a table, written out as full statements over the
// argument list below instead of being assembled by Op. The fixture wraps each statement in a
// function and appends the common result types, so a body stops right after its arrow. From there
// the tests check accepted kinds, expected diagnostics, and flags read back from parsed or built
// operations. The 32-bit na attribute gets a test of its own because it is written as a signed
// number and read as an unsigned one.
constexpr const char* kArgs = "%t: !velocane.table, %ch: !vevo.chain, %s: !vevo.string, %n: i64";

// Appended to a body without a separator, which works because each body ends in an arrow and a
// space.
constexpr const char* kResults = "(!velocane.table, !vevo.chain)";

// Inside this suite Fn means the one-argument wrapper below, so a body can use just the four names
// in kArgs. FnGivingTable is handed to ExpectVerify and ExpectFailures as the function that turns
// a body into a whole module text; bodies that already state their result types go to Fn directly.
class StringOpsTest : public testing::TableOpsTest {
 protected:
  // Over the arguments of kArgs.
  static std::string Fn(const std::string& body) { return FuncText(kArgs, body); }
  // `body`, whose result types (a table and a chain) are left off, inside Fn().
  static std::string FnGivingTable(const std::string& body) { return Fn(body + kResults); }
};

TEST_F(StringOpsTest, EveryOperationVerifiesWithItsKinds) {
  // The three operations with an na code use -1, 0 and 1 between them. str_endswith gives it in
  // the plain dictionary form, without the angle brackets, and must verify just the same.
  ExpectVerify({
      R"(%0:2 = "velocane.str_concat"(%t, %t, %s, %ch) : (!velocane.table, !velocane.table, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_contains"(%t, %s, %ch) <{ignore_case = false, na = -1 : i32, regex = true}> : (!velocane.table, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_endswith"(%t, %s, %ch) {na = 0 : i32} : (!velocane.table, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_pad"(%t, %n, %s, %s, %ch) : (!velocane.table, i64, !vevo.string, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_replace"(%t, %s, %s, %n, %ch) <{regex = false}> : (!velocane.table, !vevo.string, !vevo.string, i64, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_slice"(%t, %n, %n, %n, %ch) <{as_element = true}> : (!velocane.table, i64, i64, i64, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_split"(%t, %s, %n, %ch) <{expand = true, regex = false, reverse = false}> : (!velocane.table, !vevo.string, i64, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_startswith"(%t, %s, %ch) <{na = 1 : i32}> : (!velocane.table, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_trim"(%t, %s, %s, %ch) : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_trim_wsp"(%t, %s, %ch) : (!velocane.table, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_unary_bool_returning_method"(%t, %s, %ch) : (!velocane.table, !vevo.string, !vevo.chain) -> )",
      R"(%0:2 = "velocane.str_unary_method"(%t, %s, %ch) : (!velocane.table, !vevo.string, !vevo.chain) -> )",
  }, FnGivingTable);
}

TEST_F(StringOpsTest, VerifierTexts) {
  // na fails in three ways: absent, 64 bits wide, and given as true, which is a 1-bit attribute
  // and so not a 32-bit one. The split entry is the reverse case, with a 32-bit number where a
  // 1-bit flag belongs. In the last entry a string stands in the chain position.
  ExpectFailures({
      {R"(%0:2 = "velocane.str_contains"(%t, %s, %ch) <{ignore_case = false, regex = true}> : (!velocane.table, !vevo.string, !vevo.chain) -> )",
       "'velocane.str_contains' op requires attribute 'na'"},
      {R"(%0:2 = "velocane.str_contains"(%t, %s, %ch) <{ignore_case = false, na = -1 : i64, regex = true}> : (!velocane.table, !vevo.string, !vevo.chain) -> )",
       "'velocane.str_contains' op attribute 'na' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
      {R"(%0:2 = "velocane.str_endswith"(%t, %s, %ch) : (!velocane.table, !vevo.string, !vevo.chain) -> )",
       "'velocane.str_endswith' op requires attribute 'na'"},
      {R"(%0:2 = "velocane.str_startswith"(%t, %s, %ch) <{na = true}> : (!velocane.table, !vevo.string, !vevo.chain) -> )",
       "'velocane.str_startswith' op attribute 'na' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
      {R"(%0:2 = "velocane.str_split"(%t, %s, %n, %ch) <{expand = 1 : i32, regex = false, reverse = false}> : (!velocane.table, !vevo.string, i64, !vevo.chain) -> )",
       "'velocane.str_split' op attribute 'expand' failed to satisfy constraint: 1-bit signless "
       "integer attribute"},
      {R"(%0:2 = "velocane.str_pad"(%t, %s, %s, %s, %ch) : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> )",
       "'velocane.str_pad' op operand #1 must be 64-bit signless integer, but got '!vevo.string'"},
      {R"(%0:2 = "velocane.str_concat"(%t, %s, %s, %ch) : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> )",
       "'velocane.str_concat' op operand #1 must be a table type, but got '!vevo.string'"},
      {R"(%0:2 = "velocane.str_unary_method"(%t, %s, %s) : (!velocane.table, !vevo.string, !vevo.string) -> )",
       "'velocane.str_unary_method' op operand #2 must be !vevo.chain type, but got "
       "'!vevo.string'"},
  }, FnGivingTable);
}

TEST_F(StringOpsTest, NaIsASignedCodeReadAsItsBitPattern) {
  const std::string text = Fn(
      R"(%0:2 = "velocane.str_contains"(%t, %s, %ch) <{ignore_case = true, na = -1 : i32, regex = false}> : (!velocane.table, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))");
  auto module = ParseOk(text);
  ASSERT_TRUE(module);
  // Relies on the layout of the text: the function is the first operation in the module and
  // str_contains the first in its body. The casts assert otherwise, so nothing may be put in front
  // of either.
  auto func = mlir::cast<mlir::func::FuncOp>(module->getBody()->front());
  auto contains = mlir::cast<StrContains>(func.getBody().front().front());
  // The code -1 has all 32 bits set, which the unsigned getter returns as 4294967295.
  EXPECT_EQ(contains.getNa(), 4294967295u);
  // Going through 0 first proves that the setter really writes; setting 4294967295 straight away
  // would leave the value as it was parsed.
  contains.setNa(0u);
  EXPECT_EQ(contains.getNa(), 0u);
  contains.setNa(4294967295u);
  // Looks at the stored attribute instead of the accessor: the type must still be 32-bit signless,
  // and its signed reading must be -1, not a large positive number.
  EXPECT_TRUE(contains.getProperties().na.getType().isSignlessInteger(32));
  EXPECT_EQ(contains.getProperties().na.getInt(), -1);
  // The code prints as it was written, and the text parses back to the same operation.
  const std::string printed = Print(*module);
  // Printing happens after the setters, so this text shows what setNa stored. It matches the
  // source because the last value set has the same bits as the parsed -1.
  EXPECT_THAT(printed, HasSubstr("<{ignore_case = true, na = -1 : i32, regex = false}>"));
  // Closes the loop from text to operation and back, so a code printed with another width or sign
  // would be noticed.
  auto reparsed = ParseOk(printed);
  ASSERT_TRUE(reparsed);
  EXPECT_TRUE(Equivalent(*module, *reparsed));
}

TEST_F(StringOpsTest, PlainValueBuildersReadTheirFlagsBack) {
  mlir::OpBuilder& b = builder_;
  mlir::Location loc = Loc();
  mlir::Type table_type = TableTy();
  mlir::Type chain_type = ChainTy();
  mlir::Value table = ValueOf(table_type);
  mlir::Value chain = ValueOf(chain_type);
  mlir::Value text = ValueOf(StringTy());
  mlir::Value count = ValueOf(b.getI64Type());

  // Here the two result types are separate arguments, whereas the str_split builder below takes
  // them as one range. 0xffffffff is the unsigned spelling of -1, the value that the getter must
  // return unchanged.
  auto contains = b.create<StrContains>(loc, table_type, chain_type, table, text,
                                        /*ignore_case=*/true, /*na=*/0xffffffffu,
                                        /*regex=*/false, chain);
  EXPECT_TRUE(contains.getIgnoreCase());
  EXPECT_EQ(contains.getNa(), 0xffffffffu);
  EXPECT_FALSE(contains.getRegex());

  // expand and reverse are true with regex false between them, so exchanging regex with either
  // neighbour would show in the reads that follow.
  auto split = b.create<StrSplit>(loc, mlir::TypeRange{table_type, chain_type}, table, text,
                                  count, /*expand=*/true, /*regex=*/false, /*reverse=*/true,
                                  contains.getOutChain());
  EXPECT_TRUE(split.getExpand());
  EXPECT_FALSE(split.getRegex());
  EXPECT_TRUE(split.getReverse());
  // Changes the one flag that was built as false, so the read after it can pass if the setter took
  // effect and not otherwise.
  split.setRegex(true);
  EXPECT_TRUE(split.getRegex());

  // Ends a chain that runs from str_contains through str_split to this call, each operation taking
  // the chain result of the one before.
  auto unary = b.create<StrUnaryMethod>(loc, table_type, chain_type, table, text,
                                        split.getOutChain());
  EXPECT_EQ(unary.getResult().getType(), table_type);

  // One check covers the three built operations, including the regex flag changed by the setter.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
}

}  // namespace
}  // namespace velocane
