// `vevo::ConvertMLIRToBEF`: writes an MLIR module of `func.func` functions
// whose bodies end in "vevo.return" as a BEF image. Every other operation
// becomes a call of the kernel of the same name; its regions become functions
// of their own.
#ifndef VEVO_RUNTIME_COMPILER_BEF_MLIR_TO_BEF_H_
#define VEVO_RUNTIME_COMPILER_BEF_MLIR_TO_BEF_H_

#include "mlir/IR/BuiltinOps.h"
#include "vevo_runtime/compiler/bef/bef_emitter.h"

namespace vevo {

// The image of `module`, or an empty buffer after reporting the reasons as
// MLIR error diagnostics on the module's context. Unless
// `disable_optional_sections`, the image also carries the AttributeTypes,
// AttributeNames and RegisterTypes sections.
BefBuffer ConvertMLIRToBEF(mlir::ModuleOp module, bool disable_optional_sections);

}  // namespace vevo

#endif  // VEVO_RUNTIME_COMPILER_BEF_MLIR_TO_BEF_H_
