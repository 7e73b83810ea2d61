//===- VelocaneIOOps.td - readers, writers and pandas interchange -*- tablegen -*-===//
//
// The operations through which tables enter and leave a program: the file
// readers (CSV, Parquet and Feather as a table, as its metadata only, or as a
// table with a metadata operand that only the compiler reads; JSON as a table),
// the pandas imports and exports, the NumPy export, the CSV and Parquet writers,
// the narrowing of CSV options to a column list and the console listing of a
// table.
//
// Readers, imports, exports and `update_read_csv_options` are pure: a read
// whose result is unused disappears and two equal reads become one. The
// writers and `print.table` have no memory-effect interface, so they are never
// erased, merged or moved.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEIOOPS_TD
#define VELOCANE_IR_VELOCANEIOOPS_TD

include "velocane/ir/VelocaneOpBase.td"

// A chain result whose accessor gives a plain value: the only result of the
// writers and of `print.table`.
def Velocane_ChainResult
    : Type<Vevo_ChainType.predicate, Vevo_ChainType.summary, "::mlir::Type">;

//===----------------------------------------------------------------------===//
// Readers
//===----------------------------------------------------------------------===//

// A chain-less reader: pure, one result.
class Velocane_ReaderOp<string mnemonic, Type resultType, dag operands>
    : Velocane_ConstructorOp<mnemonic, resultType, operands>;

def Velocane_ReadCsvOp
    : Velocane_ReaderOp<"read_csv", Velocane_Table,
                        (ins Velocane_String:$path, Velocane_ReadCSVOptions:$options)> {
  let summary = "A CSV file as a table";
}
def Velocane_ReadCsvMetadataOp
    : Velocane_ReaderOp<"read_csv_metadata", Velocane_Metadata,
                        (ins Velocane_String:$path, Velocane_ReadCSVOptions:$options)> {
  let summary = "The metadata of the table that read_csv gives";
}
def Velocane_ReadCsvWithMetadataOp
    : Velocane_ReaderOp<"read_csv_with_metadata", Velocane_Table,
                        (ins Velocane_String:$path, Velocane_ReadCSVOptions:$options,
                             Velocane_Metadata:$metadata)> {
  let summary = "A CSV file as a table; the metadata serves the compiler only";
}

def Velocane_ReadParquetOp
    : Velocane_ReaderOp<"read_parquet", Velocane_Table,
                        (ins Velocane_String:$path, Velocane_TupleOfColumnName:$columns)> {
  let summary = "Columns of a Parquet file as a table";
}
def Velocane_ReadParquetMetadataOp
    : Velocane_ReaderOp<"read_parquet_metadata", Velocane_Metadata,
                        (ins Velocane_String:$path, Velocane_TupleOfColumnName:$columns)> {
  let summary = "The metadata of the table that read_parquet gives";
}
def Velocane_ReadParquetWithMetadataOp
    : Velocane_ReaderOp<"read_parquet_with_metadata", Velocane_Table,
                        (ins Velocane_String:$path, Velocane_TupleOfColumnName:$columns,
                             Velocane_Metadata:$metadata)> {
  let summary = "Columns of a Parquet file as a table; the metadata serves the compiler only";
}

def Velocane_ReadFeatherOp
    : Velocane_ReaderOp<"read_feather", Velocane_Table,
                        (ins Velocane_String:$path, Velocane_TupleOfColumnName:$columns)> {
  let summary = "Columns of a Feather file as a table";
}
def Velocane_ReadFeatherMetadataOp
    : Velocane_ReaderOp<"read_feather_metadata", Velocane_Metadata,
                        (ins Velocane_String:$path, Velocane_TupleOfColumnName:$columns)> {
  let summary = "The metadata of the table that read_feather gives";
}
def Velocane_ReadFeatherWithMetadataOp
    : Velocane_ReaderOp<"read_feather_with_metadata", Velocane_Table,
                        (ins Velocane_String:$path, Velocane_TupleOfColumnName:$columns,
                             Velocane_Metadata:$metadata)> {
  let summary = "Columns of a Feather file as a table; the metadata serves the compiler only";
}

def Velocane_ReadJSONOp
    : Velocane_ReaderOp<"read_json", Velocane_Table, (ins Velocane_String:$path)> {
  let summary = "A JSON file as a table";
}

