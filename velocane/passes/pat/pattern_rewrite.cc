// The pattern rewrite pass: applies the declarative rewrite patterns named in
// its list option `enable`. This first version knows no patterns yet and
// leaves the IR unchanged.
#include "velocane/passes/passes.h"

namespace velocane {

#define GEN_PASS_DEF_PATTERNREWRITEPASS
#include "velocane/passes/Passes.h.inc"

namespace {

class PatternRewritePass : public impl::PatternRewritePassBase<PatternRewritePass> {
 public:
  using PatternRewritePassBase::PatternRewritePassBase;

  void runOnOperation() override { markAllAnalysesPreserved(); }
};

}  // namespace

std::unique_ptr<mlir::Pass> CreatePatternRewritePass() {
  return std::make_unique<PatternRewritePass>();
}

}  // namespace velocane
