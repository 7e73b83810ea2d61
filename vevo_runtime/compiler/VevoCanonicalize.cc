// Canonicalisation of `vevo.merge.chains`: a merge needs only the inputs that
// nothing else waits for.
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/PatternMatch.h"
#include "vevo_runtime/compiler/VevoOps.h"

namespace vevo::compiler {
namespace {

// Drops every input that is also used elsewhere (its producer is awaited
// there anyway); with none left, the merge becomes its first input.
struct RemoveUnnecessaryMergeChainsOp : mlir::OpRewritePattern<MergeChainsOp> {
  using OpRewritePattern::OpRewritePattern;

  mlir::LogicalResult matchAndRewrite(MergeChainsOp merge,
                                      mlir::PatternRewriter& rewriter) const override {
    mlir::OperandRange inputs = merge.getInputs();
    // A merge of nothing is a chain that is ready at once: leave it.
    if (inputs.empty()) return mlir::failure();

    llvm::SmallVector<mlir::Value, 6> kept;
    for (mlir::Value input : inputs) {
      if (input.hasOneUse()) kept.push_back(input);
    }
    if (kept.empty()) {
      // Only a chain may stand in for the merge's chain.
      if (inputs.front().getType() != merge.getType()) return mlir::failure();
      rewriter.replaceOp(merge, inputs.front());
      return mlir::success();
    }
    if (kept.size() == inputs.size()) return mlir::failure();
    rewriter.replaceOpWithNewOp<MergeChainsOp>(merge, merge.getType(), kept);
    return mlir::success();
  }
};

}  // namespace

void MergeChainsOp::getCanonicalizationPatterns(mlir::RewritePatternSet& patterns,
                                                mlir::MLIRContext* context) {
  patterns.add<RemoveUnnecessaryMergeChainsOp>(context);
}

}  // namespace vevo::compiler
