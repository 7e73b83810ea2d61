//===- VelocaneTableInfoOps.td - what a table holds ---------*- tablegen -*-===//
//
// Questions a table answers about itself: its metadata record, its shape and
// the memory its columns hold. All are pure. `get_column_memory_usage` takes
// no chain and returns the scalar alone, so only its table orders it.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANETABLEINFOOPS_TD
#define VELOCANE_IR_VELOCANETABLEINFOOPS_TD

include "velocane/ir/VelocaneOpBase.td"

def Velocane_GetMetadata
    : Velocane_ChainedOp<"get_metadata", (ins Velocane_Table:$table),
                         (outs Velocane_Metadata:$metadata)> {
  let summary = "The metadata record of a table";
}

def Velocane_GetShape
    : Velocane_ChainedOp<"get_shape", (ins Velocane_Table:$table),
                         (outs Velocane_Shape:$shape)> {
  let summary = "The number of data columns and of rows of a table";
}

// `deep` measures string and list columns by the buffers they reference
// instead of 8 bytes a row; `include_index` adds the index columns.
def Velocane_GetColumnMemoryUsageOp : Velocane_PureOp<"get_column_memory_usage"> {
  let summary = "The bytes held by the data column of a series, as a scalar";
  let arguments = (ins Velocane_Table:$table, Velocane_FlagAttr:$deep,
                       Velocane_FlagAttr:$include_index);
  let results = (outs Velocane_Scalar:$result);
}

def Velocane_GetTableMemoryUsageOp
    : Velocane_ChainedOp<"get_table_memory_usage",
                         (ins Velocane_Table:$table, Velocane_FlagAttr:$deep,
                              Velocane_FlagAttr:$include_index)> {
  let summary = "The bytes held by each column of a table, as a one-column table";
}

#endif // VELOCANE_IR_VELOCANETABLEINFOOPS_TD
