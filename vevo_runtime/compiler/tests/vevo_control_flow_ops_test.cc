// Conditionals ("vevo.if", "vevo.cond", "vevo.case"), loops and parallel
// operations: textual forms, region arguments and verifiers.
#include <string>

#include "vevo_runtime/compiler/tests/vevo_test_support.h"

namespace vevo::compiler {
namespace {

using ::testing::HasSubstr;
using testing::VevoIrTest;

using VevoControlFlowOpsTest = VevoIrTest;

// The two spaces before each opening brace belong to the printed form and must stay. The second op
// shows that a conditional without operands or results keeps its () -> () type, and that extra
// attributes follow the keyword "attributes".
TEST_F(VevoControlFlowOpsTest, IfPrintsBackUnchanged) {
  // Inside the regions the passed operand's name denotes the block argument.
  ExpectRoundTrip(R"(module {
  func.func @f(%arg0: i1, %arg1: i32) -> i32 {
    %0 = vevo.if %arg0, %arg1 : (i32) -> (i32)  {
      %1 = vevo.add.i32 %arg1, %arg1
      vevo.return %1 : i32
    } else  {
      vevo.return %arg1 : i32
    }
    vevo.if %arg0 attributes {note = 1 : i64} : () -> ()  {
      vevo.return
    } else  {
      vevo.return
    }
    vevo.return %0 : i32
  }
}
)");
}

// A round trip cannot cover this form, because the printer writes out the else region that the
// source leaves off. The test therefore inspects the parsed op and then looks for the else in the
// printed text.
TEST_F(VevoControlFlowOpsTest, IfWithoutElseGetsAnElseThatReturns) {
  mlir::OwningOpRef<mlir::ModuleOp> module = Parse(R"(
    func.func @f(%c: i1, %x: i32) {
      vevo.if %c, %x : (i32) -> () {
        vevo.return
      }
      vevo.return
    })");
  ASSERT_TRUE(module) << (diagnostics_.empty() ? "" : diagnostics_.front());
  // A default-constructed op handle is null, so the assertion after the walk catches a module in
  // which no conditional was found.
  IfOp op;
  module->walk([&](IfOp found) { op = found; });
  ASSERT_TRUE(op);
  mlir::Block& elseBlock = op.getElseRegion().front();
  // The else block needs the same arguments as the then block: one for the passed i32, none for
  // the condition. An else block without arguments would break the rule that both blocks match the
  // operands.
  ASSERT_EQ(elseBlock.getNumArguments(), 1u);
  EXPECT_EQ(elseBlock.getArgument(0).getType(), mlir::IntegerType::get(&context_, 32));
  ASSERT_EQ(elseBlock.getOperations().size(), 1u);
  EXPECT_TRUE(llvm::isa<ReturnOp>(elseBlock.front()));
  EXPECT_EQ(elseBlock.front().getNumOperands(), 0u);
  // The indentation depends on printing the whole module: the conditional sits at four spaces
  // inside module and function, its body at six.
  EXPECT_THAT(Print(*module), HasSubstr("} else  {\n      vevo.return\n    }"));
}

// Value numbers must match the printer's order, which numbers a function's own block before the
// regions nested in it. In @main the block takes %0 to %7, with %3:2 counting as one number, so
// the sum inside the first repeat is %8. Adding another result at function level shifts that
// number. The type lists after the colon cover only the carried or extra operands; the trip count,
// bounds and block size are i32 and go unlisted. @body and @empty show the two accepted kinds of
// parallel callee, one returning a chain and one returning nothing.
TEST_F(VevoControlFlowOpsTest, ConditionalsAndLoopsPrintBackUnchanged) {
  ExpectRoundTrip(R"(module {
  func.func @yes(%arg0: i32) -> i64 {
    %0 = vevo.constant.i64 1
    vevo.return %0 : i64
  }
  func.func @no(%arg0: i32) -> i64 {
    %0 = vevo.constant.i64 0
    vevo.return %0 : i64
  }
  func.func @body(%arg0: i32, %arg1: i32, %arg2: f32) -> !vevo.chain {
    %0 = vevo.new.chain
    vevo.return %0 : !vevo.chain
  }
  func.func @empty(%arg0: i32, %arg1: i32) {
    vevo.return
  }
  func.func @main(%arg0: i1, %arg1: i32, %arg2: f32, %arg3: i32) {
    %0 = vevo.cond %arg0 @yes @no(%arg1) : (i32) -> (i64)
    %1 = vevo.case %arg1 [@yes, @no](%arg1) {note = "x"} : (i32) -> (i64)
    %2 = vevo.repeat.i32 %arg1, %arg2 : f32 {
      %8 = vevo.add.f32 %arg2, %arg2
      vevo.return %8 : f32
    }
    vevo.repeat.i32 %arg1 {
      vevo.return
    }
    %3:2 = vevo.repeat.i32 %arg1, %arg2, %arg1 attributes {note = 2 : i64} : f32, i32 {
      vevo.return %arg2, %arg1 : f32, i32
    }
    %4 = vevo.parallel_for.i32 %arg1 to %arg3 fixed %arg1 {
      vevo.return
    }
    %5 = vevo.parallel_for.i32 %arg1 to %arg3 fixed %arg3, %arg2 : f32 {
      vevo.return
    }
    %6 = vevo.parallel_call.i32 %arg1 to %arg1 fixed %arg1 @body(%arg2) : f32
    %7 = vevo.parallel_call.i32 %arg1 to %arg1 fixed %arg1 @empty()
    vevo.return
  }
}
)");
}

