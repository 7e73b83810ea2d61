// The `velocane` dialect: the dataframe operations of the IR and their types.
#ifndef VELOCANE_IR_VELOCANEDIALECT_H_
#define VELOCANE_IR_VELOCANEDIALECT_H_

#include "mlir/IR/Dialect.h"

#include "velocane/ir/VelocaneDialect.h.inc"

#endif  // VELOCANE_IR_VELOCANEDIALECT_H_
