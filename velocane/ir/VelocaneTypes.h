// The 14 value types of the `velocane` dialect (`!velocane.table`, ...).
#ifndef VELOCANE_IR_VELOCANETYPES_H_
#define VELOCANE_IR_VELOCANETYPES_H_

#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/DialectImplementation.h"
#include "velocane/ir/VelocaneDialect.h"

#define GET_TYPEDEF_CLASSES
#include "velocane/ir/VelocaneTypes.h.inc"

#endif  // VELOCANE_IR_VELOCANETYPES_H_
