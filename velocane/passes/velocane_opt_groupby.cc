// The "groupby" pass: group-bys of one table with one selection and one aggregation function
// whose keys nest share their work. The coarser `velocane.groupby_select_agg` becomes a
// `velocane.groupby_agg` over the finer one's result, which holds its keys as index levels.
//
// That gives the coarser result only where aggregating the finer groups again is the same as
// aggregating the rows: "min" and "max" always, "sum" when the selected columns are known to be
// numbers, booleans or durations (strings would be concatenated in key order instead of row
// order). The finer group-by must keep the rows whose finer-only keys are null (dropna false),
// unless both have the same keys and the same dropna. A list of functions makes labels of two
// levels, which a second aggregation does not reproduce, so only one function in scalar form
// qualifies.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "lumo/lib/log.h"
#include "mlir/Analysis/TopologicalSortUtils.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/passes/call_state.h"
#include "velocane/passes/dependence.h"
#include "velocane/passes/name_lists.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/pushdown/analysis.h"
#include "velocane/passes/rewrite_note.h"

namespace velocane {

#define GEN_PASS_DEF_MULTIGROUPBYPASS
#include "velocane/passes/Passes.h.inc"

namespace {

constexpr const char* kGroupByLogFile = "velocane/passes/velocane_opt_groupby";
#define GROUPBY_LOG LUMO_LOG_AT(kGroupByLogFile, 4)

// The functions whose second application to finer results gives the coarser one. "count" is not
// among them: a count of counts is not a count.
const std::set<std::string, std::less<>>& acceptMethods() {
  static const std::set<std::string, std::less<>> methods{"sum", "max", "min"};
  return methods;
}

// Whether pandas sums a column of this Arrow type name to the same value in any grouping order:
// integers, floats, booleans (counted as integers) and durations.
bool IsSummable(llvm::StringRef dtype) {
  return dtype.starts_with("int") || dtype.starts_with("uint") || dtype == "halffloat" ||
         dtype == "float" || dtype == "double" || dtype == "bool" ||
         dtype.starts_with("duration");
}

// The one function name of a tuple that holds one name in scalar form; empty otherwise.
std::optional<llvm::StringRef> SingleScalarFunction(mlir::Value funcs) {
  auto tuple = funcs.getDefiningOp<MakeTupleOfVectorOrScalarOfStrOp>();
  if (!tuple || tuple->getNumOperands() != 1) return std::nullopt;
  auto scalar = tuple->getOperand(0).getDefiningOp<MakeVectorOrScalarOfStrFromScalarOp>();
  if (!scalar) return std::nullopt;
  return GetStringValue(scalar->getOperand(0));
}

// Whether every selected name is one data column of `metadata` whose dtype sums in any order.
bool SelectionIsSummable(const NameList& selection, const pushdown::MetadataPtr& metadata) {
  if (metadata == nullptr || !metadata->additional_column_metadata_vector) return false;
  const auto& facts = *metadata->additional_column_metadata_vector;
  if (facts.size() != metadata->dataColumns.size()) return false;
  return llvm::all_of(selection, [&](mlir::Value name) {
    std::vector<int32_t> found =
        FindColumnIndicesByName(metadata->dataColumns, ReadLabel(name), /*all_levels=*/true);
    return found.size() == 1 && IsSummable(facts[found.front()].dtype);
  });
}

}  // namespace

using StrSet = std::set<std::string, std::less<>>;

// One candidate `velocane.groupby_select_agg`.
struct GroupbyInfo {
  // Whether `other` can be computed from this record's result.
  bool isChild(const GroupbyInfo& other) const {
    if (sameKeys || other.parent != nullptr || table != other.table) return false;
    if (functions != other.functions) return false;
    if (!std::includes(keys.begin(), keys.end(), other.keys.begin(), other.keys.end(),
                       CompValFunctor())) {
      return false;
    }
    if (selection != other.selection) return false;
    // Rows whose finer-only keys are null belong to a coarser group: the finer result must
    // keep them.
    return !dropna || (keys.size() == other.keys.size() && dropna == other.dropna);
  }

