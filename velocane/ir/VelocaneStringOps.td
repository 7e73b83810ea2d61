//===- VelocaneStringOps.td - the .str methods ------------------*- tablegen -*-===//
//
// The methods of pandas' `.str` accessor over the string columns of a table:
// tests for a pattern, prefix or suffix, concatenation, padding, replacement,
// slicing, splitting, trimming and the one-argument methods (`len`, `lower`,
// `isdigit`, ...). All are pure table kernels.
//
// `na` is the `na` argument of the string predicates as a signed code: -1
// keeps a null entry null, 0 makes it false, any other value true. On an
// object column of values of several kinds, -1 answers as pandas' default
// (NaN for a value that is no text). The unsigned accessor reads its bit
// pattern (-1 reads 4294967295).
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANESTRINGOPS_TD
#define VELOCANE_IR_VELOCANESTRINGOPS_TD

include "velocane/ir/VelocaneOpBase.td"

def Velocane_StrConcat
    : Velocane_ChainedOp<"str_concat",
          (ins Velocane_Table:$table, Velocane_Table:$others, Velocane_String:$sep)> {
  let summary = "Appends the columns of another table, row by row, with a separator";
}

def Velocane_StrContains
    : Velocane_ChainedOp<"str_contains",
          (ins Velocane_Table:$table, Velocane_String:$pat, Velocane_FlagAttr:$ignore_case,
               Velocane_I32Attr:$na, Velocane_FlagAttr:$regex)> {
  let summary = "Whether each entry contains a pattern";
}

def Velocane_StrEndswith
    : Velocane_ChainedOp<"str_endswith",
          (ins Velocane_Table:$table, Velocane_String:$pat, Velocane_I32Attr:$na)> {
  let summary = "Whether each entry ends with a suffix";
}

def Velocane_StrPad
    : Velocane_ChainedOp<"str_pad",
          (ins Velocane_Table:$table, I64:$width, Velocane_String:$side,
               Velocane_String:$fillchar)> {
  let summary = "Pads each entry to a width";
}

def Velocane_StrReplace
    : Velocane_ChainedOp<"str_replace",
          (ins Velocane_Table:$table, Velocane_String:$pat, Velocane_String:$repl, I64:$n,
               Velocane_FlagAttr:$regex)> {
  let summary = "Replaces occurrences of a pattern";
}

def Velocane_StrSlice
    : Velocane_ChainedOp<"str_slice",
          (ins Velocane_Table:$table, I64:$start, I64:$stop, I64:$step,
               Velocane_FlagAttr:$as_element)> {
  let summary = "A slice of each string or list";
}

def Velocane_StrSplit
    : Velocane_ChainedOp<"str_split",
          (ins Velocane_Table:$table, Velocane_String:$pat, I64:$n,
               Velocane_FlagAttr:$expand, Velocane_FlagAttr:$regex,
               Velocane_FlagAttr:$reverse)> {
  let summary = "Splits each entry into a list, or into columns";
}

def Velocane_StrStartswith
    : Velocane_ChainedOp<"str_startswith",
          (ins Velocane_Table:$table, Velocane_String:$pat, Velocane_I32Attr:$na)> {
  let summary = "Whether each entry starts with a prefix";
}

def Velocane_StrTrim
    : Velocane_ChainedOp<"str_trim",
          (ins Velocane_Table:$table, Velocane_String:$to_strip, Velocane_String:$side)> {
  let summary = "Strips a set of characters from the ends of each entry";
}

def Velocane_StrTrimWsp
    : Velocane_ChainedOp<"str_trim_wsp",
          (ins Velocane_Table:$table, Velocane_String:$side)> {
  let summary = "Strips whitespace from the ends of each entry";
}

// A method that takes no argument besides the entry, named as pandas names it.
class Velocane_StrUnaryOp<string mnemonic>
    : Velocane_ChainedOp<mnemonic,
          (ins Velocane_Table:$table, Velocane_String:$method)>;

def Velocane_StrUnaryMethod : Velocane_StrUnaryOp<"str_unary_method"> {
  let summary = "A string method without arguments";
}
// The same for the methods whose result is boolean.
def Velocane_StrUnaryBoolReturningMethod
    : Velocane_StrUnaryOp<"str_unary_bool_returning_method"> {
  let summary = "A boolean string method without arguments";
}

#endif // VELOCANE_IR_VELOCANESTRINGOPS_TD
