// The binary-operation interfaces: `BinOpInterface` (the operator word) and
// its three kind interfaces (operator code, operands and results) through
// which the optimiser reads the binary operations of the `velocane` dialect.
#ifndef VELOCANE_IR_VELOCANEBINOPINTERFACES_H_
#define VELOCANE_IR_VELOCANEBINOPINTERFACES_H_

#include <cstdint>

#include "mlir/IR/OpDefinition.h"

#include "velocane/ir/VelocaneBinOpInterfaces.h.inc"

#endif  // VELOCANE_IR_VELOCANEBINOPINTERFACES_H_
