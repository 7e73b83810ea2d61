// The "join" pass: reorders joins to keep intermediate tables small. This
// first version rewrites nothing.
#include "velocane/passes/passes.h"

namespace velocane {

#define GEN_PASS_DEF_EXCHANGEJOINPASS
#include "velocane/passes/Passes.h.inc"

class ExchangeJoinPass : public impl::ExchangeJoinPassBase<ExchangeJoinPass> {
 public:
  void runOnOperation() override { markAllAnalysesPreserved(); }
};

std::unique_ptr<mlir::Pass> CreateExchangeJoinPass() {
  return std::make_unique<ExchangeJoinPass>();
}

}  // namespace velocane
