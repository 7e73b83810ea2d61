//===- VelocaneOps.td - operations of the velocane dialect --*- tablegen -*-===//
//
// The TableGen unit of the dialect: every velocane operation is defined here
// or in a file included from here, so the shared constraints exist once and
// ODS sees the whole set when it shards the generated definitions.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEOPS_TD
#define VELOCANE_IR_VELOCANEOPS_TD

include "velocane/ir/VelocaneDialect.td"
include "velocane/ir/VelocaneTypes.td"
include "velocane/ir/VelocaneOpBase.td"

include "velocane/ir/VelocaneValueOps.td"
include "velocane/ir/VelocaneIOOps.td"
include "velocane/ir/VelocaneSelectionOps.td"
include "velocane/ir/VelocaneJoinOps.td"
include "velocane/ir/VelocaneIndexOps.td"
include "velocane/ir/VelocaneMissingOps.td"
include "velocane/ir/VelocaneAssignOps.td"
include "velocane/ir/VelocaneElementwiseOps.td"
include "velocane/ir/VelocaneConversionOps.td"
include "velocane/ir/VelocaneTableInfoOps.td"
include "velocane/ir/VelocaneBinaryOps.td"
include "velocane/ir/VelocaneAggregationOps.td"
include "velocane/ir/VelocaneGroupbyOps.td"
include "velocane/ir/VelocaneStringOps.td"
include "velocane/ir/VelocaneDatetimeOps.td"

#endif // VELOCANE_IR_VELOCANEOPS_TD
