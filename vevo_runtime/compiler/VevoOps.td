//===- VevoOps.td - operations of the vevo dialect ----------*- tablegen -*-===//
//
// The TableGen unit of the vevo dialect: its types, its cost interface and
// all its operations. Each operation is a call of the runtime kernel of the
// same name; operations whose form depends on more than their operands and
// attributes (calls, conditionals, loops, returns) parse, print and verify
// by hand in the files named beside them.
//
//===----------------------------------------------------------------------===//

#ifndef VEVO_COMPILER_VEVOOPS_TD
#define VEVO_COMPILER_VEVOOPS_TD

include "mlir/IR/OpBase.td"
include "mlir/IR/CommonAttrConstraints.td"
include "mlir/IR/CommonTypeConstraints.td"
include "mlir/Interfaces/CallInterfaces.td"
include "mlir/Interfaces/InferTypeOpInterface.td"
include "mlir/Interfaces/SideEffectInterfaces.td"
include "vevo_runtime/compiler/VevoDialect.td"
include "vevo_runtime/compiler/VevoTypes.td"

//===----------------------------------------------------------------------===//
// Cost interface
//===----------------------------------------------------------------------===//

// Asked by the stream analysis's default cost model; no operation of the
// system implements it.
def CostFunctionInterface : OpInterface<"CostFunctionInterface"> {
  let cppNamespace = "::vevo::compiler";
  let description = "The cost of an operation for stream assignment.";
  let methods = [
    InterfaceMethod<"Returns the cost of this operation.", "int64_t", "cost">,
  ];
}

//===----------------------------------------------------------------------===//
// Shared attribute constraints
//===----------------------------------------------------------------------===//

def Vevo_BF16Attr : TypedAttrBase<BF16, "FloatAttr",
    And<[CPred<"::llvm::isa<::mlir::FloatAttr>($_self)">,
         CPred<"::llvm::cast<::mlir::FloatAttr>($_self).getType().isBF16()">]>,
    "bfloat16 attribute"> {
  let returnType = [{ ::llvm::APFloat }];
}
def Vevo_F16Attr : FloatAttrBase<F16, "16-bit float attribute">;

// Type lists of the declarative forms (VevoOps.cc): custom<ParenTypeList> is
// "(" and ")" around a list that may be empty; custom<OptionalTypeList> is a
// bare list that may be empty.

//===----------------------------------------------------------------------===//
// Calls and returns (VevoCallOps.cc)
//===----------------------------------------------------------------------===//

def Vevo_CallOp : Vevo_Op<"call", [
    DeclareOpInterfaceMethods<CallOpInterface>]> {
  let summary = "Calls a function of the module by name";
  let arguments = (ins FlatSymbolRefAttr:$callee, Variadic<AnyType>:$operands);
  let results = (outs Variadic<AnyType>);
  let hasCustomAssemblyFormat = 1;
  let hasVerifier = 1;
  let extraClassDeclaration = [{
    // The function type that the call's operands and results spell out.
    ::mlir::FunctionType getCalleeType();
  }];
}

def Vevo_OnceOp : Vevo_Op<"once"> {
  let summary = "Calls a function once per execution and keeps its results";
  let arguments = (ins Variadic<AnyType>:$operands, FlatSymbolRefAttr:$function);
  let results = (outs Variadic<AnyType>:$results);
  let assemblyFormat = [{
    $function `(` $operands `)` attr-dict `:` custom<ParenTypeList>(type($operands))
    `->` custom<ParenTypeList>(type($results))
  }];
}

def Vevo_ReturnOp : Vevo_Op<"return", [Terminator]> {
  let summary = "Ends a function or region body and hands back its operands";
  let arguments = (ins Variadic<AnyType>:$operands);
  let builders = [OpBuilder<(ins), [{ build($_builder, $_state, ::mlir::ValueRange()); }]>];
  let hasCustomAssemblyFormat = 1;
  let hasVerifier = 1;
}

//===----------------------------------------------------------------------===//
// Conditionals (VevoControlFlowOps.cc)
//===----------------------------------------------------------------------===//

def Vevo_IfOp : Vevo_Op<"if"> {
  let summary = "Runs one of two regions on a condition";
  let arguments = (ins I1:$cond, Variadic<AnyType>:$args);
  let results = (outs Variadic<AnyType>);
  let regions = (region SizedRegion<1>:$then_region, SizedRegion<1>:$else_region);
  let hasCustomAssemblyFormat = 1;
  let hasVerifier = 1;
}

def Vevo_CondOp : Vevo_Op<"cond"> {
  let summary = "Calls one of two functions on a condition";
  let arguments = (ins I1:$cond, FlatSymbolRefAttr:$a_true_fn,
                       FlatSymbolRefAttr:$b_false_fn,
                       Variadic<AnyType>:$fn_operands);
  let results = (outs Variadic<AnyType>:$results);
  let assemblyFormat = [{
    $cond $a_true_fn $b_false_fn `(` $fn_operands `)` attr-dict `:`
    custom<ParenTypeList>(type($fn_operands)) `->` custom<ParenTypeList>(type($results))
  }];
  let hasVerifier = 1;
}

