/*
 * Answers questions about name operands from the operations that build them, so both checks return
 * false for a list that arrives as a block argument.
 */
#include "velocane/passes/pat/pat_helpers.h"

#include "llvm/ADT/STLExtras.h"
#include "velocane/ir/VelocaneOps.h"

namespace velocane::pat {

bool NamesOneColumn(mlir::Value names) {
  if (names.getDefiningOp<MakeVectorOrScalarOfColumnNameFromScalarOp>()) return true;
  auto vector = names.getDefiningOp<MakeVectorOrScalarOfColumnNameFromVectorOp>();
  return vector && vector.getInputs().size() == 1;
}

bool SortKeysCoverGroupKeys(mlir::Value by, mlir::Value keys) {
  auto sort_keys = by.getDefiningOp<MakeTupleOfColumnNameOp>();
  auto group_keys = keys.getDefiningOp<MakeTupleOfColumnNameOp>();
  if (!sort_keys || !group_keys) return false;
  // Keys match by SSA value, in any order: group keys [a] are covered by sort keys [b, a].
  return llvm::all_of(group_keys.getInputs(), [&](mlir::Value key) {
    return llvm::is_contained(sort_keys.getInputs(), key);
  });
}

}  // namespace velocane::pat
