/*
 * Works out, for each table operand, which later row filter could already be applied to it.
 * AnalyzeRowFilters walks a function backwards: at a filter operation RowFilterParser turns the
 * mask into a RowFilter, and the propagation rules carry it up through copies, projections and
 * sorts and split it over joins. Each rule reads the filters recorded at the users of its result,
 * so users must have been handled first. A filter also records whether the row index it leaves
 * behind can be ignored, because moving it past an operation that renumbers rows changes the
 * index. Wherever a condition does not hold, the operand gets an explicit NoFilter and the filter
 * goes no higher.
 */
#include "velocane/passes/pushdown/row_filter.h"

#include <functional>
#include <utility>

#include "lumo/lib/log.h"
#include "velocane/ir/VelocaneBinOpInterfaces.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/lib/column_name_compare.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/passes/print.h"
#include "vevo_runtime/compiler/VevoTypes.h"

namespace pushdown {
namespace {

constexpr const char* kRowFilterLogFile = "velocane/passes/pushdown/row_filter";

#define ROW_FILTER_LOG LUMO_LOG_AT(kRowFilterLogFile, 4)

using internal::OperandFilters;

std::string Text(mlir::Operation* op) { return velocane::ToString(op, true); }
std::string Text(mlir::Value value) { return velocane::ToString(value); }

// The mask expression of `value` under `filter`.
void PrintFilterExpr(llvm::raw_ostream& os, const RowFilter& filter, mlir::Value value) {
  // Recurses from the mask towards its sources and stops at the filter's own projections, which
  // print as col(name), or at a block argument. A comparison of column a with a scalar reads like
  // (gt col(a) s).
  mlir::Operation* op = value.getDefiningOp();
  if (op == nullptr) {
    os << Text(value);
    return;
  }
  if (filter.projections.contains(op)) {
    os << "col(" << Text(op->getOperand(1)) << ")";
    return;
  }
  os << "(";
  if (auto binop = mlir::dyn_cast<velocane::BinOpInterface>(op)) {
    os << binop.getShortOpName();
  } else {
    llvm::StringRef name = op->getName().getStringRef();
    // Drops the dialect prefix by cutting at the first dot, so later dots stay in the name.
    const size_t dot = name.find('.');
    os << (dot == llvm::StringRef::npos ? llvm::StringRef() : name.substr(dot + 1));
  }
  os << " ";
  llvm::StringRef separator;
  for (mlir::Value operand : op->getOperands()) {
    // Chain operands only order side effects and say nothing about the mask, so they are not
    // printed.
    const bool chain = mlir::isa<vevo::compiler::ChainType>(operand.getType());
    if (!chain) {
      os << separator;
      if (IsTableType(operand.getType())) {
        PrintFilterExpr(os, filter, operand);
      } else {
        os << Text(operand);
      }
    }
    separator = " ";
  }
  os << ")";
}

// The filters recorded at the uses of `op`'s table results: zero or one.
std::vector<RowFilter> CollectRowFiltersOfResult(mlir::Operation* op,
                                                 const RowFilterAnalysis& filters) {
  // Sorts the uses into those that carry a filter and plain ones. A filter may move above this
  // result only if no other consumer would then miss rows it needs.
  std::vector<RowFilter> found;
  std::vector<mlir::Operation*> plain_users;
  for (mlir::Value result : op->getResults()) {
    if (!IsTableType(result.getType())) continue;
    for (mlir::OpOperand& use : result.getUses()) {
      const RowFilter* filter = filters.find(use.getOwner(), use.getOperandNumber());
      if (filter != nullptr && !filter->isNoFilter()) {
        found.push_back(*filter);
      } else {
        plain_users.push_back(use.getOwner());
      }
    }
  }
  // No use carries a filter, so there is nothing to move up.
  if (found.empty()) {
    ROW_FILTER_LOG << "collectRowFiltersOfResult" << " all users are noFilter\n";
    return {};
  }
  // Two uses with separate filters keep different rows, so applying either one early would take
  // rows from the other.
  if (found.size() > 1) {
    ROW_FILTER_LOG << "collectRowFiltersOfResult" << " failed: filter.size=" << found.size()
                   << "\n";
    return {};
  }
  if (plain_users.empty()) return found;
  ROW_FILTER_LOG << "collectRowFiltersOfResult" << " filter=" << found.front() << "\n";
  // A plain use is harmless only when it is a projection the filter's own mask is built from. With
  // p = project(t, a) and filter(t, p > 0), t has two uses, but p serves only the mask, so the
  // filter still counts for t.
  const bool only_mask_projections = llvm::all_of(
      plain_users, [&](mlir::Operation* user) { return found.front().isInProjections(user); });
  ROW_FILTER_LOG << "collectRowFiltersOfResult"
                 << " areAllUsesProjectionForMask=" << only_mask_projections << "\n";
  if (!only_mask_projections) return {};
  return found;
}

// Records NoFilter for each table operand, so a later lookup finds an entry rather than nothing.
OperandFilters PropagateNoFilter(mlir::Operation* op) {
  OperandFilters result;
  for (mlir::OpOperand& operand : op->getOpOperands()) {
    if (IsTableType(operand.get().getType())) result[operand.getOperandNumber()] = RowFilter();
  }
  return result;
}

RowFilter PropagateRowFilterOnSISOPassThrough(mlir::Operation* op,
                                              const RowFilterAnalysis& filters,
                                              bool renumbers) {
  ROW_FILTER_LOG << "propagateRowFilterOnSISOPassThrough " << Text(op) << "\n";
  std::vector<RowFilter> found = CollectRowFiltersOfResult(op, filters);
  if (found.size() != 1) {
    ROW_FILTER_LOG << "propagateRowFilterOnSISOPassThrough"
                   << " fail: filters.size=" << found.size() << "\n";
    return RowFilter();
  }
  // Renumbering after the filter gives other labels than filtering after it. If a sort numbers its
  // rows 0, 1, 2 and the filter keeps the last, its label is 2; filtered first, the same row is
  // numbered 0. That is acceptable only when nobody reads the index.
  if (renumbers && !found.front().ignoreIndex) {
    ROW_FILTER_LOG << "propagateRowFilterOnSISOPassThrough" << " fail: ignoreIndex is required\n";
    return RowFilter();
  }
  ROW_FILTER_LOG << "propagateRowFilterOnSISOPassThrough"
                 << " success: filter=" << found.front() << "\n";
  return std::move(found.front());
}

// The conjuncts of `filter`: its children for an AndFilter, else itself.
void AppendConjuncts(std::vector<RowFilter>& out, const RowFilter& filter) {
  // Flattening keeps each child of an AndFilter a plain filter. getFilterOps relies on this, as it
  // reads filterOp from the children without descending further.
  if (filter.isAnd()) {
    out.insert(out.end(), filter.children.begin(), filter.children.end());
  } else {
    out.push_back(filter);
  }
}

OperandFilters PropagateRowFilterOnFilterOp(mlir::Operation* op, const RowFilterAnalysis& filters,
                                            const ColumnAnalysis& columns) {
  ROW_FILTER_LOG << "propagateRowFilterOnFilterOp " << Text(op) << "\n";
  std::vector<RowFilter> found = CollectRowFiltersOfResult(op, filters);
  // Parsing consults the filters recorded further down to decide whether the index matters, which
  // works only because the walk is backwards.
  RowFilter self = RowFilterParser::parse(op, filters, columns);
  ROW_FILTER_LOG << "propagateRowFilterOnFilterOp" << " thisFilter=" << self
                 << " resultFilters.size=" << found.size() << "\n";
  // The filter from below joins this one. For filter(a > 0) followed by filter(b > 0), the input
  // of the first gets (AND a > 0, b > 0). When this mask could not be parsed, the later filter
  // passes through alone.
  if (found.size() == 1) {
    if (self.isNoFilter()) {
      self = std::move(found.front());
    } else {
      std::vector<RowFilter> conjuncts;
      AppendConjuncts(conjuncts, self);
      AppendConjuncts(conjuncts, found.front());
      self = RowFilter::MakeAnd(std::move(conjuncts));
    }
  }
  OperandFilters result;
  result[0] = std::move(self);
  // The mask is computed from unfiltered rows and has to stay aligned with the table, so no filter
  // is passed up through it.
  result[1] = RowFilter();
  return result;
}

// Tries to hand the filter below a join to one or both inputs. It needs a filter that ignores the
// index, metadata for both sides, and a join kind that divideRowFilters accepts.
OperandFilters PropagateRowFilterOnJoinOp(mlir::Operation* op, const RowFilterAnalysis& filters,
                                          const ColumnAnalysis& columns) {
  ROW_FILTER_LOG << "propagateRowFilterOnJoinOp " << Text(op) << "\n";
  std::vector<RowFilter> found = CollectRowFiltersOfResult(op, filters);
  if (found.empty()) {
    ROW_FILTER_LOG << "propagateRowFilterOnJoinOp" << " fail: users have no filter\n";
    return PropagateNoFilter(op);
  }
  // At most one filter is ever returned, so the front is the whole answer.
  const RowFilter& filter = found.front();
  if (!filter.ignoreIndex) {
    ROW_FILTER_LOG << "propagateRowFilterOnJoinOp"
                   << " fail: can not pushdown over join when filter.ignoreIndex=False "
                      "(restriction of current impl.)\n";
    return PropagateNoFilter(op);
  }
  const MetadataPtr left = columns.lookup(op, 0);
  const MetadataPtr right = columns.lookup(op, 1);
  if (left == nullptr || right == nullptr) {
    ROW_FILTER_LOG << "propagateRowFilterOnJoinOp" << " no column metadata\n";
    return PropagateNoFilter(op);
  }
  // A join kind that cannot be read becomes the empty string, which matches no kind that
  // divideRowFilters accepts, so nothing is pushed down.
  const std::string how = velocane::GetStringValue(op->getOperand(2)).value_or("").str();
  auto success = [&](OperandFilters division) {
    ROW_FILTER_LOG << "propagateRowFilterOnJoinOp" << " success: left=" << division[0]
                   << " right=" << division[1] << "\n";
    return division;
  };
  // The filter is first tried as one unit. (AND a > 0, b > 0) with a on the left and b on the
  // right fits neither side whole; the second attempt takes the conjuncts one by one and gives a >
  // 0 to the left and b > 0 to the right.
  if (std::optional<OperandFilters> division =
          internal::divideRowFilters({filter}, left, right, how)) {
    return success(std::move(*division));
  }
  if (filter.isAnd()) {
    if (std::optional<OperandFilters> division =
            internal::divideRowFilters(filter.children, left, right, how)) {
      return success(std::move(*division));
    }
    ROW_FILTER_LOG << "propagateRowFilterOnJoinOp" << " fail: can not divided AndFilter\n";
    return PropagateNoFilter(op);
  }
  ROW_FILTER_LOG << "propagateRowFilterOnJoinOp" << " fail: the filter is not AndFilter\n";
  return PropagateNoFilter(op);
}

// Picks the rule for one operation. A rename has no rule and so stops the filter: the names read
// by the mask may not be the names on the other side of it.
OperandFilters PropagateRowFilter(mlir::Operation* op, const RowFilterAnalysis& filters,
                                  const ColumnAnalysis& columns) {
  ROW_FILTER_LOG << "propagateRowFilter " << Text(op) << "\n";
  if (mlir::isa<velocane::FilterOp>(op)) return PropagateRowFilterOnFilterOp(op, filters, columns);
  // These leave the row labels alone, and the columns of their results are also in their operand,
  // so the filter passes without an index condition.
  if (mlir::isa<velocane::CopyOp, velocane::ProjectOp, velocane::ProjectIntersectOp>(op)) {
    OperandFilters result;
    result[0] = PropagateRowFilterOnSISOPassThrough(op, filters, false);
    return result;
  }
  if (auto sort = mlir::dyn_cast<velocane::SortValuesOp>(op)) {
    ROW_FILTER_LOG << "propagateRowFilter" << " sortValuesOp(ignoreIndex="
                   << sort.getIgnoreIndex() << ")\n";
    OperandFilters result;
    // A sort that ignores the index numbers its rows afresh, so it lets through only filters whose
    // index is not read.
    result[0] = PropagateRowFilterOnSISOPassThrough(op, filters, sort.getIgnoreIndex());
    return result;
  }
  if (mlir::isa<velocane::JoinOp>(op)) return PropagateRowFilterOnJoinOp(op, filters, columns);
  return PropagateNoFilter(op);
}

// Whether every use of `op`'s table results, followed through the operations `op_test`
// allows, ends at a use that `use_test` accepts.
bool AreAllResultsPostDominatedBy(mlir::Operation* op,
                                  const std::function<bool(mlir::Operation*)>& op_test,
                                  const std::function<bool(mlir::OpOperand&)>& use_test,
                                  llvm::DenseMap<mlir::Operation*, bool>& op_memo,
                                  llvm::DenseMap<const mlir::OpOperand*, bool>& use_memo) {
  // Walks forward depth first. A result without uses passes, since there is no use to fail.
  for (mlir::Value result : op->getResults()) {
    if (!IsTableType(result.getType())) continue;
    for (mlir::OpOperand& use : result.getUses()) {
      // Branches that meet again are walked once; the verdict is kept per use.
      if (auto it = use_memo.find(&use); it != use_memo.end()) {
        if (!it->second) return false;
        continue;
      }
      bool verdict = false;
      mlir::Operation* owner = use.getOwner();
      // The accepting test comes first, so the walk ends there and does not go on into that
      // operation's own results. A use that is not accepted and whose owner makes no table, such
      // as a return, fails.
      if (use_test(use)) {
        verdict = true;
      } else if (getNumTableResults(owner) != 0) {
        // op_test runs once per operation, however many of its operands are reached. The iterator
        // must not be read after the recursive call, whose insertions can rehash the map.
        auto [it, inserted] = op_memo.try_emplace(owner, false);
        if (inserted) it->second = op_test(owner);
        if (it->second) {
          verdict = AreAllResultsPostDominatedBy(owner, op_test, use_test, op_memo, use_memo);
        } else {
          ROW_FILTER_LOG << "operator()" << " reached at the op not allowed: " << Text(owner)
                         << "\n";
        }
      }
      use_memo[&use] = verdict;
      if (!verdict) return false;
    }
  }
  return true;
}

// Whether `metadata` is known to hold no data column that pandas retypes when a join leaves
// it without a match (int and uint become float64, bool becomes object).
bool KeepsDtypesWhenUnmatched(const MetadataPtr& metadata) {
  const auto& facts = metadata->additional_column_metadata_vector;
  // Missing or incomplete dtype facts count as not kept, and so does an empty dtype below.
  if (!facts || facts->size() != metadata->dataColumns.size()) return false;
  return llvm::none_of(*facts, [](const velocane::AdditionalColumnMetadata& column) {
    llvm::StringRef dtype(column.dtype);
    // The prefixes are case-sensitive: int64 counts as retyped, while Int64, float64 and object do
    // not.
    return dtype.empty() || dtype.starts_with("int") || dtype.starts_with("uint") ||
           dtype.starts_with("bool");
  });
}

}  // namespace

RowFilter RowFilter::MakeFilter(llvm::SetVector<mlir::Operation*> projections,
                                mlir::Operation* filterOp, bool maskHasIsNull,
                                bool ignoreIndex) {
  RowFilter filter;
  filter.kind = Filter;
  filter.projections = std::move(projections);
  filter.filterOp = filterOp;
  filter.maskHasIsNull = maskHasIsNull;
  filter.ignoreIndex = ignoreIndex;
  return filter;
}

// The children must be plain filters, not conjunctions themselves.
RowFilter RowFilter::MakeAnd(std::vector<RowFilter> children) {
  RowFilter filter;
  filter.kind = AndFilter;
  // One child that needs the index makes the whole conjunction need it. This is worked out before
  // the children are moved away.
  filter.ignoreIndex =
      llvm::all_of(children, [](const RowFilter& child) { return child.ignoreIndex; });
  filter.children = std::move(children);
  return filter;
}

std::string RowFilter::ToString(bool withIgnoreIndex) const {
  if (isNoFilter()) return "NoFilter";
  std::string text;
  llvm::raw_string_ostream os(text);
  if (isFilter()) {
    PrintFilterExpr(os, *this, filterOp->getOperand(1));
  } else {
    os << "(AND";
    // Children print without their own flag; only the outermost filter appends one, as in (AND x
    // y),ignoreIndex=1.
    for (const RowFilter& child : children) os << " " << child.ToString(false);
    os << ")";
  }
  if (withIgnoreIndex) os << ",ignoreIndex=" << (ignoreIndex ? 1 : 0);
  return text;
}

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const RowFilter& filter) {
  return os << filter.ToString(true);
}

