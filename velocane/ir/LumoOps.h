// The eight constant operations of the `lumo` dialect. Each holds its value in
// the property `value`; `getValue()` gives the plain value (integers
// zero-extended to the unsigned type of their width, so an i32 -1 reads as
// 4294967295).
#ifndef VELOCANE_IR_LUMOOPS_H_
#define VELOCANE_IR_LUMOOPS_H_

#include "mlir/Bytecode/BytecodeOpInterface.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "velocane/ir/LumoDialect.h"

#define GET_OP_CLASSES
#include "velocane/ir/LumoOps.h.inc"

#endif  // VELOCANE_IR_LUMOOPS_H_
