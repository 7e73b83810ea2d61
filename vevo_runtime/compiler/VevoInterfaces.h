// `vevo::compiler::CostFunctionInterface`: the cost of an operation for the
// stream analysis.
#ifndef VEVO_RUNTIME_LIB_COMPILER_VEVOINTERFACES_H_
#define VEVO_RUNTIME_LIB_COMPILER_VEVOINTERFACES_H_

#include <cstdint>

#include "mlir/IR/OpDefinition.h"

#include "vevo_runtime/compiler/VevoInterfaces.h.inc"

#endif  // VEVO_RUNTIME_LIB_COMPILER_VEVOINTERFACES_H_
