//===- VelocaneOpBase.td - what every velocane operation shares -*- tablegen -*-===//
//
// The operation framework of the dialect: the catalogue of operand and result
// kinds (each kind is one constraint, so ODS emits one check routine for it),
// the three attribute kinds and the base classes of the operations.
//
// Conventions every operation follows:
//  - attributes are required integer attributes (flag `i1`, signless `i32`,
//    unsigned `ui32`) stored as properties, declared after the value operands
//    and before the input chain, in ascending byte order of their names;
//  - an operation that runs a table kernel takes `!vevo.chain` as its last
//    operand and returns its results followed by `outChain`; the value
//    constructors, readers and pandas imports take no chain;
//  - no custom syntax, folders, canonicalisation patterns, hand-written
//    verifiers or result-type inference; builders never infer result types
//    unless an operation adds a builder that says so.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEOPBASE_TD
#define VELOCANE_IR_VELOCANEOPBASE_TD

include "mlir/IR/OpBase.td"
include "mlir/IR/OpAsmInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"
include "vevo_runtime/compiler/VevoTypes.td"
include "velocane/ir/VelocaneDialect.td"
include "velocane/ir/VelocaneTypes.td"

//===----------------------------------------------------------------------===//
// Operand and result kinds
//===----------------------------------------------------------------------===//

// Single values. The dialect's types are their own constraints; their
// summaries ("a table type", ...) are what the verifier prints.
defvar Velocane_Table = TableType;
defvar Velocane_Scalar = ScalarType;
defvar Velocane_Metadata = MetadataType;
defvar Velocane_Shape = ShapeType;
defvar Velocane_PyObj = PyObjType;
defvar Velocane_ColumnName = ColumnNameType;
defvar Velocane_ColumnNameElement = ColumnNameElementType;
defvar Velocane_VectorOrScalarOfStr = VectorOrScalarOfStrType;
defvar Velocane_VectorOrScalarOfScalar = VectorOrScalarOfScalarType;
defvar Velocane_AggregateOptions = AggregateOptionsType;
defvar Velocane_ReadCSVOptions = ReadCSVOptionsType;
defvar Velocane_WriteParquetOptions = WriteParquetOptionsType;
defvar Velocane_String = Vevo_StringType;
defvar Velocane_Chain = Vevo_ChainType;

// The type itself carries no summary; operations name it in their messages.
def Velocane_VectorOrScalarOfColumnName
    : Type<VectorOrScalarOfColumnNameType.predicate,
           "vector or scalar of column name",
           "::velocane::VectorOrScalarOfColumnNameType">;

def Velocane_OptionalString : Velocane_OptionalOf<Vevo_StringType>;
def Velocane_OptionalTable : Velocane_OptionalOf<TableType>;

// Tuples of one element kind, the empty tuple included. The element count is
// not part of the kind: passes create tuples typed `tuple<>`.
def Velocane_TupleOfStr : TupleOf<[Vevo_StringType]>;
def Velocane_TupleOfScalar : TupleOf<[ScalarType]>;
def Velocane_TupleOfTable : TupleOf<[TableType]>;
def Velocane_TupleOfColumnName : TupleOf<[ColumnNameType]>;
def Velocane_TupleOfVectorOrScalarOfStr : TupleOf<[VectorOrScalarOfStrType]>;
def Velocane_TupleOfI1 : TupleOf<[I1]>;

// Builtin numbers: I1, I32, I64, UI64, F32, F64 as MLIR defines them.

// Variadic groups (`inputs` of the constructors).
defvar Velocane_VariadicScalar = Variadic<ScalarType>;
defvar Velocane_VariadicString = Variadic<Vevo_StringType>;
defvar Velocane_VariadicTable = Variadic<TableType>;
defvar Velocane_VariadicI1 = Variadic<I1>;
defvar Velocane_VariadicColumnName = Variadic<ColumnNameType>;
defvar Velocane_VariadicColumnNameElement = Variadic<ColumnNameElementType>;
defvar Velocane_VariadicVectorOrScalarOfStr = Variadic<VectorOrScalarOfStrType>;

//===----------------------------------------------------------------------===//
// Attribute kinds
//===----------------------------------------------------------------------===//

// A flag; getters and plain-value builders take `bool`.
defvar Velocane_FlagAttr = I1Attr;
// Getters and plain-value builders take `unsigned` (the value zero-extended).
defvar Velocane_I32Attr = I32Attr;
defvar Velocane_UI32Attr = UI32Attr;

//===----------------------------------------------------------------------===//
// Operation base classes
//===----------------------------------------------------------------------===//

// A pure operation: no memory effects, always speculatable. Unused ones are
// erased by canonicalisation and equal ones merged by CSE. An operation with
// two or more named results gets `getAsmResultNames` from ODS.
class Velocane_PureOp<string mnemonic, list<Trait> traits = []>
    : Velocane_Op<mnemonic, !listconcat(traits, [Pure])>;

// An operation that MLIR must treat as having side effects: no memory-effect
// interface, not speculatable, never erased, merged or moved.
class Velocane_EffectfulOp<string mnemonic, list<Trait> traits = []>
    : Velocane_Op<mnemonic, traits>;

// A chain-less value constructor: pure, one result.
class Velocane_ConstructorOp<string mnemonic, Type resultType, dag operands>
    : Velocane_PureOp<mnemonic> {
  let arguments = operands;
  let results = (outs resultType:$result);
}

// A pure operation that runs a kernel: its value operands, then the input
// chain; its value result (a table named `result` unless given), then
// `outChain`.
class Velocane_ChainedOp<string mnemonic, dag operands,
                         dag valueResult = (outs Velocane_Table:$result)>
    : Velocane_PureOp<mnemonic> {
  let arguments = !con(operands, (ins Velocane_Chain:$inChain));
  let results = !con(valueResult, (outs Velocane_Chain:$outChain));
}

// An operation that assigns into the table at operand 0: one
// MemoryEffects::Write on that value (default resource) and not speculatable,
// so it is never erased or merged. `operands` follow operand 0; the input
// chain comes last, the results are `result` and `outChain`.
class Velocane_WritesOperand0Op<string mnemonic, dag operands>
    : Velocane_Op<mnemonic> {
  let arguments = !con((ins Arg<Velocane_Table, "the table assigned into", [MemWrite]>:$table),
                       operands, (ins Velocane_Chain:$inChain));
  let results = (outs Velocane_Table:$result, Velocane_Chain:$outChain);
}

#endif // VELOCANE_IR_VELOCANEOPBASE_TD
