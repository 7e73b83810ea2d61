//===- VevoTypes.td - types of the vevo dialect -------------*- tablegen -*-===//
//
// Four parameterless singleton types, in registration order.
//
//===----------------------------------------------------------------------===//

#ifndef VEVO_COMPILER_VEVOTYPES_TD
#define VEVO_COMPILER_VEVOTYPES_TD

include "mlir/IR/AttrTypeBase.td"
include "vevo_runtime/compiler/VevoDialect.td"

class Vevo_Type<string name, string keyword> : TypeDef<VEVO_Dialect, name> {
  let mnemonic = keyword;
  let typeName = "vevo.compiler." # keyword;
  let summary = "!vevo." # keyword # " type";
}

// The ordering token of side effects.
def Vevo_ChainType : Vevo_Type<"Chain", "chain">;
def Vevo_StringType : Vevo_Type<"String", "string">;
def Vevo_TensorTypeType : Vevo_Type<"TensorType", "tensor_type">;
def Vevo_DeviceType : Vevo_Type<"Device", "device">;

#endif // VEVO_COMPILER_VEVOTYPES_TD
