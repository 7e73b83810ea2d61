//===- Passes.td - the optimisation passes ------------------*- tablegen -*-===//
//
// Name, argument, description and options of every optimisation pass; the
// generated bases (velocane::impl::<Pass>Base) supply them and clonePass.
//
//===----------------------------------------------------------------------===//

#ifndef VELOCANE_PASSES_PASSES_TD
#define VELOCANE_PASSES_PASSES_TD

include "mlir/Pass/PassBase.td"

def Binop2Pass : Pass<"binop2"> {
  let summary = "When the binary operator is executed consecutively, it is "
                "converted to a binop2 instruction.";
}

def MultiGroupbyPass : Pass<"groupby"> {
  let summary = "If there are some df.groupby([key_cols])[col].agg('func'), "
                "convert it to df.groupby([key_cols1])[col].groupby(key_cols2).agg('func').";
}

def ExchangeJoinPass : Pass<"join"> {
  let summary = "Reorder joins to reduce the size of intermediate table.";
}

def MoveProjectionPass : Pass<"mv_projection"> {
  let summary = "When projecting some columns from a DataFrame after an "
                "operation, first project and then apply the operation.";
}

def AddProjectionGroupbyAggPass : Pass<"add_projection_groupby_agg"> {
  let summary = "Add projection before groupby_agg if columns are specified; "
                "MoveProjectionPass will be called in it.";
}

def AddProjectionGroupbySelectAggPass : Pass<"add_projection_groupby_select_agg"> {
  let summary = "Add projection before groupby_select_agg; MoveProjectionPass "
                "will be called in it.";
}

// Reads its own key=value option string (initializeOptions is overridden).
def PushdownPass : Pass<"pushdown", "::mlir::func::FuncOp"> {
  let summary = "pushdown pass";
}

// The patterns create `lumo` constants, which a program need not hold before.
def PatternRewritePass : Pass<"pattern_rewrite"> {
  let summary = "Created by Table-driven Declarative Rewrite Rule";
  let dependentDialects = ["::lumo::LumoDialect", "::vevo::compiler::VEVODialect"];
  let options = [
    ListOption<"enable", "enable", "std::string", "Enable patterns">
  ];
}

#endif // VELOCANE_PASSES_PASSES_TD
