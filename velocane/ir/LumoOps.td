//===- LumoOps.td - the lumo constant dialect ---------------*- tablegen -*-===//
//
// The literal constants of the IR: each operation yields the one number, flag
// or string of its attribute `value`. Velocane operations take these values as
// operands, so every literal of a program enters the IR here.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_LUMOOPS_TD
#define VELOCANE_IR_LUMOOPS_TD

include "mlir/IR/OpBase.td"
include "mlir/Interfaces/SideEffectInterfaces.td"
include "vevo_runtime/compiler/VevoTypes.td"

def Lumo_Dialect : Dialect {
  let name = "lumo";
  let cppNamespace = "::lumo";
  let summary = "Literal constants: numbers, flags and strings";
  let extraClassDeclaration = [{
    // The dialect has no types: parsing yields none (and reports nothing),
    // printing writes nothing.
    ::mlir::Type parseType(::mlir::DialectAsmParser &parser) const override;
    void printType(::mlir::Type type,
                   ::mlir::DialectAsmPrinter &printer) const override;
  }];
}

// `!vevo.string`, checked by kind on a result declared of any type.
def Lumo_StringResult : Type<Vevo_StringType.predicate, Vevo_StringType.summary>;

// One constant: no operands, the attribute `value`, one result of `type`.
// Pure, but neither constant-like nor foldable.
class Lumo_ConstantOp<string mnemonic, Attr attr, Type type>
    : Op<Lumo_Dialect, mnemonic, [Pure]> {
  let summary = "A constant of kind " # attr.summary;
  let arguments = (ins attr:$value);
  let results = (outs type);
}

def Lumo_ConstantF32Op : Lumo_ConstantOp<"constant.f32", F32Attr, F32>;
def Lumo_ConstantF64Op : Lumo_ConstantOp<"constant.f64", F64Attr, F64>;
def Lumo_ConstantI1Op : Lumo_ConstantOp<"constant.i1", I1Attr, I1>;
def Lumo_ConstantI32Op : Lumo_ConstantOp<"constant.i32", I32Attr, I32>;
def Lumo_ConstantI64Op : Lumo_ConstantOp<"constant.i64", I64Attr, I64>;
def Lumo_ConstantUI32Op : Lumo_ConstantOp<"constant.ui32", UI32Attr, UI32>;
def Lumo_ConstantUI64Op : Lumo_ConstantOp<"constant.ui64", UI64Attr, UI64>;
def Lumo_GetStringOp
    : Lumo_ConstantOp<"get_string", StrAttr, Lumo_StringResult>;

#endif // VELOCANE_IR_LUMOOPS_TD
