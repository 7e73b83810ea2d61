// The optimisation pipeline the compile driver runs before BEF emission.
#ifndef VELOCANE_PASSES_VELOCANE_PASSES_H_
#define VELOCANE_PASSES_VELOCANE_PASSES_H_

#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Support/LogicalResult.h"
#include "velocane/lib/options.h"

namespace runa {
class AsyncValue;
}  // namespace runa

namespace velocane {

class PassBackendInterface;

// The default enable list of the "pat" row, in MLIR pass-option syntax.
extern const char kDefaultPatternRewriteOptions[];

// Fills `pm` with, on every `func.func`: canonicalize, cse, then the rows
// "groupby", "join", "mv_projection", "add_projection_groupby_agg",
// "add_projection_groupby_select_agg", "binop2" (off by default), "pushdown",
// "pat", then canonicalize and cse again. An entry of `options.pass_options`
// replaces a row's on/off default and its option string. `inputs` and
// `backend` are handed to every pass that takes them (`SetCallState`) and must outlive the
// run. Fails,
// logging "Failed to create pass('<name>')", when a row's pass rejects its
// options.
mlir::LogicalResult AddVelocanePass(mlir::PassManager& pm, const VelocaneCompileOptions& options,
                                    llvm::ArrayRef<runa::AsyncValue*> inputs,
                                    const PassBackendInterface& backend);

}  // namespace velocane

#endif  // VELOCANE_PASSES_VELOCANE_PASSES_H_
