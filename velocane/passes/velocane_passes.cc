/*
 * Builds the per-function optimisation pipeline from a table of rows, each pairing a name and an
 * on/off default with a callable that creates a pass and appends it. AddVelocanePass walks the
 * table in order, so row order is run order, and lets the caller's options override a row by name.
 * The callables pass the call's inputs and backend to SetCallState before the pass manager takes
 * ownership of the pass. A callable that answers false stops the build.
 */
#include "velocane/passes/velocane_passes.h"

#include <functional>
#include <vector>

#include "lumo/lib/log.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Transforms/Passes.h"
#include "velocane/passes/call_state.h"
#include "velocane/passes/passes.h"

namespace velocane {

// The group-by-over-where rewrites are left out: without the columns' dtypes they can change
// a result's dtypes (where makes masked integer columns float), so they run only when named.
const char kDefaultPatternRewriteOptions[] =
    "enable=FilterToDropnaPat,StrftimeCastPat,SortResetIndexPat,DropnaResetIndexPat,"
    "DropDuplicatesResetIndexPat,MeltResetIndexPat,ExplodeResetIndexPat,ConcatResetIndexPat,"
    "JoinWithMaskPat,GroupbyAggSortPat,GroupbySelectAggSortPat";

namespace {

using AddPassFn = std::function<bool(mlir::OpPassManager&, llvm::ArrayRef<runa::AsyncValue*>,
                                     const PassBackendInterface&, const std::string&)>;

// One row of the pipeline.
struct PassConfig {
  std::string name;
  bool enabledByDefault;
  // Returns false when the pass rejects its options; nothing has been appended to the manager
  // then.
  AddPassFn add;
};

// A row whose pass takes no options: its option string is ignored.
AddPassFn AddPlain(std::unique_ptr<mlir::Pass> (*factory)()) {
  return [factory](mlir::OpPassManager& pm, llvm::ArrayRef<runa::AsyncValue*> inputs,
                   const PassBackendInterface& backend, const std::string&) {
    std::unique_ptr<mlir::Pass> pass = factory();
    // The result is ignored on purpose: a pass that is no CallStateHolder is still added, just
    // without the call's inputs.
    SetCallState(*pass, inputs, backend);
    pm.addPass(std::move(pass));
    return true;
  };
}

bool createPushdownPass(mlir::OpPassManager& pm, llvm::ArrayRef<runa::AsyncValue*> inputs,
                        const PassBackendInterface& backend, const std::string& options) {
  std::unique_ptr<mlir::Pass> pass = CreatePushdownPass(options);
  if (!pass) return false;
  SetCallState(*pass, inputs, backend);
  pm.addPass(std::move(pass));
  return true;
}

bool createPatternRewritePass(mlir::OpPassManager& pm, llvm::ArrayRef<runa::AsyncValue*>,
                              const PassBackendInterface&, const std::string& options) {
  std::unique_ptr<mlir::Pass> pass = CreatePatternRewritePass();
  // A non-empty string replaces the whole default list rather than adding to it, so
  // "enable=MeltResetIndexPat" is handed over alone.
  const std::string text = options.empty() ? kDefaultPatternRewriteOptions : options;
  // The reason for a rejection appears only at log level 4; the caller's level 1 message gives
  // just the row name.
  auto onError = [](const llvm::Twine& message) {
    LUMO_LOG(4) << message.str() << "\n";
    return mlir::failure();
  };
  if (mlir::failed(pass->initializeOptions(text, onError))) return false;
  pm.addPass(std::move(pass));
  return true;
}

std::vector<PassConfig> PassTable() {
  return {
      {"groupby", true, AddPlain(&CreateMultiGroupbyPass)},
      {"join", true, AddPlain(&CreateExchangeJoinPass)},
      {"mv_projection", true, AddPlain(&CreateMoveProjectionPass)},
      {"add_projection_groupby_agg", true, AddPlain(&CreateAddProjectionGroupbyAggPass)},
      {"add_projection_groupby_select_agg", true,
       AddPlain(&CreateAddProjectionGroupbySelectAggPass)},
      {"binop2", false, AddPlain(&CreateBinop2Pass)},
      {"pushdown", true, createPushdownPass},
      {"pat", true, createPatternRewritePass},
  };
}

}  // namespace

bool SetCallState(mlir::Pass& pass, llvm::ArrayRef<runa::AsyncValue*> inputs,
                  const PassBackendInterface& backend) {
  // Asks at run time whether the concrete pass is also a CallStateHolder, so passes without call
  // state need no special case.
  auto* holder = dynamic_cast<CallStateHolder*>(&pass);
  if (holder == nullptr) return false;
  holder->setCallState(inputs, backend);
  return true;
}

mlir::LogicalResult AddVelocanePass(mlir::PassManager& pm, const VelocaneCompileOptions& options,
                                    llvm::ArrayRef<runa::AsyncValue*> inputs,
                                    const PassBackendInterface& backend) {
  // Logs what the caller asked for, including names that match no row; the loop below looks up by
  // row name, so such entries have no other effect.
  for (const auto& [name, pass] : options.pass_options) {
    LUMO_LOG(4) << "AddVelocanePass" << " pass=" << name << " enabled=" << (pass.enabled ? 1 : 0)
                << " options=" << pass.options << "\n";
  }

  // Must stay a reference: passes added to a copy would not reach `pm`.
  mlir::OpPassManager& fpm = pm.nest<mlir::func::FuncOp>();
  fpm.addPass(mlir::createCanonicalizerPass());
  fpm.addPass(mlir::createCSEPass());

  for (const PassConfig& row : PassTable()) {
    bool enabled = row.enabledByDefault;
    std::string passOptions;
    // An entry overrides both settings at once. Enabling "pat" with empty options still yields the
    // default pattern list, because createPatternRewritePass substitutes it.
    if (auto it = options.pass_options.find(row.name); it != options.pass_options.end()) {
      enabled = it->second.enabled;
      passOptions = it->second.options;
    }
    LUMO_LOG(4) << "AddVelocanePass" << " passName=" << row.name
                << " enabled=" << (enabled ? 1 : 0) << " options=" << passOptions << "\n";
    if (!enabled) continue;
    // On failure `pm` keeps the rows added so far and lacks the closing canonicalize and cse.
    if (!row.add(fpm, inputs, backend, passOptions)) {
      LUMO_LOG(1) << "Failed to create pass('" << row.name << "')\n";
      return mlir::failure();
    }
  }

  fpm.addPass(mlir::createCanonicalizerPass());
  fpm.addPass(mlir::createCSEPass());
  return mlir::success();
}

}  // namespace velocane
