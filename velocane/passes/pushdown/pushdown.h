// Steps of the "pushdown" pass that its tests reach directly (the pass itself is made by
// `velocane::CreatePushdownPass`, passes.h).
#ifndef VELOCANE_PASSES_PUSHDOWN_PUSHDOWN_H_
#define VELOCANE_PASSES_PUSHDOWN_PUSHDOWN_H_

#include "mlir/Dialect/Func/IR/FuncOps.h"

namespace pushdown::internal {

// Erases, later operations first and nested ones before their parent, every operation of
// `func` that is trivially dead: no used result and no effect. Writers, printers and
// assignments stay whether or not their results are used.
void eliminateDeadCode(mlir::func::FuncOp func);

}  // namespace pushdown::internal

#endif  // VELOCANE_PASSES_PUSHDOWN_PUSHDOWN_H_
