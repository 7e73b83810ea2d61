// The projection-motion passes: "mv_projection" moves a projection before the
// operation it follows; "add_projection_groupby_agg" and
// "add_projection_groupby_select_agg" insert projections before group-bys.
// This first version rewrites nothing.
#include "velocane/passes/passes.h"

namespace velocane {

#define GEN_PASS_DEF_MOVEPROJECTIONPASS
#define GEN_PASS_DEF_ADDPROJECTIONGROUPBYAGGPASS
#define GEN_PASS_DEF_ADDPROJECTIONGROUPBYSELECTAGGPASS
#include "velocane/passes/Passes.h.inc"

class MoveProjectionPass : public impl::MoveProjectionPassBase<MoveProjectionPass> {
 public:
  void runOnOperation() override { markAllAnalysesPreserved(); }
};

class AddProjectionGroupbyAggPass
    : public impl::AddProjectionGroupbyAggPassBase<AddProjectionGroupbyAggPass> {
 public:
  void runOnOperation() override { markAllAnalysesPreserved(); }
};

class AddProjectionGroupbySelectAggPass
    : public impl::AddProjectionGroupbySelectAggPassBase<AddProjectionGroupbySelectAggPass> {
 public:
  void runOnOperation() override { markAllAnalysesPreserved(); }
};

std::unique_ptr<mlir::Pass> CreateMoveProjectionPass() {
  return std::make_unique<MoveProjectionPass>();
}

std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbyAggPass() {
  return std::make_unique<AddProjectionGroupbyAggPass>();
}

std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbySelectAggPass() {
  return std::make_unique<AddProjectionGroupbySelectAggPass>();
}

}  // namespace velocane
