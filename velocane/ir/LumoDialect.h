// The `lumo` dialect: the IR's literal constants (`lumo.constant.*`,
// `lumo.get_string`).
#ifndef VELOCANE_IR_LUMODIALECT_H_
#define VELOCANE_IR_LUMODIALECT_H_

#include "mlir/IR/Dialect.h"

#include "velocane/ir/LumoDialect.h.inc"

#endif  // VELOCANE_IR_LUMODIALECT_H_
