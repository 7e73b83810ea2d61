// The `lumo` constants: verification texts, plain values, builders and what
// canonicalisation and CSE do with them.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/IR/Builders.h"
#include "velocane/ir/LumoOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "vevo_runtime/compiler/VevoTypes.h"

namespace lumo {
namespace {

using ::testing::HasSubstr;

// Checks constants whose payload is a single attribute named value, from text to verified
// operation, to plain C++ value, and through optimisation. Most texts here are bare operations
// with no function around them, since the parser supplies an implicit module for them. Tests that
// expect success go through ParseOk and those that expect an error compare the first diagnostic,
// which the fixture clears before each parse. One test builds its operations directly and manages
// its module by hand.
class LumoOpsTest : public velocane::testing::IrTest {};

// One operation in a module, in generic form.
std::string Op(const std::string& body) { return body + "\n"; }

TEST_F(LumoOpsTest, ConstantsVerifyByExactKind) {
  // The values also probe the widths: 5000000000 does not fit in 32 bits, and 18446744073709551615
  // is the largest unsigned 64-bit number, beyond any signed one. The two i32 cases cover both the
  // plain dictionary and the properties spelling.
  const char* valid[] = {
      R"("lumo.constant.i32"() {value = 7 : i32} : () -> i32)",
      R"("lumo.constant.i32"() <{value = -1 : i32}> : () -> i32)",
      R"("lumo.constant.i1"() {value = true} : () -> i1)",
      R"("lumo.constant.i64"() {value = 5000000000 : i64} : () -> i64)",
      R"("lumo.constant.ui32"() {value = 7 : ui32} : () -> ui32)",
      R"("lumo.constant.ui64"() {value = 18446744073709551615 : ui64} : () -> ui64)",
      R"("lumo.constant.f32"() {value = 1.5 : f32} : () -> f32)",
      R"("lumo.constant.f64"() {value = 1.5 : f64} : () -> f64)",
      R"("lumo.get_string"() {value = ""} : () -> !vevo.string)",
  };
  for (const char* text : valid) {
    SCOPED_TRACE(text);
    ParseOk(Op(text));
  }

  struct Case {
    const char* text;
    const char* error;
  };
  // A literal without a type takes MLIR's default, so 7 is an i64 and 1.0 an f64, and both miss
  // the 32-bit constraint. Equal width is not enough either: 7 : i32 and 7 : ui32 are rejected in
  // each other's operation. Where the attribute is right, the message moves on to the result type.
  const Case invalid[] = {
      {R"("lumo.constant.i32"() {value = 7} : () -> i32)",
       "'lumo.constant.i32' op attribute 'value' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
      {R"("lumo.constant.f32"() {value = 1.0} : () -> f32)",
       "'lumo.constant.f32' op attribute 'value' failed to satisfy constraint: 32-bit float "
       "attribute"},
      {R"("lumo.constant.ui32"() {value = 7 : i32} : () -> ui32)",
       "'lumo.constant.ui32' op attribute 'value' failed to satisfy constraint: 32-bit unsigned "
       "integer attribute"},
      {R"("lumo.constant.i32"() {value = 7 : ui32} : () -> i32)",
       "'lumo.constant.i32' op attribute 'value' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
      {R"("lumo.constant.i64"() {value = 7 : i64} : () -> i32)",
       "'lumo.constant.i64' op result #0 must be 64-bit signless integer, but got 'i32'"},
      {R"("lumo.constant.ui32"() {value = 7 : ui32} : () -> i32)",
       "'lumo.constant.ui32' op result #0 must be 32-bit unsigned integer, but got 'i32'"},
      {R"("lumo.get_string"() {value = "a"} : () -> i64)",
       "'lumo.get_string' op result #0 must be !vevo.string type, but got 'i64'"},
      {R"("lumo.get_string"() : () -> !vevo.string)",
       "'lumo.get_string' op requires attribute 'value'"},
      {R"("lumo.constant.f64"() : () -> f64)", "'lumo.constant.f64' op requires attribute 'value'"},
      {R"("lumo.get_string"() {value = 1 : i32} : () -> !vevo.string)",
       "'lumo.get_string' op attribute 'value' failed to satisfy constraint: string attribute"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.text);
    // The whole text of the first diagnostic is compared, so the wording must match to the letter.
    EXPECT_EQ(ParseError(Op(c.text)), c.error);
  }
}

TEST_F(LumoOpsTest, PropertiesDictionaryConversionFailures) {
  // MLIR 19's generated conversion leaves a missing key to the verifier.
  EXPECT_EQ(ParseError(Op(R"("lumo.constant.i32"() <{}> : () -> i32)")),
            "'lumo.constant.i32' op requires attribute 'value'");
  // A string cannot be stored in an integer slot at all, so this fails while the properties are
  // being filled, before the verifier runs, and the message has a different form from the others.
  EXPECT_THAT(ParseError(Op(R"("lumo.constant.i32"() <{value = "x"}> : () -> i32)")),
              HasSubstr("Invalid attribute `value` in property conversion: \"x\""));
  // Width is not looked at while converting; the verifier catches it.
  EXPECT_EQ(ParseError(Op(R"("lumo.constant.i32"() <{value = 7 : i64}> : () -> i32)")),
            "'lumo.constant.i32' op attribute 'value' failed to satisfy constraint: 32-bit "
            "signless integer attribute");
}

TEST_F(LumoOpsTest, TypesInTheLumoNamespaceDoNotParse) {
  diagnostics_.clear();
  // The string constant yields a vevo type, and this namespace must not offer one of its own. Only
  // the failure is asserted, so the wording of the diagnostic is free to change.
  EXPECT_FALSE(Parse(Op(R"("lumo.get_string"() {value = "a"} : () -> !lumo.string)")));
}

// The integer getters return unsigned C++ values, so negative constants come back as their bit
// pattern: -1 in 32 bits reads as 4294967295, and -5 in 64 bits as 18446744073709551611. A caller
// that wants the signed number has to convert it.
TEST_F(LumoOpsTest, PlainValuesAreZeroExtended) {
  auto module = ParseOk(
      "%0 = \"lumo.constant.i32\"() {value = -1 : i32} : () -> i32\n"
      "%1 = \"lumo.constant.i1\"() {value = true} : () -> i1\n"
      "%2 = \"lumo.constant.i64\"() {value = -5 : i64} : () -> i64\n"
      "%3 = \"lumo.constant.f32\"() {value = 2.5 : f32} : () -> f32\n"
      "%4 = \"lumo.get_string\"() {value = \"abc\"} : () -> !vevo.string\n");
  // Fatal, because the lines below dereference the module.
  ASSERT_TRUE(module);
  // The iterator steps through the operations in text order, and each cast asserts the kind it
  // expects, so the casts must stay in step with the source above.
  auto ops = module->getBody()->getOperations().begin();
  EXPECT_EQ(mlir::cast<ConstantI32Op>(*ops++).getValue(), 4294967295u);
  EXPECT_TRUE(mlir::cast<ConstantI1Op>(*ops++).getValue());
  EXPECT_EQ(mlir::cast<ConstantI64Op>(*ops++).getValue(), static_cast<uint64_t>(-5));
  EXPECT_EQ(mlir::cast<ConstantF32Op>(*ops++).getValue().convertToFloat(), 2.5f);
  EXPECT_EQ(mlir::cast<GetStringOp>(*ops++).getValue(), "abc");
}

TEST_F(LumoOpsTest, BuildersAndSettersUseTheMembersAttributeType) {
  mlir::OpBuilder b(&context_);
  mlir::Location loc = b.getUnknownLoc();
  // This handle does not own the module, which is why the test erases it at the end.
  auto module = mlir::ModuleOp::create(loc);
  b.setInsertionPointToEnd(module.getBody());

  auto i32 = b.create<ConstantI32Op>(loc, b.getI32Type(), 7u);
  EXPECT_EQ(i32.getValueAttr().getType(), b.getI32Type());
  // The setter takes the unsigned pattern and stores it in a signless 32-bit attribute, where
  // 4294967295 and -1 are the same bits; getInt reads them as signed.
  i32.setValue(4294967295u);
  EXPECT_EQ(i32.getValueAttr().getInt(), -1);

  // The false argument asks for an unsigned type. The builder has to give its attribute that same
  // type, as a signless one would not pass the ui64 constraint.
  auto ui64 = b.create<ConstantUI64Op>(loc, b.getIntegerType(64, false), uint64_t{9});
  EXPECT_EQ(ui64.getValueAttr().getType(), b.getIntegerType(64, false));

  auto f64 = b.create<ConstantF64Op>(loc, b.getF64Type(), llvm::APFloat(0.25));
  EXPECT_EQ(f64.getValueAttr().getType(), b.getF64Type());

  auto str = b.create<GetStringOp>(loc, vevo::compiler::StringType::get(&context_),
                                   llvm::StringRef("s"));
  EXPECT_EQ(str.getValue(), "s");

  // The generic builder moves an inherent attribute into the properties.
  auto i64 = b.create<ConstantI64Op>(
      loc, mlir::TypeRange{b.getI64Type()}, mlir::ValueRange{},
      llvm::ArrayRef<mlir::NamedAttribute>{b.getNamedAttr("value", b.getI64IntegerAttr(3))});
  EXPECT_EQ(i64.getValue(), 3u);
  // Verifying here first shows that everything built so far is valid, so the failure expected
  // below can only come from replacing the attribute.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(module)));

  // An attribute of another kind empties the slot.
  i64->setAttr("value", b.getStringAttr("x"));
  // With the slot empty, the verifier reports a missing attribute rather than one of the wrong
  // kind, as the message below shows.
  EXPECT_FALSE(i64.getProperties().value);
  // Drops earlier diagnostics so that the first one read below comes from this verification.
  diagnostics_.clear();
  EXPECT_TRUE(mlir::failed(mlir::verify(module)));
  ASSERT_FALSE(diagnostics_.empty());
  EXPECT_EQ(diagnostics_.front(), "'lumo.constant.i64' op requires attribute 'value'");
  module->erase();
}

// The two constants of value 4 are both returned and must become one. The 9 and the string have no
// users and must disappear, so of four constants one is left.
TEST_F(LumoOpsTest, CanonicalizeAndCseMergeUsedAndDropUnusedConstants) {
  auto module = ParseOk(R"(
    func.func @main() -> (i64, i64) {
      %0 = "lumo.constant.i64"() {value = 4 : i64} : () -> i64
      %1 = "lumo.constant.i64"() {value = 4 : i64} : () -> i64
      %2 = "lumo.constant.i64"() {value = 9 : i64} : () -> i64
      %3 = "lumo.get_string"() {value = "unused"} : () -> !vevo.string
      return %0, %1 : i64, i64
    })");
  ASSERT_TRUE(module);
  ASSERT_TRUE(mlir::succeeded(CanonicalizeAndCse(*module)));

  int constants = 0;
  // The walk also visits the module, the function and the return, so it filters by dialect
  // namespace; the null check covers operations whose dialect is not loaded.
  module->walk([&](mlir::Operation* op) {
    if (op->getDialect() && op->getDialect()->getNamespace() == "lumo") ++constants;
  });
  EXPECT_EQ(constants, 1);
  mlir::Operation& ret = *module->getBody()->front().getRegion(0).front().getTerminator();
  // Compares the operands as SSA values, not as numbers: both must be the result of the same
  // operation, which is what merging means.
  EXPECT_EQ(ret.getOperand(0), ret.getOperand(1));
}

}  // namespace
}  // namespace lumo