TEST_F(VevoControlFlowOpsTest, RegionsTakeThePassedOperandsAsArguments) {
  mlir::OwningOpRef<mlir::ModuleOp> module = Parse(R"(
    func.func @f(%n: i32, %m: i32) {
      vevo.repeat.i32 %n {
        vevo.return
      }
      %0 = vevo.parallel_for.i32 %n to %m fixed %n {
        vevo.return
      }
      vevo.return
    })");
  ASSERT_TRUE(module) << (diagnostics_.empty() ? "" : diagnostics_.front());
  // Both handles start out null and are filled by separate walks; the module holds one op of each
  // kind, so neither is overwritten.
  RepeatI32Op repeat;
  ParallelForI32Op parallelFor;
  module->walk([&](RepeatI32Op op) { repeat = op; });
  module->walk([&](ParallelForI32Op op) { parallelFor = op; });
  ASSERT_TRUE(repeat && parallelFor);
  EXPECT_EQ(repeat->getNumResults(), 0u);
  // The trip count is not handed to the region either: a repeat given nothing else carries no
  // values, so it has no block arguments and no results.
  EXPECT_EQ(repeat.getRegion().getNumArguments(), 0u);
  // The block size is not passed to the region.
  mlir::Type i32 = mlir::IntegerType::get(&context_, 32);
  // The op has three operands, %n, %m and the fixed %n, but the region receives only the start and
  // end of a range.
  ASSERT_EQ(parallelFor.getRegion().getNumArguments(), 2u);
  EXPECT_EQ(parallelFor.getRegion().getArgument(0).getType(), i32);
  EXPECT_EQ(parallelFor.getRegion().getArgument(1).getType(), i32);
  // The op yields a chain although its body returns nothing, so later work can be ordered after
  // the loop.
  EXPECT_TRUE(llvm::isa<ChainType>(parallelFor->getResult(0).getType()));
}

// The unnamed namespace keeps this type separate from the ErrorCase of the call tests, which has
// the same name and fields.
struct ErrorCase {
  // Becomes the last part of the test name, so it has to be unique within its array and made of
  // letters, digits and underscores.
  const char* name;
  const char* text;
  const char* error;
};

class VevoControlFlowErrorTest : public VevoIrTest,
                                 public ::testing::WithParamInterface<ErrorCase> {};

// googletest builds a new fixture for each case, so diagnostics of one case cannot leak into the
// next. The whole message has to match, including whether the parser or a verifier reported it.
TEST_P(VevoControlFlowErrorTest, ReportsTheFirstBrokenRule) {
  EXPECT_EQ(ErrorOf(GetParam().text), GetParam().error);
}