//===----------------------------------------------------------------------===//
// pandas imports
//===----------------------------------------------------------------------===//

def Velocane_FromPandasFrameWithMetadataOp
    : Velocane_ReaderOp<"from_pandas.frame.metadata", Velocane_Table,
                        (ins Velocane_PyObj:$obj, Velocane_Metadata:$metadata)> {
  let summary = "A pandas DataFrame as a table, labelled by its metadata";
}
def Velocane_FromPandasOp
    : Velocane_ReaderOp<"from_pandas.dataframe", Velocane_Table, (ins Velocane_PyObj:$obj)> {
  let summary = "A pandas DataFrame as a table (no kernel)";
}
def Velocane_FromPandasSeriesOp
    : Velocane_ReaderOp<"from_pandas.series", Velocane_Table, (ins Velocane_PyObj:$obj)> {
  let summary = "A pandas Series as a table (no kernel)";
}

//===----------------------------------------------------------------------===//
// Console, writers and exports
//===----------------------------------------------------------------------===//

def Velocane_PrintTableOp : Velocane_EffectfulOp<"print.table"> {
  let summary = "Writes the column listing of a table to standard output";
  let arguments = (ins Velocane_Table:$table, Velocane_Chain:$inChain);
  let results = (outs Velocane_ChainResult:$outChain);
}

def Velocane_ToCsvOp : Velocane_PureOp<"to_csv"> {
  let summary = "A table as CSV text";
  let arguments = (ins Velocane_Table:$table, Velocane_String:$sep, Velocane_String:$na_rep,
                       Velocane_FlagAttr:$header, Velocane_FlagAttr:$index,
                       Velocane_I32Attr:$quoting_style, Velocane_Chain:$inChain);
  let results = (outs Velocane_String:$result, Velocane_Chain:$outChain);
}

def Velocane_WriteCsvOp : Velocane_EffectfulOp<"write_csv"> {
  let summary = "Writes a table to a CSV file";
  let arguments = (ins Velocane_Table:$table, Velocane_String:$path, Velocane_String:$sep,
                       Velocane_String:$na_rep, Velocane_FlagAttr:$header,
                       Velocane_FlagAttr:$index, Velocane_I32Attr:$quoting_style,
                       Velocane_Chain:$inChain);
  let results = (outs Velocane_ChainResult:$outChain);
}

def Velocane_WriteParquetOp : Velocane_EffectfulOp<"write_parquet"> {
  let summary = "Writes a table to a Parquet file";
  let arguments = (ins Velocane_Table:$table, Velocane_String:$path,
                       Velocane_WriteParquetOptions:$options, Velocane_Chain:$inChain);
  let results = (outs Velocane_ChainResult:$outChain);
}

// A table handed to Python as one object and a chain.
class Velocane_ToPythonOp<string mnemonic, string what> : Velocane_PureOp<mnemonic> {
  let summary = "A table as " # what;
  let arguments = (ins Velocane_Table:$table, Velocane_Chain:$inChain);
  let results = (outs Velocane_PyObj:$result, Velocane_Chain:$outChain);
}

def Velocane_ToNumpyOp : Velocane_ToPythonOp<"to_numpy", "a NumPy array">;
def Velocane_ToPandasOp : Velocane_ToPythonOp<"to_pandas.dataframe", "a pandas DataFrame (no kernel)">;
def Velocane_ToPandasSeriesOp
    : Velocane_ToPythonOp<"to_pandas.series", "a pandas Series (no kernel)">;

def Velocane_ToPandasFrameWithMetadataOp : Velocane_PureOp<"to_pandas.frame.metadata"> {
  let summary = "A table as a placeholder-labelled pandas DataFrame and its metadata";
  let arguments = (ins Velocane_Table:$table, Velocane_Chain:$inChain);
  let results = (outs Velocane_PyObj:$obj, Velocane_Metadata:$metadata,
                      Velocane_Chain:$outChain);
}

def Velocane_UpdateReadCSVOptionsOp : Velocane_PureOp<"update_read_csv_options"> {
  let summary = "CSV reader options restricted to a list of columns";
  let arguments = (ins Velocane_ReadCSVOptions:$options, Velocane_TupleOfColumnName:$columns);
  let results = (outs Velocane_ReadCSVOptions:$result);
}

#endif // VELOCANE_IR_VELOCANEIOOPS_TD
