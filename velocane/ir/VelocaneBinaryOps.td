//===- VelocaneBinaryOps.td - binary operators ----------------*- tablegen -*-===//
//
// The binary operators: 14 arithmetic and 6 comparison operators over five
// operand kinds, the logical and/or/xor over the two vector kinds, and the two
// fused two-operator operations. They compute nothing; each name is also the
// name of the backend kernel that runs the operator.
//
// A binary operation "velocane.<op>.<lhs>.<rhs>" takes a table, a table or a
// scalar, and a chain, and yields a table and a chain. Its one attribute,
// `binop2_id`, is the operator code under which the fusion pass reads it. It
// is never stored by default: where it is absent the getters read the class's
// default, the operator code for the arithmetic vector.scalar and
// vector.vector classes and -1 for every other class.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEBINARYOPS_TD
#define VELOCANE_IR_VELOCANEBINARYOPS_TD

include "velocane/ir/VelocaneOpBase.td"
include "velocane/ir/VelocaneBinOpInterfaces.td"

// The code `binop2_id` reads where it is absent and the operator has no code.
defvar Velocane_NoOperatorCode = -1;

// One binary operation. `interfaces` is empty (table.table, table.vector) or
// `BinOpInterface` followed by the kind interface; the interfaced classes
// declare the operator word that `BinOpInterface` answers. `Pure` comes first
// so that the traits read: structure, effects, interfaces, result names.
class Velocane_BinaryOp<string word, string kinds, Type rhsType, int defaultCode,
                        list<Trait> interfaces>
    : Velocane_Op<word # "." # kinds, !listconcat([Pure], interfaces)> {
  let summary = "The " # word # " operator on a " # !subst(".", " and a ", kinds);
  let arguments = (ins Velocane_Table:$lhs, rhsType:$rhs,
                       DefaultValuedOptionalAttr<Velocane_I32Attr,
                                                 !cast<string>(defaultCode)>:$binop2_id,
                       Velocane_Chain:$inChain);
  let results = (outs Velocane_Table:$result, Velocane_Chain:$outChain);
  // Result types from the context, whatever the operands; no `binop2_id`.
  let builders = [OpBuilder<(ins "::mlir::Value":$lhs, "::mlir::Value":$rhs,
                                 "::mlir::Value":$inChain), [{
    build($_builder, $_state,
          ::mlir::TypeRange{::velocane::TableType::get($_builder.getContext()),
                            ::vevo::compiler::ChainType::get($_builder.getContext())},
          ::mlir::ValueRange{lhs, rhs, inChain}, ::llvm::ArrayRef<::mlir::NamedAttribute>{});
  }]>];
  let extraClassDeclaration = !if(!empty(interfaces), "", [{
    static ::llvm::StringRef getShortOpName() { return "}] # word # [{"; }
  }]);
}

// An operator over the five operand kinds. `vectorCode` is the default of the
// two vector kinds; `suffix` ends the class names ("Op" for arithmetic
// classes such as `pow_TblScalarOp`, "_Op" for comparison classes such as
// `eq_TblScalar_Op`).
multiclass Velocane_FiveKindBinaryOps<string word, int vectorCode, string suffix> {
  def _TblScalar # suffix
      : Velocane_BinaryOp<word, "table.scalar", Velocane_Scalar, Velocane_NoOperatorCode,
                          [BinOpInterface, BinopTableScalarInterface]>;
  def _TblTbl # suffix
      : Velocane_BinaryOp<word, "table.table", Velocane_Table, Velocane_NoOperatorCode, []>;
  def _TblVec # suffix
      : Velocane_BinaryOp<word, "table.vector", Velocane_Table, Velocane_NoOperatorCode, []>;
  def _VecScalar # suffix
      : Velocane_BinaryOp<word, "vector.scalar", Velocane_Scalar, vectorCode,
                          [BinOpInterface, BinopVecScalarInterface]>;
  def _VecVec # suffix
      : Velocane_BinaryOp<word, "vector.vector", Velocane_Table, vectorCode,
                          [BinOpInterface, BinopVecVecInterface]>;
}