// ConditionNotI1 fails on the use of %c because the custom syntax writes no condition type and the
// parser assumes i1. ResultsWithoutElse is refused since the else that would be filled in returns
// nothing and could not supply the i32. Bodies or block arguments that the custom syntax would
// complete or derive itself are written in generic form. In ArgumentType the then block is correct
// and only the else block has i64 for the i32 operand, so both blocks must be checked. A wrong
// return type is reported on the return, not on the conditional.
const ErrorCase kIfCases[] = {
    {"ResultsWithoutElse",
     R"(func.func @f(%c: i1) { %0 = vevo.if %c : () -> (i32) { vevo.return } })",
     "custom op 'vevo.if' expected 'else' in 'vevo.if' with result values"},
    {"NoCondition",
     R"(func.func @f() { vevo.if : () -> () { vevo.return } })",
     "custom op 'vevo.if' expected condition"},
    {"ConditionNotI1",
     R"(func.func @f(%c: i32) { vevo.if %c : () -> () { vevo.return }
        vevo.return })",
     "use of value '%c' expects different type than prior uses: 'i1' vs 'i32'"},
    {"ReturnTypeDiffersFromResult",
     R"(func.func @f(%c: i1, %x: i64) {
          %0 = vevo.if %c, %x : (i64) -> (i32) {
            vevo.return %x : i64
          } else {
            vevo.return %x : i64
          }
          vevo.return })",
     "'vevo.return' op operand types don't match 'vevo.if' result"},
    {"BodyWithoutReturn",
     R"(func.func @f(%c: i1) {
          "vevo.if"(%c) ({ %0 = vevo.new.chain }, { vevo.return }) : (i1) -> ()
          vevo.return })",
     "'vevo.if' op expected vevo.return in body"},
    {"ElseWithTwoBlocks",
     R"(func.func @f(%c: i1) {
          "vevo.if"(%c) ({ vevo.return }, { vevo.return ^bb1: vevo.return }) : (i1) -> ()
          vevo.return })",
     "'vevo.if' op region #1 ('else_region') failed to verify constraint: region with 1 "
     "blocks"},
    {"ThenBlockArgumentCount",
     R"(func.func @f(%c: i1, %x: i32) {
          "vevo.if"(%c, %x) ({ vevo.return }, { ^bb0(%a: i32): vevo.return })
              : (i1, i32) -> ()
          vevo.return })",
     "'vevo.if' op incorrect number of arguments to 'then' block"},
    {"ArgumentType",
     R"(func.func @f(%c: i1, %x: i32) {
          "vevo.if"(%c, %x) ({ ^bb0(%a: i32): vevo.return },
                            { ^bb0(%a: i64): vevo.return }) : (i1, i32) -> ()
          vevo.return })",
     "'vevo.if' op operand/argument type mismatch"},
};

// Each case breaks one rule and satisfies those checked earlier. For CondFalseFunctionOperandType
// @t accepts the i32, so the check gets as far as @e, which wants i64. With both functions
// undefined, the error names @t, which fixes the lookup order. The cases with a wrongly typed
// condition or index use the generic form, which states the operand type and so reaches the
// operand constraint instead of a parser error. The integer branch is reported as 7 : i64 because
// an untyped integer attribute defaults to i64. A bare @g parses as an attribute but is not an
// array.
const ErrorCase kCondAndCaseCases[] = {
    {"CondFalseFunctionOperandType",
     R"(func.func @t(%a: i32) { vevo.return }
        func.func @e(%a: i64) { vevo.return }
        func.func @f(%c: i1, %x: i32) { vevo.cond %c @t @e(%x) : (i32) -> ()
          vevo.return })",
     "'vevo.cond' op operand type mismatch for false function"},
    {"CondTrueFunctionLookedUpFirst",
     R"(func.func @f(%c: i1) { vevo.cond %c @t @e() : () -> ()
          vevo.return })",
     "'vevo.cond' op 't' does not reference a valid function"},
    {"CondConditionNotI1",
     R"(func.func @t() { vevo.return }
        func.func @f(%c: i32) { "vevo.cond"(%c) <{a_true_fn = @t, b_false_fn = @t}>
            : (i32) -> ()
          vevo.return })",
     "'vevo.cond' op operand #0 must be 1-bit signless integer, but got 'i32'"},
    {"CondResultCountOfFalseFunction",
     R"(func.func @t() -> i32 { %0 = vevo.constant.i32 0
          vevo.return %0 : i32 }
        func.func @e() { vevo.return }
        func.func @f(%c: i1) { %0 = vevo.cond %c @t @e() : () -> (i32)
          vevo.return })",
     "'vevo.cond' op incorrect number of results for false function"},
    {"CaseWithoutBranches",
     R"(func.func @f(%i: i32) { vevo.case %i []() : () -> ()
          vevo.return })",
     "'vevo.case' op requires at least one branch"},
    {"CaseNamingAMissingFunction",
     R"(func.func @g() { vevo.return }
        func.func @f(%i: i32) { vevo.case %i [@g, @missing]() : () -> ()
          vevo.return })",
     "'vevo.case' op 'missing' does not reference a valid function"},
    {"CaseHoldingAnInteger",
     R"(func.func @f(%i: i32) { vevo.case %i [7]() : () -> ()
          vevo.return })",
     "'vevo.case' op '7 : i64' does not reference a valid function"},
    {"CaseIndexNotI32",
     R"(func.func @g() { vevo.return }
        func.func @f(%i: i64) { "vevo.case"(%i) <{branches = [@g]}> : (i64) -> ()
          vevo.return })",
     "'vevo.case' op operand #0 must be 32-bit signless integer, but got 'i64'"},
    {"CaseBranchesNotAnArray",
     R"(func.func @f(%i: i32) { vevo.case %i @g() : () -> ()
          vevo.return })",
     "custom op 'vevo.case' invalid kind of attribute specified"},
};

