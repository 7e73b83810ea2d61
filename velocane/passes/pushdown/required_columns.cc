/*
 * Works backwards through a function to find which columns each table operand has to supply.
 * AnalyzeRequiredColumns hands over one operation at a time, and PropagateRequiredColumns picks a
 * rule by the kind of operation. Rules that depend on the users read the entries already recorded
 * for them, so users must be visited before the operation that feeds them. Requirements hold
 * mlir::Value members rather than strings, and these are read into names only where they are
 * matched with column metadata or rename lists. Where a set would rest on an unreadable name list
 * or on missing metadata, the answer becomes all columns, because a set that is too small would
 * drop a needed column.
 */
#include "velocane/passes/pushdown/required_columns.h"

#include <utility>

#include "llvm/ADT/DenseMap.h"
#include "lumo/lib/log.h"
#include "velocane/ir/VelocaneBinOpInterfaces.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/lib/column_name_compare.h"
#include "velocane/passes/print.h"

namespace pushdown {
namespace {

constexpr const char* kRequiredColumnsLogFile = "velocane/passes/pushdown/required_columns";

using Required = BackwardPropagatedRequiredColumns;
using OperandRequirements = llvm::DenseMap<unsigned, Required>;
using velocane::ValueSet;

// `required` for every table operand of `op`.
OperandRequirements Each(mlir::Operation* op, const Required& required) {
  OperandRequirements result;
  for (mlir::OpOperand& operand : op->getOpOperands()) {
    // Scalars and name lists get no entry, so a lookup on such an operand finds nothing.
    if (IsTableType(operand.get().getType())) result[operand.getOperandNumber()] = required;
  }
  return result;
}

OperandRequirements PropagateAllRequired(mlir::Operation* op) {
  return Each(op, Required::MakeAll());
}

// The requirement on the table result of `op`.
Required ResultRequirement(mlir::Operation* op, const RequiredColumnsAnalysis& analysis) {
  // Only result 0 is consulted. Without results the state stays Uninitialized, which callers see
  // as "not a set".
  if (op->getNumResults() == 0) return Required();
  return reduceRequiredColumnsOfUsers(op->getResult(0), analysis);
}

// Members are values, not labels: a label that was made twice leaves two members in the union.
void Union(ValueSet& into, const ValueSet& from) { into.insert(from.begin(), from.end()); }

// What the users need plus `extra` (added only to a set), for every table operand. Extra names
// that cannot be read make a set requirement all.
OperandRequirements PropagateRequiredColumnOnPassThroughWithRequiredColumnOp(
    mlir::Operation* op, std::optional<ValueSet> extra, const RequiredColumnsAnalysis& analysis) {
  Required required = ResultRequirement(op, analysis);
  // All already covers the extra names, and Uninitialized means that no use has asked for
  // anything, so both pass through unchanged. For a sort by {k} whose users need {a}, the operand
  // gets {a, k}.
  if (required.isSet()) {
    if (!extra) return PropagateAllRequired(op);
    Union(required.columns, *extra);
  }
  return Each(op, required);
}

// The group keys and the selected columns (operand `selector`), whatever the users need.
OperandRequirements PropagateRequiredColumnOnGroupbySelectOp(mlir::Operation* op,
                                                             uint32_t selector) {
  // The keys form the groups even when no user reads them, so keys {k} with selection {v} give {k,
  // v} whatever the result is used for.
  std::optional<ValueSet> keys = getColumnNameSetFromValue(op->getOperand(1));
  std::optional<ValueSet> selected = getColumnNameSetFromValue(op->getOperand(selector));
  OperandRequirements result;
  if (!keys || !selected) {
    result[0] = Required::MakeAll();
  } else {
    Union(*keys, *selected);
    result[0] = Required::MakeSet(std::move(*keys));
  }
  return result;
}

// Operand 1 holds the keys, operand 2 the functions and operand 3 the aggregated columns. The
// cases run from the most explicit to the least: named columns, then a function that reads no
// values, then what the users ask for.
Required GroupbyAggRequirement(mlir::Operation* op, const RequiredColumnsAnalysis& analysis) {
  std::optional<ValueSet> keys = getColumnNameSetFromValue(op->getOperand(1));
  std::optional<ValueSet> columns = getColumnNameSetFromValue(op->getOperand(3));
  if (!keys || !columns) return Required::MakeAll();
  // With columns named, the users do not matter: keys {k} and columns {v} give {k, v}. An empty
  // list names none, so the function has to decide below.
  if (!columns->empty()) {
    Union(*keys, *columns);
    return Required::MakeSet(std::move(*keys));
  }
  auto funcs = ValueOrNothing(MakeTupleOfVectorOrScalarOfStr(op->getOperand(2)));
  if (!funcs) return Required::MakeAll();
  // The steps below take result labels for input labels, which holds for one plain function name
  // but not for a list of functions. This check also guards the front() calls.
  if (funcs->empty() || !funcs->front().is_scalar) return Required::MakeAll();
  // Counting the rows of each group reads no value column, so the keys are enough.
  if (funcs->front().values.front() == "size") return Required::MakeSet(std::move(*keys));
  // Result columns carry the names of the inputs they aggregate, so users needing {v} over key {k}
  // give {v, k}. A result without a set requirement falls back to all columns.
  Required required = ResultRequirement(op, analysis);
  if (!required.isSet()) return Required::MakeAll();
  Union(*keys, required.columns);
  return Required::MakeSet(std::move(*keys));
}

// Each input of a concat gets the names the users need that it holds.
OperandRequirements ConcatRequirements(mlir::Operation* tuple,
                                       const RequiredColumnsAnalysis& analysis,
                                       const ColumnAnalysis& columns) {
  // The tuple itself has no column requirement; the one that counts is on the result of the concat
  // that consumes it. With a second use, or a consumer of another kind, there is no single result
  // to read it from.
  mlir::Value result = tuple->getResult(0);
  if (!result.hasOneUse() || !mlir::isa<velocane::ConcatOp>(*result.getUsers().begin()))
    return PropagateAllRequired(tuple);
  Required required = ResultRequirement(*result.getUsers().begin(), analysis);
  if (!required.isSet()) return PropagateAllRequired(tuple);
  OperandRequirements out;
  for (mlir::OpOperand& operand : tuple->getOpOperands()) {
    if (!IsTableType(operand.get().getType())) continue;
    const unsigned k = operand.getOperandNumber();
    // Inputs may hold different columns. When {a, b} is needed and this input has only a, it gets
    // {a}; asking it for b would name a column it does not have.
    const MetadataPtr metadata = columns.lookup(tuple, k);
    std::optional<ValueSet> held =
        metadata ? removeNonExistingColumnsFromColumnNameSet(required.columns, metadata)
                 : std::nullopt;
    out[k] = held ? Required::MakeSet(std::move(*held)) : Required::MakeAll();
  }
  return out;
}

// Splits what the users need between the two inputs by looking each name up in their metadata,
// then adds the join keys. For left {k, a}, right {k, b}, on {k} and a need of {a}, the left gets
// {a, k} and the right gets {k}.
OperandRequirements PropagateRequiredColumnOnJoinOp(mlir::Operation* op,
                                                    const RequiredColumnsAnalysis& analysis,
                                                    const ColumnAnalysis& columns) {
  Required required = ResultRequirement(op, analysis);
  if (!required.isSet()) return PropagateAllRequired(op);
  const MetadataPtr left = columns.lookup(op, 0);
  const MetadataPtr right = columns.lookup(op, 1);
  if (left == nullptr || right == nullptr) return PropagateAllRequired(op);
  ValueSet left_set, right_set;
  bool unknown = false;
  for (mlir::Value member : required.columns) {
    auto name = MakeColumnNameFromValue(member);
    if (!name) {
      llvm::consumeError(name.takeError());
      LUMO_LOG_AT(kRequiredColumnsLogFile, 4) << "Failed to get column name from Value.\n";
      return PropagateAllRequired(op);
    }
    // A name held by both inputs goes to both sides, since the lookup does not tell which one
    // supplies it.
    const bool in_left = !velocane::FindColumnIndicesByName(left->dataColumns, *name, true).empty();
    const bool in_right =
        !velocane::FindColumnIndicesByName(right->dataColumns, *name, true).empty();
    if (in_left) left_set.insert(member);
    if (in_right) right_set.insert(member);
    // A name in neither input was made by the join, for example by adding a suffix, and cannot be
    // traced to its source column. One such name makes both sides need everything.
    if (!in_left && !in_right) unknown = true;
  }
  if (unknown) return PropagateAllRequired(op);
  // Operands 3, 4 and 5 are the shared, left and right key lists. The keys have to be added even
  // when no user wants them, because the join matches rows on them.
  std::optional<ValueSet> on = getColumnNameSetFromValue(op->getOperand(3));
  std::optional<ValueSet> left_on = getColumnNameSetFromValue(op->getOperand(4));
  std::optional<ValueSet> right_on = getColumnNameSetFromValue(op->getOperand(5));
  if (!on || !left_on || !right_on) return PropagateAllRequired(op);
  Union(left_set, *on);
  Union(right_set, *on);
  Union(left_set, *left_on);
  Union(right_set, *right_on);
  // Keys were added without a lookup, so each side is now cut down to the data columns it holds.
  std::optional<ValueSet> left_held = removeNonExistingColumnsFromColumnNameSet(left_set, left);
  std::optional<ValueSet> right_held =
      removeNonExistingColumnsFromColumnNameSet(right_set, right);
  OperandRequirements result;
  result[0] = left_held ? Required::MakeSet(std::move(*left_held)) : Required::MakeAll();
  result[1] = right_held ? Required::MakeSet(std::move(*right_held)) : Required::MakeAll();
  return result;
}

// Whether two name values denote the same label: the same value, or equal readable names (a label
// made twice is two values).
bool SameName(mlir::Value a, mlir::Value b) {
  // Identity is tested first, so it also holds for a value that cannot be read as a name.
  if (a == b) return true;
  auto x = ValueOrNothing(MakeColumnNameFromValue(a));
  auto y = ValueOrNothing(MakeColumnNameFromValue(b));
  return x && y && *x == *y;
}

// What the users need, with each renamed member traced back to the old names it comes from. A
// member stays required itself too: a column that already carried the new label keeps it.
OperandRequirements RenameRequirements(mlir::Operation* op,
                                       const RequiredColumnsAnalysis& analysis) {
  OperandRequirements result;
  // This is the answer for each early return below; only a complete mapping replaces it.
  result[0] = Required::MakeAll();
  Required required = ResultRequirement(op, analysis);
  if (!required.isSet()) return result;
  mlir::Operation* old_names = op->getOperand(1).getDefiningOp();
  mlir::Operation* new_names = op->getOperand(2).getDefiningOp();
  // Old and new names are paired by position, so lists of unequal length, or lists passed in as
  // arguments, give no usable pairs.
  if (old_names == nullptr || new_names == nullptr ||
      old_names->getNumOperands() != new_names->getNumOperands())
    return result;
  // Matches go into a copy while the loop runs over the original, so only the users' own names are
  // traced. With a renamed to b and b to c, a need for {c} gives {c, b}; the added b is not traced
  // on to a.
  ValueSet mapped = required.columns;
  for (mlir::Value member : required.columns) {
    for (unsigned i = 0; i < new_names->getNumOperands(); ++i) {
      if (SameName(new_names->getOperand(i), member)) mapped.insert(old_names->getOperand(i));
    }
  }
  result[0] = Required::MakeSet(std::move(mapped));
  return result;
}

// Picks the rule for one operation; the first match wins. An operation without a rule needs all
// columns of its table operands, which includes a return, so everything a function returns is kept
// whole.
OperandRequirements PropagateRequiredColumns(mlir::Operation* op,
                                             const RequiredColumnsAnalysis& analysis,
                                             const ColumnAnalysis& columns) {
  if (mlir::isa<velocane::JoinOp>(op)) return PropagateRequiredColumnOnJoinOp(op, analysis, columns);
  if (mlir::isa<velocane::MakeTupleOfTableOp>(op)) return ConcatRequirements(op, analysis, columns);
  // The last argument is the operand that holds the selected columns; it differs between these
  // operations and the rank below.
  if (mlir::isa<velocane::GroupbySelectAggOp, velocane::GroupbySelectTransformOp>(op))
    return PropagateRequiredColumnOnGroupbySelectOp(op, 5);
  if (mlir::isa<velocane::GroupbySelectRankOp>(op))
    return PropagateRequiredColumnOnGroupbySelectOp(op, 2);
  if (mlir::isa<velocane::ProjectOp>(op)) {
    // The projection reads exactly the names it lists, so the needs of its users are not
    // consulted.
    std::optional<ValueSet> names = getColumnNameSetFromValue(op->getOperand(1));
    return Each(op, names ? Required::MakeSet(std::move(*names)) : Required::MakeAll());
  }
  if (mlir::isa<velocane::ProjectIntersectOp>(op)) {
    OperandRequirements result;
    // The list may name columns the table lacks, so it is cut down to those held. Passing it on
    // uncut would ask the producers for columns that do not exist.
    const MetadataPtr metadata = columns.lookup(op, 0);
    std::optional<ValueSet> names = getColumnNameSetFromValue(op->getOperand(1));
    std::optional<ValueSet> held =
        metadata && names ? removeNonExistingColumnsFromColumnNameSet(*names, metadata)
                          : std::nullopt;
    result[0] = held ? Required::MakeSet(std::move(*held)) : Required::MakeAll();
    return result;
  }
  if (mlir::isa<velocane::FilterOp, velocane::TakeRowsOp>(op)) {
    // Starts with everything required and then relaxes only the first table operand to what the
    // users need. Any later table operand, such as a filter's mask, is consumed whole and stays at
    // all.
    OperandRequirements result = PropagateAllRequired(op);
    for (mlir::OpOperand& operand : op->getOpOperands()) {
      if (!IsTableType(operand.get().getType())) continue;
      result[operand.getOperandNumber()] = ResultRequirement(op, analysis);
      break;
    }
    return result;
  }
  if (mlir::isa<velocane::GroupbyAggOp>(op)) {
    OperandRequirements result;
    result[0] = GroupbyAggRequirement(op, analysis);
    return result;
  }
  // The empty set, unlike nullopt, means there are no extra names, so the users' requirement
  // passes through as it is.
  if (mlir::isa<velocane::CopyOp, velocane::BinopTableScalarInterface,
                velocane::BinopVecScalarInterface>(op))
    return PropagateRequiredColumnOnPassThroughWithRequiredColumnOp(op, ValueSet(), analysis);
  if (mlir::isa<velocane::DropDuplicatesOp>(op)) {
    std::optional<ValueSet> subset = getColumnNameSetFromValue(op->getOperand(1));
    // An empty subset compares whole rows, so leaving out any column could make distinct rows look
    // equal. A named subset is added to what the users need instead.
    if (subset && subset->empty()) return PropagateAllRequired(op);
    return PropagateRequiredColumnOnPassThroughWithRequiredColumnOp(op, std::move(subset),
                                                                    analysis);
  }
  if (mlir::isa<velocane::RenameSpecifiedOp>(op)) return RenameRequirements(op, analysis);
  if (mlir::isa<velocane::WhereScalarOp>(op)) {
    OperandRequirements result;
    // Only the table in operand 0 follows the users; operand 1 is always needed whole.
    result[0] = ResultRequirement(op, analysis);
    result[1] = Required::MakeAll();
    return result;
  }
  if (mlir::isa<velocane::SortValuesOp>(op)) {
    // The sort keys are read even when no user wants them in the result.
    return PropagateRequiredColumnOnPassThroughWithRequiredColumnOp(
        op, getColumnNameSetFromValue(op->getOperand(1)), analysis);
  }
  return PropagateAllRequired(op);
}

// The column names of `names`, read once; nothing when one cannot be read.
std::optional<std::vector<std::pair<mlir::Value, ColumnNamePtr>>> ReadMembers(
    const ValueSet& names) {
  std::vector<std::pair<mlir::Value, ColumnNamePtr>> members;
  for (mlir::Value member : names) {
    auto name = MakeColumnNameFromValue(member);
    if (!name) {
      llvm::consumeError(name.takeError());
      LUMO_LOG_AT(kRequiredColumnsLogFile, 4) << "Failed to get column name from Value.\n";
      // One unreadable name discards the whole list, because skipping it would silently lose a
      // column that may be needed.
      return std::nullopt;
    }
    members.emplace_back(member, std::move(*name));
  }
  return members;
}

}  // namespace

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const Required& required) {
  switch (required.state) {
    case Required::Uninitialized:
      return os << "uninitialized";
    case Required::All:
      return os << "*";
    case Required::Set:
      break;
  }
  os << "{";
  llvm::StringRef separator;
  for (mlir::Value member : required.columns) {
    os << separator << velocane::ToStringColumnName(member);
    separator = ", ";
  }
  return os << "}";
}

