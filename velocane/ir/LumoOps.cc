// The `lumo` dialect object and its generated operation classes.
#include "velocane/ir/LumoOps.h"

#include "mlir/IR/DialectImplementation.h"
#include "vevo_runtime/compiler/VevoTypes.h"

#include "velocane/ir/LumoDialect.cpp.inc"

#define GET_OP_CLASSES
#include "velocane/ir/LumoOps.cpp.inc"

namespace lumo {

void LumoDialect::initialize() {
  addOperations<
#define GET_OP_LIST
#include "velocane/ir/LumoOps.cpp.inc"
      >();
}

// No types live in this namespace. The framework reports nothing for a null
// type either, so a `!lumo.x` in IR text only makes the parse fail.
mlir::Type LumoDialect::parseType(mlir::DialectAsmParser& /*parser*/) const { return {}; }

void LumoDialect::printType(mlir::Type /*type*/, mlir::DialectAsmPrinter& /*printer*/) const {}

}  // namespace lumo
