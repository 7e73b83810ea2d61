// The operation classes of the `vevo` dialect.
#ifndef VEVO_RUNTIME_LIB_COMPILER_VEVOOPS_H_
#define VEVO_RUNTIME_LIB_COMPILER_VEVOOPS_H_

#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/VevoTypes.h"

#define GET_OP_CLASSES
#include "vevo_runtime/compiler/VevoOps.h.inc"

#endif  // VEVO_RUNTIME_LIB_COMPILER_VEVOOPS_H_
