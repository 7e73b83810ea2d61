//===- VevoDialect.td - the vevo control-flow dialect -------*- tablegen -*-===//
//
// Chains, calls, conditionals, loops, constants and a little arithmetic of a
// compiled program. The dialect accepts operations and types of its namespace
// that it does not define, and parses its types by hand (VevoDialect.cpp).
//
//===----------------------------------------------------------------------===//

#ifndef VEVO_COMPILER_VEVODIALECT_TD
#define VEVO_COMPILER_VEVODIALECT_TD

include "mlir/IR/OpBase.td"

def VEVO_Dialect : Dialect {
  let name = "vevo";
  let cppNamespace = "::vevo::compiler";
  let summary = "Control flow and scalar operations of a compiled program";
  let extraClassDeclaration = [{
   private:
    // Defined beside the generated classes (VevoOps.cc, VevoTypes.cc).
    void registerOperations();
    void registerTypes();
   public:
    ::mlir::Type parseType(::mlir::DialectAsmParser &parser) const override;
    void printType(::mlir::Type type,
                   ::mlir::DialectAsmPrinter &printer) const override;
  }];
}

// Base class of every vevo operation: all of them are isolated from above.
class Vevo_Op<string mnemonic, list<Trait> traits = []>
    : Op<VEVO_Dialect, mnemonic, !listconcat(traits, [IsolatedFromAbove])>;

#endif // VEVO_COMPILER_VEVODIALECT_TD
