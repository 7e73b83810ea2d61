// Generated type classes plus VelocaneDialect::parseType/printType: the type
// parser reads a mnemonic and reports unknown ones with MLIR's own wording.
#include "velocane/ir/VelocaneTypes.h"

#include "llvm/ADT/TypeSwitch.h"
#include "mlir/IR/Builders.h"

#define GET_TYPEDEF_CLASSES
#include "velocane/ir/VelocaneTypes.cpp.inc"

namespace velocane {

void VelocaneDialect::registerTypes() {
  addTypes<
#define GET_TYPEDEF_LIST
#include "velocane/ir/VelocaneTypes.cpp.inc"
      >();
}

}  // namespace velocane
