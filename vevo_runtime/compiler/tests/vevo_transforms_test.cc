// The dialect under MLIR's passes: the merge-chains canonicalisation, the
// generic treatment of pure and effectful operations by canonicalisation and
// common-subexpression elimination, and inlining of "vevo.call".
#include <string>

#include "mlir/Dialect/ControlFlow/IR/ControlFlow.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Transforms/InliningUtils.h"
#include "mlir/Transforms/Passes.h"
#include "vevo_runtime/compiler/tests/vevo_test_support.h"

namespace vevo::compiler {
namespace {

using testing::VevoIrTest;

// Runs a single MLIR pass over parsed text and compares the printed module with the expected text.
// Run carries the whole path from parsing through the pass manager to printing, and reports
// failures as strings, so they surface in the same comparison. The table-driven merge tests wrap
// each input and expected body in the same function before going through it. The last test
// bypasses passes and calls the dialect's inliner interface directly on operations it creates.
class VevoTransformsTest : public VevoIrTest {
 protected:
  // Parses `text`, runs `pass` over it and returns the printed result.
  std::string Run(llvm::StringRef text, std::unique_ptr<mlir::Pass> pass) {
    mlir::OwningOpRef<mlir::ModuleOp> module = Parse(text);
    // The returned text cannot equal an expected module, so the comparison in the calling test
    // fails and shows the first diagnostic.
    if (!module) return "parse failed: " + (diagnostics_.empty() ? "" : diagnostics_.front());
    mlir::PassManager pm(&context_);
    pm.addPass(std::move(pass));
    // The pass manager verifies the module after the pass by default, so a pass that leaves
    // invalid IR also ends here.
    if (mlir::failed(pm.run(*module))) return "pass failed";
    return Print(*module);
  }

