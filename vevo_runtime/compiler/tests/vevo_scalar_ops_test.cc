// Constants, arithmetic, "vevo.while", chain, device and print operations:
// textual forms, generated verifiers, accessors and builders; and the
// dialect's operation list.
#include <cstdint>
#include <string>

#include "mlir/IR/OperationSupport.h"
#include "mlir/IR/Verifier.h"
#include "vevo_runtime/compiler/VevoInterfaces.h"
#include "vevo_runtime/compiler/tests/vevo_test_support.h"

namespace vevo::compiler {
namespace {

using testing::VevoIrTest;

using VevoScalarOpsTest = VevoIrTest;

// Checks operations from two directions. Most tests hand IR text to the fixture's parser, which
// also verifies it, and compare either the reprinted module or the first collected diagnostic with
// an exact string. The rejected texts sit in three tables that share a single parameterised test
// body. The last test uses no text: it builds operations in C++, reads them back through their
// accessors and calls the verifier itself. Diagnostics gather in a list owned by the fixture, so a
// check that reads its front entry needs the list cleared beforehand.
TEST_F(VevoScalarOpsTest, DialectRegistersItsFortySixOperations) {
  // This lookup returns null for a dialect that is not loaded instead of loading it, hence the
  // assertion before the pointer is used.
  auto* dialect = context_.getLoadedDialect<VEVODialect>();
  ASSERT_NE(dialect, nullptr);
  int count = 0;
  // The context also holds operations of other dialects, such as func, so each one is matched by
  // the address of its dialect. The comparison adds 0 or 1 to the count.
  for (mlir::RegisteredOperationName name : context_.getRegisteredOperations())
    count += &name.getDialect() == dialect;
  // Adding or removing an operation changes this number, and the test's name spells it out as
  // well.
  EXPECT_EQ(count, 46);
  for (const char* name : {"vevo.call", "vevo.constant.complex128", "vevo.mul_s.i64",
                           "vevo.parallel_call.i32", "vevo.while", "vevo.get_device"}) {
    // Parsing would not prove that a name is registered, because the dialect also accepts unknown
    // operations of its namespace. The lookup gives an empty optional for those.
    std::optional<mlir::RegisteredOperationName> op =
        mlir::RegisteredOperationName::lookup(name, &context_);
    ASSERT_TRUE(op) << name;
    // No operation supplies a cost of its own.
    EXPECT_FALSE(op->hasInterface<CostFunctionInterface>()) << name;
  }
}

TEST_F(VevoScalarOpsTest, ConstantsAndArithmeticPrintBackUnchanged) {
  // The input must already be in the printer's own form: values numbered from %0, floats in
  // scientific notation, a blank line nowhere. The values probe width and sign: 9000000000 does
  // not fit in 32 bits, while 4294967295 and 18446744073709551615 are the largest unsigned 32-bit
  // and 64-bit values and would print as -1 if read as signed. Division has two results, so it
  // prints as %18:2. The note attributes show that extra attributes survive.
  ExpectRoundTrip(R"(module {
  func.func @f(%arg0: i32, %arg1: i64, %arg2: f32, %arg3: i1) {
    %0 = vevo.constant.bf16 1.500000e+00
    %1 = vevo.constant.f16 -2.000000e+00
    %2 = vevo.constant.f32 2.500000e-01
    %3 = vevo.constant.f64 1.000000e+100 {note = "x"}
    %4 = vevo.constant.i1 true
    %5 = vevo.constant.i32 -7
    %6 = vevo.constant.i64 9000000000
    %7 = vevo.constant.ui32 4294967295
    %8 = vevo.constant.ui64 18446744073709551615
    %9 = vevo.constant.complex64 1.000000e+00, -2.000000e+00
    %10 = vevo.constant.complex128 3.000000e+00, 4.000000e+00
    %11 = vevo.constant_s.f16 1.000000e+00
    %12 = vevo.constant_s.f32 2.000000e+00
    %13 = vevo.constant_s.f64 3.000000e+00
    %14 = vevo.constant_s.i64 -1
    %15 = vevo.add.f32 %arg2, %arg2
    %16 = vevo.add.i64 %arg1, %arg1 {note = 1 : i64}
    %17 = vevo.and.i1 %arg3, %4
    %18:2 = vevo.div.i32 %arg0, %5
    %19 = vevo.equal.i64 %arg1, %6
    %20 = vevo.mul.i32 %arg0, %arg0
    %21 = vevo.mul_s.i32 %arg0, %arg0
    %22 = vevo.mul_s.i64 %arg1, %arg1
    vevo.return
  }
}
)");
}

TEST_F(VevoScalarOpsTest, ChainDeviceWhileAndPrintPrintBackUnchanged) {
  // The merge lists one type per operand because it takes operands of differing types, here an i32
  // beside a chain. The extra attributes of the loop stand before parallel_iterations, not at the
  // end. The second loop passes nothing to @body, which takes an i32, so this test also relies on
  // verification not matching a loop's types against its body function.
  ExpectRoundTrip(R"(module {
  func.func @body(%arg0: i32) -> (i32, i1) {
    %0 = vevo.constant.i1 false
    vevo.return %arg0, %0 : i32, i1
  }
  func.func @f(%arg0: i1, %arg1: i32, %arg2: f64) {
    %0 = vevo.new.chain
    %1 = vevo.merge.chains %arg1, %0 : i32, !vevo.chain
    %2 = vevo.get_device %1 {device_name = "cpu"}
    %3 = vevo.print.f64 %arg2, %1
    %4 = vevo.print.i32 %arg1, %3
    %5 = vevo.while %arg0 @body(%arg1) parallel_iterations(1) : (i32) -> (i32)
    vevo.while %arg0 @body() {note = "x"} parallel_iterations(8) : () -> ()
    vevo.return
  }
}
)");
}

