// The projection-motion passes: "mv_projection" moves a projection above the operations that
// produce its table, so that they carry only the columns used later; "add_projection_groupby_agg"
// and "add_projection_groupby_select_agg" treat a group-by as a projection of the columns it reads
// and move that projection the same way.
//
// The driver looks at the operation that makes the projected table and hands it to the rule for
// its kind. A rule works out the columns its own input must hold (those asked for plus those it
// reads itself), pushes that narrower projection further up through the driver, or inserts it
// right before itself where the driver cannot go on, and rebuilds or rewires itself over the
// narrowed input. It answers true when its result then holds exactly the columns asked for, in
// their order, so that the consumer's projection can go. A projection that adds names of its own
// (sort keys, join keys, group keys, which may be index levels) is a `project_intersect`, and a
// consumer is removed only where a plain `project` of exactly its names took its place, so a
// KeyError of the unoptimised program is still raised.
#include <optional>
#include <string>

#include "lumo/lib/log.h"
#include "mlir/Analysis/TopologicalSortUtils.h"
#include "mlir/IR/Builders.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/VelocaneTypes.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/passes/name_lists.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/pushdown/readers.h"
#include "velocane/passes/rewrite_note.h"

namespace velocane {

#define GEN_PASS_DEF_MOVEPROJECTIONPASS
#define GEN_PASS_DEF_ADDPROJECTIONGROUPBYAGGPASS
#define GEN_PASS_DEF_ADDPROJECTIONGROUPBYSELECTAGGPASS
#include "velocane/passes/Passes.h.inc"

namespace {

constexpr const char* kProjectionLogFile = "velocane/passes/velocane_opt_mv_projection";
#define MV_LOG LUMO_LOG_AT(kProjectionLogFile, 4)

// The level-3 note of a rewrite, also written to standard output.
void NoteRewrite(const std::string& text, mlir::Location loc) {
  VELOCANE_NOTE_REWRITE(kProjectionLogFile) << text << loc << "\n";
}

// Redirects the uses of `op`'s table result and out chain, notes the rewrite and erases `op`.
void Replace(mlir::Operation* op, mlir::Value table, mlir::Value chain, const std::string& note) {
  op->getResult(0).replaceAllUsesWith(table);
  op->getResult(1).replaceAllUsesWith(chain);
  NoteRewrite(note, op->getLoc());
  op->erase();
  MV_LOG << "done\n";
}

// A copy of `op` before it, reading `table` and `chain`.
mlir::Operation* Rebuild(mlir::Operation* op, mlir::Value table, mlir::Value chain) {
  mlir::OpBuilder builder(op);
  mlir::Operation* copy = builder.clone(*op);
  copy->setOperand(0, table);
  copy->setOperand(copy->getNumOperands() - 1, chain);
  return copy;
}

// Rebuilds `x` over the narrowed pair (`table`, `chain`), which then names the rebuilt results,
// and replaces `x` by it.
mlir::Operation* RebuildAndReplace(mlir::Operation* x, mlir::Value& table, mlir::Value& chain,
                                   const std::string& note) {
  mlir::Operation* rebuilt = Rebuild(x, table, chain);
  table = rebuilt->getResult(0);
  chain = rebuilt->getResult(1);
  Replace(x, table, chain, note);
  return rebuilt;
}

// Appends to `list` the names of `more` it lacks; whether it appended any.
bool AppendMissing(NameList& list, const NameList& more) {
  NameList missing;
  if (valueTypeIncludes(list, more, missing)) return false;
  list.append(missing.begin(), missing.end());
  return true;
}

// The columns a pass-through operation reads itself: none for copy, take_rows and filter; the
// subset of drop_duplicates and the keys of sort_values; nothing when those give no names.
std::optional<NameList> getKeysSelfRequiredByOp(mlir::Operation* op) {
  auto names = [](mlir::Value list) -> std::optional<NameList> {
    NameList found = getColumnNames(list);
    if (found.empty()) return std::nullopt;
    return found;
  };
  if (mlir::isa<CopyOp, TakeRowsOp, FilterOp>(op)) return NameList();
  if (mlir::isa<DropDuplicatesOp, SortValuesOp>(op)) return names(op->getOperand(1));
  return std::nullopt;
}

bool SameOrder(const NameList& a, const NameList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameName(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

class MoveProjectionPass : public impl::MoveProjectionPassBase<MoveProjectionPass> {
 public:
  void runOnOperation() override {
    getOperation()->walk([](mlir::Operation* op) {
      if (auto project = mlir::dyn_cast<ProjectOp>(op)) processProjection(project);
    });
  }

  // The per-projection step.
  static void processProjection(ProjectOp project) {
    mlir::Block* block = project->getBlock();
    bool scalar_form = false;
    llvm::Expected<NameList> keys = getProjectOpKeyColumnNames(project, &scalar_form);
    if (!keys) {
      LUMO_LOG_AT(kProjectionLogFile, 1) << llvm::toString(keys.takeError()) << "\n";
      return;
    }
    const NameList distinct = uniqueStr(*keys);
    const bool repeated = distinct.size() < keys->size();
    mlir::Value table, chain;
    const bool exact = processRecursively(project->getOperand(0), repeated ? distinct : *keys,
                                          false, table, chain, project);
    if (!repeated && !scalar_form && exact) {
      project->getResult(0).replaceAllUsesWith(table);
      project->getResult(1).replaceAllUsesWith(chain);
      project->erase();
    }
    mlir::sortTopologically(block);
  }

  // The driver: hands the operation that makes `table` to the rule for its kind.
  static bool processRecursively(mlir::Value table, const NameList& keys, bool intersect,
                                 mlir::Value& outTable, mlir::Value& outChain,
                                 const mlir::Operation* consumer) {
    mlir::Operation* x = table.getDefiningOp();
    if (x == nullptr) return false;
    // Every rule compares names; names whose labels are not constants cannot be compared.
    if (!AllReadable(keys)) {
      MV_LOG << "names are not constants\n";
      return false;
    }
    if (mlir::isa<CopyOp, DropDuplicatesOp, TakeRowsOp, FilterOp, SortValuesOp>(x)) {
      if (!processPassThroughOp(x, keys, intersect, consumer)) return false;
      outTable = x->getResult(0);
      outChain = x->getResult(1);
      return true;
    }
    if (auto join = mlir::dyn_cast<JoinOp>(x))
      return processJoinOp(join, keys, outTable, outChain, consumer);
    if (auto project = mlir::dyn_cast<ProjectOp>(x))
      return processProjectOp(project, keys, intersect, outTable, outChain, consumer);
    if (auto groupby = mlir::dyn_cast<GroupbyAggOp>(x))
      return processGroupbyAggOp(groupby, keys, intersect, outTable, outChain, consumer);
    if (auto groupby = mlir::dyn_cast<GroupbySelectAggOp>(x))
      return processGroupbySelectAggOp(groupby, keys, intersect, outTable, outChain, consumer);
    if (auto drop = mlir::dyn_cast<DropColumnsOp>(x))
      return processDropColumnsOp(drop, keys, intersect, outTable, outChain, consumer);
    if (auto setitem = mlir::dyn_cast<SetitemOp>(x))
      return processSetitemOp(setitem, keys, intersect, outTable, outChain, consumer);
    if (auto rename = mlir::dyn_cast<RenameSpecifiedOp>(x))
      return processRenameSpecifiedOp(rename, keys, intersect, outTable, outChain, consumer);
    return false;
  }

  // R: the keys, widened by the names other projections of `result` ask for. Refuses when
  // `result` has another user that is not a projection.
  static bool checkUses(const mlir::Operation* consumer, mlir::Value result, const NameList& keys,
                        NameList& required, bool& widened, bool& anyIntersect) {
    required = keys;
    widened = false;
    anyIntersect = false;
    if (result.hasOneUse()) return true;
    NameList others;
    if (!allUsesAreProject(consumer, result, others, anyIntersect)) return false;
    widened = AppendMissing(required, others);
    return true;
  }

  static bool allUsesAreProject(const mlir::Operation* consumer, mlir::Value result,
                                NameList& names, bool& anyIntersect) {
    anyIntersect = false;
    for (mlir::OpOperand& use : result.getUses()) {
      mlir::Operation* owner = use.getOwner();
      NameList asked;
      if (auto project = mlir::dyn_cast<ProjectOp>(owner)) {
        llvm::Expected<NameList> read = getProjectOpKeyColumnNames(project, nullptr);
        if (!read) {
          LUMO_LOG_AT(kProjectionLogFile, 1) << llvm::toString(read.takeError()) << "\n";
          return false;
        }
        asked = std::move(*read);
      } else if (mlir::isa<ProjectIntersectOp>(owner)) {
        anyIntersect = true;
        asked = getColumnNames(owner->getOperand(1));
      } else if (owner == consumer) {
        continue;
      } else {
        return false;
      }
      if (!AllReadable(asked)) return false;
      AppendMissing(names, asked);
    }
    return true;
  }

  // Push or project: the driver narrows `table` to `names` further up, or a projection before
  // `x` does (on `chain`).
  static void narrow(mlir::Operation* x, mlir::Value table, mlir::Value chain,
                     const NameList& names, bool intersect, mlir::Value& outTable,
                     mlir::Value& outChain, bool* pushed = nullptr) {
    const bool exact = processRecursively(table, names, intersect, outTable, outChain, x);
    if (pushed != nullptr) *pushed = exact;
    if (exact) return;
    mlir::OpBuilder builder(x);
    createProjectOpFromStringKeys(builder, x->getLoc(), table, chain, names, intersect, outTable,
                                  outChain);
  }

  static mlir::Value InChain(mlir::Operation* op) { return op->getOperands().back(); }

  static bool processProjectOp(ProjectOp project, const NameList& keys, bool /*intersect*/,
                               mlir::Value& outTable, mlir::Value& outChain,
                               const mlir::Operation* consumer) {
    NameList required;
    bool widened, any_intersect;
    if (!checkUses(consumer, project->getResult(0), keys, required, widened, any_intersect))
      return false;
    llvm::Expected<NameList> inner = getProjectOpKeyColumnNames(project, nullptr);
    if (!inner) {
      LUMO_LOG_AT(kProjectionLogFile, 1) << llvm::toString(inner.takeError()) << "\n";
      return false;
    }
    if (!AllReadable(*inner)) return false;
    NameList missing;
    if (valueTypeIncludes(required, *inner, missing)) {
      outTable = project->getResult(0);
      outChain = project->getResult(1);
      return !widened && SameOrder(required, *inner);
    }
    // The inner projection names columns nobody above asks for. Replacing it by a projection of
    // the names asked for would drop its KeyError for a name the table lacks, so it stays and
    // what is above it is narrowed to its own names; it goes only when that gives exactly them.
    mlir::Value table, chain;
    if (processRecursively(project->getOperand(0), *inner, false, table, chain, project))
      Replace(project, table, chain, "Optimize Projection (Project): ");
    return false;
  }

  static bool processDropColumnsOp(DropColumnsOp drop, const NameList& keys, bool intersect,
                                   mlir::Value& outTable, mlir::Value& outChain,
                                   const mlir::Operation* consumer) {
    NameList required;
    bool widened, any_intersect;
    if (!checkUses(consumer, drop->getResult(0), keys, required, widened, any_intersect))
      return false;
    const NameList dropped = getColumnNames(drop->getOperand(1));
    if (dropped.empty() || !AllReadable(dropped)) {
      MV_LOG << "no definition of drop_columns columns\n";
      return false;
    }
    NameList missing;
    const bool keep = valueTypeIncludes(required, dropped, missing);
    // Without the drop, a dropped name asked for would be found instead of raising KeyError.
    const bool asks_dropped = llvm::any_of(required, [&](mlir::Value name) {
      return llvm::any_of(dropped, [&](mlir::Value d) { return SameName(d, name); });
    });
    if (!keep && asks_dropped) {
      MV_LOG << "a dropped column is asked for\n";
      return false;
    }
    const bool flag = intersect || any_intersect;
    bool pushed = false;
    narrow(drop, drop->getOperand(0), InChain(drop), required, flag, outTable, outChain, &pushed);
    if (keep) {
      RebuildAndReplace(drop, outTable, outChain, "Optimize Projection (Drop): ");
      return false;
    }
    Replace(drop, outTable, outChain, "Optimize Projection (Drop): ");
    return !widened && (pushed || !flag);
  }

  static bool processSetitemOp(SetitemOp setitem, const NameList& keys, bool intersect,
                               mlir::Value& outTable, mlir::Value& outChain,
                               const mlir::Operation* consumer) {
    NameList required;
    bool widened, any_intersect;
    if (!checkUses(consumer, setitem->getResult(0), keys, required, widened, any_intersect))
      return false;
    const StringList assigned = getStringsFromOp(setitem->getOperand(1));
    if (assigned.size() != 1) {
      MV_LOG << "size of cols of setitem is not 1\n";
      return false;
    }
    NameList kept;
    for (mlir::Value name : required) {
      const StringList strings = getStringsFromOp(name);
      if (strings.size() != 1) {
        MV_LOG << "internal error; return false\n";
        return false;
      }
      if (strings.front() != assigned.front()) kept.push_back(name);
    }
    narrow(setitem, setitem->getOperand(0), InChain(setitem), kept, intersect || any_intersect,
           outTable, outChain);
    RebuildAndReplace(setitem, outTable, outChain, "Optimize Projection (Setitem): ");
    return false;
  }

  static bool processRenameSpecifiedOp(RenameSpecifiedOp rename, const NameList& keys,
                                       bool intersect, mlir::Value& outTable,
                                       mlir::Value& outChain, const mlir::Operation* consumer) {
    NameList required;
    bool widened, any_intersect;
    if (!checkUses(consumer, rename->getResult(0), keys, required, widened, any_intersect))
      return false;
    const NameList old_names = getColumnNames(rename->getOperand(1));
    const NameList new_names = getColumnNames(rename->getOperand(2));
    if (old_names.empty()) {
      MV_LOG << "no columns are specified for rename_specified\n";
      return false;
    }
    if (old_names.size() != new_names.size()) {
      MV_LOG << "size of cols and newcols are different\n";
      return false;
    }
    for (const NameList* list : {&old_names, &new_names}) {
      for (mlir::Value name : *list) {
        if (!name.getDefiningOp<MakeColumnNameFromScalarOp>() || ReadLabel(name) == nullptr) {
          MV_LOG << "MultiIndex is not supported\n";
          return false;
        }
      }
    }
    NameList renamed;
    renameKeys(required, new_names, old_names, renamed);
    // A column that already carried a new label keeps it beside the renamed one, so the new
    // labels stay asked for too, where the input may lack them.
    NameList needed = renamed;
    const bool added = AppendMissing(needed, required);
    narrow(rename, rename->getOperand(0), InChain(rename), uniqueStr(needed),
           intersect || any_intersect || added, outTable, outChain);
    RebuildAndReplace(rename, outTable, outChain, "Optimize Projection (RenameSpecified): ");
    return false;
  }

  static bool processPassThroughOp(mlir::Operation* x, const NameList& keys, bool intersect,
                                   const mlir::Operation* consumer) {
    NameList required;
    bool widened, any_intersect;
    if (!checkUses(consumer, x->getResult(0), keys, required, widened, any_intersect)) {
      MV_LOG << "processPassThroughOp: cannot move projection\n";
      return false;
    }
    std::optional<NameList> self = getKeysSelfRequiredByOp(x);
    if (!self || !AllReadable(*self)) return false;
    const bool covered = !AppendMissing(required, *self);
    const bool flag = intersect || any_intersect || !covered;
    mlir::Value table, chain;
    const bool pushed = processRecursively(x->getOperand(0), required, flag, table, chain, x);
    if (!pushed) {
      // The projection follows what X followed on its chain, so X and what follows it stay
      // ordered after that.
      mlir::OpBuilder builder(x);
      createProjectOpFromStringKeys(builder, x->getLoc(), x->getOperand(0), InChain(x), required,
                                    flag, table, chain);
      x->setOperand(0, table);
      x->setOperand(x->getNumOperands() - 1, chain);
    }
    NoteRewrite("Optimize Projection (" + x->getName().getStringRef().str() + "): ", x->getLoc());
    return !widened && covered && (pushed || !flag);
  }

  static bool processJoinOp(JoinOp join, const NameList& keys, mlir::Value& outTable,
                            mlir::Value& outChain, const mlir::Operation* consumer) {
    NameList required;
    bool widened, any_intersect;
    if (!checkUses(consumer, join->getResult(0), keys, required, widened, any_intersect))
      return false;
    // Both inputs one table: narrowing one side would narrow the other too.
    if (join->getOperand(0) == join->getOperand(1)) {
      MV_LOG << "the two inputs of the join are one table\n";
      return false;
    }
    const NameList on = getColumnNames(join->getOperand(3));
    const NameList left_on = getColumnNames(join->getOperand(4));
    const NameList right_on = getColumnNames(join->getOperand(5));
    if (on.empty()) {
      if ((left_on.empty() && !join.getLeftIndex()) || (right_on.empty() && !join.getRightIndex())) {
        MV_LOG << "no definition of join keys\n";
        return false;
      }
    } else if (!left_on.empty() || !right_on.empty()) {
      MV_LOG << "both on and [left/right]_on are specified\n";
      return false;
    }
    NameList left_keys = left_on, right_keys = right_on;
    left_keys.append(on.begin(), on.end());
    right_keys.append(on.begin(), on.end());
    if (!AllReadable(left_keys) || !AllReadable(right_keys)) return false;
    NameList left_needed = required, right_needed = required;
    AppendMissing(left_needed, left_keys);
    AppendMissing(right_needed, right_keys);
    for (auto [suffix_operand, needed] : {std::pair{6u, &left_needed}, std::pair{7u, &right_needed}}) {
      mlir::FailureOr<std::optional<std::string>> suffix =
          GetOptionalStringValue(join->getOperand(suffix_operand));
      if (mlir::failed(suffix)) {
        MV_LOG << "suffix is not supported\n";
        return false;
      }
      if (!suffix->has_value()) continue;
      for (llvm::StringRef text : toStringVector(*needed)) {
        if (text.ends_with(**suffix)) {
          MV_LOG << "suffix is not supported\n";
          return false;
        }
      }
    }
    mlir::Value sides[2], chains[2];
    const NameList* needed[2] = {&left_needed, &right_needed};
    bool pushed[2];
    for (int side = 0; side < 2; ++side) {
      pushed[side] = processRecursively(join->getOperand(side), *needed[side], true, sides[side],
                                        chains[side], join);
    }
    mlir::OpBuilder builder(join);
    const mlir::Location loc = join->getLoc();
    for (int side = 0; side < 2; ++side) {
      if (pushed[side]) continue;
      mlir::Value table = join->getOperand(side);
      auto projection = createProjectIntersectOp(builder, loc, table, *needed[side],
                                                 GetOrNewChain(builder, table));
      sides[side] = projection.getRes();
      chains[side] = projection.getOutChain();
    }
    // The new join follows its narrowed inputs and what the old one followed.
    mlir::Value merged = MergeChains(builder, loc, {chains[0], chains[1], InChain(join)});
    mlir::Operation* rebuilt = builder.clone(*join);
    rebuilt->setOperand(0, sides[0]);
    rebuilt->setOperand(1, sides[1]);
    rebuilt->setOperand(rebuilt->getNumOperands() - 1, merged);
    outTable = rebuilt->getResult(0);
    outChain = rebuilt->getResult(1);
    Replace(join, outTable, outChain, "Optimize Projection (Join): ");
    return false;
  }

  // The input columns a group-by needs to give what is asked of it; false when it cannot tell.
  template <typename Op>
  static bool processGroupbyAggOpHelper(Op groupby, const NameList& keys, bool& intersect,
                                        const mlir::Operation* consumer, NameList& needed,
                                        bool& widenedByGroupby) {
    const NameList group_keys = getColumnNames(groupby->getOperand(1));
    if (group_keys.empty()) {
      MV_LOG << "no definition of groupby key\n";
      return false;
    }
    const NameList agg_cols = getColumnNames(groupby->getOperand(3));
    widenedByGroupby = false;
    NameList required;
    bool widened, any_intersect;
    if (!checkUses(consumer, groupby->getResult(0), keys, required, widened, any_intersect))
      return false;
    intersect = intersect || any_intersect;
    widenedByGroupby = widened;
    if (!AllReadable(group_keys) || !AllReadable(agg_cols)) return false;
    if (!agg_cols.empty()) {
      const NameList out_names = getColumnNames(groupby->getOperand(4));
      if (!out_names.empty() && out_names.size() != agg_cols.size()) return false;
      if (!AllReadable(out_names)) return false;
      if (!out_names.empty()) {
        NameList renamed;
        renameKeys(required, out_names, agg_cols, renamed);
        needed = uniqueStr(renamed);
        widenedByGroupby |= AppendMissing(needed, uniqueStr(agg_cols));
      } else {
        needed = required;
        widenedByGroupby |= AppendMissing(needed, agg_cols);
      }
      widenedByGroupby |= AppendMissing(needed, group_keys);
      return true;
    }
    needed = required;
    if (llvm::is_contained(getStringsFromOp(groupby->getOperand(2)), "size")) {
      MV_LOG << "aggregate functions contain special funcs (e.g. size)\n";
      return false;
    }
    // Functions in a list label the output (column, function): the labels asked for are then no
    // input columns, and the input columns they come from cannot be told.
    auto funcs = pushdown::ValueOrNothing(pushdown::MakeTupleOfVectorOrScalarOfStr(groupby->getOperand(2)));
    if (!funcs || llvm::any_of(*funcs, [](const auto& entry) { return !entry.is_scalar; })) {
      MV_LOG << "aggregate functions are not single names\n";
      return false;
    }
    widenedByGroupby |= AppendMissing(needed, group_keys);
    return true;
  }

  static bool processGroupbyAggOp(GroupbyAggOp groupby, const NameList& keys, bool intersect,
                                  mlir::Value& outTable, mlir::Value& outChain,
                                  const mlir::Operation* consumer) {
    NameList needed;
    bool widened = false;
    if (!processGroupbyAggOpHelper(groupby, keys, intersect, consumer, needed, widened))
      return false;
    // Group keys may be index levels: a projection that adds names skips the missing ones.
    narrow(groupby, groupby->getOperand(0), InChain(groupby), needed, intersect || widened,
           outTable, outChain);
    RebuildAndReplace(groupby, outTable, outChain, "Optimize Projection (GroupbyAgg): ");
    return false;
  }

  static bool processGroupbySelectAggOp(GroupbySelectAggOp groupby, const NameList& keys,
                                        bool intersect, mlir::Value& outTable,
                                        mlir::Value& outChain, const mlir::Operation* consumer) {
    NameList needed;
    bool widened = false;
    if (!processGroupbyAggOpHelper(groupby, keys, intersect, consumer, needed, widened))
      return false;
    const NameList selector = getColumnNames(groupby->getOperand(5));
    if (selector.empty() || !AllReadable(selector)) {
      MV_LOG << "no definition of selector\n";
      return false;
    }
    NameList surplus;
    if (valueTypeIncludes(needed, selector, surplus)) {
      outTable = groupby->getResult(0);
      outChain = groupby->getResult(1);
      return false;
    }
    narrow(groupby, groupby->getOperand(0), InChain(groupby), needed, intersect || widened,
           outTable, outChain);
    NameList narrowed(selector.begin(), selector.end());
    llvm::stable_sort(narrowed, CompValFunctor());
    for (mlir::Value name : surplus) {
      auto* it = llvm::find_if(narrowed, [&](mlir::Value kept) { return SameName(kept, name); });
      if (it != narrowed.end()) narrowed.erase(it);
    }
    mlir::OpBuilder builder(groupby);
    auto list = builder.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(
        groupby->getLoc(), groupby->getOperand(5).getType(), narrowed);
    RebuildAndReplace(groupby, outTable, outChain, "Optimize Projection (GroupbySelectAgg): ")
        ->setOperand(5, list.getResult());
    return false;
  }
};

namespace {

// The columns a group-by reads: its aggregated columns once each, then its keys. `added` tells
// whether keys had to be added (they may be index levels).
std::optional<NameList> GroupbyColumns(const NameList& agg_cols, const NameList& group_keys,
                                       bool& added) {
  if (!AllReadable(agg_cols) || !AllReadable(group_keys)) return std::nullopt;
  NameList needed = uniqueStr(agg_cols);
  added = AppendMissing(needed, group_keys);
  return needed;
}

// Narrows the input of `groupby` to `needed` as a projection consumer would.
void NarrowGroupbyInput(mlir::Operation* groupby, const NameList& needed, bool added) {
  mlir::Value table, chain;
  MoveProjectionPass::processRecursively(groupby->getOperand(0), needed, added, table, chain,
                                         groupby);
  mlir::sortTopologically(groupby->getBlock());
}

}  // namespace

class AddProjectionGroupbyAggPass
    : public impl::AddProjectionGroupbyAggPassBase<AddProjectionGroupbyAggPass> {
 public:
  void runOnOperation() override {
    getOperation()->walk([](GroupbyAggOp groupby) {
      const NameList group_keys = getColumnNames(groupby->getOperand(1));
      if (group_keys.empty()) {
        MV_LOG << "no definition of groupby key\n";
        return;
      }
      const NameList agg_cols = getColumnNames(groupby->getOperand(3));
      if (agg_cols.empty()) {
        MV_LOG << "no definition of columns\n";
        return;
      }
      bool added = false;
      if (auto needed = GroupbyColumns(agg_cols, group_keys, added))
        NarrowGroupbyInput(groupby, *needed, added);
    });
  }
};

class AddProjectionGroupbySelectAggPass
    : public impl::AddProjectionGroupbySelectAggPassBase<AddProjectionGroupbySelectAggPass> {
 public:
  void runOnOperation() override {
    getOperation()->walk([](GroupbySelectAggOp groupby) {
      const NameList group_keys = getColumnNames(groupby->getOperand(1));
      if (group_keys.empty()) {
        MV_LOG << "no definition of groupby key\n";
        return;
      }
      const NameList read_cols = getColumnNames(groupby->getOperand(3));
      const NameList selector = getColumnNames(groupby->getOperand(5));
      if (selector.empty()) {
        MV_LOG << "no definition of selector\n";
        return;
      }
      const bool narrow_selector = selector.size() > 1 && !read_cols.empty();
      const NameList agg_cols = narrow_selector ? read_cols : selector;
      bool added = false;
      std::optional<NameList> needed = GroupbyColumns(agg_cols, group_keys, added);
      if (!needed) return;
      NarrowGroupbyInput(groupby, *needed, added);
      if (!narrow_selector) return;
      mlir::OpBuilder builder(groupby);
      auto list = builder.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(
          groupby->getLoc(), groupby->getOperand(5).getType(), agg_cols);
      mlir::Operation* rebuilt = builder.clone(*groupby);
      rebuilt->setOperand(5, list.getResult());
      groupby->getResult(0).replaceAllUsesWith(rebuilt->getResult(0));
      groupby->getResult(1).replaceAllUsesWith(rebuilt->getResult(1));
      groupby->erase();
    });
  }
};

std::unique_ptr<mlir::Pass> CreateMoveProjectionPass() {
  return std::make_unique<MoveProjectionPass>();
}

std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbyAggPass() {
  return std::make_unique<AddProjectionGroupbyAggPass>();
}

std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbySelectAggPass() {
  return std::make_unique<AddProjectionGroupbySelectAggPass>();
}

}  // namespace velocane