llvm::Expected<std::vector<ColumnNamePtr>> RowFilter::getColumnNames() const {
  std::vector<ColumnNamePtr> names;
  if (isFilter()) {
    for (mlir::Operation* projection : projections) {
      auto read = MakeVectorOrScalarOfColumnName(projection->getOperand(1));
      if (!read) return read.takeError();
      // Parsed projections select a single column, so the front is the only name. Names can
      // repeat: two projections of a in one mask give a twice.
      if (!read->values.empty()) names.push_back(read->values.front());
    }
    return names;
  }
  // NoFilter has no children and so gives an empty list. The first child that cannot be read fails
  // the whole call.
  for (const RowFilter& child : children) {
    auto read = child.getColumnNames();
    if (!read) return read.takeError();
    names.insert(names.end(), read->begin(), read->end());
  }
  return names;
}

bool RowFilter::hasIsNull() const {
  if (isNoFilter()) return false;
  if (isFilter()) return maskHasIsNull;
  return llvm::any_of(children, [](const RowFilter& child) { return child.hasIsNull(); });
}

bool RowFilter::isInProjections(mlir::Operation* op) const {
  if (isFilter()) return projections.contains(op);
  return llvm::any_of(children,
                      [op](const RowFilter& child) { return child.isInProjections(op); });
}

