#include "vevo_runtime/compiler/VevoOps.h"

#define GET_OP_CLASSES
#include "vevo_runtime/compiler/VevoOps.cpp.inc"

namespace vevo::compiler {

void VEVODialect::registerOperations() {
  addOperations<
#define GET_OP_LIST
#include "vevo_runtime/compiler/VevoOps.cpp.inc"
      >();
}

}  // namespace vevo::compiler
