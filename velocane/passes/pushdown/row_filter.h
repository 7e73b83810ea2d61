// Row filters: which rows of a table still matter further down a function, and the backward
// analysis that finds them.
//
// A `velocane.filter` whose mask is computed, through row-aligned operations, from one-column
// projections of the table it filters describes its rows as a `Filter`. The analysis carries
// such filters backwards through operations that keep rows as they are (copies, projections,
// sorts) and across joins, dividing them between the join's inputs by the columns they read;
// the pushdown pass then applies copies of them before joins and sorts. Whatever the analysis
// cannot prove gets `NoFilter`, with the reason in a level-4 log line.
#ifndef VELOCANE_PASSES_PUSHDOWN_ROW_FILTER_H_
#define VELOCANE_PASSES_PUSHDOWN_ROW_FILTER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Value.h"
#include "velocane/passes/pushdown/analysis.h"
#include "velocane/passes/pushdown/readers.h"

namespace pushdown {

class RowFilter {
 public:
  enum Kind : uint32_t { NoFilter = 0, Filter = 1, AndFilter = 2 };

  // A `Filter` by `filterOp`, whose mask reads the given projections.
  static RowFilter MakeFilter(llvm::SetVector<mlir::Operation*> projections,
                              mlir::Operation* filterOp, bool maskHasIsNull, bool ignoreIndex);
  // An `AndFilter` of `children`; it may ignore the index when every child may.
  static RowFilter MakeAnd(std::vector<RowFilter> children);

  bool isNoFilter() const { return kind == NoFilter; }
  bool isFilter() const { return kind == Filter; }
  bool isAnd() const { return kind != NoFilter && kind != Filter; }

  // "NoFilter"; the mask expression ("(gt col(<name>) <scalar>)"); "(AND <child> ...)";
  // with `withIgnoreIndex`, a Filter or AndFilter adds ",ignoreIndex=0|1".
  std::string ToString(bool withIgnoreIndex) const;
  // The column each projection reads, in projection order; children's in child order.
  llvm::Expected<std::vector<ColumnNamePtr>> getColumnNames() const;
  bool hasIsNull() const;
  bool isInProjections(mlir::Operation* op) const;
  // The filter operations this filter stands for: its own, or its children's.
  std::vector<mlir::Operation*> getFilterOps() const;

  uint32_t kind = NoFilter;
  llvm::SetVector<mlir::Operation*> projections;  // Filter: the mask's leaves
  mlir::Operation* filterOp = nullptr;            // Filter: the `velocane.filter`
  bool maskHasIsNull = false;                     // Filter: the mask holds an isnull
  std::vector<RowFilter> children;                // AndFilter: the conjuncts
  // Nothing downstream reads the row labels, so the filter may cross operations that renumber
  // rows.
  bool ignoreIndex = false;
};

// The text form with the ignoreIndex part.
llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const RowFilter& filter);

// The row filter of every table operand of the entry block of `func`, found from the last
// operation to the first.
RowFilterAnalysis AnalyzeRowFilters(mlir::func::FuncOp func, const ColumnAnalysis& columns);

// Whether a filter's mask describes it as a `Filter`.
class RowFilterParser {
 public:
  // A `Filter` for `filter`, or `NoFilter` when its mask is not computed from single-column
  // projections of a table from which the filtered table derives row by row, or when those
  // projections are used by anything but the mask.
  static RowFilter parse(mlir::Operation* filter, const RowFilterAnalysis& filters,
                         const ColumnAnalysis& columns);
  // The leaves of `mask`: projections of one name out of `dominator`; empty when some table
  // operand on the way leads elsewhere. Sets `isNull` when a `velocane.isnull` is passed.
  static llvm::SetVector<mlir::Operation*> findProjections(mlir::Value mask, mlir::Value dominator,
                                                           bool& isNull);
  // Whether every use of `projection`'s result leads to the mask of `filter` only.
  static bool isPostDominatedByFilterMask(mlir::Operation* projection, mlir::Operation* filter);
  // Whether nothing that uses the filter's result depends on its row labels.
  static bool canIgnoreIndex(mlir::Operation* filter, const RowFilterAnalysis& filters,
                             const ColumnAnalysis& columns);
};

namespace internal {

using OperandFilters = llvm::DenseMap<unsigned, RowFilter>;

// The filters to push into a join's left (0) and right (1) inputs; nothing when none can go.
// A filter goes to the one input whose data columns hold all it reads, and only where that
// keeps the join's rows and dtypes: left-input filters for "inner", and for "left" when the
// right input is known to hold no int, uint or bool column (pandas makes those float64 or
// object when unmatched rows remain, and a pushed filter may remove them all); right-input
// filters the same way round. A filter reading a column of both inputs fails the division.
std::optional<OperandFilters> divideRowFilters(const std::vector<RowFilter>& filters,
                                               const MetadataPtr& left, const MetadataPtr& right,
                                               llvm::StringRef how);
// Whether every name is (a prefix of) a data column of `metadata`.
bool includedIn(const std::vector<ColumnNamePtr>& names, const MetadataPtr& metadata);
// The value from which both derive through row-aligned operations.
std::optional<mlir::Value> findCommonDominator(mlir::Value a, mlir::Value b);
// Whether `op` keeps its input's rows and index as they are.
bool isIndexPassThroughOp(mlir::Operation* op);
// Whether the join gives its result a fresh index.
bool isIndexResetJoinOp(mlir::Operation* join, const ColumnAnalysis& columns);

}  // namespace internal
}  // namespace pushdown

#endif  // VELOCANE_PASSES_PUSHDOWN_ROW_FILTER_H_
