#include "velocane/ir/VelocaneDialect.h"

#include "velocane/ir/VelocaneDialect.cpp.inc"

namespace velocane {

// Operations first, then types. Nothing else: no attributes, interfaces or
// hooks beyond the generated type parser and printer.
void VelocaneDialect::initialize() {
  registerOperations();
  registerTypes();
}

}  // namespace velocane
