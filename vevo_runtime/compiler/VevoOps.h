// The operation classes of the `vevo` dialect.
#ifndef VEVO_RUNTIME_LIB_COMPILER_VEVOOPS_H_
#define VEVO_RUNTIME_LIB_COMPILER_VEVOOPS_H_

#include "mlir/Bytecode/BytecodeOpInterface.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/Interfaces/CallInterfaces.h"
#include "mlir/Interfaces/InferTypeOpInterface.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/VevoTypes.h"

#define GET_OP_CLASSES
#include "vevo_runtime/compiler/VevoOps.h.inc"

namespace vevo::compiler {

// The function of the module enclosing `op` that `callee` names. Emits the
// error "'<name>' does not reference a valid function" at `op` and returns
// null when there is no such `func.func`.
mlir::func::FuncOp lookupCallee(mlir::Operation* op, mlir::FlatSymbolRefAttr callee);

// Checks that `region` of `owner` ends in a `vevo.return` whose operand types
// are `resultTypes`.
mlir::LogicalResult checkVEVOReturn(mlir::Operation* owner, mlir::Region& region,
                                    mlir::TypeRange resultTypes);

}  // namespace vevo::compiler

#endif  // VEVO_RUNTIME_LIB_COMPILER_VEVOOPS_H_
