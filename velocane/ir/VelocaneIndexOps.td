//===- VelocaneIndexOps.td - row index, labels and sorting --*- tablegen -*-===//
//
// Setting, resetting and naming the row index, naming the levels of the
// column labels, sorting rows by index or by values, relabelling columns and
// turning a series into a one-column frame. All are pure.
//
// `sort_index` and `sort_values` have builders without result types: the
// results take the types of operand 0 and of the input chain.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEINDEXOPS_TD
#define VELOCANE_IR_VELOCANEINDEXOPS_TD

include "velocane/ir/VelocaneOpBase.td"

//===----------------------------------------------------------------------===//
// Row index and labels
//===----------------------------------------------------------------------===//

// With `as_new` the index comes from the arrays (operand 2) and their labels
// (operand 3), otherwise from the data columns that the keys (operand 1) name.
def Velocane_SetIndexOp
    : Velocane_ChainedOp<"set_index",
                         (ins Velocane_Table:$table, Velocane_TupleOfScalar:$keys,
                              Velocane_Table:$arrays, Velocane_TupleOfColumnName:$labels,
                              Velocane_FlagAttr:$as_axis, Velocane_FlagAttr:$as_new,
                              Velocane_FlagAttr:$drop, Velocane_FlagAttr:$to_append,
                              Velocane_FlagAttr:$verify_integrity)> {
  let summary = "A table with a new row index";
}

def Velocane_ResetIndexOp
    : Velocane_ChainedOp<"reset_index",
                         (ins Velocane_Table:$table, Velocane_FlagAttr:$allow_duplicates,
                              Velocane_FlagAttr:$drop, Velocane_FlagAttr:$is_series)> {
  let summary = "A table with the default row index; the old levels dropped or made columns";
}

def Velocane_SetIndexNames
    : Velocane_ChainedOp<"set_index_names",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$labels)> {
  let summary = "A table whose index levels take new labels";
}

def Velocane_SetColumnIndexNames
    : Velocane_ChainedOp<"set_column_index_names",
                         (ins Velocane_Table:$table, Velocane_ColumnName:$names)> {
  let summary = "A table whose column-label levels take new names";
}

def Velocane_RenameOp
    : Velocane_ChainedOp<"rename",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$labels)> {
  let summary = "A table whose data columns take new labels, in column order";
}

// The old and new labels are paired by position.
def Velocane_RenameSpecifiedOp
    : Velocane_ChainedOp<"rename_specified",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$old_labels,
                              Velocane_TupleOfColumnName:$new_labels)> {
  let summary = "A table whose columns with the old labels take the new ones";
}

def Velocane_ToFrameOp
    : Velocane_ChainedOp<"to_frame",
                         (ins Velocane_Table:$table, Velocane_ColumnName:$label,
                              Velocane_FlagAttr:$to_rename)> {
  let summary = "A series as a one-column frame";
}

//===----------------------------------------------------------------------===//
// Sorting
//===----------------------------------------------------------------------===//

// `stable` records what the caller asked for; the kernels do not read it.
def Velocane_SortIndexOp
    : Velocane_ChainedOp<"sort_index",
                         (ins Velocane_Table:$table, Velocane_VectorOrScalarOfScalar:$ascending,
                              Velocane_FlagAttr:$ignore_index, Velocane_FlagAttr:$is_series,
                              Velocane_FlagAttr:$na_pos, Velocane_FlagAttr:$stable)> {
  let summary = "The rows of a table sorted by the row index";
  let builders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$ascending, "bool":$ignore_index,
                   "bool":$is_series, "bool":$na_pos, "bool":$stable,
                   "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, ascending,
            ignore_index, is_series, na_pos, stable, inChain);
    }]>];
}

def Velocane_SortValuesOp
    : Velocane_ChainedOp<"sort_values",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$by,
                              Velocane_TupleOfI1:$ascending,
                              Velocane_FlagAttr:$ignore_index, Velocane_FlagAttr:$is_series,
                              Velocane_FlagAttr:$na_pos, Velocane_FlagAttr:$stable)> {
  let summary = "The rows of a table sorted by key columns";
  let builders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$by, "::mlir::Value":$ascending,
                   "bool":$ignore_index, "bool":$is_series, "bool":$na_pos, "bool":$stable,
                   "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, by, ascending,
            ignore_index, is_series, na_pos, stable, inChain);
    }]>];
}

#endif // VELOCANE_IR_VELOCANEINDEXOPS_TD