std::vector<mlir::Operation*> RowFilter::getFilterOps() const {
  if (isFilter()) return {filterOp};
  std::vector<mlir::Operation*> ops;
  // Reads one level only, which is enough while conjunctions stay flat.
  for (const RowFilter& child : children) ops.push_back(child.filterOp);
  return ops;
}

RowFilterAnalysis AnalyzeRowFilters(mlir::func::FuncOp func, const ColumnAnalysis& columns) {
  return AnalyzeBackwards<RowFilter>(
      func, [&](mlir::Operation* op, const RowFilterAnalysis& analysis) {
        return PropagateRowFilter(op, analysis, columns);
      });
}

// Accepts a filter only if table and mask come from one common value, the mask starts from
// single-column projections of that value, and those projections serve nothing else. For p =
// project(t, a), m = p > 0 and filter(t, m), with t made in the same block, the common value is t
// and the projections are {p}.
RowFilter RowFilterParser::parse(mlir::Operation* filter, const RowFilterAnalysis& filters,
                                 const ColumnAnalysis& columns) {
  mlir::Value table = filter->getOperand(0);
  mlir::Value mask = filter->getOperand(1);
  ROW_FILTER_LOG << "RowFilterParser: " << Text(filter) << "\n";
  ROW_FILTER_LOG << "RowFilterParser: try to find common dominator of table(" << Text(table)
                 << ") and mask(" << Text(mask) << ")\n";
  std::optional<mlir::Value> dominator = internal::findCommonDominator(table, mask);
  ROW_FILTER_LOG << "RowFilterParser: common dominator of table and mask: "
                 << (dominator ? Text(*dominator) : std::string("not found")) << "\n";
  if (!dominator) {
    ROW_FILTER_LOG << "RowFilterParser: failed. no common dominator\n";
    return RowFilter();
  }
  bool is_null = false;
  llvm::SetVector<mlir::Operation*> projections = findProjections(mask, *dominator, is_null);
  // Empty stands for failure as well: one mask input that does not lead back to a suitable
  // projection empties the whole set.
  if (projections.empty()) {
    ROW_FILTER_LOG << "RowFilterParser: failed. the mask does not start from projection\n";
    return RowFilter();
  }
  bool closed = true;
  for (mlir::Operation* projection : projections) {
    ROW_FILTER_LOG << "RowFilterParser: isPostDominatedByFilterMask: " << Text(projection)
                   << "\n";
    // If a projection had another consumer, filtering its source early would also remove rows from
    // that consumer's input.
    if (!isPostDominatedByFilterMask(projection, filter)) {
      closed = false;
      break;
    }
  }
  ROW_FILTER_LOG << "RowFilterParser: isMaskClosed=" << closed << "\n";
  if (!closed) {
    ROW_FILTER_LOG << "RowFilterParser: mask has the other user than the filter op.\n";
    return RowFilter();
  }
  ROW_FILTER_LOG << "canIgnoreIndex " << Text(filter) << "\n";
  const bool ignore_index = canIgnoreIndex(filter, filters, columns);
  return RowFilter::MakeFilter(std::move(projections), filter, is_null, ignore_index);
}

