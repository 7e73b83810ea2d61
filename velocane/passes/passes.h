// Factories of the optimisation passes that the compile pipeline runs on
// every `func.func` (velocane_passes.h gives their order).
#ifndef VELOCANE_PASSES_PASSES_H_
#define VELOCANE_PASSES_PASSES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Pass/Pass.h"

namespace runa {
class AsyncValue;
}  // namespace runa

namespace velocane {

class PassBackendInterface;

#define GEN_PASS_DECL
#include "velocane/passes/Passes.h.inc"

// "groupby": shares group-bys over the same keys.
std::unique_ptr<mlir::Pass> CreateMultiGroupbyPass();
// "join": reorders joins.
std::unique_ptr<mlir::Pass> CreateExchangeJoinPass();
// "mv_projection": moves projections before the operations they follow.
std::unique_ptr<mlir::Pass> CreateMoveProjectionPass();
// "add_projection_groupby_agg" and "add_projection_groupby_select_agg".
std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbyAggPass();
std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbySelectAggPass();
// "binop2": fuses consecutive binary operators.
std::unique_ptr<mlir::Pass> CreateBinop2Pass();
// Whether the "binop2" pass may fuse an operation of operator code `id`: every code but 8 and 9
// (rfloordiv and rmod).
bool checkID(int32_t id);

// "pushdown" on `func.func`, configured by a key=value string: "verbose" (a
// decimal integer), "merge" ("true"), "proj" ("off", "io", "source", "on").
// Null when the string is rejected ("Failed to parse options: <text>" at
// level 1).
std::unique_ptr<mlir::Pass> CreatePushdownPass(const std::string& options);

// Hands a pass that reads the call's inputs ("pushdown", "groupby", "join") the input values
// (one per argument of `main`) and the backend that reads their metadata; both must outlive the
// pass manager's run. False, and nothing stored, for any other pass.
bool SetCallState(mlir::Pass& pass, llvm::ArrayRef<runa::AsyncValue*> inputs,
                  const PassBackendInterface& backend);

// "pattern_rewrite" with the list option `enable` ("Enable patterns"), empty
// until the caller initialises the options.
std::unique_ptr<mlir::Pass> CreatePatternRewritePass();

}  // namespace velocane

#endif  // VELOCANE_PASSES_PASSES_H_
