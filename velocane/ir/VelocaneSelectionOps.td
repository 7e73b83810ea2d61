//===- VelocaneSelectionOps.td - projection and selection ---*- tablegen -*-===//
//
// Keeping or dropping columns (by label or by position), keeping or dropping
// rows (by mask, position, label or range), reading one value and handing a
// table on. Projection motion, pushdown and the rewrite patterns build
// `project`, `project_intersect`, `drop_columns` and `filter`; the first two
// and `filter` have builders that take their result types from operand 0 and
// the chain.
//
// All are pure except `slice`, which has no memory-effect interface and so is
// never erased or merged.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANESELECTIONOPS_TD
#define VELOCANE_IR_VELOCANESELECTIONOPS_TD

include "velocane/ir/VelocaneOpBase.td"

//===----------------------------------------------------------------------===//
// Columns
//===----------------------------------------------------------------------===//

// The named columns of a table, as `res`; the extra builder types the results
// like the table and the chain operands.
class Velocane_ProjectionOp<string mnemonic>
    : Velocane_ChainedOp<mnemonic,
                         (ins Velocane_Table:$table,
                              Velocane_VectorOrScalarOfColumnName:$columns),
                         (outs Velocane_Table:$res)> {
  let builders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$columns,
                   "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, columns, inChain);
    }]>];
}

def Velocane_ProjectOp : Velocane_ProjectionOp<"project"> {
  let summary = "The columns of a table that the labels select; a missing label is a KeyError";
}
def Velocane_ProjectIntersectOp : Velocane_ProjectionOp<"project_intersect"> {
  let summary = "The columns of a table that the labels select; missing labels are skipped";
}

def Velocane_DropColumnsOp
    : Velocane_ChainedOp<"drop_columns",
                         (ins Velocane_Table:$table,
                              Velocane_VectorOrScalarOfColumnName:$columns,
                              Velocane_I32Attr:$level)> {
  let summary = "A table without the labelled columns; `level` -1 means no level";
}

// Columns by position or boolean mask; `check_boundary` is not read.
def Velocane_TakeColsOp
    : Velocane_ChainedOp<"take_cols",
                         (ins Velocane_Table:$table, Velocane_VectorOrScalarOfScalar:$positions,
                              Velocane_FlagAttr:$check_boundary,
                              Velocane_FlagAttr:$check_negative,
                              Velocane_FlagAttr:$ignore_index)> {
  let summary = "The columns of a table at the given positions or mask";
}
def Velocane_TakeColsTableOp
    : Velocane_ChainedOp<"take_cols_table",
                         (ins Velocane_Table:$table, Velocane_Table:$positions,
                              Velocane_FlagAttr:$check_boundary,
                              Velocane_FlagAttr:$check_negative,
                              Velocane_FlagAttr:$ignore_index)> {
  let summary = "The columns of a table at the positions or mask held in a one-column table";
}

//===----------------------------------------------------------------------===//
// Rows
//===----------------------------------------------------------------------===//

def Velocane_FilterOp
    : Velocane_ChainedOp<"filter",
                         (ins Velocane_Table:$table, Velocane_Table:$mask,
                              Velocane_FlagAttr:$no_align)> {
  let summary = "The rows of a table where a boolean mask is true";
  let builders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$mask,
                   "::mlir::IntegerAttr":$no_align, "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, mask, no_align,
            inChain);
    }]>];
}

// `is_scalar` is carried for the front end; nothing in the system reads it.
def Velocane_TakeRowsOp
    : Velocane_ChainedOp<"take_rows",
                         (ins Velocane_Table:$table, Velocane_Table:$positions,
                              Velocane_FlagAttr:$check_boundary,
                              Velocane_FlagAttr:$check_negative,
                              Velocane_FlagAttr:$ignore_index,
                              Velocane_FlagAttr:$is_scalar)> {
  let summary = "The rows of a table at the positions held in a one-column table";
}

def Velocane_DropRowsOp
    : Velocane_ChainedOp<"drop_rows", (ins Velocane_Table:$table, Velocane_Table:$labels)> {
  let summary = "A table without the rows whose index labels the second table's index holds";
}

def Velocane_SliceOp : Velocane_EffectfulOp<"slice"> {
  let summary = "The rows of a table from start up to stop (a null scalar: the end)";
  let arguments = (ins Velocane_Table:$table, I64:$start, Velocane_Scalar:$stop, I64:$step,
                       Velocane_Chain:$inChain);
  let results = (outs Velocane_Table:$result, Velocane_Chain:$outChain);
}

def Velocane_IlocScalarOp : Velocane_PureOp<"iloc_scalar"> {
  let summary = "The value of a one-column table at a row position";
  let arguments = (ins Velocane_Table:$table, I64:$position);
  let results = (outs Velocane_Scalar:$result);
}

// The flag operand is not read; tables are immutable, so the copy is the input.
def Velocane_CopyOp
    : Velocane_ChainedOp<"copy", (ins Velocane_Table:$table, I1:$deep)> {
  let summary = "A table handed on as a copy of itself";
}

#endif // VELOCANE_IR_VELOCANESELECTIONOPS_TD
