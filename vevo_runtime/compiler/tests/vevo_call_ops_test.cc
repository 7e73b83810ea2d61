// "vevo.call", "vevo.once" and "vevo.return": textual forms and verifiers.
#include <string>

#include "vevo_runtime/compiler/tests/vevo_test_support.h"

namespace vevo::compiler {
namespace {

using testing::VevoIrTest;

using VevoCallOpsTest = VevoIrTest;

// The text must already be in printed form: %argN and %0 names, two-space indents, a newline after
// the last brace. A call without operands or results still spells out its type as () -> ().
TEST_F(VevoCallOpsTest, CallPrintsBackUnchanged) {
  ExpectRoundTrip(R"(module {
  func.func @callee(%arg0: i32, %arg1: i64) -> i32 {
    vevo.return %arg0 : i32
  }
  func.func @nothing() {
    vevo.return
  }
  func.func @main(%arg0: i32, %arg1: i64) -> i32 {
    %0 = vevo.call @callee(%arg0, %arg1) {note = "kept"} : (i32, i64) -> i32
    vevo.call @nothing() : () -> ()
    vevo.return %0 : i32
  }
}
)");
}

// The callee is stored as an inherent attribute of the op, so it must not show up among the
// discardable attributes, where only extras such as a note belong.
TEST_F(VevoCallOpsTest, CallKeepsItsCalleeOutOfTheAttributeDictionary) {
  mlir::OwningOpRef<mlir::ModuleOp> module = Parse(R"(
    func.func @f() { vevo.return }
    func.func @main() {
      vevo.call @f() : () -> ()
      vevo.return
    })");
  ASSERT_TRUE(module);
  CallOp call;
  // The walk overwrites the handle on each match, which is unambiguous here because the module
  // holds a single call. With no match the handle stays null and the next assertion stops the
  // test.
  module->walk([&](CallOp op) { call = op; });
  ASSERT_TRUE(call);
  EXPECT_EQ(call.getCallee(), "f");
  EXPECT_TRUE(call->getDiscardableAttrDictionary().empty());
  // Types are uniqued per context, so this comparison works only with the context the module was
  // parsed in.
  EXPECT_EQ(call.getCalleeType(), mlir::FunctionType::get(&context_, {}, {}));
  // The callable is either a symbol or an SSA value; the cast asserts that a direct call yields
  // the symbol.
  EXPECT_EQ(llvm::cast<mlir::SymbolRefAttr>(call.getCallableForCallee()).getRootReference(),
            "f");
}

struct ErrorCase {
  const char* name;
  const char* text;
  // Compared in full, not as a substring, so any rewording of a diagnostic has to be repeated
  // here.
  const char* error;
};

class VevoCallOpsErrorTest : public VevoIrTest,
                             public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(VevoCallOpsErrorTest, ReportsTheFirstBrokenRule) {
  EXPECT_EQ(ErrorOf(GetParam().text), GetParam().error);
}

// Messages starting with "custom op" come from the parser, those with "'vevo.call' op" from
// verification. The parser cases may name an undefined @f because parsing fails before any lookup.
// In OperandCount the call's own type lists three operands, so it parses and only the comparison
// with the two-parameter callee fails. MissingCallee needs the generic form, since the custom
// syntax cannot leave the callee out.
const ErrorCase kCallCases[] = {
    {"UndefinedCallee",
     R"(func.func @main() { vevo.call @missing() : () -> ()
        vevo.return })",
     "'vevo.call' op 'missing' does not reference a valid function"},
    {"CalleeNotAFunction",
     R"(module @m {}
        func.func @main() { vevo.call @m() : () -> ()
        vevo.return })",
     "'vevo.call' op 'm' does not reference a valid function"},
    {"OperandCount",
     R"(func.func @callee(%arg0: i32, %arg1: i64) -> i32 { vevo.return %arg0 : i32 }
        func.func @main(%a: i32, %b: i64) {
          %0 = vevo.call @callee(%a, %b, %a) : (i32, i64, i32) -> i32
          vevo.return })",
     "'vevo.call' op incorrect number of operands for callee"},
    {"OperandType",
     R"(func.func @callee(%arg0: i32, %arg1: i64) -> i32 { vevo.return %arg0 : i32 }
        func.func @main(%a: i32) {
          %0 = vevo.call @callee(%a, %a) : (i32, i32) -> i32
          vevo.return })",
     "'vevo.call' op operand type mismatch"},
    {"ResultCount",
     R"(func.func @callee(%arg0: i32, %arg1: i64) -> i32 { vevo.return %arg0 : i32 }
        func.func @main(%a: i32, %b: i64) {
          %0:2 = vevo.call @callee(%a, %b) : (i32, i64) -> (i32, i32)
          vevo.return })",
     "'vevo.call' op incorrect number of results for callee"},
    {"ResultType",
     R"(func.func @callee(%arg0: i32, %arg1: i64) -> i32 { vevo.return %arg0 : i32 }
        func.func @main(%a: i32, %b: i64) {
          %0 = vevo.call @callee(%a, %b) : (i32, i64) -> i64
          vevo.return })",
     "'vevo.call' op result type mismatch"},
    {"MissingCallee",
     R"(func.func @main() { "vevo.call"() : () -> ()
        vevo.return })",
     "'vevo.call' op requires attribute 'callee'"},
    {"TypeNotAFunctionType",
     R"(func.func @main(%a: i32) { vevo.call @f(%a) : i32
        vevo.return })",
     "custom op 'vevo.call' invalid kind of type specified"},
    {"TypeCountDiffersFromOperands",
     R"(func.func @main(%a: i32) { vevo.call @f(%a) : (i32, i32) -> ()
        vevo.return })",
     "custom op 'vevo.call' 1 operands present, but expected 2"},
};