  // The canonicaliser applies the patterns registered by operations and also erases unused
  // operations without side effects, so both kinds of change appear in the result.
  std::string Canonicalize(llvm::StringRef text) {
    return Run(text, mlir::createCanonicalizerPass());
  }
};

// Bodies are compared as exact text, so every line carries its four-space indentation and newline,
// and values use the printer's names: %arg0 and %arg1 for the chains, %arg2 for the i32.
struct MergeCase {
  const char* name;
  const char* body;      // the body of @f(%a, %b: !vevo.chain, %x: i32) -> !vevo.chain
  const char* expected;  // the same body after canonicalisation
};

class MergeChainsPatternTest : public VevoTransformsTest,
                               public ::testing::WithParamInterface<MergeCase> {};

// Input and expectation get the same wrapper, so any difference lies in the body.
std::string WrapMergeBody(llvm::StringRef body) {
  return "module {\n  func.func @f(%arg0: !vevo.chain, %arg1: !vevo.chain, %arg2: i32) -> "
         "!vevo.chain {\n" +
         body.str() + "  }\n}\n";
}

TEST_P(MergeChainsPatternTest, KeepsOnlyInputsUsedNowhereElse) {
  EXPECT_EQ(Canonicalize(WrapMergeBody(GetParam().body)), WrapMergeBody(GetParam().expected));
}

// An input with a further use is dropped: with %arg0 also printed, merging %arg0 and %arg1 leaves
// %arg1 alone. If no input would remain, the first one replaces the merge, as when both are
// printed. Listing %arg0 twice counts as two uses, so that merge goes too. The replacement must be
// a chain: with the i32 %arg2 first and both inputs printed, the merge stays whole. A lone input
// without other uses keeps its merge, as does an empty list.
const MergeCase kMergeCases[] = {
    {"EveryInputUsedOnlyByTheMerge",
     "    %0 = vevo.merge.chains %arg0, %arg1 : !vevo.chain, !vevo.chain\n"
     "    vevo.return %0 : !vevo.chain\n",
     "    %0 = vevo.merge.chains %arg0, %arg1 : !vevo.chain, !vevo.chain\n"
     "    vevo.return %0 : !vevo.chain\n"},
    {"FirstInputAlsoUsedElsewhere",
     "    %0 = vevo.print.i32 %arg2, %arg0\n"
     "    %1 = vevo.merge.chains %arg0, %arg1 : !vevo.chain, !vevo.chain\n"
     "    vevo.return %1 : !vevo.chain\n",
     "    %0 = vevo.print.i32 %arg2, %arg0\n"
     "    %1 = vevo.merge.chains %arg1 : !vevo.chain\n"
     "    vevo.return %1 : !vevo.chain\n"},
    {"BothInputsUsedElsewhere",
     "    %0 = vevo.print.i32 %arg2, %arg0\n"
     "    %1 = vevo.print.i32 %arg2, %arg1\n"
     "    %2 = vevo.merge.chains %arg0, %arg1 : !vevo.chain, !vevo.chain\n"
     "    vevo.return %2 : !vevo.chain\n",
     "    %0 = vevo.print.i32 %arg2, %arg0\n"
     "    %1 = vevo.print.i32 %arg2, %arg1\n"
     "    vevo.return %arg0 : !vevo.chain\n"},
    {"OneInputListedTwice",
     "    %0 = vevo.merge.chains %arg0, %arg0 : !vevo.chain, !vevo.chain\n"
     "    vevo.return %0 : !vevo.chain\n",
     "    vevo.return %arg0 : !vevo.chain\n"},
    {"SingleInputUsedElsewhere",
     "    %0 = vevo.print.i32 %arg2, %arg0\n"
     "    %1 = vevo.merge.chains %arg0 : !vevo.chain\n"
     "    vevo.return %1 : !vevo.chain\n",
     "    %0 = vevo.print.i32 %arg2, %arg0\n"
     "    vevo.return %arg0 : !vevo.chain\n"},
    {"SingleInputUsedOnlyByTheMerge",
     "    %0 = vevo.merge.chains %arg1 : !vevo.chain\n"
     "    vevo.return %0 : !vevo.chain\n",
     "    %0 = vevo.merge.chains %arg1 : !vevo.chain\n"
     "    vevo.return %0 : !vevo.chain\n"},
    {"NoInput",
     "    %0 = vevo.merge.chains  : \n"
     "    vevo.return %0 : !vevo.chain\n",
     "    %0 = vevo.merge.chains  : \n"
     "    vevo.return %0 : !vevo.chain\n"},
    {"NonChainFirstInputNeverReplacesTheChain",
     "    %0 = vevo.merge.chains %arg2, %arg0 : i32, !vevo.chain\n"
     "    %1 = vevo.print.i32 %arg2, %arg0\n"
     "    vevo.return %0 : !vevo.chain\n",
     "    %0 = vevo.merge.chains %arg2, %arg0 : i32, !vevo.chain\n"
     "    %1 = vevo.print.i32 %arg2, %arg0\n"
     "    vevo.return %0 : !vevo.chain\n"},
    {"UnusedMergeIsErased",
     "    %0 = vevo.merge.chains %arg0, %arg1 : !vevo.chain, !vevo.chain\n"
     "    vevo.return %arg0 : !vevo.chain\n",
     "    vevo.return %arg0 : !vevo.chain\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MergeChainsPatternTest, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(VevoTransformsTest, CanonicalizationDropsUnusedPureOpsOnly) {
  // The results of all three operations are unused. The new chain and the constant go, but the
  // print stays for its effect, and its result is renumbered from %1 to %0.
  EXPECT_EQ(Canonicalize(R"(module {
  func.func @f(%arg0: f64, %arg1: !vevo.chain) {
    %0 = vevo.new.chain
    %1 = vevo.print.f64 %arg0, %arg1
    %2 = vevo.constant.i32 3
    vevo.return
  }
}
)"),
            R"(module {
  func.func @f(%arg0: f64, %arg1: !vevo.chain) {
    %0 = vevo.print.f64 %arg0, %arg1
    vevo.return
  }
}
)");
}

TEST_F(VevoTransformsTest, CommonSubexpressionEliminationMergesPureOpsOnly) {
  // The second constant folds into the first, so the addition reads %0 twice, and the second
  // addition then disappears as well. The two prints have identical operands but both remain,
  // since dropping one would lose output.
  EXPECT_EQ(Run(R"(module {
  func.func @f(%arg0: !vevo.chain) -> (i32, i32, !vevo.chain, !vevo.chain) {
    %0 = vevo.constant.i32 7
    %1 = vevo.constant.i32 7
    %2 = vevo.add.i32 %0, %1
    %3 = vevo.add.i32 %0, %1
    %4 = vevo.print.i32 %2, %arg0
    %5 = vevo.print.i32 %2, %arg0
    vevo.return %2, %3, %4, %5 : i32, i32, !vevo.chain, !vevo.chain
  }
}
)",
                mlir::createCSEPass()),
            R"(module {
  func.func @f(%arg0: !vevo.chain) -> (i32, i32, !vevo.chain, !vevo.chain) {
    %0 = vevo.constant.i32 7
    %1 = vevo.add.i32 %0, %0
    %2 = vevo.print.i32 %1, %arg0
    %3 = vevo.print.i32 %1, %arg0
    vevo.return %1, %1, %2, %3 : i32, i32, !vevo.chain, !vevo.chain
  }
}
)");
}

