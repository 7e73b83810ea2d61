//===- VelocaneValueOps.td - value constructors --------------*- tablegen -*-===//
//
// The operations that make the values other operations take as parameters:
// scalars, column-name elements and names, optionals, tuples and
// vectors-or-scalars. All are pure value constructors without attributes;
// all but `make_optional.table` take no chain.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEVALUEOPS_TD
#define VELOCANE_IR_VELOCANEVALUEOPS_TD

include "velocane/ir/VelocaneOpBase.td"

//===----------------------------------------------------------------------===//
// Scalars
//===----------------------------------------------------------------------===//

// A valid scalar of a fixed kind from one operand. The extra builder takes the
// operand list alone and supplies the result type `!velocane.scalar`.
class Velocane_MakeScalarOp<string kind, Type operandType>
    : Velocane_ConstructorOp<"make_scalar." # kind, Velocane_Scalar,
                             (ins operandType:$input)> {
  let summary = "A valid " # kind # " scalar from its operand";
  let builders = [OpBuilder<(ins "::mlir::ValueRange":$operands), [{
    $_state.addOperands(operands);
    $_state.addTypes(::velocane::ScalarType::get($_builder.getContext()));
  }]>];
}

// A null scalar of a fixed kind.
class Velocane_MakeNullScalarOp<string kind>
    : Velocane_ConstructorOp<"make_null_scalar." # kind, Velocane_Scalar, (ins)> {
  let summary = "A null " # kind # " scalar";
}

def Velocane_MakeScalarF32Op : Velocane_MakeScalarOp<"f32", F32>;
def Velocane_MakeScalarF64Op : Velocane_MakeScalarOp<"f64", F64>;
def Velocane_MakeScalarI1Op : Velocane_MakeScalarOp<"i1", I1>;
def Velocane_MakeScalarI32Op : Velocane_MakeScalarOp<"i32", I32>;
def Velocane_MakeScalarIntOp : Velocane_MakeScalarOp<"i64", I64>;
def Velocane_MakeScalarUI64Op : Velocane_MakeScalarOp<"ui64", UI64>;
def Velocane_MakeScalarStrOp : Velocane_MakeScalarOp<"str", Velocane_String>;
def Velocane_MakeScalarBinaryOp : Velocane_MakeScalarOp<"binary", Velocane_String>;
def Velocane_MakeScalarTimestampNsOp : Velocane_MakeScalarOp<"timestamp_ns", I64>;
def Velocane_MakeScalarDurationNsOp : Velocane_MakeScalarOp<"duration_ns", I64>;
def Velocane_MakeScalarTime64UsOp : Velocane_MakeScalarOp<"time64_us", I64>;

def Velocane_MakeInvalidScalarNullOp : Velocane_MakeNullScalarOp<"null">;
def Velocane_MakeInvalidScalarF32Op : Velocane_MakeNullScalarOp<"f32">;
def Velocane_MakeInvalidScalarF64Op : Velocane_MakeNullScalarOp<"f64">;
def Velocane_MakeInvalidScalarTimestampNsOp : Velocane_MakeNullScalarOp<"timestamp_ns">;
def Velocane_MakeInvalidScalarDurationNsOp : Velocane_MakeNullScalarOp<"duration_ns">;

//===----------------------------------------------------------------------===//
// Column names and optionals
//===----------------------------------------------------------------------===//

def Velocane_MakeColumnNameElementFromScalarOp
    : Velocane_ConstructorOp<"make_column_name_element.from_scalar",
                             Velocane_ColumnNameElement, (ins Velocane_Scalar:$input)> {
  let summary = "A column-name element holding one scalar";
}

def Velocane_MakeColumnNameElementFromVectorOp
    : Velocane_ConstructorOp<"make_column_name_element.from_vector",
                             Velocane_ColumnNameElement,
                             (ins Velocane_VariadicScalar:$inputs)> {
  let summary = "A column-name element holding a tuple of scalars";
}

def Velocane_MakeColumnNameFromScalarOp
    : Velocane_ConstructorOp<"make_column_name.from_scalar", Velocane_ColumnName,
                             (ins Velocane_ColumnNameElement:$input)> {
  let summary = "A single-level column name";
}

def Velocane_MakeColumnNameFromVectorOp
    : Velocane_ConstructorOp<"make_column_name.from_vector", Velocane_ColumnName,
                             (ins Velocane_VariadicColumnNameElement:$inputs)> {
  let summary = "A multi-level column name, one level per element";
}

def Velocane_MakeOptionalStringNullOp
    : Velocane_ConstructorOp<"make_nullopt.string", Velocane_OptionalString, (ins)> {
  let summary = "An optional string that holds no string";
}

def Velocane_MakeOptionalStringValueOp
    : Velocane_ConstructorOp<"make_optional.string", Velocane_OptionalString,
                             (ins Velocane_String:$input)> {
  let summary = "An optional string that holds its operand";
}

def Velocane_MakeNulloptOfTable
    : Velocane_ConstructorOp<"make_nullopt.table", Velocane_OptionalTable, (ins)> {
  let summary = "An optional table that holds no table";
  let builders = [OpBuilder<(ins), [{
    $_state.addTypes(::velocane::OptionalType::get(
        $_builder.getContext(), ::velocane::TableType::get($_builder.getContext())));
  }]>];
}

