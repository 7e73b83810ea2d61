// Required columns: which columns of each table are needed downstream, worked out backwards
// from the end of a function.
//
// Where the analysis cannot be precise it answers "all columns"; the pushdown pass narrows
// readers and function inputs only to requirements that are sets of names.
#ifndef VELOCANE_PASSES_PUSHDOWN_REQUIRED_COLUMNS_H_
#define VELOCANE_PASSES_PUSHDOWN_REQUIRED_COLUMNS_H_

#include <cstdint>
#include <optional>

#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Value.h"
#include "velocane/passes/pushdown/analysis.h"
#include "velocane/passes/name_lists.h"

namespace pushdown {

class BackwardPropagatedRequiredColumns {
 public:
  enum State : int32_t { Uninitialized = 0, All = 1, Set = 2 };

  static BackwardPropagatedRequiredColumns MakeAll() { return {All, {}}; }
  static BackwardPropagatedRequiredColumns MakeSet(velocane::ValueSet columns) {
    return {Set, std::move(columns)};
  }

  bool isSet() const { return state == Set; }
  bool isAll() const { return state == All; }

  State state = Uninitialized;
  velocane::ValueSet columns;  // the column-name values; empty unless the state is Set
};

// "uninitialized", "*", or "{a, b}".
llvm::raw_ostream& operator<<(llvm::raw_ostream& os,
                              const BackwardPropagatedRequiredColumns& required);

// The requirement on every table operand of the entry block of `func`, from its last operation
// to its first.
RequiredColumnsAnalysis AnalyzeRequiredColumns(mlir::func::FuncOp func,
                                               const ColumnAnalysis& columns);

// The combined requirement of every use of `value`: all when one use needs all or has no entry
// (a use outside the entry block), the union of the sets otherwise; uninitialized without uses.
BackwardPropagatedRequiredColumns reduceRequiredColumnsOfUsers(
    mlir::Value value, const RequiredColumnsAnalysis& required);

// The members of `names` that name data columns of `metadata`, in data-column order; nothing
// when a member cannot be read as a column name.
std::optional<llvm::SmallVector<mlir::Value, 6>> getUniqueRequiredDataColumns(
    const velocane::ValueSet& names, const MetadataPtr& metadata);

// The members of `names` that name data columns of `metadata`; nothing when a member cannot
// be read.
std::optional<velocane::ValueSet> removeNonExistingColumnsFromColumnNameSet(
    const velocane::ValueSet& names, const MetadataPtr& metadata);

// The operands of the operation that defines `value` (the names of a name list); nothing when
// no operation defines it (a function argument), whose names cannot be known.
std::optional<velocane::ValueSet> getColumnNameSetFromValue(mlir::Value value);

}  // namespace pushdown

#endif  // VELOCANE_PASSES_PUSHDOWN_REQUIRED_COLUMNS_H_