TEST_F(VevoTransformsTest, InlinerReplacesCallResultsByTheCalleesReturn) {
  // Each call result maps to the return operand in the same position: %0#0 becomes the sum and
  // %0#1 the callee's argument, which is %arg0 of @main. @twice is private and has no caller left,
  // so the inliner removes it.
  EXPECT_EQ(Run(R"(module {
  func.func private @twice(%arg0: i32) -> (i32, i32) {
    %0 = vevo.add.i32 %arg0, %arg0
    vevo.return %0, %arg0 : i32, i32
  }
  func.func @main(%arg0: i32) -> i32 {
    %0:2 = vevo.call @twice(%arg0) : (i32) -> (i32, i32)
    %1 = vevo.mul.i32 %0#0, %0#1
    vevo.return %1 : i32
  }
}
)",
                mlir::createInlinerPass()),
            R"(module {
  func.func @main(%arg0: i32) -> i32 {
    %0 = vevo.add.i32 %arg0, %arg0
    %1 = vevo.mul.i32 %0, %arg0
    vevo.return %1 : i32
  }
}
)");
}

TEST_F(VevoTransformsTest, OtherCallingOpsAreNotInlined) {
  // The text serves as both input and expectation, so the operation and the private function it
  // names must both survive.
  const char* text = R"(module {
  func.func private @g(%arg0: i32) -> i32 {
    vevo.return %arg0 : i32
  }
  func.func @main(%arg0: i32) -> i32 {
    %0 = vevo.once @g(%arg0) : (i32) -> (i32)
    vevo.return %0 : i32
  }
}
)";
  EXPECT_EQ(Run(text, mlir::createInlinerPass()), text);
}

TEST_F(VevoTransformsTest, CalleesOfSeveralBlocksAreNotInlined) {
  // Their returns would have to become branches, which the dialect lacks.
  context_.getOrLoadDialect<mlir::cf::ControlFlowDialect>();
  // The predecessor comments are part of the text because the printer emits them, and the result
  // is compared with this same string.
  const char* text = R"(module {
  func.func private @g(%arg0: i1, %arg1: i32) -> i32 {
    cf.cond_br %arg0, ^bb1, ^bb2
  ^bb1:  // pred: ^bb0
    vevo.return %arg1 : i32
  ^bb2:  // pred: ^bb0
    %0 = vevo.add.i32 %arg1, %arg1
    vevo.return %0 : i32
  }
  func.func @main(%arg0: i1, %arg1: i32) -> i32 {
    %0 = vevo.call @g(%arg0, %arg1) : (i1, i32) -> i32
    vevo.return %0 : i32
  }
}
)";
  EXPECT_EQ(Run(text, mlir::createInlinerPass()), text);
}

TEST_F(VevoTransformsTest, ReturnReplacesCallResultsAsFarAsBothGo) {
  auto* inliner = context_.getLoadedDialect<VEVODialect>()
                      ->getRegisteredInterface<mlir::DialectInlinerInterface>();
  ASSERT_NE(inliner, nullptr);
  // An operation unknown to the dialect stands in for a call, since all that is needed is three
  // results whose uses can be watched. The return uses each of them once, so its operands show
  // what was replaced.
  mlir::OwningOpRef<mlir::ModuleOp> module = Parse(R"(
    func.func @f(%a: i32, %b: i32) -> (i32, i32, i32) {
      %0:3 = "vevo.results"() : () -> (i32, i32, i32)
      vevo.return %0#0, %0#1, %0#2 : i32, i32, i32
    })");
  ASSERT_TRUE(module);
  auto function = llvm::cast<mlir::func::FuncOp>(module->getBody()->front());
  mlir::Operation* results = &function.front().front();
  auto terminator = llvm::cast<ReturnOp>(function.front().back());
  mlir::OpBuilder builder(terminator);
  // The builder inserts before the existing terminator, so the block briefly holds two returns.
  // That is invalid IR, but nothing verifies it before the extra one is erased.
  auto shortReturn = builder.create<ReturnOp>(terminator.getLoc(), function.getArguments());

  // Two return operands for three values: the third keeps its uses.
  inliner->handleTerminator(shortReturn, results->getResults());
  // Result 0 was replaced by the first argument and result 1 by the second, at their uses in the
  // original return.
  EXPECT_EQ(terminator.getOperand(0), function.getArgument(0));
  EXPECT_EQ(terminator.getOperand(1), function.getArgument(1));
  EXPECT_EQ(terminator.getOperand(2), results->getResult(2));

  // Another terminator is left alone.
  mlir::OperationState state(terminator.getLoc(), "vevo.other_terminator");
  // Built by name from an operation state, because there is no class for it. It is neither a
  // return nor has operands to offer.
  mlir::Operation* other = builder.create(state);
  inliner->handleTerminator(other, results->getResults());
  EXPECT_EQ(terminator.getOperand(2), results->getResult(2));
  // Both helper operations are removed, which leaves the original return as the block's only
  // terminator.
  other->erase();
  shortReturn->erase();
}

}  // namespace
}  // namespace vevo::compiler
