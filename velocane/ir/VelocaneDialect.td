//===- VelocaneDialect.td - the velocane dialect ------------*- tablegen -*-===//
//
// The dialect of the dataframe IR that Python hands to `execute`. Operations
// use only the generic form; the types keep MLIR's generated parser/printer.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_IR_VELOCANEDIALECT_TD
#define VELOCANE_IR_VELOCANEDIALECT_TD

include "mlir/IR/OpBase.td"

def Velocane_Dialect : Dialect {
  let name = "velocane";
  let cppNamespace = "::velocane";
  let summary = "Dataframe operations and the values that flow between them";
  let useDefaultTypePrinterParser = 1;
  let extraClassDeclaration = [{
   private:
    // Defined beside the generated classes (VelocaneOps.cc, VelocaneTypes.cc).
    void registerOperations();
    void registerTypes();
   public:
  }];
}

// Base class of every velocane operation.
class Velocane_Op<string mnemonic, list<Trait> traits = []>
    : Op<Velocane_Dialect, mnemonic, traits>;

#endif // VELOCANE_IR_VELOCANEDIALECT_TD
