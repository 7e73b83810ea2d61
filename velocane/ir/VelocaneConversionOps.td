//===- VelocaneConversionOps.td - column conversion and apply -*- tablegen -*-===//
//
// Casting columns, the categories of a categorical series, mapping a series
// through another, applying a named method per column, and handing rows to a
// Python object. All are pure. `apply_row` has no kernel: it parses,
// verifies and compiles, and fails when run.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANECONVERSIONOPS_TD
#define VELOCANE_IR_VELOCANECONVERSIONOPS_TD

include "velocane/ir/VelocaneOpBase.td"

// The labelled columns take the dtype names, paired by position; no labels
// and one dtype name casts every column.
def Velocane_CastOp
    : Velocane_ChainedOp<"cast",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$columns,
                              Velocane_TupleOfStr:$dtypes)> {
  let summary = "A table with columns cast to named dtypes";
}

def Velocane_CatCategoriesOp
    : Velocane_ChainedOp<"cat_categories", (ins Velocane_Table:$table)> {
  let summary = "The categories of a categorical series, as a one-column table";
}

// `map_as_take`: the mapping's keys are the positions 0, 1, ..., so integer
// values select mapped values by position.
def Velocane_ColDictMapOp
    : Velocane_ChainedOp<"column_dict_map",
                         (ins Velocane_Table:$table, Velocane_Table:$mapping,
                              Velocane_FlagAttr:$map_as_take)> {
  let summary = "A series mapped through a second series used as a dictionary";
}

// The method is "fillna" or "round"; one argument per label, by position.
def Velocane_ColumnWiseApplyOp
    : Velocane_ChainedOp<"column_wise_apply",
                         (ins Velocane_Table:$table, Velocane_String:$method,
                              Velocane_TupleOfColumnName:$columns,
                              Velocane_TupleOfScalar:$args)> {
  let summary = "A named method applied to chosen columns with one argument each";
}

def Velocane_ApplyRowOp
    : Velocane_ChainedOp<"apply_row", (ins Velocane_Table:$table, Velocane_PyObj:$func)> {
  let summary = "A Python object applied to each row of a table (no kernel)";
}

#endif // VELOCANE_IR_VELOCANECONVERSIONOPS_TD