// The one constructor with a chain: it wraps a table that a kernel produced.
def Velocane_MakeOptionalOfTable : Velocane_PureOp<"make_optional.table"> {
  let summary = "An optional table that holds its operand";
  let arguments = (ins Velocane_Table:$table, Velocane_Chain:$inChain);
  let results = (outs Velocane_OptionalTable:$result, Velocane_Chain:$outChain);
  let builders = [OpBuilder<(ins "::mlir::Value":$table, "::mlir::Value":$inChain), [{
    $_state.addOperands(table);
    $_state.addOperands(inChain);
    $_state.addTypes(::velocane::OptionalType::get($_builder.getContext(), table.getType()));
    $_state.addTypes(inChain.getType());
  }]>];
}

//===----------------------------------------------------------------------===//
// Tuples and vectors-or-scalars
//===----------------------------------------------------------------------===//

// A tuple of the operands, in operand order. The result is declared of any
// type; its kind is checked by the verifier.
class Velocane_MakeTupleOp<string kind, TypeConstraint variadicKind, Type tupleKind>
    : Velocane_ConstructorOp<"make_tuple." # kind, tupleKind, (ins variadicKind:$inputs)> {
  let summary = "A tuple of " # kind # " values";
}

def Velocane_MakeTupleOfColumnNameOp
    : Velocane_MakeTupleOp<"column_name", Velocane_VariadicColumnName,
                           Velocane_TupleOfColumnName>;
def Velocane_MakeTupleOfI1Op
    : Velocane_MakeTupleOp<"i1", Velocane_VariadicI1, Velocane_TupleOfI1>;
def Velocane_MakeTupleOfScalarOp
    : Velocane_MakeTupleOp<"scalar", Velocane_VariadicScalar, Velocane_TupleOfScalar>;
def Velocane_MakeTupleOfStrOp
    : Velocane_MakeTupleOp<"str", Velocane_VariadicString, Velocane_TupleOfStr>;
def Velocane_MakeTupleOfTableOp
    : Velocane_MakeTupleOp<"table", Velocane_VariadicTable, Velocane_TupleOfTable>;
def Velocane_MakeTupleOfVectorOrScalarOfStrOp
    : Velocane_MakeTupleOp<"vector_or_scalar_of_str",
                           Velocane_VariadicVectorOrScalarOfStr,
                           Velocane_TupleOfVectorOrScalarOfStr>;

def Velocane_MakeTupleFromVectorOrScalarOfColumnNameOp
    : Velocane_ConstructorOp<"make_tuple_from_vector_or_scalar_of_column_name",
                             Velocane_TupleOfColumnName,
                             (ins Velocane_VectorOrScalarOfColumnName:$input)> {
  let summary = "The names of a vector-or-scalar of column names, as a tuple";
  // The result is typed `tuple<>` whatever the operand holds.
  let builders = [OpBuilder<(ins "::mlir::ValueRange":$operands), [{
    $_state.addOperands(operands);
    $_state.addTypes($_builder.getTupleType({}));
  }]>];
}

// The scalar form (one value, flag set) and the vector form (any number of
// values, flag clear) of a vector-or-scalar.
class Velocane_MakeVectorOrScalarFromScalarOp<string kind, Type resultKind, Type operandKind>
    : Velocane_ConstructorOp<"make_vector_or_scalar_of_" # kind # ".from_scalar",
                             resultKind, (ins operandKind:$input)> {
  let summary = "The scalar form of a vector-or-scalar of " # kind;
}

class Velocane_MakeVectorOrScalarFromVectorOp<string kind, Type resultKind, TypeConstraint variadicKind>
    : Velocane_ConstructorOp<"make_vector_or_scalar_of_" # kind # ".from_vector",
                             resultKind, (ins variadicKind:$inputs)> {
  let summary = "The vector form of a vector-or-scalar of " # kind;
}

def Velocane_MakeVectorOrScalarOfColumnNameFromScalarOp
    : Velocane_MakeVectorOrScalarFromScalarOp<"column_name",
          Velocane_VectorOrScalarOfColumnName, Velocane_ColumnName>;
def Velocane_MakeVectorOrScalarOfColumnNameFromVectorOp
    : Velocane_MakeVectorOrScalarFromVectorOp<"column_name",
          Velocane_VectorOrScalarOfColumnName, Velocane_VariadicColumnName>;
def Velocane_MakeVectorOrScalarOfScalarFromScalarOp
    : Velocane_MakeVectorOrScalarFromScalarOp<"scalar",
          Velocane_VectorOrScalarOfScalar, Velocane_Scalar>;
def Velocane_MakeVectorOrScalarOfScalarFromVectorOp
    : Velocane_MakeVectorOrScalarFromVectorOp<"scalar",
          Velocane_VectorOrScalarOfScalar, Velocane_VariadicScalar>;
def Velocane_MakeVectorOrScalarOfStrFromScalarOp
    : Velocane_MakeVectorOrScalarFromScalarOp<"str",
          Velocane_VectorOrScalarOfStr, Velocane_String>;
def Velocane_MakeVectorOrScalarOfStrFromVectorOp
    : Velocane_MakeVectorOrScalarFromVectorOp<"str",
          Velocane_VectorOrScalarOfStr, Velocane_VariadicString> {
  // Over no strings, or over the given ones; the result type is supplied.
  let builders = [
    OpBuilder<(ins), [{
      $_state.addTypes(::velocane::VectorOrScalarOfStrType::get($_builder.getContext()));
    }]>,
    OpBuilder<(ins "::mlir::ValueRange":$operands), [{
      $_state.addOperands(operands);
      $_state.addTypes(::velocane::VectorOrScalarOfStrType::get($_builder.getContext()));
    }]>];
}

#endif // VELOCANE_IR_VELOCANEVALUEOPS_TD