RequiredColumnsAnalysis AnalyzeRequiredColumns(mlir::func::FuncOp func,
                                               const ColumnAnalysis& columns) {
  // The callback gets the analysis while it is still being filled. The walk runs from the last
  // operation to the first, so the entries of an operation's users are there when its own are
  // worked out.
  return AnalyzeBackwards<Required>(
      func, [&](mlir::Operation* op, const RequiredColumnsAnalysis& analysis) {
        return PropagateRequiredColumns(op, analysis, columns);
      });
}

Required reduceRequiredColumnsOfUsers(mlir::Value value, const RequiredColumnsAnalysis& analysis) {
  Required combined;
  for (mlir::OpOperand& use : value.getUses()) {
    const Required* entry = analysis.find(use.getOwner(), use.getOperandNumber());
    // A missing entry counts as all, since nothing is known about that use.
    if (entry == nullptr || entry->isAll()) return Required::MakeAll();
    // The first use sets the state and later sets are merged in, so {a} and {b} give {a, b}. An
    // Uninitialized entry adds nothing to a set.
    if (combined.state == Required::Uninitialized) {
      combined = *entry;
    } else if (entry->isSet()) {
      Union(combined.columns, entry->columns);
    }
  }
  return combined;
}

std::optional<llvm::SmallVector<mlir::Value, 6>> getUniqueRequiredDataColumns(
    const ValueSet& names, const MetadataPtr& metadata) {
  auto members = ReadMembers(names);
  if (!members) return std::nullopt;
  llvm::SmallVector<mlir::Value, 6> out;
  // Columns drive the outer loop, which fixes the output order. With columns a, b, a and members
  // a1, a2, b, where a1 and a2 carry the same label and a1 comes first in the set, the result is
  // a1, b.
  for (const auto& column : metadata->dataColumns) {
    for (const auto& [member, name] : *members) {
      if (!(name == column->name)) continue;
      // One member per column: equal names made twice must not select the column twice.
      if (!llvm::is_contained(out, member)) out.push_back(member);
      break;
    }
  }
  return out;
}

std::optional<ValueSet> removeNonExistingColumnsFromColumnNameSet(const ValueSet& names,
                                                                  const MetadataPtr& metadata) {
  auto members = ReadMembers(names);
  if (!members) return std::nullopt;
  ValueSet out;
  // Unlike getUniqueRequiredDataColumns, this keeps every member that matches, including two
  // values with one label. The metadata is dereferenced unchecked, so callers test it for null
  // first.
  for (const auto& column : metadata->dataColumns) {
    for (const auto& [member, name] : *members) {
      if (name == column->name) out.insert(member);
    }
  }
  return out;
}

std::optional<ValueSet> getColumnNameSetFromValue(mlir::Value value) {
  mlir::Operation* op = value.getDefiningOp();
  if (op == nullptr) return std::nullopt;
  // A list without names gives an empty set, which is a different answer from nullopt: the
  // group-by and drop-duplicates rules branch on it.
  return ValueSet(op->getOperands().begin(), op->getOperands().end());
}

}  // namespace pushdown
