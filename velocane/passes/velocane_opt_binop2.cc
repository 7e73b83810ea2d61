// The "binop2" pass: fuses two consecutive binary operators into one binop2
// operation. This first version rewrites nothing.
#include "velocane/passes/passes.h"

namespace velocane {

#define GEN_PASS_DEF_BINOP2PASS
#include "velocane/passes/Passes.h.inc"

class Binop2Pass : public impl::Binop2PassBase<Binop2Pass> {
 public:
  void runOnOperation() override { markAllAnalysesPreserved(); }
};

std::unique_ptr<mlir::Pass> CreateBinop2Pass() { return std::make_unique<Binop2Pass>(); }

}  // namespace velocane
