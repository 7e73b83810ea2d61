// The operation classes of the `velocane` dialect.
#ifndef VELOCANE_IR_VELOCANEOPS_H_
#define VELOCANE_IR_VELOCANEOPS_H_

#include "mlir/Bytecode/BytecodeOpInterface.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "velocane/ir/VelocaneBinOpInterfaces.h"
#include "velocane/ir/VelocaneDialect.h"
#include "velocane/ir/VelocaneTypes.h"
#include "vevo_runtime/compiler/VevoTypes.h"

#define GET_OP_CLASSES
#include "velocane/ir/VelocaneOps.h.inc"

#endif  // VELOCANE_IR_VELOCANEOPS_H_