TEST_F(VevoScalarOpsTest, OperandlessMergePrintsInAFormThatParsesBack) {
  // The generic quoted form is used to build a merge with no operands. ExpectRoundTrip does not
  // fit here, since this input is not in printed form.
  mlir::OwningOpRef<mlir::ModuleOp> module = Parse(R"(
    func.func @f() -> !vevo.chain {
      %0 = "vevo.merge.chains"() : () -> !vevo.chain
      vevo.return %0 : !vevo.chain
    })");
  ASSERT_TRUE(module) << (diagnostics_.empty() ? "" : diagnostics_.front());
  std::string printed = Print(*module);
  // Both the operand list and the type list are empty, which leaves two spaces before the colon
  // and one after it. The newline in the expected string pins that trailing space.
  EXPECT_THAT(printed, ::testing::HasSubstr("%0 = vevo.merge.chains  : \n"));
  mlir::OwningOpRef<mlir::ModuleOp> reparsed = Parse(printed);
  ASSERT_TRUE(reparsed) << (diagnostics_.empty() ? "" : diagnostics_.front());
  // Printing the reparsed module must give the same text again, which shows that no operand or
  // type was gained or lost on the way.
  EXPECT_EQ(Print(*reparsed), printed);
}

// One rejected text. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores and must be unique within its table. The text needs no enclosing module, because
// the parser supplies one. The error is the whole message, not a fragment.
struct ErrorCase {
  const char* name;
  const char* text;
  const char* error;
};

class VevoScalarOpsErrorTest : public VevoIrTest,
                               public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(VevoScalarOpsErrorTest, ReportsTheFirstBrokenRule) {
  // ErrorOf returns an empty string when the text is accepted, so a rule that stops being enforced
  // shows up here as a mismatch.
  EXPECT_EQ(ErrorOf(GetParam().text), GetParam().error);
}

