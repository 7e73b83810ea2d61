//===- VelocaneGroupbyOps.td - group-by operations -------------*- tablegen -*-===//
//
// Grouping a table by key columns, then aggregating each group, broadcasting
// each group's aggregate back to its rows, ranking within groups, keeping the
// first or last rows of each group, shifting within groups, or correlating
// each group with another series. Operand 0 is the table, operand 1 the key
// names; all are pure table kernels.
//
// Columns picked after grouping come as a selector (a vector or scalar of
// column names). Aggregation, transform and rank come as a plain and a select
// member; head, tail, shift and corrwith always carry the selector at
// position 2 and apply it only when `with_selector` is set.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEGROUPBYOPS_TD
#define VELOCANE_IR_VELOCANEGROUPBYOPS_TD

include "velocane/ir/VelocaneOpBase.td"

// The table and the key names.
defvar Velocane_GroupbyInput =
    (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$keys);

// The function names per target column, the target columns and the output
// names of named aggregation.
defvar Velocane_GroupbyAggregation =
    (ins Velocane_TupleOfVectorOrScalarOfStr:$funcs, Velocane_TupleOfColumnName:$columns,
         Velocane_TupleOfColumnName:$relabels);

defvar Velocane_GroupbySelector = (ins Velocane_VectorOrScalarOfColumnName:$selector);

defvar Velocane_GroupbyAggFlags =
    (ins Velocane_FlagAttr:$as_index, Velocane_FlagAttr:$dropna, Velocane_FlagAttr:$sort);

//===----------------------------------------------------------------------===//
// Aggregation and transform
//===----------------------------------------------------------------------===//

// The passes re-create the two aggregations without result types: the result
// takes the table's type and `outChain` the chain's.
def Velocane_GroupbyAggOp
    : Velocane_ChainedOp<"groupby_agg",
          !con(Velocane_GroupbyInput, Velocane_GroupbyAggregation, Velocane_GroupbyAggFlags)> {
  let summary = "Aggregates every group";
  let builders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$keys, "::mlir::Value":$funcs,
                   "::mlir::Value":$columns, "::mlir::Value":$relabels,
                   "::mlir::IntegerAttr":$as_index, "::mlir::IntegerAttr":$dropna,
                   "::mlir::IntegerAttr":$sort, "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, keys, funcs,
            columns, relabels, as_index, dropna, sort, inChain);
    }]>];
}

def Velocane_GroupbySelectAggOp
    : Velocane_ChainedOp<"groupby_select_agg",
          !con(Velocane_GroupbyInput, Velocane_GroupbyAggregation, Velocane_GroupbySelector,
               Velocane_GroupbyAggFlags)> {
  let summary = "Aggregates the selected columns of every group";
  let builders = [
    OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$keys, "::mlir::Value":$funcs,
                   "::mlir::Value":$columns, "::mlir::Value":$relabels,
                   "::mlir::Value":$selector, "::mlir::IntegerAttr":$as_index,
                   "::mlir::IntegerAttr":$dropna, "::mlir::IntegerAttr":$sort,
                   "::mlir::Value":$inChain), [{
      build($_builder, $_state, table.getType(), inChain.getType(), table, keys, funcs,
            columns, relabels, selector, as_index, dropna, sort, inChain);
    }]>];
}

def Velocane_GroupbyTransformOp
    : Velocane_ChainedOp<"groupby_transform",
          !con(Velocane_GroupbyInput, Velocane_GroupbyAggregation)> {
  let summary = "Broadcasts every group's aggregate back to its rows";
}

def Velocane_GroupbySelectTransformOp
    : Velocane_ChainedOp<"groupby_select_transform",
          !con(Velocane_GroupbyInput, Velocane_GroupbyAggregation, Velocane_GroupbySelector)> {
  let summary = "Broadcasts the aggregate of the selected columns back to the rows";
}

//===----------------------------------------------------------------------===//
// Rank
//===----------------------------------------------------------------------===//

// The rank method and the placement of nulls, as pandas names them.
defvar Velocane_GroupbyRankArgs =
    (ins Velocane_String:$method, Velocane_String:$na_option,
         Velocane_FlagAttr:$ascending, Velocane_FlagAttr:$dropna);

def Velocane_GroupbyRankOp
    : Velocane_ChainedOp<"groupby_rank",
          !con(Velocane_GroupbyInput, Velocane_GroupbyRankArgs)> {
  let summary = "Ranks the values within their group";
}

def Velocane_GroupbySelectRankOp
    : Velocane_ChainedOp<"groupby_select_rank",
          !con(Velocane_GroupbyInput, Velocane_GroupbySelector, Velocane_GroupbyRankArgs)> {
  let summary = "Ranks the selected columns within their group";
}

//===----------------------------------------------------------------------===//
// Row selection, shift and correlation
//===----------------------------------------------------------------------===//

// The selector, then one operand of the given kind, then the flags.
class Velocane_GroupbySelectingOp<string mnemonic, dag operand, dag flags>
    : Velocane_ChainedOp<mnemonic,
          !con(Velocane_GroupbyInput, Velocane_GroupbySelector, operand, flags,
               (ins Velocane_FlagAttr:$with_selector))>;

def Velocane_GroupbyHeadOp
    : Velocane_GroupbySelectingOp<"groupby_head", (ins I64:$n),
                                  (ins Velocane_FlagAttr:$dropna)> {
  let summary = "The first rows of every group";
}

def Velocane_GroupbyTailOp
    : Velocane_GroupbySelectingOp<"groupby_tail", (ins I64:$n),
                                  (ins Velocane_FlagAttr:$dropna)> {
  let summary = "The last rows of every group";
}

def Velocane_GroupbyShiftOp
    : Velocane_GroupbySelectingOp<"groupby_shift", (ins I64:$periods),
                                  (ins Velocane_FlagAttr:$dropna)> {
  let summary = "Shifts the values within their group";
}

def Velocane_GroupbyCorrwithOp
    : Velocane_GroupbySelectingOp<"groupby_corrwith", (ins Velocane_Table:$other),
                                  Velocane_GroupbyAggFlags> {
  let summary = "Correlates every group with another series";
}

#endif // VELOCANE_IR_VELOCANEGROUPBYOPS_TD
