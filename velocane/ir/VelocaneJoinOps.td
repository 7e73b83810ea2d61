//===- VelocaneJoinOps.td - joins and reshaping -------------*- tablegen -*-===//
//
// Combining tables (join, join with row masks, concat, a frame from
// one-column tables) and changing their shape (melt, get_dummies, explode).
// All are pure. The join-exchange and projection-motion passes rebuild
// `join` through its plain-flag builder; the pattern pass builds
// `join_with_mask`, `concat`, `explode` and `melt` through the generic one.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEJOINOPS_TD
#define VELOCANE_IR_VELOCANEJOINOPS_TD

include "velocane/ir/VelocaneOpBase.td"

// The operands of a join before its flags: the two tables, the join type,
// the shared, left and right key names (an empty tuple: not given) and the
// optional suffixes of the left and right overlapping columns.
defvar Velocane_JoinOperands =
    (ins Velocane_Table:$left, Velocane_Table:$right, Velocane_String:$how,
         Velocane_TupleOfColumnName:$on, Velocane_TupleOfColumnName:$left_on,
         Velocane_TupleOfColumnName:$right_on, Velocane_OptionalString:$left_suffix,
         Velocane_OptionalString:$right_suffix);

def Velocane_JoinOp
    : Velocane_ChainedOp<"join",
                         !con(Velocane_JoinOperands,
                              (ins Velocane_FlagAttr:$leftIndex,
                                   Velocane_FlagAttr:$rightIndex))> {
  let summary = "The join of two tables on key columns or index levels";
}

// An absent mask keeps every row of its side; a no-align flag applies its
// mask by position instead of by index label.
def Velocane_JoinWithMaskOp
    : Velocane_ChainedOp<"join_with_mask",
                         !con(Velocane_JoinOperands,
                              (ins Velocane_OptionalTable:$left_mask,
                                   Velocane_OptionalTable:$right_mask,
                                   Velocane_FlagAttr:$leftIndex, Velocane_FlagAttr:$leftNoAlign,
                                   Velocane_FlagAttr:$rightIndex,
                                   Velocane_FlagAttr:$rightNoAlign))> {
  let summary = "The join of the rows of two tables that optional masks keep";
}

def Velocane_ConcatOp
    : Velocane_ChainedOp<"concat",
                         (ins Velocane_TupleOfTable:$tables, Velocane_FlagAttr:$ignore_index,
                              Velocane_FlagAttr:$no_align)> {
  let summary = "The rows of several tables, one table after the other";
}

// One name per table, paired by position; the kernel checks the counts.
def Velocane_CreateTableFromColumnsOp
    : Velocane_ChainedOp<"create_table.from_columns",
                         (ins Velocane_TupleOfTable:$columns,
                              Velocane_TupleOfColumnName:$labels)> {
  let summary = "One table from one-column tables, aligned on their indexes";
}

def Velocane_MeltOp
    : Velocane_ChainedOp<"melt",
                         (ins Velocane_Table:$table,
                              Velocane_VectorOrScalarOfColumnName:$id_vars,
                              Velocane_VectorOrScalarOfColumnName:$value_vars,
                              Velocane_ColumnName:$var_name, Velocane_ColumnName:$value_name,
                              Velocane_FlagAttr:$ignore_index)> {
  let summary = "A table unpivoted: value columns turned into rows";
}

def Velocane_GetDummiesOp
    : Velocane_ChainedOp<"get_dummies",
                         (ins Velocane_Table:$table,
                              Velocane_VectorOrScalarOfColumnName:$columns,
                              Velocane_VectorOrScalarOfColumnName:$prefix,
                              Velocane_String:$prefix_sep, Velocane_String:$dtype,
                              Velocane_FlagAttr:$drop_first)> {
  let summary = "A table whose chosen columns are replaced by indicator columns";
}

// An empty tuple of columns: the table is a series and its column explodes.
def Velocane_ExplodeOp
    : Velocane_ChainedOp<"explode",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$columns,
                              Velocane_FlagAttr:$ignore_index)> {
  let summary = "A table with the elements of list-valued columns as rows";
}

#endif // VELOCANE_IR_VELOCANEJOINOPS_TD