// A repeat takes the trip count plus one operand per result. OperandCount has two results and so
// needs 1 + 2 = 3 operands, but gets two. OperandResultTypeMismatch has the right count, with an
// f32 operand against an i32 result. Both need the generic form, because the custom syntax has a
// single type list for carried operands and results and cannot make them differ. The type returned
// by the body must equal the carried one, since it feeds the next iteration.
const ErrorCase kRepeatCases[] = {
    {"NoTripCount",
     R"(func.func @f() { vevo.repeat.i32 : f32 { vevo.return } })",
     "custom op 'vevo.repeat.i32' expected trip count"},
    {"OperandResultTypeMismatch",
     R"(func.func @f(%n: i32, %x: f32) {
          %0 = "vevo.repeat.i32"(%n, %x) ({ ^bb0(%a: f32): vevo.return %a : f32 })
              : (i32, f32) -> i32
          vevo.return })",
     "'vevo.repeat.i32' op operand/result type mismatch"},
    {"OperandCount",
     R"(func.func @f(%n: i32, %x: f32) {
          %0:2 = "vevo.repeat.i32"(%n, %x) ({ ^bb0(%a: f32): vevo.return %a : f32 })
              : (i32, f32) -> (f32, f32)
          vevo.return })",
     "'vevo.repeat.i32' op incorrect number of operands"},
    {"ReturnTypeDiffersFromCarried",
     R"(func.func @f(%n: i32, %x: f32) {
          %0 = vevo.repeat.i32 %n, %x : f32 {
            %1 = vevo.constant.i32 0
            vevo.return %1 : i32
          }
          vevo.return })",
     "'vevo.return' op operand types don't match 'vevo.repeat.i32' result"},
};