// The start of a message tells which stage refused the text: "custom op" comes from parsing the
// short form, a bare operation name from the verifier, and "invalid properties" from converting
// the <{...}> dictionary. A ui32 value for an i32 constant is still an integer attribute, so it
// converts and fails only in the verifier, whereas a string cannot be converted to a float
// attribute at all. Order matters where two parts are bad: with both missing, 'imaginary' is
// reported, but with both too wide, 'real' is.
const ErrorCase kConstantCases[] = {
    {"I32HoldingUI32",
     R"(%0 = "vevo.constant.i32"() <{value = 1 : ui32}> : () -> i32)",
     "'vevo.constant.i32' op attribute 'value' failed to satisfy constraint: 32-bit "
     "signless integer attribute"},
    {"UI32HoldingI32",
     R"(%0 = "vevo.constant.ui32"() <{value = 1 : i32}> : () -> ui32)",
     "'vevo.constant.ui32' op attribute 'value' failed to satisfy constraint: 32-bit "
     "unsigned integer attribute"},
    {"F16HoldingBF16",
     R"(%0 = "vevo.constant.f16"() <{value = 1.0 : bf16}> : () -> f16)",
     "'vevo.constant.f16' op attribute 'value' failed to satisfy constraint: 16-bit float "
     "attribute"},
    {"SyncF16HoldingF32",
     R"(%0 = "vevo.constant_s.f16"() <{value = 1.0 : f32}> : () -> f16)",
     "'vevo.constant_s.f16' op attribute 'value' failed to satisfy constraint: 16-bit float "
     "attribute"},
    {"SyncF16InTheDictionaryOfTheCustomForm",
     R"(%0 = vevo.constant_s.f16 1.0 {value = 1.0 : f32})",
     "custom op 'vevo.constant_s.f16' 'vevo.constant_s.f16' op attribute 'value' failed to "
     "satisfy constraint: 16-bit float attribute"},
    {"SyncF16DeclaredI32",
     R"(%0 = "vevo.constant_s.f16"() <{value = 1.0 : f16}> : () -> i32)",
     "'vevo.constant_s.f16' op result #0 must be 16-bit float, but got 'i32'"},
    {"ComplexWithoutParts",
     R"(%0 = "vevo.constant.complex64"() : () -> complex<f32>)",
     "'vevo.constant.complex64' op requires attribute 'imaginary'"},
    {"ComplexWithWideParts",
     R"(%0 = "vevo.constant.complex64"() <{real = 1.0 : f64, imaginary = 2.0 : f64}>
            : () -> complex<f32>)",
     "'vevo.constant.complex64' op attribute 'real' failed to satisfy constraint: 32-bit "
     "float attribute"},
    {"ComplexDeclaredWide",
     R"(%0 = "vevo.constant.complex64"() <{real = 1.0 : f32, imaginary = 2.0 : f32}>
            : () -> complex<f64>)",
     "'vevo.constant.complex64' op result #0 must be complex type with 32-bit float "
     "elements, but got 'complex<f64>'"},
    {"F64DeclaredF32",
     R"(%0 = "vevo.constant.f64"() <{value = 1.0 : f64}> : () -> f32)",
     "'vevo.constant.f64' op result #0 must be 64-bit float, but got 'f32'"},
    {"StringLiteral",
     R"(%0 = vevo.constant.i64 "seven")",
     "custom op 'vevo.constant.i64' invalid kind of attribute specified"},
    // MLIR 19's property conversion skips a missing entry; verification
    // then reports it.
    {"PropertiesWithoutValue",
     R"(%0 = "vevo.constant.f32"() <{other = 1.0 : f32}> : () -> f32)",
     "'vevo.constant.f32' op requires attribute 'value'"},
    {"PropertiesWithAStringValue",
     R"(%0 = "vevo.constant.f32"() <{value = "x"}> : () -> f32)",
     "invalid properties {value = \"x\"} for op vevo.constant.f32: Invalid attribute "
     "`value` in property conversion: \"x\""},
};

