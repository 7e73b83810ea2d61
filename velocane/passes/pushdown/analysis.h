// What the pushdown analyses know of the tables of one function, and the forward column
// analysis.
//
// Every analysis is keyed by (operation, operand number): the entry describes the table that
// enters that operand, as that operation sees it, so a table used twice has two entries. A
// missing entry reads as unknown: null metadata, `NoFilter`, an uninitialised requirement.
#ifndef VELOCANE_PASSES_PUSHDOWN_ANALYSIS_H_
#define VELOCANE_PASSES_PUSHDOWN_ANALYSIS_H_

#include <memory>
#include <string>
#include <utility>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Operation.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/passes/pushdown/readers.h"

namespace runa {
class AsyncValue;
}  // namespace runa

namespace velocane {
class IRPrinter;
class PassBackendInterface;
}  // namespace velocane

namespace pushdown {

class RowFilter;
class BackwardPropagatedRequiredColumns;

template <typename T>
class TableAnalysis {
 public:
  // Stores `value` for operand `operand` of `op`, replacing an earlier entry.
  void set(mlir::Operation* op, unsigned operand, T value) {
    map_[op].insert_or_assign(operand, std::move(value));
  }

  // Whether every table operand of `op` has an entry (true without table operands).
  bool has(mlir::Operation* op) const {
    auto it = map_.find(op);
    for (mlir::OpOperand& operand : op->getOpOperands()) {
      if (!IsTableType(operand.get().getType())) continue;
      if (it == map_.end() || !it->second.count(operand.getOperandNumber())) return false;
    }
    return true;
  }

  // The entry, or null when there is none.
  const T* find(mlir::Operation* op, unsigned operand) const {
    auto it = map_.find(op);
    if (it == map_.end()) return nullptr;
    auto entry = it->second.find(operand);
    return entry == it->second.end() ? nullptr : &entry->second;
  }

  // The entry, or a default-constructed T (unknown) when there is none.
  T lookup(mlir::Operation* op, unsigned operand) const {
    const T* entry = find(op, operand);
    return entry ? *entry : T();
  }

 private:
  llvm::DenseMap<mlir::Operation*, llvm::DenseMap<unsigned, T>> map_;
};

// Calls `rule(op, analysis)` on the operations of the entry block of `func` from the last to the
// first and stores the operand entries it returns (a map from operand number to T); a rule thus
// reads the entries of the users that follow its operation.
template <typename T, typename Rule>
TableAnalysis<T> AnalyzeBackwards(mlir::func::FuncOp func, Rule rule) {
  TableAnalysis<T> analysis;
  if (func.getBody().empty()) return analysis;
  for (mlir::Operation& op : llvm::reverse(func.getBody().front())) {
    for (auto& [operand, entry] : rule(&op, analysis)) analysis.set(&op, operand, std::move(entry));
  }
  return analysis;
}

using MetadataPtr = std::shared_ptr<velocane::Metadata>;
using ColumnAnalysis = TableAnalysis<MetadataPtr>;
using RowFilterAnalysis = TableAnalysis<RowFilter>;
using RequiredColumnsAnalysis = TableAnalysis<BackwardPropagatedRequiredColumns>;

// The metadata of every table operand of the entry block of `func`, seeded from the call's
// input values (`inputs[i]` for argument i: tables through the backend, metadata values as
// they are) and carried forward by the metadata inference of each operation.
ColumnAnalysis AnalyzeColumns(mlir::func::FuncOp func, llvm::ArrayRef<runa::AsyncValue*> inputs,
                              const velocane::PassBackendInterface& backend);

// The dump the pass logs: the function header, then each printed operation with one line per
// table operand giving what the analyses that are not null know of it.
void printPushdownAnalysis(llvm::raw_ostream& os, mlir::func::FuncOp func,
                           const ColumnAnalysis* columns, const RowFilterAnalysis* filters,
                           const RequiredColumnsAnalysis* required);
void printPushdownAnalysisForOp(llvm::raw_ostream& os, velocane::IRPrinter& printer,
                                mlir::Operation* op, const ColumnAnalysis* columns,
                                const RowFilterAnalysis* filters,
                                const RequiredColumnsAnalysis* required);
std::string ToString(mlir::func::FuncOp func, const ColumnAnalysis& columns,
                     const RowFilterAnalysis& filters);
std::string ToString(mlir::func::FuncOp func, const ColumnAnalysis& columns,
                     const RequiredColumnsAnalysis& required);

}  // namespace pushdown

#endif  // VELOCANE_PASSES_PUSHDOWN_ANALYSIS_H_
