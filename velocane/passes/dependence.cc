/*
 * Searches backwards through operands for a dependence, and reroutes chain users around an
 * operation and back again. RestoreChain writes through the pointers BypassChain returned, so the
 * operation and the redirected operands' owners must still exist when it runs.
 */
#include "velocane/passes/dependence.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"

namespace velocane {

bool DependsOn(mlir::Operation* op, mlir::Operation* on) {
  if (op == nullptr || on == nullptr) return false;
  llvm::SmallPtrSet<mlir::Operation*, 32> seen;
  llvm::SmallVector<mlir::Operation*, 32> pending{op};
  while (!pending.empty()) {
    mlir::Operation* current = pending.pop_back_val();
    for (mlir::Value operand : current->getOperands()) {
      mlir::Operation* producer = operand.getDefiningOp();
      if (producer == nullptr) continue;
      if (producer == on) return true;
      // Marking a producer as it is queued means one shared by several users is expanded only
      // once.
      if (seen.insert(producer).second) pending.push_back(producer);
    }
  }
  return false;
}

llvm::SmallVector<mlir::OpOperand*, 4> BypassChain(mlir::Operation* op) {
  llvm::SmallVector<mlir::OpOperand*, 4> redirected;
  // Collected first because set() unlinks a use from the very list being walked.
  for (mlir::OpOperand& use : op->getResults().back().getUses()) redirected.push_back(&use);
  for (mlir::OpOperand* use : redirected) use->set(op->getOperands().back());
  return redirected;
}

void RestoreChain(mlir::Operation* op, llvm::ArrayRef<mlir::OpOperand*> redirected) {
  for (mlir::OpOperand* use : redirected) use->set(op->getResults().back());
}

}  // namespace velocane