// A logical operator over the two vector kinds (`AndVectorScalarOp`, ...).
multiclass Velocane_LogicalBinaryOps<string word> {
  def VectorScalarOp
      : Velocane_BinaryOp<word, "vector.scalar", Velocane_Scalar, Velocane_NoOperatorCode,
                          [BinOpInterface, BinopVecScalarInterface]>;
  def VectorVectorOp
      : Velocane_BinaryOp<word, "vector.vector", Velocane_Table, Velocane_NoOperatorCode,
                          [BinOpInterface, BinopVecVecInterface]>;
}

//===----------------------------------------------------------------------===//
// Arithmetic operators, with their operator codes
//===----------------------------------------------------------------------===//

defm Velocane_add : Velocane_FiveKindBinaryOps<"add", 0, "Op">;
defm Velocane_floordiv : Velocane_FiveKindBinaryOps<"floordiv", 1, "Op">;
defm Velocane_mod : Velocane_FiveKindBinaryOps<"mod", 2, "Op">;
defm Velocane_mul : Velocane_FiveKindBinaryOps<"mul", 3, "Op">;
defm Velocane_pow : Velocane_FiveKindBinaryOps<"pow", 4, "Op">;
defm Velocane_sub : Velocane_FiveKindBinaryOps<"sub", 5, "Op">;
defm Velocane_truediv : Velocane_FiveKindBinaryOps<"truediv", 6, "Op">;
defm Velocane_radd : Velocane_FiveKindBinaryOps<"radd", 7, "Op">;
defm Velocane_rfloordiv : Velocane_FiveKindBinaryOps<"rfloordiv", 8, "Op">;
defm Velocane_rmod : Velocane_FiveKindBinaryOps<"rmod", 9, "Op">;
defm Velocane_rmul : Velocane_FiveKindBinaryOps<"rmul", 10, "Op">;
defm Velocane_rpow : Velocane_FiveKindBinaryOps<"rpow", 11, "Op">;
defm Velocane_rsub : Velocane_FiveKindBinaryOps<"rsub", 12, "Op">;
defm Velocane_rtruediv : Velocane_FiveKindBinaryOps<"rtruediv", 13, "Op">;

//===----------------------------------------------------------------------===//
// Comparison and logical operators: no operator code of their own
//===----------------------------------------------------------------------===//

defm Velocane_eq : Velocane_FiveKindBinaryOps<"eq", Velocane_NoOperatorCode, "_Op">;
defm Velocane_ge : Velocane_FiveKindBinaryOps<"ge", Velocane_NoOperatorCode, "_Op">;
defm Velocane_gt : Velocane_FiveKindBinaryOps<"gt", Velocane_NoOperatorCode, "_Op">;
defm Velocane_le : Velocane_FiveKindBinaryOps<"le", Velocane_NoOperatorCode, "_Op">;
defm Velocane_lt : Velocane_FiveKindBinaryOps<"lt", Velocane_NoOperatorCode, "_Op">;
defm Velocane_ne : Velocane_FiveKindBinaryOps<"ne", Velocane_NoOperatorCode, "_Op">;

defm Velocane_And : Velocane_LogicalBinaryOps<"and">;
defm Velocane_Or : Velocane_LogicalBinaryOps<"or">;
defm Velocane_Xor : Velocane_LogicalBinaryOps<"xor">;

//===----------------------------------------------------------------------===//
// Fused two-operator operations
//===----------------------------------------------------------------------===//

// (operand #0 `op0` operand #1) `op1` operand #2, with the operator codes of
// the single-operator operations. Made only by the fusion pass or written in
// the IR text; no interface. Their kernels run the two operators one after
// the other.
class Velocane_Binop2Op<string mnemonic, dag dataOperands>
    : Velocane_Op<mnemonic, [Pure]> {
  let summary = "Two binary operators applied one after the other";
  let arguments = !con(dataOperands, (ins Velocane_I32Attr:$op0, Velocane_I32Attr:$op1,
                                          Velocane_Chain:$inChain));
  let results = (outs Velocane_Table:$result, Velocane_Chain:$outChain);
}

def Velocane_Binop2ScalarScalar
    : Velocane_Binop2Op<"binop2.vector.scalar.scalar",
                        (ins Velocane_Table:$vector, Velocane_Scalar:$scalar1,
                             Velocane_Scalar:$scalar2)>;
def Velocane_Binop2Vector
    : Velocane_Binop2Op<"binop2.vector",
                        (ins Velocane_Table:$a, Velocane_Table:$b, Velocane_Table:$c)>;

#endif // VELOCANE_IR_VELOCANEBINARYOPS_TD
