#include "vevo_runtime/compiler/VevoDialect.h"

#include "vevo_runtime/compiler/VevoDialect.cpp.inc"

namespace vevo::compiler {

void VEVODialect::initialize() {
  // The runtime's kernel set has names without an operation class here
  // ("vevo.minus.i32", ...): keep such operations and types as unregistered
  // members of the namespace instead of rejecting them.
  allowUnknownOperations();
  allowUnknownTypes();
  registerTypes();
  registerOperations();
}

}  // namespace vevo::compiler