// Follows the table operands of the mask upwards until each path ends at a projection of one
// column from the dominator. Those projections are the points where the mask can be rebuilt on
// another table that has the same columns.
llvm::SetVector<mlir::Operation*> RowFilterParser::findProjections(mlir::Value mask,
                                                                   mlir::Value dominator,
                                                                   bool& isNull) {
  mlir::Operation* op = mask.getDefiningOp();
  if (op == nullptr) return {};
  if (mlir::isa<velocane::IsNullOp>(op)) {
    // The flag is set in passing and the walk goes on through the operand, because a null test is
    // part of the mask and not its start. It is meaningful only when the returned set is not
    // empty.
    isNull = true;
  } else if (mlir::isa<velocane::ProjectOp>(op) && op->getOperand(0) == dominator &&
             op->getOperand(1)
                 .getDefiningOp<velocane::MakeVectorOrScalarOfColumnNameFromScalarOp>()) {
    // A projection by a list of names is not a leaf; the walk continues above it and ends without
    // a match.
    llvm::SetVector<mlir::Operation*> leaf;
    leaf.insert(op);
    return leaf;
  }
  llvm::SetVector<mlir::Operation*> projections;
  for (mlir::Value operand : op->getOperands()) {
    if (!IsTableType(operand.getType())) continue;
    llvm::SetVector<mlir::Operation*> found = findProjections(operand, dominator, isNull);
    // A single path without a suitable start fails the whole mask, since part of it could not be
    // rebuilt from the projections.
    if (found.empty()) return {};
    projections.insert(found.begin(), found.end());
  }
  return projections;
}

