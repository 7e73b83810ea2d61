// The "groupby" pass: lets group-by aggregations over the same keys share one
// grouping. This first version rewrites nothing.
#include "velocane/passes/passes.h"

namespace velocane {

#define GEN_PASS_DEF_MULTIGROUPBYPASS
#include "velocane/passes/Passes.h.inc"

class MultiGroupbyPass : public impl::MultiGroupbyPassBase<MultiGroupbyPass> {
 public:
  void runOnOperation() override { markAllAnalysesPreserved(); }
};

std::unique_ptr<mlir::Pass> CreateMultiGroupbyPass() {
  return std::make_unique<MultiGroupbyPass>();
}

}  // namespace velocane
