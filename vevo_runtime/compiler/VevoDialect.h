// The `vevo` dialect (`vevo::compiler::VEVODialect`).
#ifndef VEVO_RUNTIME_LIB_COMPILER_VEVODIALECT_H_
#define VEVO_RUNTIME_LIB_COMPILER_VEVODIALECT_H_

#include "mlir/IR/Dialect.h"

#include "vevo_runtime/compiler/VevoDialect.h.inc"

#endif  // VEVO_RUNTIME_LIB_COMPILER_VEVODIALECT_H_