bool RowFilterParser::isPostDominatedByFilterMask(mlir::Operation* projection,
                                                  mlir::Operation* filter) {
  llvm::DenseMap<mlir::Operation*, bool> op_memo;
  llvm::DenseMap<const mlir::OpOperand*, bool> use_memo;
  // Any operation that makes a table may lie in between. Only operand 1 of this very filter ends a
  // path; operand 0 is the table being filtered and does not count as the mask.
  return AreAllResultsPostDominatedBy(
      projection, [](mlir::Operation*) { return true; },
      [filter](mlir::OpOperand& use) {
        return use.getOwner() == filter && use.getOperandNumber() == 1;
      },
      op_memo, use_memo);
}

// True when each path from the filter's result ends at an operation that discards or replaces the
// index before anyone reads it. A filter whose result is returned directly fails, because the
// caller sees the labels.
bool RowFilterParser::canIgnoreIndex(mlir::Operation* filter, const RowFilterAnalysis& filters,
                                     const ColumnAnalysis& columns) {
  llvm::DenseMap<mlir::Operation*, bool> op_memo;
  llvm::DenseMap<const mlir::OpOperand*, bool> use_memo;
  auto op_test = [](mlir::Operation* op) {
    return internal::isIndexPassThroughOp(op) || mlir::isa<velocane::DropDuplicatesOp>(op);
  };
  auto use_test = [&](mlir::OpOperand& use) {
    mlir::Operation* owner = use.getOwner();
    if (mlir::isa<velocane::FilterOp>(owner))
      return filters.has(owner) && filters.lookup(owner, 0).ignoreIndex;
    if (mlir::isa<velocane::JoinOp>(owner)) return internal::isIndexResetJoinOp(owner, columns);
    // A sort that keeps the index is not an end, but op_test accepts it, so the walk goes on
    // behind it.
    if (auto sort = mlir::dyn_cast<velocane::SortValuesOp>(owner)) return sort.getIgnoreIndex();
    return mlir::isa<velocane::AggregateOp, velocane::GroupbyAggOp, velocane::GroupbySelectAggOp>(
        owner);
  };
  return AreAllResultsPostDominatedBy(filter, op_test, use_test, op_memo, use_memo);
}

