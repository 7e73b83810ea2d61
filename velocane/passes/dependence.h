// Data and chain dependence between the operations of a function, as their operands say.
#ifndef VELOCANE_PASSES_DEPENDENCE_H_
#define VELOCANE_PASSES_DEPENDENCE_H_

#include "mlir/IR/Operation.h"

namespace velocane {

// Whether `op` reads a result of `on`, directly or through the results of other operations. A
// rewrite that makes `on` read a result of `op` would close a cycle exactly when this holds.
bool DependsOn(mlir::Operation* op, mlir::Operation* on);

}  // namespace velocane

#endif  // VELOCANE_PASSES_DEPENDENCE_H_
