//===- VelocaneBinOpInterfaces.td - binary-operation interfaces -*- tablegen -*-===//
//
// The interfaces through which the optimiser treats the binary operations of
// the table.scalar, vector.scalar and vector.vector kinds alike, whatever
// their operator. `BinOpInterface` names the operator; each kind interface
// extends it with the operator code and the operation's operands and results.
// An operation lists `BinOpInterface` before its kind interface, so that the
// kind interface finds its base when the operation is registered.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEBINOPINTERFACES_TD
#define VELOCANE_IR_VELOCANEBINOPINTERFACES_TD

include "mlir/IR/Interfaces.td"

def BinOpInterface : OpInterface<"BinOpInterface"> {
  let description = "A binary operation, named by its operator word.";
  let cppNamespace = "::velocane";
  let methods = [
    StaticInterfaceMethod<
      "The operator word: the second part of the operation name (\"rtruediv\" "
      "for \"velocane.rtruediv.vector.scalar\").",
      "::llvm::StringRef", "getShortOpName">,
  ];
}

// One kind of binary operation: left operand, right operand, input chain;
// data result, output chain. Every member reads the operation and changes
// nothing.
class Velocane_BinopKindInterface<string name, string kind>
    : OpInterface<name, [BinOpInterface]> {
  let description = "A binary operation of the " # kind # " kind.";
  let cppNamespace = "::velocane";
  let methods = [
    InterfaceMethod<
      "The operator code: `binop2_id`, or the class's default where it is absent.",
      "uint32_t", "getBinop2ID", (ins),
      [{ return typename ConcreteOp::Adaptor($_op).getBinop2Id(); }]>,
    InterfaceMethod<"The left operand (#0).", "::mlir::Value", "getTable", (ins),
      [{ return $_op->getOperand(0); }]>,
    InterfaceMethod<"The right operand (#1).", "::mlir::Value", "getRhs", (ins),
      [{ return $_op->getOperand(1); }]>,
    InterfaceMethod<"The input chain (operand #2).", "::mlir::Value", "getInChain", (ins),
      [{ return $_op->getOperand(2); }]>,
    InterfaceMethod<"The output chain (result #1).", "::mlir::Value", "getOutChain", (ins),
      [{ return $_op->getResult(1); }]>,
    InterfaceMethod<"The data result (#0).", "::mlir::Value", "getResult", (ins),
      [{ return $_op->getResult(0); }]>,
  ];
}

def BinopTableScalarInterface
    : Velocane_BinopKindInterface<"BinopTableScalarInterface", "table.scalar">;
def BinopVecScalarInterface
    : Velocane_BinopKindInterface<"BinopVecScalarInterface", "vector.scalar">;
def BinopVecVecInterface
    : Velocane_BinopKindInterface<"BinopVecVecInterface", "vector.vector">;

#endif // VELOCANE_IR_VELOCANEBINOPINTERFACES_TD
