//===- VelocaneTypes.td - types of the velocane dialect -----*- tablegen -*-===//
//
// The 14 value types, in registration order. The summaries are the phrases the
// operation verifiers print after " must be "; the def names are the type
// names that the generated parsers put into their diagnostics.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANETYPES_TD
#define VELOCANE_IR_VELOCANETYPES_TD

include "mlir/IR/AttrTypeBase.td"
include "velocane/ir/VelocaneDialect.td"

class Velocane_Type<string name, string typeMnemonic, string typeSummary = "">
    : TypeDef<Velocane_Dialect, name> {
  let mnemonic = typeMnemonic;
  let summary = typeSummary;
}

def ColumnNameType
    : Velocane_Type<"ColumnName", "column_name", "column name">;
def ColumnNameElementType
    : Velocane_Type<"ColumnNameElement", "column_name_element",
                    "column name element">;

// A value of the element type or nothing. Any element type is accepted; the
// operations that take an optional constrain it with Velocane_OptionalOf.
def OptionalType : Velocane_Type<"Optional", "optional"> {
  let parameters = (ins "::mlir::Type":$type);
  let assemblyFormat = "`<` $type `>`";
}

def TableType : Velocane_Type<"Table", "table", "a table type">;
def ScalarType : Velocane_Type<"Scalar", "scalar", "a scalar type">;
// No summary: verifier messages about it read "must be , but got ...".
def VectorOrScalarOfColumnNameType
    : Velocane_Type<"VectorOrScalarOfColumnName",
                    "vector_or_scalar_of_column_name">;
def VectorOrScalarOfScalarType
    : Velocane_Type<"VectorOrScalarOfScalar", "vector_or_scalar_of_scalar",
                    "vector or scalar of type-erased scalar">;
def VectorOrScalarOfStrType
    : Velocane_Type<"VectorOrScalarOfStr", "vector_or_scalar_of_str",
                    "vector or scalar of string">;
def MetadataType
    : Velocane_Type<"Metadata", "metadata", "a metadata type">;
def ShapeType : Velocane_Type<"Shape", "shape", "a shape type">;
def ReadCSVOptionsType
    : Velocane_Type<"ReadCSVOptions", "read_csv_options",
                    "a ReadCSVOptions type">;
def AggregateOptionsType
    : Velocane_Type<"AggregateOptions", "aggregate_options",
                    "a AggregateOptions type">;
def WriteParquetOptionsType
    : Velocane_Type<"WriteParquetOptions", "write_parquet_options",
                    "a WriteParquetOptions type">;
def PyObjType
    : Velocane_Type<"PyObj", "pyobj", "a python object type">;

// Operand/result constraint: an optional whose element type satisfies
// `elementType`, tested by kind, e.g. Velocane_OptionalOf<Vevo_StringType>.
class Velocane_OptionalOf<Type elementType>
    : Type<And<[OptionalType.predicate,
                SubstLeaves<"$_self",
                            "::llvm::cast<::velocane::OptionalType>($_self).getType()",
                            elementType.predicate>]>,
           "optional type of " # elementType.summary # " values",
           "::velocane::OptionalType">;

#endif // VELOCANE_IR_VELOCANETYPES_TD