// Type mismatches are written in the generic form because the short form spells no types and so
// cannot express them. Operands are numbered from 0, so the i64 in second place is operand #1.
// Signed si32 and signless i32 are different types despite their equal width. A wrong operand
// count is caught while parsing the short form.
const ErrorCase kArithmeticCases[] = {
    {"AddI32WithI64Operand",
     R"(func.func @f(%a: i32, %b: i64) {
          %0 = "vevo.add.i32"(%a, %b) : (i32, i64) -> i32
          vevo.return })",
     "'vevo.add.i32' op operand #1 must be 32-bit signless integer, but got 'i64'"},
    {"AddF32DeclaredF64",
     R"(func.func @f(%a: f32) {
          %0 = "vevo.add.f32"(%a, %a) : (f32, f32) -> f64
          vevo.return })",
     "'vevo.add.f32' op result #0 must be 32-bit float, but got 'f64'"},
    {"MulI32WithSignedOperands",
     R"(func.func @f(%a: si32) {
          %0 = "vevo.mul.i32"(%a, %a) : (si32, si32) -> i32
          vevo.return })",
     "'vevo.mul.i32' op operand #0 must be 32-bit signless integer, but got 'si32'"},
    {"ThreeOperands",
     R"(func.func @f(%a: i32) {
          %0 = vevo.add.i32 %a, %a, %a
          vevo.return })",
     "custom op 'vevo.add.i32' 3 operands present, but expected 2"},
    {"SyncMulThreeOperands",
     R"(func.func @f(%a: i32) {
          %0 = vevo.mul_s.i32 %a, %a, %a
          vevo.return })",
     "custom op 'vevo.mul_s.i32' 3 operands present, but expected 2"},
};

// A misspelt type such as !vevo.chian parses as an opaque type, so only the result constraint of
// the operation rejects it. In the type count case the listed types set the expectation: three
// types against two operands. A missing device name passes the parser and fails in the verifier,
// while one of the wrong kind already fails in the parser. The loops name functions that do not
// exist, yet the errors expected are about the operand and the attribute.
const ErrorCase kChainAndWhileCases[] = {
    {"MergeDeclaredI1",
     R"(%0 = "vevo.merge.chains"() : () -> i1)",
     "'vevo.merge.chains' op result #0 must be !vevo.chain type, but got 'i1'"},
    {"MergeOfAnOpaqueType",
     R"(%0 = "vevo.merge.chains"() : () -> !vevo.chian)",
     "'vevo.merge.chains' op result #0 must be !vevo.chain type, but got '!vevo.chian'"},
    {"MergeTypeCount",
     R"(func.func @f(%a: !vevo.chain) {
          %0 = vevo.merge.chains %a, %a : !vevo.chain, !vevo.chain, !vevo.chain
          vevo.return })",
     "custom op 'vevo.merge.chains' 2 operands present, but expected 3"},
    {"DeviceWithoutName",
     R"(func.func @f(%a: !vevo.chain) {
          %0 = vevo.get_device %a
          vevo.return })",
     "'vevo.get_device' op requires attribute 'device_name'"},
    {"DeviceWithIntegerName",
     R"(func.func @f(%a: !vevo.chain) {
          %0 = vevo.get_device %a {device_name = 1 : i32}
          vevo.return })",
     "custom op 'vevo.get_device' 'vevo.get_device' op attribute 'device_name' failed to "
     "satisfy constraint: string attribute"},
    {"PrintWithChainFirst",
     R"(func.func @f(%a: !vevo.chain, %x: i32) {
          %0 = "vevo.print.i32"(%a, %x) : (!vevo.chain, i32) -> !vevo.chain
          vevo.return })",
     "'vevo.print.i32' op operand #0 must be 32-bit signless integer, but got "
     "'!vevo.chain'"},
    {"WhileWithoutParallelIterations",
     R"(func.func @f(%c: i1) {
          vevo.while %c @body() : () -> ()
          vevo.return })",
     "custom op 'vevo.while' expected 'parallel_iterations'"},
    {"WhileConditionNotI1",
     R"(func.func @f(%c: i32) {
          "vevo.while"(%c) <{body_fn = @b, parallel_iterations = 1 : i64}> : (i32) -> ()
          vevo.return })",
     "'vevo.while' op operand #0 must be 1-bit signless integer, but got 'i32'"},
    {"WhileParallelIterationsNotI64",
     R"(func.func @f(%c: i1) {
          "vevo.while"(%c) <{body_fn = @b, parallel_iterations = 1 : i32}> : (i1) -> ()
          vevo.return })",
     "'vevo.while' op attribute 'parallel_iterations' failed to satisfy constraint: 64-bit "
     "signless integer attribute"},
};