namespace internal {

// Assigns each filter to the input that holds all its columns. A filter that fits neither side, or
// whose side the join kind rules out, is left out without failing the rest; the call fails when a
// name is unreadable, a filter fits both sides, or nothing is assigned.
std::optional<OperandFilters> divideRowFilters(const std::vector<RowFilter>& filters,
                                               const MetadataPtr& left, const MetadataPtr& right,
                                               llvm::StringRef how) {
  std::vector<RowFilter> to_left, to_right;
  for (const RowFilter& filter : filters) {
    llvm::Expected<std::vector<ColumnNamePtr>> names = filter.getColumnNames();
    if (!names) {
      llvm::consumeError(names.takeError());
      ROW_FILTER_LOG << "divideRowFilters" << " fail: to get column names\n";
      return std::nullopt;
    }
    const bool in_left = includedIn(*names, left);
    const bool in_right = includedIn(*names, right);
    ROW_FILTER_LOG << "divideRowFilters" << " left=" << velocane::ToStringColumnNames(left)
                   << "\n";
    ROW_FILTER_LOG << "divideRowFilters" << " right=" << velocane::ToStringColumnNames(right)
                   << "\n";
    ROW_FILTER_LOG << "divideRowFilters" << " columns={" << velocane::ToString(*names)
                   << "} inLeft=" << in_left << " inRight=" << in_right << "\n";
    // A filter that reads no columns also ends here, since an empty name list is included in both
    // sides.
    if (in_left && in_right) {
      ROW_FILTER_LOG << "divideRowFilters"
                     << " fail: filter on the same name join key is not supported.\n";
      return std::nullopt;
    }
    if (in_left) {
      // An inner join drops the same rows either way. A left join keeps all left rows, but
      // filtering first can change dtypes: with left keys 1, 2 and right key 1, an int column from
      // the right becomes float64 for the unmatched 2, yet stays int if key == 1 is applied first.
      // Hence the check on the other side.
      if (how == "inner" || (how == "left" && KeepsDtypesWhenUnmatched(right))) {
        ROW_FILTER_LOG << "divideRowFilters" << " assign to left: " << filter << "\n";
        to_left.push_back(filter);
      } else {
        ROW_FILTER_LOG << "divideRowFilters" << " keep after the join: " << filter << "\n";
      }
    } else if (in_right) {
      // The mirror case. A filter on right columns cannot move below a left join: its unmatched
      // left rows would come back filled with nulls instead of being dropped.
      if (how == "inner" || (how == "right" && KeepsDtypesWhenUnmatched(left))) {
        ROW_FILTER_LOG << "divideRowFilters" << " assign to right: " << filter << "\n";
        to_right.push_back(filter);
      } else {
        ROW_FILTER_LOG << "divideRowFilters" << " keep after the join: " << filter << "\n";
      }
    }
  }
  if (to_left.empty() && to_right.empty()) {
    ROW_FILTER_LOG << "divideRowFilters" << " fail: no filter assigned\n";
    return std::nullopt;
  }
  // Yields NoFilter for none, the filter itself for one, and a conjunction for more. A single
  // AndFilter passed in whole therefore comes back without being wrapped again.
  auto combine = [](std::vector<RowFilter> list) {
    if (list.empty()) return RowFilter();
    if (list.size() == 1) return std::move(list.front());
    return RowFilter::MakeAnd(std::move(list));
  };
  OperandFilters division;
  division[0] = combine(std::move(to_left));
  division[1] = combine(std::move(to_right));
  return division;
}

bool includedIn(const std::vector<ColumnNamePtr>& names, const MetadataPtr& metadata) {
  // Only data columns count, so a filter on an index level is included in neither side.
  return llvm::all_of(names, [&](const ColumnNamePtr& name) {
    return !velocane::FindColumnIndicesByName(metadata->dataColumns, name, false).empty();
  });
}

// Finds the value from which both a and b derive through operations that carry the row labels
// along, so that their rows can still be matched. Each step replaces the later value by its
// operands and so moves up the block, until the two meet.
std::optional<mlir::Value> findCommonDominator(mlir::Value a, mlir::Value b) {
  if (a == b) return a;
  mlir::Operation* op_a = a.getDefiningOp();
  mlir::Operation* op_b = b.getDefiningOp();
  // Equal block arguments were accepted above; a block argument paired with any other value has no
  // defining operation to compare and fails.
  if (op_a == nullptr || op_b == nullptr || op_a->getBlock() != op_b->getBlock())
    return std::nullopt;
  // The later value cannot be a source of the earlier one, so only the later one is expanded.
  const bool b_first = op_b->isBeforeInBlock(op_a);
  mlir::Value later = b_first ? a : b;
  mlir::Value earlier = b_first ? b : a;
  mlir::Operation* later_op = later.getDefiningOp();
  if (!isIndexPassThroughOp(later_op)) {
    ROW_FILTER_LOG << "_findCommonDominator" << " reached at the op not allowed: "
                   << Text(later_op) << "\n";
    return std::nullopt;
  }
  mlir::Value candidate = earlier;
  // Folds over the operands: each is merged with the candidate so far, which can only stay or move
  // further up. Every operand has to meet it, or the whole search fails.
  for (mlir::Value operand : later_op->getOperands()) {
    if (!IsTableType(operand.getType())) continue;
    std::optional<mlir::Value> found = findCommonDominator(candidate, operand);
    if (!found) return std::nullopt;
    candidate = *found;
  }
  return candidate;
}

bool isIndexPassThroughOp(mlir::Operation* op) {
  // Sorting moves the labels together with their rows, so it passes unless the labels are
  // replaced.
  if (auto sort = mlir::dyn_cast<velocane::SortValuesOp>(op)) return !sort.getIgnoreIndex();
  if (mlir::isa<velocane::SetitemOp>(op))
    return findCommonDominator(op->getOperand(0), op->getOperand(2)).has_value();
  // Two tables are matched by label, and the result keeps the labels of its inputs only if these
  // agree. Columns a and b projected from one t meet at t and pass. This and findCommonDominator
  // call each other, each time on values higher up.
  if (mlir::isa<velocane::BinopVecVecInterface>(op))
    return findCommonDominator(op->getOperand(0), op->getOperand(1)).has_value();
  return mlir::isa<velocane::CopyOp, velocane::BinopVecScalarInterface,
                   velocane::DatetimeExtraction, velocane::InvertOp, velocane::UnaryOp,
                   velocane::IsInOp, velocane::IsNullOp, velocane::ProjectOp,
                   velocane::ProjectIntersectOp, velocane::RenameSpecifiedOp,
                   velocane::StrContains, velocane::StrEndswith, velocane::StrStartswith,
                   velocane::WhereScalarOp>(op);
}

bool isIndexResetJoinOp(mlir::Operation* op, const ColumnAnalysis& columns) {
  // The cast requires a JoinOp; canIgnoreIndex tests for it before calling.
  auto join = mlir::cast<velocane::JoinOp>(op);
  const MetadataPtr left = columns.lookup(op, 0);
  const MetadataPtr right = columns.lookup(op, 1);
  // Here and below, an unknown gives false, which makes the filter keep treating the index as
  // needed.
  if (left == nullptr || right == nullptr) {
    ROW_FILTER_LOG << "isIndexResetJoinOp" << " no column metadata\n";
    return false;
  }
  auto on = ValueOrNothing(MakeColumnNameVector(op->getOperand(3)));
  auto left_on = ValueOrNothing(MakeColumnNameVector(op->getOperand(4)));
  auto right_on = ValueOrNothing(MakeColumnNameVector(op->getOperand(5)));
  if (!on || !left_on || !right_on) return false;
  ROW_FILTER_LOG << "isIndexResetJoin\n";
  // A join on an index can carry its labels into the result, so it never counts as a reset.
  if (join.getLeftIndex() || join.getRightIndex()) return false;
  if (!on->empty()) {
    if (!left_on->empty() || !right_on->empty()) return false;
    // Shared keys are rewritten as equal left and right lists, so on = [k] goes through the same
    // steps as left_on = [k] with right_on = [k].
    left_on = on;
    right_on = on;
  }
  if (left_on->size() != right_on->size()) return false;
  std::vector<ColumnNamePtr> common;
  for (size_t i = 0; i < left_on->size(); ++i) {
    // Only pairs with the same name on both sides can keep an index level. For left_on = [a] and
    // right_on = [b] there are none, and the index is reset.
    if ((*left_on)[i] == (*right_on)[i]) common.push_back((*left_on)[i]);
  }
  bool reset = common.empty();
  for (const ColumnNamePtr& key : common) {
    // One common key that is not an index level on both sides is enough for a reset. With on = [k]
    // and k a data column the answer is true; with k an index level of both inputs it is false.
    if (velocane::FindColumnIndicesByName(left->indexColumns, key, false).empty() ||
        velocane::FindColumnIndicesByName(right->indexColumns, key, false).empty()) {
      reset = true;
      break;
    }
  }
  ROW_FILTER_LOG << "isIndexResetJoin" << " result=" << reset << "\n";
  return reset;
}

}  // namespace internal
}  // namespace pushdown
