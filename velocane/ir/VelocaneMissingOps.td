//===- VelocaneMissingOps.td - missing values, duplicates, shifts -*- tablegen -*-===//
//
// Dropping rows or columns with missing values, dropping or marking
// duplicate rows, row differences and shifts, repeating rows and the distinct
// values of a column as a Python object. All are pure; the pattern pass
// builds `dropna` and `drop_duplicates` through their generic builders.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEMISSINGOPS_TD
#define VELOCANE_IR_VELOCANEMISSINGOPS_TD

include "velocane/ir/VelocaneOpBase.td"

// Axis 0 drops rows, any other value data columns. `is_any` drops on one
// missing value; otherwise fewer than `thresh` present values drop.
def Velocane_DropnaOp
    : Velocane_ChainedOp<"dropna",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$subset,
                              Velocane_Scalar:$axis, Velocane_FlagAttr:$ignore_index,
                              Velocane_FlagAttr:$is_any, Velocane_I32Attr:$thresh)> {
  let summary = "A table without the rows or columns that hold missing values";
}

// `keep` is "first", "last" or "none".
def Velocane_DropDuplicatesOp
    : Velocane_ChainedOp<"drop_duplicates",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$subset,
                              Velocane_String:$keep, Velocane_FlagAttr:$ignore_index,
                              Velocane_FlagAttr:$keep_org_index_when_no_dup)> {
  let summary = "A table without the rows whose keys repeat another row's";
}

def Velocane_DuplicatedOp
    : Velocane_ChainedOp<"duplicated",
                         (ins Velocane_Table:$table, Velocane_TupleOfColumnName:$subset,
                              Velocane_String:$keep)> {
  let summary = "A boolean column marking the rows whose keys repeat another row's";
}

def Velocane_DiffOp
    : Velocane_ChainedOp<"diff", (ins Velocane_Table:$table, I64:$periods)> {
  let summary = "Each value minus the value a number of rows earlier";
}

def Velocane_ShiftOp
    : Velocane_ChainedOp<"shift", (ins Velocane_Table:$table, I64:$periods)> {
  let summary = "The values of every data column moved by a number of rows";
}

// One scalar: the count of every row; otherwise one count per row.
def Velocane_RepeatOp
    : Velocane_ChainedOp<"repeat",
                         (ins Velocane_Table:$table, Velocane_TupleOfScalar:$repeats)> {
  let summary = "A table with each row repeated in place";
}

def Velocane_RepeatVectorOp
    : Velocane_ChainedOp<"repeat.vector",
                         (ins Velocane_Table:$table, Velocane_Table:$repeats)> {
  let summary = "A table with each row repeated by the counts of a one-column table";
}

def Velocane_UniqueOp
    : Velocane_ChainedOp<"unique", (ins Velocane_Table:$table),
                         (outs Velocane_PyObj:$result)> {
  let summary = "The distinct values of a one-column table as a NumPy array";
}

#endif // VELOCANE_IR_VELOCANEMISSINGOPS_TD