// Operand numbers in messages count from zero: in ReturnType operand 0 matches i32, and operand 1
// is i32 where the function returns i64. ReturnTypeCount fails earlier, in the parser, with two
// operands but one listed type. The nested reference @a::@b is rejected while the property is
// being converted, because the attribute takes only a flat symbol.
const ErrorCase kReturnAndOnceCases[] = {
    {"ReturnCount",
     R"(func.func @f(%a: i32) -> (i32, i64) { vevo.return %a : i32 })",
     "'vevo.return' op has 1 operands, but enclosing function returns 2"},
    {"ReturnType",
     R"(func.func @f(%a: i32) -> (i32, i64) { vevo.return %a, %a : i32, i32 })",
     "type of return operand 1 ('i32') doesn't match function result type ('i64')"},
    {"ReturnTypeCount",
     R"(func.func @f(%a: i32) -> (i32, i32) { vevo.return %a, %a : i32 })",
     "custom op 'vevo.return' 2 operands present, but expected 1"},
    {"OnceWithoutFunction",
     R"(func.func @f() { "vevo.once"() : () -> ()
        vevo.return })",
     "'vevo.once' op requires attribute 'function'"},
    {"OnceWithNestedReference",
     R"(func.func @f() { "vevo.once"() <{function = @a::@b}> : () -> ()
        vevo.return })",
     "invalid properties {function = @a::@b} for op vevo.once: "
     "Invalid attribute `function` in property conversion: @a::@b"},
};

// Each case runs under its own name, as in
// Call/VevoCallOpsErrorTest.ReportsTheFirstBrokenRule/OperandType, so names must be unique within
// an array and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Call, VevoCallOpsErrorTest, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(ReturnAndOnce, VevoCallOpsErrorTest,
                         ::testing::ValuesIn(kReturnAndOnceCases),
                         [](const auto& info) { return info.param.name; });

// Unlike "vevo.call", this op prints even a single result type in parentheses, as (f32).
TEST_F(VevoCallOpsTest, OnceNamesAnyFunctionAndPrintsBack) {
  // The function of "vevo.once" is not looked up at compile time.
  ExpectRoundTrip(R"(module {
  func.func @main(%arg0: i32) -> f32 {
    %0 = vevo.once @elsewhere(%arg0) : (i32) -> (f32)
    vevo.once @nothing() : () -> ()
    vevo.return %0 : f32
  }
}
)");
}

TEST_F(VevoCallOpsTest, ReturnInsideARegionIsCheckedByItsOwner) {
  // The return of the then-region does not match the enclosing function's
  // results; the "vevo.if" compares it with its own results instead.
  mlir::OwningOpRef<mlir::ModuleOp> module = Parse(R"(
    func.func @f(%c: i1, %x: i64) -> i64 {
      %0 = vevo.if %c, %x : (i64) -> (i64) {
        vevo.return %x : i64
      } else {
        vevo.return %x : i64
      }
      vevo.return %0 : i64
    })");
  // The check for an empty list is needed because front() on an empty vector is undefined.
  EXPECT_TRUE(module) << (diagnostics_.empty() ? "" : diagnostics_.front());
}

TEST_F(VevoCallOpsTest, ReturnBuildersMakeOperandlessAndListedReturns) {
  mlir::OpBuilder builder(&context_);
  mlir::Location loc = builder.getUnknownLoc();
  // The builder has no insertion point yet, so the function is created detached and the owning
  // reference must destroy it.
  mlir::OwningOpRef<mlir::func::FuncOp> function = builder.create<mlir::func::FuncOp>(
      loc, "f", builder.getFunctionType({builder.getI32Type()}, {}));
  // The entry block gets one argument per function input, here a single i32, which is where the
  // operand count of 1 below comes from.
  mlir::Block* body = function->addEntryBlock();
  builder.setInsertionPointToEnd(body);
  auto empty = builder.create<ReturnOp>(loc);
  EXPECT_EQ(empty->getNumOperands(), 0u);
  // This lands behind the first return in the same block. That works only because the function is
  // never verified.
  auto listed = builder.create<ReturnOp>(loc, body->getArguments());
  EXPECT_EQ(listed->getNumOperands(), 1u);
}

}  // namespace
}  // namespace vevo::compiler
