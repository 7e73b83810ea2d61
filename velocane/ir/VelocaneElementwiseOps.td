//===- VelocaneElementwiseOps.td - element-wise tests and unary ops -*- tablegen -*-===//
//
// Operations that map every value of a table to a new one: membership,
// missing-value and range tests, and the unary operators. All are pure, none
// has attributes, and every result keeps the row index of operand 0.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEELEMENTWISEOPS_TD
#define VELOCANE_IR_VELOCANEELEMENTWISEOPS_TD

include "velocane/ir/VelocaneOpBase.td"

//===----------------------------------------------------------------------===//
// Predicates
//===----------------------------------------------------------------------===//

def Velocane_IsInOp
    : Velocane_ChainedOp<"isin", (ins Velocane_Table:$table, Velocane_TupleOfScalar:$values)> {
  let summary = "Whether each value is one of a list of scalars";
}

def Velocane_IsInVectorOp
    : Velocane_ChainedOp<"isin.vector", (ins Velocane_Table:$table, Velocane_Table:$values)> {
  let summary = "Whether each value is one of the values of a one-column table";
}

def Velocane_IsNullOp : Velocane_ChainedOp<"isnull", (ins Velocane_Table:$table)> {
  let summary = "Whether each value is missing";
}

// `inclusive` is "both", "left", "right" or "neither".
def Velocane_BetweenOp
    : Velocane_ChainedOp<"between",
                         (ins Velocane_Table:$table, Velocane_Scalar:$left,
                              Velocane_Scalar:$right, Velocane_String:$inclusive)> {
  let summary = "Whether each value of a series lies between two bounds";
}

//===----------------------------------------------------------------------===//
// Unary operators
//===----------------------------------------------------------------------===//

def Velocane_InvertOp : Velocane_ChainedOp<"invert", (ins Velocane_Table:$table)> {
  let summary = "The `~` operator on every data column";
}

def Velocane_NegateOp : Velocane_ChainedOp<"negate", (ins Velocane_Table:$table)> {
  let summary = "The unary minus on every data column";
}

def Velocane_RoundOp
    : Velocane_ChainedOp<"round", (ins Velocane_Table:$table, I64:$decimals)> {
  let summary = "Every data column rounded to a number of decimals, halves to even";
}

// The method name is read only by the kernel.
def Velocane_UnaryOp
    : Velocane_ChainedOp<"unary_op", (ins Velocane_Table:$table, Velocane_String:$method)> {
  let summary = "A named unary method applied to every data column";
}

#endif // VELOCANE_IR_VELOCANEELEMENTWISEOPS_TD