def Vevo_CaseOp : Vevo_Op<"case"> {
  let summary = "Calls the function of a list that an index selects";
  let arguments = (ins I32:$branch_index, ArrayAttr:$branches,
                       Variadic<AnyType>:$branch_operands);
  let results = (outs Variadic<AnyType>:$results);
  let assemblyFormat = [{
    $branch_index $branches `(` $branch_operands `)` attr-dict `:`
    custom<ParenTypeList>(type($branch_operands)) `->` custom<ParenTypeList>(type($results))
  }];
  let hasVerifier = 1;
}

//===----------------------------------------------------------------------===//
// Loops and parallel ops (VevoControlFlowOps.cc)
//===----------------------------------------------------------------------===//

def Vevo_RepeatI32Op : Vevo_Op<"repeat.i32"> {
  let summary = "Runs a region a number of times, carrying values through";
  let arguments = (ins I32:$count, Variadic<AnyType>:$args);
  let results = (outs Variadic<AnyType>);
  let regions = (region SizedRegion<1>:$region);
  let hasCustomAssemblyFormat = 1;
  let hasVerifier = 1;
}

def Vevo_ParallelForI32Op : Vevo_Op<"parallel_for.i32"> {
  let summary = "Runs a region over the blocks of an index range";
  let arguments = (ins I32:$start, I32:$end, I32:$block_size,
                       Variadic<AnyType>:$args);
  let results = (outs Variadic<AnyType>);
  let regions = (region SizedRegion<1>:$region);
  let hasCustomAssemblyFormat = 1;
  let hasVerifier = 1;
}

def Vevo_ParallelCallI32Op : Vevo_Op<"parallel_call.i32"> {
  let summary = "Calls a function over the blocks of an index range";
  let arguments = (ins FlatSymbolRefAttr:$callee, I32:$start, I32:$end,
                       I32:$block_size, Variadic<AnyType>:$arguments);
  let results = (outs Variadic<AnyType>);
  let hasCustomAssemblyFormat = 1;
  let hasVerifier = 1;
}

def Vevo_WhileOp : Vevo_Op<"while"> {
  let summary = "Calls a body function while its last result is true";
  let arguments = (ins I1:$cond, Variadic<AnyType>:$arguments,
                       FlatSymbolRefAttr:$body_fn, I64Attr:$parallel_iterations);
  let results = (outs Variadic<AnyType>:$results);
  let assemblyFormat = [{
    $cond $body_fn `(` $arguments `)` attr-dict
    `parallel_iterations` `(` $parallel_iterations `)`
    `:` custom<ParenTypeList>(type($arguments)) `->` custom<ParenTypeList>(type($results))
  }];
  let builders = [
    OpBuilder<(ins "::mlir::TypeRange":$resultTypes, "::mlir::Value":$cond,
                   "::mlir::ValueRange":$arguments, "::llvm::StringRef":$body_fn,
                   "int64_t":$parallel_iterations), [{
      build($_builder, $_state, resultTypes, cond, arguments,
            ::mlir::FlatSymbolRefAttr::get($_builder.getContext(), body_fn),
            $_builder.getI64IntegerAttr(parallel_iterations));
    }]>,
  ];
}

//===----------------------------------------------------------------------===//
// Constants
//===----------------------------------------------------------------------===//

// `value` printed without its type, then the other attributes.
class Vevo_ConstantOp<string mnemonic, Attr attr, Type type>
    : Vevo_Op<mnemonic, [Pure]> {
  let summary = "A constant of type " # type.summary;
  let arguments = (ins attr:$value);
  let results = (outs type);
  let assemblyFormat = "$value attr-dict";
}

def Vevo_ConstantBF16Op : Vevo_ConstantOp<"constant.bf16", Vevo_BF16Attr, BF16>;
def Vevo_ConstantF16Op : Vevo_ConstantOp<"constant.f16", Vevo_F16Attr, F16>;
def Vevo_ConstantF32Op : Vevo_ConstantOp<"constant.f32", F32Attr, F32>;
def Vevo_ConstantF64Op : Vevo_ConstantOp<"constant.f64", F64Attr, F64>;
def Vevo_ConstantI1Op : Vevo_ConstantOp<"constant.i1", I1Attr, I1>;
def Vevo_ConstantI32Op : Vevo_ConstantOp<"constant.i32", I32Attr, I32>;
def Vevo_ConstantI64Op : Vevo_ConstantOp<"constant.i64", I64Attr, I64>;
def Vevo_ConstantUI32Op : Vevo_ConstantOp<"constant.ui32", UI32Attr, UI32>;
def Vevo_ConstantUI64Op : Vevo_ConstantOp<"constant.ui64", UI64Attr, UI64>;