  mlir::Operation* operation;  // the new groupby_agg once rewritten; null for a dropped duplicate
  mlir::Value table;
  GroupbyInfo* parent = nullptr;
  llvm::SmallVector<GroupbyInfo*, 6> children;
  ValueSet keys;
  llvm::SmallVector<mlir::Value, 6> keyOrder;  // the keys as the operation lists them
  StrSet functions;
  mlir::Value selection;
  bool dropna = true;
  bool sameKeys = false;  // a duplicate of its parent: same keys in the same order
};

// Whether `op` takes part: no aggregated columns, as_index and sort set.
bool isAcceptableGroupby(GroupbySelectAggOp op) {
  auto columns = mlir::dyn_cast<mlir::TupleType>(op->getOperand(3).getType());
  return columns && columns.size() == 0 && op.getAsIndex() && op.getSort();
}

// The records of one function, in the order of collection.
class GroupbySet {
 public:
  // `columns` gives the column analysis of the function, made when first asked for; null when
  // nothing is known of the tables.
  explicit GroupbySet(llvm::function_ref<const pushdown::ColumnAnalysis*()> columns)
      : columns_(columns) {}

  void collectGroupbySelectAggOp(mlir::Block& block) {
    for (mlir::Operation& op : block) {
      auto groupby = mlir::dyn_cast<GroupbySelectAggOp>(&op);
      if (!groupby || !isAcceptableGroupby(groupby)) continue;
      std::optional<llvm::StringRef> function = SingleScalarFunction(op.getOperand(2));
      auto relabels = mlir::dyn_cast<mlir::TupleType>(op.getOperand(4).getType());
      if (!relabels || relabels.size() != 0) continue;
      if (!function || !acceptMethods().count(*function)) {
        GROUPBY_LOG << "collect: not one accepted function in scalar form\n";
        continue;
      }
      // Keys are compared by the constants that make them: each a readable name of one level,
      // each once.
      const NameList keyNames = getColumnNames(op.getOperand(1));
      const llvm::SmallVector<mlir::Value, 6> keyLeaves = getScalarsFromOp(op.getOperand(1));
      ValueSet keys(keyLeaves.begin(), keyLeaves.end());
      if (keyNames.empty() || !AllReadable(keyNames) || keyLeaves.size() != keyNames.size() ||
          keys.size() != keyLeaves.size()) {
        GROUPBY_LOG << "collect: keys are not distinct constant names\n";
        continue;
      }
      // A selected key would be both an index level and a column of the finer result.
      const NameList selection = getColumnNames(op.getOperand(5));
      const bool selectsKey = llvm::any_of(selection, [&](mlir::Value name) {
        return llvm::any_of(keyNames, [&](mlir::Value key) { return SameName(name, key); });
      });
      if (selection.empty() || !AllReadable(selection) ||
          uniqueStr(selection).size() != selection.size() || selectsKey) {
        GROUPBY_LOG << "collect: the selection is not distinct constant names apart from the keys\n";
        continue;
      }
      const pushdown::ColumnAnalysis* columns = *function == "sum" ? columns_() : nullptr;
      if (*function == "sum" &&
          (columns == nullptr || !SelectionIsSummable(selection, columns->lookup(&op, 0)))) {
        GROUPBY_LOG << "collect: sum over columns not known to be numeric\n";
        continue;
      }
      StrSet functions{function->str()};
      push(&op, op.getOperand(0), std::move(keys), std::move(functions), op.getOperand(5));
      records_.back()->keyOrder = keyLeaves;
      records_.back()->dropna = groupby.getDropna();
    }
  }

  void push(mlir::Operation* op, mlir::Value table, ValueSet&& keys, StrSet&& functions,
            mlir::Value selection) {
    auto record = std::make_unique<GroupbyInfo>();
    record->operation = op;
    record->table = table;
    record->keys = std::move(keys);
    record->functions = std::move(functions);
    record->selection = selection;
    records_.push_back(std::move(record));
  }

  // Links each record to the first record it can be computed from; the number of links.
  int match() {
    int links = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
      for (size_t j = i + 1; j < records_.size(); ++j) {
        GroupbyInfo* first = records_[i].get();
        GroupbyInfo* second = records_[j].get();
        GroupbyInfo *parent = nullptr, *child = nullptr;
        if (first->keys.size() < second->keys.size()) {
          if (second->isChild(*first)) parent = second, child = first;
        } else if (first->isChild(*second)) {
          parent = first, child = second;
        }
        if (parent == nullptr) continue;
        parent->children.push_back(child);
        child->parent = parent;
        child->sameKeys = parent->keyOrder == child->keyOrder;
        ++links;
      }
    }
    return links;
  }

