//===- VelocaneOps.td - operations of the velocane dialect --*- tablegen -*-===//
//
// The TableGen unit of the dialect: every velocane operation is defined here
// (or in files included from here), so shared constraints exist once.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEOPS_TD
#define VELOCANE_IR_VELOCANEOPS_TD

include "velocane/ir/VelocaneDialect.td"
include "velocane/ir/VelocaneTypes.td"

#endif // VELOCANE_IR_VELOCANEOPS_TD
