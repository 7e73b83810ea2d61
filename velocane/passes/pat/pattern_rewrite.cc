// The pattern rewrite pass: applies the declarative rewrite patterns named in its list option
// `enable` in one walk over each function. Every operation is tried once, by the patterns of
// its name in decreasing benefit; nothing is repeated until a fixed point.
#include "velocane/passes/pat/pattern_rewrite.h"

#include <memory>
#include <string>
#include <utility>

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/TypeName.h"
#include "lumo/lib/log.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Rewrite/FrozenRewritePatternSet.h"
#include "mlir/Rewrite/PatternApplicator.h"
// The generated patterns build operations of these dialects and call the helpers below.
#include "velocane/ir/LumoDialect.h"
#include "velocane/ir/LumoOps.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/pat/pat_helpers.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/VevoOps.h"

namespace velocane {

#define GEN_PASS_DEF_PATTERNREWRITEPASS
#include "velocane/passes/Passes.h.inc"

namespace {

#include "velocane/passes/pat.cpp.inc"

constexpr const char* kPatternRewriteLogFile = "velocane/passes/pat/pattern_rewrite";

// Adds one `Pattern`, named after its class without the namespaces around it.
template <typename Pattern>
void AddNamed(mlir::RewritePatternSet& patterns) {
  auto pattern = mlir::RewritePattern::create<Pattern>(patterns.getContext());
  pattern->setDebugName(llvm::getTypeName<Pattern>().rsplit("::").second);
  patterns.add(std::move(pattern));
}

template <typename... Patterns>
void AddAll(mlir::RewritePatternSet& patterns) {
  (AddNamed<Patterns>(patterns), ...);
}

struct RegistryEntry {
  llvm::StringLiteral name;
  void (*add)(mlir::RewritePatternSet&);
};

constexpr RegistryEntry kRegistry[] = {
    {"ConcatResetIndexPat", &AddAll<ConcatResetIndexPat>},
    {"DropDuplicatesResetIndexPat", &AddAll<DropDuplicatesResetIndexPat>},
    {"DropnaResetIndexPat", &AddAll<DropnaResetIndexPat>},
    {"ExplodeResetIndexPat", &AddAll<ExplodeResetIndexPat>},
    {"MeltResetIndexPat", &AddAll<MeltResetIndexPat>},
    {"SortResetIndexPat", &AddAll<SortResetIndexPat>},
    {"FilterToDropnaPat", &AddAll<FilterToDropnaPat>},
    {"StrftimeCastPat", &AddAll<StrftimeCastPat>},
    {"JoinWithMaskPat", &AddAll<JoinWithMaskPatLR, JoinWithMaskPatL, JoinWithMaskPatR>},
    {"GroupbyAggOnWhereScalarPat", &AddAll<GroupbyAggOnWhereScalarPat>},
    {"GroupbySelectAggOnWhereScalarPat", &AddAll<GroupbySelectAggOnWhereScalarPat>},
    {"GroupbyAggSortPat", &AddAll<GroupbyAggSortPat>},
    {"GroupbySelectAggSortPat", &AddAll<GroupbySelectAggSortPat>},
};

// The rewriter handed to the patterns. It has no listener, so the reasons of failed matches
// are dropped.
class Rewriter : public mlir::PatternRewriter {
 public:
  explicit Rewriter(mlir::MLIRContext* context) : mlir::PatternRewriter(context) {}
  ~Rewriter() override = default;
};

class PatternRewritePass : public impl::PatternRewritePassBase<PatternRewritePass> {
 public:
  using PatternRewritePassBase::PatternRewritePassBase;

  void runOnOperation() override {
    mlir::RewritePatternSet patterns(&getContext());
    internal::AddEnabledPatterns(patterns, enable);
    const mlir::FrozenRewritePatternSet frozen(std::move(patterns));
    bool changed = false;
    // Post-order, each block from first to last; the walk takes the next operation before it
    // visits one, so a pattern may erase the visited root. What a rewrite creates stands
    // before the root and is not tried in this run.
    getOperation()->walk<mlir::WalkOrder::PostOrder>(
        [&](mlir::Operation* op) { changed |= applyPatternDriver(op, frozen); });
    if (!changed) markAllAnalysesPreserved();
  }

  // Tries the patterns of `op`'s name on `op`; true when one rewrote it.
  static bool applyPatternDriver(mlir::Operation* op,
                                 const mlir::FrozenRewritePatternSet& patterns) {
    Rewriter rewriter(op->getContext());
    mlir::PatternApplicator applicator(patterns);
    applicator.applyDefaultCostModel();
    llvm::StringRef applied;
    const mlir::LogicalResult result = applicator.matchAndRewrite(
        op, rewriter, /*canApply=*/{}, /*onFailure=*/{},
        /*onSuccess=*/[&](const mlir::Pattern& pattern) {
          applied = pattern.getDebugName();
          return mlir::success();
        });
    if (mlir::failed(result)) return false;
    if (lumo::log::LogMessage::getMinLogLevel() >= 3) {
      lumo::log::LogMessage(kPatternRewriteLogFile, __LINE__, /*numbered=*/false, /*echo_to_stdout=*/true,
                            /*level=*/3)
          << "Optimize " << applied << "\n";
    }
    return true;
  }
};

}  // namespace

namespace internal {

void AddEnabledPatterns(mlir::RewritePatternSet& patterns, llvm::ArrayRef<std::string> enable) {
  for (const std::string& name : enable) {
    for (const RegistryEntry& entry : kRegistry) {
      if (entry.name == name) entry.add(patterns);
    }
  }
}

}  // namespace internal

std::unique_ptr<mlir::Pass> CreatePatternRewritePass() {
  return std::make_unique<PatternRewritePass>();
}

}  // namespace velocane
