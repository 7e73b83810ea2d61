//===- VelocaneAggregationOps.td - reductions and statistics -*- tablegen -*-===//
//
// The reductions of a frame or a series (`agg` by function names or by a
// mapping of columns, `describe`, `quantile`), rolling-window aggregation,
// Pearson correlation and `value_counts`. A series is a one-column table.
//
// All are pure except `value_counts`, which has no memory-effect interface and
// so is never erased or merged. The three reductions to one scalar take no
// chain: they run as soon as their operands are available.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEAGGREGATIONOPS_TD
#define VELOCANE_IR_VELOCANEAGGREGATIONOPS_TD

include "velocane/ir/VelocaneOpBase.td"

// A chain-less reduction of a table to one scalar.
class Velocane_ScalarReductionOp<string mnemonic, dag operands>
    : Velocane_PureOp<mnemonic> {
  let arguments = operands;
  let results = (outs Velocane_Scalar:$result);
}

//===----------------------------------------------------------------------===//
// Reductions
//===----------------------------------------------------------------------===//

def Velocane_AggregateOp
    : Velocane_ChainedOp<"aggregate",
          (ins Velocane_Table:$table, Velocane_VectorOrScalarOfStr:$funcs,
               Velocane_AggregateOptions:$options, Velocane_I32Attr:$axis)> {
  let summary = "One or several reductions along an axis";
}

def Velocane_AggregateSpecifiedOp
    : Velocane_ChainedOp<"aggregate_specified",
          (ins Velocane_Table:$table, Velocane_TupleOfVectorOrScalarOfStr:$funcs,
               Velocane_TupleOfColumnName:$columns, Velocane_TupleOfColumnName:$relabels,
               Velocane_I32Attr:$axis)> {
  let summary = "Reductions per column, or named aggregations";
}

def Velocane_AggregateColumnScalarOp
    : Velocane_ScalarReductionOp<"aggregate_column.scalar",
          (ins Velocane_Table:$table, Velocane_String:$func,
               Velocane_AggregateOptions:$options)> {
  let summary = "A series reduced to one scalar";
}

def Velocane_DescribeOp
    : Velocane_ChainedOp<"describe", (ins Velocane_Table:$table)> {
  let summary = "Summary statistics of the columns";
}

def Velocane_QuantileOp
    : Velocane_ChainedOp<"quantile",
          (ins Velocane_Table:$table, Velocane_VectorOrScalarOfScalar:$q,
               Velocane_String:$interpolation)> {
  let summary = "One or several quantiles of the columns";
}

def Velocane_QuantileScalarOp
    : Velocane_ScalarReductionOp<"quantile_scalar",
          (ins Velocane_Table:$table, F64:$q, Velocane_String:$interpolation)> {
  let summary = "One quantile of a series";
}

//===----------------------------------------------------------------------===//
// Windows and correlation
//===----------------------------------------------------------------------===//

def Velocane_RollingAggregateOp
    : Velocane_ChainedOp<"rolling_aggregate",
          (ins Velocane_Table:$table, I64:$window, I64:$min_periods,
               Velocane_VectorOrScalarOfStr:$func)> {
  let summary = "One reduction over a rolling window of rows";
}

def Velocane_CorrSeriesOp
    : Velocane_ScalarReductionOp<"series_corr",
          (ins Velocane_Table:$left, Velocane_Table:$right, Velocane_String:$method,
               Velocane_UI32Attr:$min_periods)> {
  let summary = "The correlation of two series";
}

def Velocane_CorrTableOp
    : Velocane_ChainedOp<"table_corr",
          (ins Velocane_Table:$table, Velocane_String:$method,
               Velocane_UI32Attr:$min_periods, Velocane_FlagAttr:$numeric_only)> {
  let summary = "The pairwise correlation of the columns";
}

//===----------------------------------------------------------------------===//
// Counts
//===----------------------------------------------------------------------===//

def Velocane_ValueCounts : Velocane_EffectfulOp<"value_counts"> {
  let summary = "How often each distinct value, or each distinct row, occurs";
  let arguments = (ins Velocane_Table:$table, Velocane_FlagAttr:$ascending,
                       Velocane_FlagAttr:$dropna, Velocane_FlagAttr:$is_series,
                       Velocane_FlagAttr:$normalize, Velocane_FlagAttr:$sort,
                       Velocane_Chain:$inChain);
  let results = (outs Velocane_Table:$result, Velocane_Chain:$outChain);
}

#endif // VELOCANE_IR_VELOCANEAGGREGATIONOPS_TD