  // Computes each of `children` from their parent's results (`parentChain`, `parentTable`);
  // the number of children rewritten.
  int moveChildren(mlir::OpBuilder& builder, mlir::Value parentChain, mlir::Value parentTable,
                   llvm::ArrayRef<GroupbyInfo*> children) {
    int moved = 0;
    for (GroupbyInfo* child : children) {
      mlir::Operation* op = child->operation;
      if (!mlir::isa_and_nonnull<GroupbySelectAggOp>(op)) continue;
      // The child's users come to read the parent, which must then not read them. A parent
      // that follows the child only in chain order is freed by taking the child out of it.
      auto parentDependsOnChild = [&] {
        return DependsOn(parentTable.getDefiningOp(), op) ||
               DependsOn(parentChain.getDefiningOp(), op);
      };
      if (parentDependsOnChild()) {
        const llvm::SmallVector<mlir::OpOperand*, 4> redirected = BypassChain(op);
        if (parentDependsOnChild()) {
          RestoreChain(op, redirected);
          GROUPBY_LOG << "moveChildren: the parent depends on the child\n";
          continue;
        }
      }
      auto groupby = mlir::cast<GroupbySelectAggOp>(op);
      if (child->sameKeys) {
        moved += 1 + moveChildren(builder, parentChain, parentTable, child->children);
        op->getResult(1).replaceAllUsesWith(parentChain);
        op->getResult(0).replaceAllUsesWith(parentTable);
        child->operation = nullptr;
        continue;
      }
      auto shared = builder.create<GroupbyAggOp>(
          op->getLoc(), op->getResultTypes(), parentTable, op->getOperand(1), op->getOperand(2),
          op->getOperand(3), op->getOperand(4), groupby.getAsIndex(), groupby.getDropna(),
          groupby.getSort(), parentChain);
      op->getResult(1).replaceAllUsesWith(shared->getResult(1));
      op->getResult(0).replaceAllUsesWith(shared->getResult(0));
      child->operation = shared;
      moved += 1 + moveChildren(builder, shared->getResult(1), shared->getResult(0),
                                child->children);
    }
    return moved;
  }

  void optimizeGroupbySelectAggOp(mlir::Block& block) {
    collectGroupbySelectAggOp(block);
    mlir::OpBuilder builder(block.getParent()->getContext());
    builder.setInsertionPointToStart(&block.getParent()->front());
    const int links = match();
    if (links == 0) return;
    int moved = 0;
    for (const auto& record : records_) {
      if (record->parent != nullptr || record->children.empty()) continue;
      mlir::Operation* op = record->operation;
      if (!mlir::isa_and_nonnull<GroupbySelectAggOp>(op)) continue;
      moved += moveChildren(builder, op->getResult(1), op->getResult(0),
                            record->children);
    }
    if (moved == 0) return;
    VELOCANE_NOTE_REWRITE(kGroupByLogFile) << "Optimize GroupbySelectAggOp: child=" << moved << "\n";
    mlir::sortTopologically(&block);
  }

 private:
  llvm::function_ref<const pushdown::ColumnAnalysis*()> columns_;
  std::vector<std::unique_ptr<GroupbyInfo>> records_;
};

class MultiGroupbyPass : public impl::MultiGroupbyPassBase<MultiGroupbyPass>,
                         public CallStateHolder {
 public:
  void runOnOperation() override {
    getOperation()->walk([&](mlir::func::FuncOp func) {
      if (func.getBody().empty()) return;
      std::optional<pushdown::ColumnAnalysis> columns;
      auto analysis = [&]() -> const pushdown::ColumnAnalysis* {
        if (backend_ == nullptr) return nullptr;
        if (!columns) columns = pushdown::AnalyzeColumns(func, inputs_, *backend_);
        return &*columns;
      };
      GroupbySet set(analysis);
      set.optimizeGroupbySelectAggOp(func.getBody().front());
    });
  }
};

std::unique_ptr<mlir::Pass> CreateMultiGroupbyPass() {
  return std::make_unique<MultiGroupbyPass>();
}

}  // namespace velocane
