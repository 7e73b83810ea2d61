// The "join" pass: T left-joined with X and then with Y, where X and Y are group-bys of T over
// the join keys K (on their index), becomes T left-joined once with X joined to Y on their
// indexes. X and Y hold one row per key of T, so their join is small and matches everywhere.
//
// The exchanged joins name the columns as the chained ones only when T, X and Y share no column
// name: the chained joins suffix a name they share, the new outer join has an empty right
// suffix. The two group-bys must agree on dropna, or one holds a group of null keys the other
// lacks. The column names come from the forward column analysis of the real inputs, so the
// rewrite needs the call state.
#include <optional>
#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Support/Error.h"
#include "lumo/lib/log.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "velocane/ir/LumoOps.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/VelocaneTypes.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/passes/call_state.h"
#include "velocane/passes/dependence.h"
#include "velocane/passes/name_lists.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/pushdown/analysis.h"
#include "velocane/passes/rewrite_note.h"
#include "vevo_runtime/lib/runtime/support/str_cat.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"

namespace velocane {

#define GEN_PASS_DEF_EXCHANGEJOINPASS
#include "velocane/passes/Passes.h.inc"

namespace {

constexpr const char* kJoinLogFile = "velocane/passes/velocane_opt_joinop";
#define JOIN_LOG LUMO_LOG_AT(kJoinLogFile, 4)

llvm::Error TraceError(const char* text) {
  return llvm::make_error<vevo::TupleErrorInfo>(vevo::StrCat(text));
}

// Whether two tables share a data column name.
bool ShareColumnName(const Metadata::Columns& a, const Metadata::Columns& b) {
  return llvm::any_of(a, [&](const std::shared_ptr<ColumnMetadata>& column) {
    return !FindColumnIndicesByName(b, column->name, /*all_levels=*/true).empty();
  });
}

// The data columns of the table entering operand `operand` of `op`, from the analysis. The
// analysis knows no join on indexes; the one an earlier exchange made, of two tables that share
// no name, holds the left's columns and then the right's.
std::optional<Metadata::Columns> DataColumns(mlir::Operation* op, unsigned operand,
                                             const pushdown::ColumnAnalysis& columns) {
  if (const pushdown::MetadataPtr metadata = columns.lookup(op, operand))
    return metadata->dataColumns;
  auto join = op->getOperand(operand).getDefiningOp<JoinOp>();
  if (!join || !join.getLeftIndex() || !join.getRightIndex()) return std::nullopt;
  std::optional<Metadata::Columns> left = DataColumns(join, 0, columns);
  std::optional<Metadata::Columns> right = DataColumns(join, 1, columns);
  if (!left || !right || ShareColumnName(*left, *right)) return std::nullopt;
  left->insert(left->end(), right->begin(), right->end());
  return left;
}

bool GroupbyDropna(mlir::Operation* groupby) {
  if (auto agg = mlir::dyn_cast<GroupbyAggOp>(groupby)) return agg.getDropna();
  return mlir::cast<GroupbySelectAggOp>(groupby).getDropna();
}

// The operation after which every one of `values` is defined, in `block`: the latest of their
// defining operations there; null when all are arguments.
mlir::Operation* LatestDefinition(mlir::Block* block, llvm::ArrayRef<mlir::Value> values) {
  mlir::Operation* latest = nullptr;
  for (mlir::Value value : values) {
    mlir::Operation* op = value.getDefiningOp();
    if (op == nullptr) continue;
    op = block->findAncestorOpInBlock(*op);
    if (op != nullptr && (latest == nullptr || latest->isBeforeInBlock(op))) latest = op;
  }
  return latest;
}

}  // namespace

class ExchangeJoinPass : public impl::ExchangeJoinPassBase<ExchangeJoinPass>,
                         public CallStateHolder {
 public:
  void runOnOperation() override {
    getOperation()->walk([&](mlir::func::FuncOp func) {
      if (func.getBody().empty()) return;
      if (backend_ == nullptr) return;  // nothing is known of the tables
      // Made when a join first needs it, and redone after each rewrite, whose new joins it does
      // not know.
      std::optional<pushdown::ColumnAnalysis> columns;
      auto analysis = [&]() -> const pushdown::ColumnAnalysis& {
        if (!columns) columns = pushdown::AnalyzeColumns(func, inputs_, *backend_);
        return *columns;
      };
      func.walk([&](JoinOp outer) {
        if (rewrite(outer, analysis)) columns.reset();
      });
    });
  }

  static bool opScalarEquals(mlir::Value value, llvm::StringRef text) {
    auto string = value.getDefiningOp<lumo::GetStringOp>();
    return string && string.getValue() == text;
  }
  static bool opScalarEquals(mlir::Value a, mlir::Value b) { return isSameScalarValue(a, b); }
  // Name lists are compared by the constants that make them: a name that is not one constant
  // (a function argument, say) makes no leaf and compares with nothing.
  static bool isSameScalarValue(mlir::Value a, mlir::Value b) {
    const llvm::SmallVector<mlir::Value, 6> leaves = getScalarsFromOp(a);
    auto constant = [&](mlir::Value list) {
      const NameList names = getColumnNames(list);
      return names.size() == leaves.size() && AllReadable(names);
    };
    return leaves == getScalarsFromOp(b) && constant(a) && constant(b);
  }

  // The keys operand of the group-by that made `table` from one of `sources`.
  static llvm::Expected<mlir::Value> findGroupKeyFrom(mlir::Value table,
                                                      llvm::ArrayRef<mlir::Value> sources) {
    llvm::Expected<mlir::Operation*> groupby = findGroupbyFrom(table, sources);
    if (!groupby) return groupby.takeError();
    return (*groupby)->getOperand(1);
  }

  // Whether X and Y are both group-bys of T keyed by K.
  static bool isCreatedByGroupKeyFrom(mlir::Value x, mlir::Value y, mlir::Value k,
                                      mlir::Value t) {
    llvm::SmallVector<mlir::Value, 2> sources{t};
    if (auto copy = t.getDefiningOp<CopyOp>()) sources.push_back(copy->getOperand(0));
    llvm::Expected<mlir::Value> xKeys = findGroupKeyFrom(x, sources);
    if (!xKeys) {
      llvm::consumeError(xKeys.takeError());
      return false;
    }
    llvm::Expected<mlir::Value> yKeys = findGroupKeyFrom(y, sources);
    if (!yKeys) {
      llvm::consumeError(yKeys.takeError());
      return false;
    }
    return isSameScalarValue(*xKeys, k) && isSameScalarValue(*yKeys, k);
  }

 private:
  // The group-by behind `table`, through renames and the left tables of left joins.
  static llvm::Expected<mlir::Operation*> findGroupbyFrom(mlir::Value table,
                                                          llvm::ArrayRef<mlir::Value> sources) {
    mlir::Operation* op = table.getDefiningOp();
    if (mlir::isa_and_nonnull<RenameOp>(op)) return findGroupbyFrom(op->getOperand(0), sources);
    if (mlir::isa_and_nonnull<JoinOp>(op)) {
      if (!opScalarEquals(op->getOperand(2), "left")) return TraceError("not left join");
      return findGroupbyFrom(op->getOperand(0), sources);
    }
    if (mlir::isa_and_nonnull<GroupbyAggOp, GroupbySelectAggOp>(op)) {
      mlir::Value input = op->getOperand(0);
      if (auto project = input.getDefiningOp<ProjectOp>()) input = project->getOperand(0);
      if (llvm::is_contained(sources, input)) return op;
      JOIN_LOG << "ExchangeJoinPass: table is defined by groupby, but not from sources\n";
      return TraceError("table is defined by Groupby, but not from sources");
    }
    JOIN_LOG << "ExchangeJoinPass: table is not defined by Groupby\n";
    return TraceError("table is not defined by Groupby");
  }

  // The group-by that `table` traces to; null when it traces to none.
  static mlir::Operation* groupbyOf(mlir::Value table, llvm::ArrayRef<mlir::Value> sources) {
    llvm::Expected<mlir::Operation*> groupby = findGroupbyFrom(table, sources);
    if (groupby) return *groupby;
    llvm::consumeError(groupby.takeError());
    return nullptr;
  }

  // The rewrite of `outer`; whether it was made.
  static bool rewrite(JoinOp outer,
                      llvm::function_ref<const pushdown::ColumnAnalysis&()> analysis) {
    auto inner = outer->getOperand(0).getDefiningOp<JoinOp>();
    if (!inner || !inner->getResult(0).hasOneUse()) return false;
    if (!opScalarEquals(inner->getOperand(2), "left") ||
        !opScalarEquals(outer->getOperand(2), "left"))
      return false;
    if (!isSameScalarValue(outer->getOperand(4), inner->getOperand(4))) return false;
    if (!inner.getRightIndex() || !outer.getRightIndex()) return false;
    const mlir::Value t = inner->getOperand(0), x = inner->getOperand(1),
                      y = outer->getOperand(1), k = inner->getOperand(4);
    if (!isCreatedByGroupKeyFrom(x, y, k, t)) return false;

    const pushdown::ColumnAnalysis& columns = analysis();
    const std::optional<Metadata::Columns> tColumns = DataColumns(inner, 0, columns);
    const std::optional<Metadata::Columns> xColumns = DataColumns(inner, 1, columns);
    const std::optional<Metadata::Columns> yColumns = DataColumns(outer, 1, columns);
    if (!tColumns || !xColumns || !yColumns) {
      JOIN_LOG << "ExchangeJoinPass: columns unknown\n";
      return false;
    }
    if (ShareColumnName(*tColumns, *xColumns) || ShareColumnName(*tColumns, *yColumns) ||
        ShareColumnName(*xColumns, *yColumns)) {
      JOIN_LOG << "ExchangeJoinPass: tables share a column name\n";
      return false;
    }
    llvm::SmallVector<mlir::Value, 2> sources{t};
    if (auto copy = t.getDefiningOp<CopyOp>()) sources.push_back(copy->getOperand(0));
    if (GroupbyDropna(groupbyOf(x, sources)) != GroupbyDropna(groupbyOf(y, sources))) {
      JOIN_LOG << "ExchangeJoinPass: group-bys differ in dropna\n";
      return false;
    }
    mlir::MLIRContext* context = outer->getContext();
    mlir::Block* block = outer->getBlock();
    mlir::OpBuilder builder(context);
    // After X, Y and every other operand of the first new join.
    mlir::Operation* after = LatestDefinition(
        block, {x, y, inner->getOperand(2), inner->getOperand(6), outer->getOperand(7),
                inner->getOperands().back()});
    // The chain after inner comes to follow the join of X and Y. A Y made later in chain order
    // (it cannot read inner's table, which only outer reads), or an operation that reads
    // inner's chain before the join of X and Y can be made, is freed by taking inner out of
    // the chain order, so that no use comes before its definition.
    const bool chainReadEarly =
        after != nullptr && llvm::any_of(inner->getResult(1).getUsers(), [&](mlir::Operation* user) {
          mlir::Operation* reader = block->findAncestorOpInBlock(*user);
          return reader != nullptr && !after->isBeforeInBlock(reader);
        });
    if (chainReadEarly || DependsOn(y.getDefiningOp(), inner)) BypassChain(inner);
    if (after != nullptr) {
      builder.setInsertionPointAfter(after);
    } else {
      builder.setInsertionPointToStart(block);
    }
    const mlir::Location loc = inner->getLoc();
    auto empty = builder.create<MakeTupleOfColumnNameOp>(
        loc, mlir::Type(mlir::TupleType::get(context, {})), mlir::ValueRange{});
    auto text = builder.create<lumo::GetStringOp>(
        loc, vevo::compiler::StringType::get(context), llvm::StringRef(""));
    auto noSuffix = builder.create<MakeOptionalStringValueOp>(
        loc, OptionalType::get(context, vevo::compiler::StringType::get(context)),
        text->getResult(0));
    auto first = builder.create<JoinOp>(
        loc, inner->getResultTypes(), x, y, inner->getOperand(2), empty, empty, empty,
        inner->getOperand(6), outer->getOperand(7), true, true, inner->getOperands().back());

    builder.setInsertionPoint(outer);
    auto second = builder.create<JoinOp>(
        outer->getLoc(), outer->getResultTypes(), t, first->getResult(0), outer->getOperand(2),
        outer->getOperand(3), outer->getOperand(4), outer->getOperand(5), inner->getOperand(6),
        noSuffix, outer.getLeftIndex(), outer.getRightIndex(), outer->getOperands().back());

    inner->getResult(1).replaceAllUsesWith(first->getResult(1));
    outer->getResult(0).replaceAllUsesWith(second->getResult(0));
    outer->getResult(1).replaceAllUsesWith(second->getResult(1));
    VELOCANE_NOTE_REWRITE(kJoinLogFile) << "Optimize JoinOp: " << inner->getLoc() << "\n";
    outer->erase();
    inner->erase();
    return true;
  }
};

std::unique_ptr<mlir::Pass> CreateExchangeJoinPass() {
  return std::make_unique<ExchangeJoinPass>();
}

}  // namespace velocane
