// Data and chain dependence between the operations of a function, as their operands say.
#ifndef VELOCANE_PASSES_DEPENDENCE_H_
#define VELOCANE_PASSES_DEPENDENCE_H_

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Operation.h"

namespace velocane {

// Whether `op` reads a result of `on`, directly or through the results of other operations. A
// rewrite that makes `on` read a result of `op` would close a cycle exactly when this holds.
bool DependsOn(mlir::Operation* op, mlir::Operation* on);

// Takes `op` out of the chain order: the users of its output chain (its last result) read its
// input chain (its last operand) instead. Used before a rewrite that makes an operation which
// followed `op` only in chain order a source of `op`'s replacement. Returns the operands it
// redirected, for `RestoreChain`.
llvm::SmallVector<mlir::OpOperand*, 4> BypassChain(mlir::Operation* op);
// Undoes `BypassChain`.
void RestoreChain(mlir::Operation* op, llvm::ArrayRef<mlir::OpOperand*> redirected);

}  // namespace velocane

#endif  // VELOCANE_PASSES_DEPENDENCE_H_
