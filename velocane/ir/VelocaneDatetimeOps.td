//===- VelocaneDatetimeOps.td - datetimes and durations --------*- tablegen -*-===//
//
// pandas' `.dt` accessor over a series (a one-column table): a date or time
// field, the seconds of a duration, formatting as text, and formatting
// followed by a cast in one step; and `to_datetime`. All are pure table
// kernels without attributes.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEDATETIMEOPS_TD
#define VELOCANE_IR_VELOCANEDATETIMEOPS_TD

include "velocane/ir/VelocaneOpBase.td"

def Velocane_DatetimeExtraction
    : Velocane_ChainedOp<"datetime_extract",
          (ins Velocane_Table:$table, Velocane_String:$field)> {
  let summary = "A date or time field of each entry";
}

def Velocane_DatetimeTotalSeconds
    : Velocane_ChainedOp<"datetime_total_seconds", (ins Velocane_Table:$table)> {
  let summary = "The length of each duration in seconds";
}

def Velocane_StrftimeOp
    : Velocane_ChainedOp<"strftime",
          (ins Velocane_Table:$table, Velocane_String:$format, Velocane_String:$locale)> {
  let summary = "Each entry formatted as text";
}

// What a cast to one dtype over a `strftime` gives; the rewrite patterns make
// it from that pair.
def Velocane_ExtractAsFormattedOp
    : Velocane_ChainedOp<"extract_as_formatted",
          (ins Velocane_Table:$table, Velocane_String:$format, Velocane_String:$locale,
               Velocane_TupleOfStr:$dtype)> {
  let summary = "Each entry formatted as text and cast to a dtype";
}

// A null format infers one from text values and casts values of other types.
def Velocane_ToDatetimeOp
    : Velocane_ChainedOp<"to_datetime",
          (ins Velocane_Table:$table, Velocane_Scalar:$format, Velocane_String:$errors)> {
  let summary = "The values of a series as nanosecond timestamps";
}

#endif // VELOCANE_IR_VELOCANEDATETIMEOPS_TD