// The real part, a comma and the imaginary part, each without its type.
class Vevo_ConstantComplexOp<string mnemonic, Attr part, Type element>
    : Vevo_Op<mnemonic, [Pure]> {
  let summary = "A complex constant of " # element.summary # " parts";
  let arguments = (ins part:$real, part:$imaginary);
  let results = (outs Complex<element>);
  let assemblyFormat = "$real `,` $imaginary attr-dict";
}

def Vevo_ConstantComplexF32Op
    : Vevo_ConstantComplexOp<"constant.complex64", F32Attr, F32>;
def Vevo_ConstantComplexF64Op
    : Vevo_ConstantComplexOp<"constant.complex128", F64Attr, F64>;

// The synchronous constants: the same form under other names.
def Vevo_SyncConstantF16Op : Vevo_ConstantOp<"constant_s.f16", Vevo_F16Attr, F16>;
def Vevo_SyncConstantF32Op : Vevo_ConstantOp<"constant_s.f32", F32Attr, F32>;
def Vevo_SyncConstantF64Op : Vevo_ConstantOp<"constant_s.f64", F64Attr, F64>;
def Vevo_SyncConstantI64Op : Vevo_ConstantOp<"constant_s.i64", I64Attr, I64>;

//===----------------------------------------------------------------------===//
// Arithmetic and comparison
//===----------------------------------------------------------------------===//

// Two operands of one type, written without types.
class Vevo_BinaryOp<string mnemonic, Type operand, dag resultTypes>
    : Vevo_Op<mnemonic, [Pure]> {
  let arguments = (ins operand, operand);
  let results = resultTypes;
  let assemblyFormat = "operands attr-dict";
}

def Vevo_AddF32Op : Vevo_BinaryOp<"add.f32", F32, (outs F32)>;
def Vevo_AddF64Op : Vevo_BinaryOp<"add.f64", F64, (outs F64)>;
def Vevo_AddI32Op : Vevo_BinaryOp<"add.i32", I32, (outs I32)>;
def Vevo_AddI64Op : Vevo_BinaryOp<"add.i64", I64, (outs I64)>;
def Vevo_AndI1Op : Vevo_BinaryOp<"and.i1", I1, (outs I1)>;
// Quotient, then remainder.
def Vevo_DivI32Op : Vevo_BinaryOp<"div.i32", I32, (outs I32, I32)>;
def Vevo_DivI64Op : Vevo_BinaryOp<"div.i64", I64, (outs I64, I64)>;
def Vevo_EqualI32Op : Vevo_BinaryOp<"equal.i32", I32, (outs I1)>;
def Vevo_EqualI64Op : Vevo_BinaryOp<"equal.i64", I64, (outs I1)>;
def Vevo_MulI32Op : Vevo_BinaryOp<"mul.i32", I32, (outs I32)>;
def Vevo_MulI64Op : Vevo_BinaryOp<"mul.i64", I64, (outs I64)>;
def Vevo_SyncMulI32Op : Vevo_BinaryOp<"mul_s.i32", I32, (outs I32)>;
def Vevo_SyncMulI64Op : Vevo_BinaryOp<"mul_s.i64", I64, (outs I64)>;

//===----------------------------------------------------------------------===//
// Chains, devices and printing
//===----------------------------------------------------------------------===//

def Vevo_MergeChainsOp : Vevo_Op<"merge.chains", [Pure]> {
  let summary = "A chain that is ready once all inputs are";
  let arguments = (ins Variadic<AnyType>:$inputs);
  let results = (outs Vevo_ChainType);
  let assemblyFormat = "$inputs attr-dict `:` custom<OptionalTypeList>(type($inputs))";
  let hasCanonicalizer = 1;
}

def Vevo_NewChainOp : Vevo_Op<"new.chain", [Pure]> {
  let summary = "A chain that is ready at once";
  let results = (outs Vevo_ChainType);
  let assemblyFormat = "attr-dict";
}

def Vevo_GetDeviceOp : Vevo_Op<"get_device"> {
  let summary = "The device of a name";
  let arguments = (ins Vevo_ChainType:$chain, StrAttr:$device_name);
  let results = (outs Vevo_DeviceType);
  let assemblyFormat = "operands attr-dict";
}

// Prints a scalar once the chain is ready; not pure, so it is never dropped.
class Vevo_PrintOp<string suffix, Type type> : Vevo_Op<"print." # suffix> {
  let summary = "Prints a " # type.summary # " value";
  let arguments = (ins type:$value, Vevo_ChainType:$chain);
  let results = (outs Vevo_ChainType);
  let assemblyFormat = "operands attr-dict";
}

def Vevo_PrintF32Op : Vevo_PrintOp<"f32", F32>;
def Vevo_PrintF64Op : Vevo_PrintOp<"f64", F64>;
def Vevo_PrintI1Op : Vevo_PrintOp<"i1", I1>;
def Vevo_PrintI32Op : Vevo_PrintOp<"i32", I32>;
def Vevo_PrintI64Op : Vevo_PrintOp<"i64", I64>;

#endif // VEVO_COMPILER_VEVOOPS_TD