// The lambda replaces numeric suffixes by the case name, giving for example
// Constant/VevoScalarOpsErrorTest.ReportsTheFirstBrokenRule/I32HoldingUI32.
INSTANTIATE_TEST_SUITE_P(Constant, VevoScalarOpsErrorTest, ::testing::ValuesIn(kConstantCases),
                         [](const auto& info) { return info.param.name; });
// Each table needs a prefix of its own, because instantiations of the same suite must not share
// one. It also lets a filter select a single table.
INSTANTIATE_TEST_SUITE_P(Arithmetic, VevoScalarOpsErrorTest,
                         ::testing::ValuesIn(kArithmeticCases),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(ChainAndWhile, VevoScalarOpsErrorTest,
                         ::testing::ValuesIn(kChainAndWhileCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(VevoScalarOpsTest, BuildersAndAccessorsUseTheFixedTypes) {
  mlir::OpBuilder builder(&context_);
  mlir::Location loc = builder.getUnknownLoc();
  mlir::OwningOpRef<mlir::ModuleOp> module = mlir::ModuleOp::create(loc);
  // The operations go straight into the module's body; none of them needs an enclosing function to
  // verify.
  builder.setInsertionPointToEnd(module->getBody());

  // No result type is passed: the operation supplies i1 itself, which the next check confirms.
  auto flag = builder.create<ConstantI1Op>(loc, builder.getBoolAttr(true));
  EXPECT_EQ(flag.getType(), builder.getI1Type());
  EXPECT_TRUE(flag.getValue());
  // The setter takes a plain bool and must store an attribute that is again of type i1, not of
  // some wider integer type.
  flag.setValue(false);
  EXPECT_FALSE(flag.getValue());
  EXPECT_EQ(flag.getValueAttr().getType(), builder.getI1Type());

  // The subtraction wraps to 2^64 - 1, the same bits as -1. The accessor returns them as an
  // unsigned number, hence the comparison with UINT64_MAX.
  auto minusOne = builder.create<SyncConstantI64Op>(loc, uint64_t{0} - 1);
  EXPECT_EQ(minusOne.getValue(), UINT64_MAX);

  auto chain = builder.create<NewChainOp>(loc);
  EXPECT_TRUE(llvm::isa<ChainType>(chain.getType()));
  // Unlike the other builders used here, this one is given its result type, along with a range of
  // any length for the operands.
  auto merge = builder.create<MergeChainsOp>(loc, ChainType::get(&context_),
                                             mlir::ValueRange{chain, chain});
  EXPECT_EQ(merge->getNumOperands(), 2u);
  auto device = builder.create<GetDeviceOp>(loc, chain, "gpu");
  EXPECT_EQ(device.getDeviceName(), "gpu");
  EXPECT_TRUE(llvm::isa<DeviceType>(device.getType()));
  auto division = builder.create<DivI64Op>(loc, minusOne, minusOne);
  EXPECT_EQ(division->getNumResults(), 2u);
  // Everything built so far must verify, so that the failure expected further down can only come
  // from the constant added after this point.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(*module)));

  // A value of the wrong kind set by name empties the property.
  auto f32 = builder.create<SyncConstantF32Op>(loc, llvm::APFloat(1.0f));
  f32->setAttr("value", builder.getI32IntegerAttr(1));
  EXPECT_FALSE(f32.getValueAttr());
  // Only the verifier's own message may be at the front of the list when it is read below.
  diagnostics_.clear();
  EXPECT_TRUE(mlir::failed(mlir::verify(*module)));
  ASSERT_FALSE(diagnostics_.empty());
  // The message speaks of a missing attribute, not of a wrong type, because the integer was never
  // kept: the verifier sees an empty property.
  EXPECT_EQ(diagnostics_.front(), "'vevo.constant_s.f32' op requires attribute 'value'");
}

}  // namespace
}  // namespace vevo::compiler
