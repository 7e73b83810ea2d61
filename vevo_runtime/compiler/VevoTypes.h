// The four types of the `vevo` dialect: `!vevo.chain`, `!vevo.string`,
// `!vevo.tensor_type` and `!vevo.device`.
#ifndef VEVO_RUNTIME_LIB_COMPILER_VEVOTYPES_H_
#define VEVO_RUNTIME_LIB_COMPILER_VEVOTYPES_H_

#include "mlir/IR/Types.h"
#include "vevo_runtime/compiler/VevoDialect.h"

#define GET_TYPEDEF_CLASSES
#include "vevo_runtime/compiler/VevoTypes.h.inc"

#endif  // VEVO_RUNTIME_LIB_COMPILER_VEVOTYPES_H_
