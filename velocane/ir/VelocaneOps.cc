#include "velocane/ir/VelocaneOps.h"

#define GET_OP_CLASSES
#include "velocane/ir/VelocaneOps.cpp.inc"

namespace velocane {

void VelocaneDialect::registerOperations() {
  addOperations<
#define GET_OP_LIST
#include "velocane/ir/VelocaneOps.cpp.inc"
      >();
}

}  // namespace velocane
