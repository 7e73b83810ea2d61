// The registry of the pattern rewrite pass: names of its `enable` option to pattern classes.
#ifndef VELOCANE_PASSES_PAT_PATTERN_REWRITE_H_
#define VELOCANE_PASSES_PAT_PATTERN_REWRITE_H_

#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "mlir/IR/PatternMatch.h"

namespace velocane::internal {

// Adds to `patterns`, for each name of `enable` in list order, the pattern classes registered
// under that name (the whole name, case-sensitive): one class per name, except
// "JoinWithMaskPat", which adds JoinWithMaskPatLR, JoinWithMaskPatL and JoinWithMaskPatR. A name
// given twice adds its classes twice; an unknown name adds nothing and is not reported. Each
// pattern's debug name is its class name.
void AddEnabledPatterns(mlir::RewritePatternSet& patterns, llvm::ArrayRef<std::string> enable);

}  // namespace velocane::internal

#endif  // VELOCANE_PASSES_PAT_PATTERN_REWRITE_H_