// A parallel callee takes start, end and the extra operands, but not the block size. In
// ParallelCallOperandCount that makes 2 + 2 = 4 values for the five parameters of @g; the op
// itself has five operands, so a check that forgot to leave out the block size would wrongly
// accept it. The two result cases show that a callee may return nothing or exactly one chain: a
// single i32 and a pair of chains fail with different messages. One message covers both index
// parameters, and here it is the second, an i64, that triggers it.
const ErrorCase kParallelCases[] = {
    {"ParallelForEndNotI32",
     R"(func.func @f(%a: i32, %b: i64) {
          %0 = "vevo.parallel_for.i32"(%a, %b, %a) ({ ^bb0(%s: i32, %e: i32): vevo.return })
              : (i32, i64, i32) -> !vevo.chain
          vevo.return })",
     "'vevo.parallel_for.i32' op operand #1 must be 32-bit signless integer, but got 'i64'"},
    {"ParallelForBodyWithoutReturn",
     R"(func.func @f(%a: i32, %b: i32) {
          %0 = vevo.parallel_for.i32 %a to %b fixed %a { %1 = vevo.new.chain }
          vevo.return })",
     "'vevo.parallel_for.i32' op expected vevo.return in body"},
    {"ParallelForMissingKeyword",
     R"(func.func @f(%a: i32) {
          %0 = vevo.parallel_for.i32 %a fixed %a { vevo.return }
          vevo.return })",
     "custom op 'vevo.parallel_for.i32' expected 'to'"},
    {"ParallelCallStartNotI32",
     R"(func.func @g(%s: i32, %e: i64) { vevo.return }
        func.func @f(%a: i32) {
          %0 = vevo.parallel_call.i32 %a to %a fixed %a @g()
          vevo.return })",
     "'vevo.parallel_call.i32' op callee must take stard and end indices first"},
    {"ParallelCallReturnsNoChain",
     R"(func.func @g(%s: i32, %e: i32) -> i32 { vevo.return %s : i32 }
        func.func @f(%a: i32) {
          %0 = vevo.parallel_call.i32 %a to %a fixed %a @g()
          vevo.return })",
     "'vevo.parallel_call.i32' op async callee must return a chain"},
    {"ParallelCallReturnsTwoChains",
     R"(func.func @g(%s: i32, %e: i32) -> (!vevo.chain, !vevo.chain) {
          %0 = vevo.new.chain
          vevo.return %0, %0 : !vevo.chain, !vevo.chain }
        func.func @f(%a: i32) {
          %0 = vevo.parallel_call.i32 %a to %a fixed %a @g()
          vevo.return })",
     "'vevo.parallel_call.i32' op invalid callee result type"},
    {"ParallelCallOperandCount",
     R"(func.func @g(%s: i32, %e: i32, %x: f32, %y: f32, %z: f32) { vevo.return }
        func.func @f(%a: i32, %x: f32) {
          %0 = vevo.parallel_call.i32 %a to %a fixed %a @g(%x, %x) : f32, f32
          vevo.return })",
     "'vevo.parallel_call.i32' op incorrect number of callee operands"},
    {"ParallelCallOperandType",
     R"(func.func @g(%s: i32, %e: i32, %x: f32) { vevo.return }
        func.func @f(%a: i32) {
          %0 = vevo.parallel_call.i32 %a to %a fixed %a @g(%a) : i32
          vevo.return })",
     "'vevo.parallel_call.i32' op operand type mismatch"},
    {"ParallelCallMissingCallee",
     R"(func.func @f(%a: i32) {
          %0 = vevo.parallel_call.i32 %a to %a fixed %a @missing()
          vevo.return })",
     "'vevo.parallel_call.i32' op 'missing' does not reference a valid function"},
};

// The prefixes If, CondAndCase, Repeat and Parallel keep the four instantiations of the one test
// apart, so case names need to be unique only within their own array. A new array runs only once
// it is instantiated here too.
INSTANTIATE_TEST_SUITE_P(If, VevoControlFlowErrorTest, ::testing::ValuesIn(kIfCases),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(CondAndCase, VevoControlFlowErrorTest,
                         ::testing::ValuesIn(kCondAndCaseCases),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Repeat, VevoControlFlowErrorTest, ::testing::ValuesIn(kRepeatCases),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Parallel, VevoControlFlowErrorTest,
                         ::testing::ValuesIn(kParallelCases),
                         [](const auto& info) { return info.param.name; });

// The body uses neither the bounds nor the extra f32 operand, and the resulting chain is unused as
// well; none of this is an error.
TEST_F(VevoControlFlowOpsTest, ParallelForAcceptsAnyBodyThatReturnsNothing) {
  mlir::OwningOpRef<mlir::ModuleOp> module = Parse(R"(
    func.func @f(%a: i32, %b: i32, %x: f32) {
      %0 = vevo.parallel_for.i32 %a to %b fixed %a, %x : f32 {
        vevo.return
      }
      vevo.return
    })");
  EXPECT_TRUE(module) << (diagnostics_.empty() ? "" : diagnostics_.front());
}

// The generic form is needed because the custom syntax derives the block arguments from the
// operands. Here one carried operand, %x, meets two block arguments, %a and %b.
TEST_F(VevoControlFlowOpsTest, RepeatWithUnmatchedBlockArgumentsStillPrints) {
  // The block arguments of a repeat are not checked against its operands;
  // printing such an op must not take names it does not have.
  mlir::OwningOpRef<mlir::ModuleOp> module = Parse(R"(
    func.func @f(%n: i32, %x: f32) {
      %0 = "vevo.repeat.i32"(%n, %x) ({ ^bb0(%a: f32, %b: f32): vevo.return %a : f32 })
          : (i32, f32) -> f32
      vevo.return
    })");
  ASSERT_TRUE(module) << (diagnostics_.empty() ? "" : diagnostics_.front());
  // Only the header up to the brace is compared: %arg0 is the trip count and %arg1 the carried
  // value, the only one whose type is listed.
  EXPECT_THAT(Print(*module), HasSubstr("vevo.repeat.i32 %arg0, %arg1 : f32 {"));
}

}  // namespace
}  // namespace vevo::compiler
