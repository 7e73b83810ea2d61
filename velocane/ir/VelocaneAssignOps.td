//===- VelocaneAssignOps.td - assignment and replacement ----*- tablegen -*-===//
//
// Changing values inside a table: assigning columns, writing a scalar or
// vector values into chosen rows, keeping values where a condition holds,
// filling missing values and replacing one value by another. Every kernel
// returns a new table.
//
// `assign.scalar` and `setitem` model assignment into their operand 0 and
// declare a write on it, so no pass erases or merges them; the others are
// pure.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEASSIGNOPS_TD
#define VELOCANE_IR_VELOCANEASSIGNOPS_TD

include "velocane/ir/VelocaneOpBase.td"

//===----------------------------------------------------------------------===//
// Assignment into operand 0
//===----------------------------------------------------------------------===//

// One scalar per label, each made a whole column.
def Velocane_AssignScalarOp
    : Velocane_WritesOperand0Op<"assign.scalar",
                                (ins Velocane_VectorOrScalarOfColumnName:$columns,
                                     Velocane_VectorOrScalarOfScalar:$values)> {
  let summary = "A table with columns set to constant values";
}

// One column of the values table per label; `ignore_index` takes the values
// row by row instead of by index label.
def Velocane_SetitemOp
    : Velocane_WritesOperand0Op<"setitem",
                                (ins Velocane_VectorOrScalarOfColumnName:$columns,
                                     Velocane_Table:$values, Velocane_FlagAttr:$ignore_index)> {
  let summary = "A table with columns set from another table";
}

//===----------------------------------------------------------------------===//
// Rows chosen by a key or a mask
//===----------------------------------------------------------------------===//

def Velocane_LocSetterWithScalarOp
    : Velocane_ChainedOp<"loc_setter_with_scalar",
                         (ins Velocane_Table:$table, Velocane_Table:$key,
                              Velocane_Scalar:$value, Velocane_ColumnName:$column,
                              Velocane_FlagAttr:$from_non_indexed_arraylike,
                              Velocane_FlagAttr:$is_series)> {
  let summary = "A table with a scalar written into the rows that a key chooses";
}

// The values are aligned with the target by index label.
def Velocane_IfElseAssignmentWithVectorOp
    : Velocane_ChainedOp<"if_else_assignment_with_vector",
                         (ins Velocane_Table:$table, Velocane_Table:$mask,
                              Velocane_Table:$values,
                              Velocane_VectorOrScalarOfColumnName:$columns)> {
  let summary = "A table with the masked rows set from aligned values";
}

// The values are read by position.
def Velocane_MaskAssignmentWithVectorOp
    : Velocane_ChainedOp<"mask_assignment_with_vector",
                         (ins Velocane_Table:$table, Velocane_Table:$mask,
                              Velocane_Table:$values,
                              Velocane_VectorOrScalarOfColumnName:$columns)> {
  let summary = "A table with the masked rows set from values in order";
}

//===----------------------------------------------------------------------===//
// Conditional and value replacement
//===----------------------------------------------------------------------===//

def Velocane_WhereScalarOp
    : Velocane_ChainedOp<"where.scalar",
                         (ins Velocane_Table:$table, Velocane_Table:$cond,
                              Velocane_Scalar:$other, Velocane_Scalar:$axis,
                              Velocane_FlagAttr:$cond_is_series)> {
  let summary = "A table whose values where the condition is false are a scalar";
}

def Velocane_WhereTableOp
    : Velocane_ChainedOp<"where.table",
                         (ins Velocane_Table:$table, Velocane_Table:$cond,
                              Velocane_Table:$other, Velocane_Scalar:$axis,
                              Velocane_FlagAttr:$cond_is_series)> {
  let summary = "A table whose values where the condition is false come from another table";
}

// The labelled columns are cast to the dtype names, paired by position.
def Velocane_FillNAScalarOp
    : Velocane_ChainedOp<"fillna_scalar",
                         (ins Velocane_Table:$table, Velocane_Scalar:$value,
                              Velocane_TupleOfColumnName:$columns,
                              Velocane_TupleOfStr:$dtypes)> {
  let summary = "A table whose missing values are filled with a scalar";
}

def Velocane_ReplaceScalarOp
    : Velocane_ChainedOp<"replace.scalar",
                         (ins Velocane_Table:$table, Velocane_Scalar:$to_replace,
                              Velocane_Scalar:$value, Velocane_FlagAttr:$regex)> {
  let summary = "A table with one value, or regular-expression matches, replaced";
}

#endif // VELOCANE_IR_VELOCANEASSIGNOPS_TD
