// The "pushdown" pass: moves row filters in front of joins and sorts, narrows readers with
// metadata to the columns used downstream and projects function-argument tables to those
// columns.
#include "velocane/passes/pushdown/pushdown.h"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "llvm/ADT/STLExtras.h"
#include "lumo/lib/log.h"
#include "mlir/Analysis/TopologicalSortUtils.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "mlir/Transforms/RegionUtils.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/VelocaneTypes.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/lib/options.h"
#include "velocane/lib/utils.h"
#include "velocane/passes/call_state.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/print.h"
#include "velocane/passes/pushdown/analysis.h"
#include "velocane/passes/pushdown/required_columns.h"
#include "velocane/passes/pushdown/row_filter.h"
#include "vevo_runtime/compiler/VevoOps.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"

namespace velocane {

#define GEN_PASS_DEF_PUSHDOWNPASS
#include "velocane/passes/Passes.h.inc"

namespace {

// Works on the entry block of one function in two rounds. The first infers column metadata,
// derives the row filters from it and lets PushdownFilter rebuild their masks in front of joins
// and sorts. The second infers the metadata again, because the analyses are keyed by operation
// pointer and the first round may have erased, created and rewired operations, and then gives the
// required columns to PushdownProjection. Both rewrites may leave uses in front of their
// definitions and repair that with a topological sort. Without a backend from the call state
// neither round runs.
constexpr const char* kPushdownLogFile = "velocane/passes/pushdown/pushdown";
#define PUSHDOWN_LOG LUMO_LOG_AT(kPushdownLogFile, 4)

using pushdown::RowFilter;

// The pass's own options, read from its key=value string.
struct PushdownOptions {
  bool mergeFilters = false;      // "merge" = "true"
  bool projectionEnabled = true;  // "proj" = "off" clears it
  bool projectSources = true;     // "proj" = "source"
  bool projectReaders = true;     // "proj" = "io", "source" or "on"
  bool projectEverywhere = false; // "proj" = "on"
  int32_t verbosity = 0;          // "verbose", a decimal integer
};

// The whole of `text` as a base-10 int32.
std::optional<int32_t> ParseDecimal(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // `from_chars` skips no blanks, takes no plus sign and stops at the first character that does
  // not fit. So "12x" leaves `ptr` at the x and "3000000000" sets `ec` for overflow, and both give
  // nothing, while "-3" gives -3.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Whether the last operand of `op` is a `!vevo.chain`.
bool HasInputChain(mlir::Operation* op) {
  // The count comes first because `back()` needs at least one operand.
  return op->getNumOperands() > 0 &&
         mlir::isa<vevo::compiler::ChainType>(op->getOperands().back().getType());
}

// Operand 1 of a filter is its mask; operand 0 is the table it filters. The result is null when
// the mask is a block argument. CanRebuild refuses that case, but BuildExpr does not test for it,
// so a filter must pass CanRebuildFilter before it is built. `filterOp` must be set, which is why
// a conjunction is handled child by child.
mlir::Operation* MaskOp(const RowFilter& filter) {
  return filter.filterOp->getOperand(1).getDefiningOp();
}

// Whether the mask expression at `op` rebuilds on a new input: every table operand on the way
// leads to one of the filter's projections.
bool CanRebuild(const RowFilter& filter, mlir::Operation* op) {
  // A null operation stands for a block argument: the walk went past the filter's projections
  // without meeting one, so the new input cannot supply this table.
  if (op == nullptr) return false;
  if (filter.isInProjections(op)) return true;
  bool reached = false;
  for (mlir::Value operand : op->getOperands()) {
    if (!pushdown::IsTableType(operand.getType())) continue;
    if (!CanRebuild(filter, operand.getDefiningOp())) return false;
    reached = true;
  }
  // An operation without any table operand is refused too, since nothing ties it to the new input.
  // The output chain is needed because BuildPureFilter and BuildMergedFilter order the filter
  // after its mask. For a comparison of a projected column with a scalar, the scalar is passed
  // over, the projection ends the walk as a leaf, and `reached` becomes true.
  return reached && HasOutputChain(op);
}

bool CanRebuildFilter(const RowFilter& filter) {
  if (filter.isFilter()) return CanRebuild(filter, MaskOp(filter));
  // A conjunction moves as a whole or not at all, so one child that does not rebuild holds back
  // the others. The empty list needs its own test because `all_of` is true for it, while the
  // builders rely on at least one child.
  return !filter.children.empty() &&
         llvm::all_of(filter.children, [](const RowFilter& child) {
           return child.isFilter() && CanRebuild(child, MaskOp(child));
         });
}

// A copy of the mask expression at `op` computed from `input`: the filter's projections
// project `input`, every other operation is rebuilt over the rebuilt table operands.
mlir::Operation* BuildExpr(const RowFilter& filter, mlir::Value input, mlir::Value chain,
                           mlir::OpBuilder& builder, mlir::Operation* op) {
  // Projections are the leaves of the copy. The column list is the old projection's own operand,
  // not a copy, so it may be defined later in the block than this new use until the block is
  // sorted.
  if (filter.isInProjections(op)) {
    return builder.create<ProjectOp>(op->getLoc(), input, op->getOperand(1), chain);
  }
  llvm::SmallVector<mlir::Value, 4> operands, chains;
  for (mlir::Value operand : op->getOperands()) {
    if (pushdown::IsTableType(operand.getType())) {
      // Nothing remembers what was already built: an operation reached along two paths of the mask
      // is copied once for each path.
      mlir::Operation* rebuilt = BuildExpr(filter, input, chain, builder, operand.getDefiningOp());
      // The results are split by type, so that the rebuilt table takes the place of the old
      // operand while the chains are gathered for the end of the operand list.
      for (mlir::Value result : rebuilt->getResults()) {
        if (mlir::isa<vevo::compiler::ChainType>(result.getType())) {
          chains.push_back(result);
        } else {
          operands.push_back(result);
        }
      }
    } else if (!mlir::isa<vevo::compiler::ChainType>(operand.getType())) {
      // Scalars and other plain operands are reused as they are. The old input chain is left out,
      // because it would tie the copy to whatever the original had to wait for.
      operands.push_back(operand);
    }
  }
  // The chain goes last, where HasInputChain looks for it. A comparison of two projected columns
  // has two chains here, which are merged so that the copy waits for both; a single chain is used
  // directly. CanRebuild has made sure that there is at least one table operand to supply a chain.
  operands.push_back(chains.size() == 1 ? chains.front()
                                        : MergeChains(builder, builder.getUnknownLoc(), chains));
  mlir::OperationState state(op->getLoc(), op->getName());
  state.addOperands(operands);
  state.addTypes(op->getResultTypes());
  // Inherent attributes travel in the properties, so only the discardable ones are added
  // separately on the next line.
  state.propertiesAttr = op->getPropertiesAsAttribute();
  state.addAttributes(op->getDiscardableAttrDictionary().getValue());
  return builder.create(state);
}

// A new `velocane.filter` of `input` by a copy of the filter's mask.
FilterOp BuildPureFilter(const RowFilter& filter, mlir::Value input, mlir::Value chain,
                         mlir::OpBuilder& builder, mlir::Location loc) {
  mlir::Operation* mask = BuildExpr(filter, input, chain, builder, MaskOp(filter));
  mlir::Value mask_chain = GetOutputChain(mask);
  // A chain fresh from a NewChainOp has no earlier work behind it, so the mask's chain is enough.
  // Any other chain is merged in, which keeps the filter ordered after what `input` was ordered
  // after.
  mlir::Value filter_chain =
      chain.getDefiningOp<vevo::compiler::NewChainOp>()
          ? mask_chain
          : MergeChains(builder, builder.getUnknownLoc(), {chain, mask_chain});
  return builder.create<FilterOp>(loc, input, mask->getResult(0),
                                  mlir::cast<FilterOp>(filter.filterOp).getNoAlignAttr(),
                                  filter_chain);
}

// One filter by the conjunction of the children's masks.
FilterOp BuildMergedFilter(const RowFilter& filter, mlir::Value input, mlir::Value chain,
                           mlir::OpBuilder& builder, mlir::Location loc) {
  auto child_mask = [&](const RowFilter& child) {
    return BuildExpr(child, input, chain, builder, MaskOp(child));
  };
  // Every child's mask is computed from the same unfiltered `input`, so the masks cover the same
  // rows and can be combined. The fold runs from the left: masks m0, m1 and m2 become and(and(m0,
  // m1), m2). `children` must not be empty.
  mlir::Operation* mask = child_mask(filter.children.front());
  for (const RowFilter& child : llvm::drop_begin(filter.children)) {
    mlir::Operation* next = child_mask(child);
    mlir::Value merged = MergeChains(builder, loc, {GetOutputChain(mask), GetOutputChain(next)});
    mask = builder.create<AndVectorVectorOp>(loc, mask->getResult(0), next->getResult(0), merged);
  }
  mlir::Value filter_chain = MergeChains(builder, loc, {chain, GetOutputChain(mask)});
  return builder.create<FilterOp>(loc, input, mask->getResult(0), builder.getBoolAttr(false),
                                  filter_chain);
}

// Rebuilds the recorded filters in front of each join or sort first, and erases the originals only
// after the walk, because the RowFilter entries point at them and the mask copies are made from
// them. `filters` must have been computed on the function as it stands now, and the body must have
// an entry block.
void PushdownFilter(mlir::func::FuncOp func, const pushdown::RowFilterAnalysis& filters,
                    bool merge_filters) {
  mlir::Block& block = func.getBody().front();
  std::vector<mlir::Operation*> removal;
  // New operations go in front of the visited join or sort, so the walk does not meet them.
  for (mlir::Operation& visited : llvm::make_early_inc_range(block)) {
    mlir::Operation* op = &visited;
    if (!mlir::isa<JoinOp, SortValuesOp>(op)) continue;
    std::vector<std::pair<unsigned, RowFilter>> recorded;
    for (mlir::OpOperand& operand : op->getOpOperands()) {
      if (!pushdown::IsTableType(operand.get().getType())) continue;
      RowFilter filter = filters.lookup(op, operand.getOperandNumber());
      if (filter.isNoFilter()) continue;
      const std::vector<mlir::Operation*> filter_ops = filter.getFilterOps();
      // A filter that an earlier join, sort or operand has claimed is not pushed again, since
      // `removal` must not list an operation twice: each entry is erased below. If both sides of a
      // join record the same filter, the lower operand number gets it.
      if (llvm::any_of(filter_ops,
                       [&](mlir::Operation* f) { return llvm::is_contained(removal, f); }))
        continue;
      // Decided before anything changes: a mask that would not rebuild stays where it is.
      if (!CanRebuildFilter(filter)) {
        PUSHDOWN_LOG << "Pushdown: mask of `" << filter << "` does not rebuild (skipped)\n";
        continue;
      }
      removal.insert(removal.end(), filter_ops.begin(), filter_ops.end());
      recorded.emplace_back(operand.getOperandNumber(), std::move(filter));
    }
    if (recorded.empty()) continue;
    mlir::OpBuilder builder(op);
    const mlir::Location loc = op->getLoc();
    for (auto& [k, filter] : recorded) {
      PUSHDOWN_LOG << "Pushdown: add `" << filter << "` before " << ToString(op) << "\n";
      mlir::Value input = op->getOperand(k);
      mlir::Value chain = GetOrNewChain(builder, input);
      FilterOp added;
      if (filter.isFilter()) {
        added = BuildPureFilter(filter, input, chain, builder, loc);
      } else if (merge_filters) {
        added = BuildMergedFilter(filter, input, chain, builder, loc);
      } else {
        // The children are stacked, each mask being built on the output of the filter before it,
        // so that mask and table keep the same rows. Two children f0 and f1 give input, f0, f1,
        // then `op`, and `added` ends as the last of them.
        for (const RowFilter& child : filter.children) {
          added = BuildPureFilter(child, input, chain, builder, loc);
          input = added.getResult();
          chain = added.getOutChain();
        }
      }
      // Only this operand is redirected; other users of the same table still read the unfiltered
      // rows.
      op->setOperand(k, added.getResult());
    }
  }
  for (mlir::Operation* filter : removal) {
    // The input is read at this point and not earlier: when two listed filters follow one another,
    // removing the first has already redirected the input of the second.
    mlir::Value input = filter->getOperand(0);
    mlir::Operation* producer = input.getDefiningOp();
    // Whatever waited for the old filter now waits for the producer of its input or, when that
    // gives no chain, for what the filter itself waited for.
    mlir::Value chain = HasOutputChain(producer) ? GetOutputChain(producer)
                                                 : filter->getOperand(filter->getNumOperands() - 1);
    filter->getResult(0).replaceAllUsesWith(input);
    filter->getResult(1).replaceAllUsesWith(chain);
    filter->erase();
  }
  if (!removal.empty()) {
    // Mask copies use column lists and scalars of the old masks, which may be defined after the
    // join, so the block must be sorted. This has to come before the dead code walk, which goes
    // from last to first and counts on users standing after what they use. That walk then takes
    // away the old masks that lost their last user.
    mlir::sortTopologically(&block);
    pushdown::internal::eliminateDeadCode(func);
  }
}

// The CSV options the call passes for `value`, when it is a function argument.
const ReadCSVOptions* CallReadCsvOptions(mlir::Value value,
                                         llvm::ArrayRef<runa::AsyncValue*> inputs) {
  auto arg = mlir::dyn_cast<mlir::BlockArgument>(value);
  if (!arg || arg.getArgNumber() >= inputs.size()) return nullptr;
  const runa::AsyncValue* input = inputs[arg.getArgNumber()];
  // Indirect values are followed to the one that holds the payload. One that is not ready has no
  // target to follow yet, so the search ends with null.
  while (input != nullptr && input->IsIndirect()) {
    input = input->IsReady() ? static_cast<const runa::IndirectAsyncValue*>(input)->target()
                             : nullptr;
  }
  // These tests must all pass before the payload is read as ReadCSVOptions. Null means "not known"
  // to the caller, and the pointer returned below is into the input value itself, so it must not
  // outlive it.
  if (input == nullptr || !input->IsReady() || input->HasError() ||
      input->type_id() != runa::internal::ConcreteAsyncValue<ReadCSVOptions>::TypeId())
    return nullptr;
  return &input->Payload<ReadCSVOptions>();
}

// Whether every value names a single-level string label, as the readers' column lists need.
bool AllStringNames(llvm::ArrayRef<mlir::Value> names) {
  // An integer label among the names makes the answer false, as does a name that cannot be read
  // from the IR. An empty list gives true.
  return llvm::all_of(names, [](mlir::Value member) {
    auto name = pushdown::ValueOrNothing(pushdown::MakeColumnNameFromValue(member));
    if (!name) return false;
    // The first level is the whole name here, because MakeColumnNameFromValue builds single-level
    // names.
    const auto& level = (*name)->levels().values.front();
    return std::holds_alternative<std::shared_ptr<Scalar>>(level) &&
           std::get<std::shared_ptr<Scalar>>(level)->type() == Scalar::Type::String;
  });
}

mlir::Value MakeNameTuple(mlir::OpBuilder& builder, mlir::Location loc,
                          llvm::ArrayRef<mlir::Value> names) {
  // The tuple type has one element per name, so its length changes with the list and it is built
  // anew each time.
  llvm::SmallVector<mlir::Type, 6> types(names.size(), ColumnNameType::get(builder.getContext()));
  return builder.create<MakeTupleOfColumnNameOp>(loc, builder.getTupleType(types), names);
}

// The required existing data columns of a reader's table, in data-column order.
std::optional<llvm::SmallVector<mlir::Value, 6>> ReaderColumns(
    mlir::Operation* reader, const pushdown::RequiredColumnsAnalysis& required,
    const pushdown::ColumnAnalysis& columns) {
  pushdown::BackwardPropagatedRequiredColumns req =
      pushdown::reduceRequiredColumnsOfUsers(reader->getResult(0), required);
  PUSHDOWN_LOG << "Pushdown: requiredColumns=" << req << "\n";
  const pushdown::MetadataPtr metadata = columns.lookup(reader, 2);
  // An unset requirement means unknown, not "no columns", so the reader is left as it is.
  if (!req.isSet() || metadata == nullptr) return std::nullopt;
  auto names = pushdown::getUniqueRequiredDataColumns(req.columns, metadata);
  // One unsuitable name gives up the whole list, because leaving it out would drop a column that
  // is needed downstream.
  if (!names || !AllStringNames(*names)) return std::nullopt;
  return names;
}

void ProjectReadCsv(ReadCsvWithMetadataOp reader, const pushdown::RequiredColumnsAnalysis& required,
                    const pushdown::ColumnAnalysis& columns,
                    llvm::ArrayRef<runa::AsyncValue*> inputs) {
  PUSHDOWN_LOG << "pushdownProjectionOnReadCsvWithMetadataOp " << ToString(reader.getOperation()) << "\n";
  auto names = ReaderColumns(reader, required, columns);
  if (!names) return;
  // Index positions count among the columns read and given names exclude a column list, so
  // only options known to use neither are narrowed.
  const ReadCSVOptions* options = CallReadCsvOptions(reader->getOperand(1), inputs);
  // Null also covers options that do not come straight from a function argument.
  if (options == nullptr || !options->index_col.empty() || !options->names.empty() ||
      options->autogenerate_column_names) {
    PUSHDOWN_LOG << "Pushdown: read options are not known to allow a column list (skipped)\n";
    return;
  }
  mlir::OpBuilder builder(reader);
  mlir::Value tuple = MakeNameTuple(builder, reader.getLoc(), *names);
  auto updated = builder.create<UpdateReadCSVOptionsOp>(
      reader.getLoc(), ReadCSVOptionsType::get(builder.getContext()), reader->getOperand(1), tuple);
  // Only this reader is switched to the narrowed options; other uses of the original value are
  // untouched.
  reader->setOperand(1, updated.getResult());
}

void ProjectReadParquet(ReadParquetWithMetadataOp reader,
                        const pushdown::RequiredColumnsAnalysis& required,
                        const pushdown::ColumnAnalysis& columns, int32_t verbosity) {
  if (auto names = ReaderColumns(reader, required, columns)) {
    mlir::Value list = reader->getOperand(1);
    auto tuple = list.getDefiningOp<MakeTupleOfColumnNameOp>();
    // The members of a list built in any other way cannot be seen here, so it is not narrowed.
    if (!tuple) {
      PUSHDOWN_LOG << "columns is not defined by MakeTupleOfColumnNameOp: " << list
                   << " (skipped)\n";
    } else {
      llvm::SmallVector<mlir::Value, 6> kept;
      // An empty list is filled with the required names. A list that has members is only shortened
      // and keeps its own order: (c, a, b) with a and c required becomes (c, a), although the
      // required names come in data-column order.
      if (tuple->getNumOperands() == 0) {
        kept = *names;
      } else {
        for (mlir::Value member : tuple->getOperands())
          if (llvm::is_contained(*names, member)) kept.push_back(member);
      }
      mlir::OpBuilder builder(reader);
      reader->setOperand(1, MakeNameTuple(builder, reader.getLoc(), kept));
    }
  }
  if (verbosity >= 1) std::cerr << ToString(reader.getOperation()) << "\n";
}

// Projections of the required columns in front of the table operands of `op` that come from the
// function's arguments or from pandas frames (any table operand with `everywhere`).
void ProjectTableOperands(mlir::Operation* op, const pushdown::RequiredColumnsAnalysis& required,
                          const pushdown::ColumnAnalysis& columns, bool everywhere) {
  mlir::OpBuilder builder(op);
  const bool chained = HasInputChain(op);
  llvm::SmallVector<mlir::Value, 2> chains;
  for (mlir::OpOperand& operand : op->getOpOperands()) {
    mlir::Value value = operand.get();
    if (!pushdown::IsTableType(value.getType())) continue;
    const bool source = mlir::isa<mlir::BlockArgument>(value) ||
                        value.getDefiningOp<FromPandasFrameWithMetadataOp>();
    if (!everywhere && !source) continue;
    const unsigned k = operand.getOperandNumber();
    const auto* req = required.find(op, k);
    const pushdown::MetadataPtr metadata = columns.lookup(op, k);
    if (req == nullptr || !req->isSet() || metadata == nullptr) continue;
    if (metadata->IsMultiLevelColumnIndex()) {
      PUSHDOWN_LOG << "pushdownProjectionTable" << " skip table with multi-level column index\n";
      continue;
    }
    auto names = pushdown::getUniqueRequiredDataColumns(req->columns, metadata);
    if (!names) continue;
    // The projection follows what `op` followed on its chain, so `op` stays ordered after it.
    mlir::Value chain = chained ? op->getOperands().back() : GetOrNewChain(builder, value);
    const mlir::Location unknown = builder.getUnknownLoc();
    auto list = builder.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(
        unknown, VectorOrScalarOfColumnNameType::get(builder.getContext()), *names);
    auto projection = builder.create<ProjectOp>(unknown, value, list.getResult(), chain);
    PUSHDOWN_LOG << "Pushdown: add projection " << ToString(list.getResult()) << " before "
                 << op->getName() << "\n";
    // Every projection starts from the original chain of `op`, because that operand is replaced
    // only after the loop. The projections therefore do not wait for one another, and `op` waits
    // for all of them.
    chains.push_back(projection.getOutChain());
    // Requirements are kept per operand, so a table that enters `op` twice gets two projections,
    // each with its own columns.
    op->setOperand(k, projection.getRes());
  }
  // Without a chain operand the last operand could be a table or a scalar, which must not be
  // overwritten.
  if (chains.empty() || !chained) return;
  op->setOperand(op->getNumOperands() - 1,
                 chains.size() == 1 ? chains.front() : MergeChains(builder, op->getLoc(), chains));
}

void PushdownProjection(mlir::func::FuncOp func, const pushdown::RequiredColumnsAnalysis& required,
                        const pushdown::ColumnAnalysis& columns, const PushdownOptions& options,
                        llvm::ArrayRef<runa::AsyncValue*> inputs) {
  mlir::Block& block = func.getBody().front();
  for (mlir::Operation& visited : llvm::make_early_inc_range(block)) {
    mlir::Operation* op = &visited;
    // These operations already narrow their input, so no projection is put in front of them.
    if (mlir::isa<ProjectOp, ProjectIntersectOp>(op)) continue;
    if (options.projectReaders) {
      if (auto csv = mlir::dyn_cast<ReadCsvWithMetadataOp>(op)) {
        ProjectReadCsv(csv, required, columns, inputs);
        // A reader handled here is done. With `projectReaders` off, it falls through to the table
        // operand test like any other operation.
        continue;
      }
      if (auto parquet = mlir::dyn_cast<ReadParquetWithMetadataOp>(op)) {
        ProjectReadParquet(parquet, required, columns, options.verbosity);
        continue;
      }
    }
    if ((options.projectSources || options.projectEverywhere) &&
        pushdown::getNumTableOperands(op) > 0)
      ProjectTableOperands(op, required, columns, options.projectEverywhere);
  }
  // The names given to a reader or projection may be defined further down, next to the operation
  // that asked for the column, so the block is sorted to put definitions first again.
  mlir::sortTopologically(&block);
}

// The options stay with the pass from its creation, while `backend_` and `inputs_` are inherited
// and describe a call. The rewrite depends on that call's input values, such as its CSV options,
// and not on the function alone.
class PushdownPass : public impl::PushdownPassBase<PushdownPass>, public CallStateHolder {
 public:
  mlir::LogicalResult initializeOptions(
      llvm::StringRef text,
      llvm::function_ref<mlir::LogicalResult(const llvm::Twine&)> /*errorHandler*/) override {
    LUMO_LOG(4) << "PushdownPass::initializeOptions: " << text << "\n";
    std::optional<KeyValueOptions> parsed = ParseKeyValueOptions(text.str());
    if (parsed && parsed->count("verbose")) {
      // A verbosity that is not a decimal number rejects the string as a whole.
      std::optional<int32_t> verbosity = ParseDecimal(parsed->at("verbose"));
      if (!verbosity) parsed.reset();
      else options_.verbosity = *verbosity;
    }
    if (!parsed) {
      LUMO_LOG(1) << "Failed to parse options: " << text << "\n";
      return mlir::failure();
    }
    // Other keys are ignored, and an unknown value of "merge" or "proj" changes nothing. Options
    // are set only after the whole string has been accepted, apart from the verbosity above.
    if (auto it = parsed->find("merge"); it != parsed->end() && it->second == "true")
      options_.mergeFilters = true;
    if (auto it = parsed->find("proj"); it != parsed->end()) {
      const std::string& proj = it->second;
      if (proj == "off") {
        options_.projectionEnabled = false;
      } else if (proj == "io") {
        options_.projectReaders = true;
      } else if (proj == "source") {
        options_.projectSources = true;
        options_.projectReaders = true;
      } else if (proj == "on") {
        options_.projectReaders = true;
        options_.projectEverywhere = true;
      }
    }
    return mlir::success();
  }

  void runOnOperation() override {
    mlir::func::FuncOp func = getOperation();
    if (func.getBody().empty()) return;
    PUSHDOWN_LOG << "PushdownPass::runOnOperation\n";
    PUSHDOWN_LOG << "PushdownPass: input IR\n" << ToString(func) << "\n";
    if (backend_ == nullptr) return;  // no call state: nothing is known of the inputs
    {
      // The inner scope ends the life of both analyses with the rewrite, because their keys and
      // filters point at operations that PushdownFilter may erase.
      const pushdown::ColumnAnalysis columns = pushdown::AnalyzeColumns(func, inputs_, *backend_);
      const pushdown::RowFilterAnalysis filters = pushdown::AnalyzeRowFilters(func, columns);
      PUSHDOWN_LOG << "PushdownAnalysis(RowFilters)\n"
                   << pushdown::ToString(func, columns, filters) << "\n";
      PushdownFilter(func, filters, options_.mergeFilters);
    }
    PUSHDOWN_LOG << "PushdownPass: after pushdown filter\n" << ToString(func) << "\n";
    // "proj" = "off" stops only the second round; filters have been moved by then.
    if (!options_.projectionEnabled) return;
    const pushdown::ColumnAnalysis columns = pushdown::AnalyzeColumns(func, inputs_, *backend_);
    const pushdown::RequiredColumnsAnalysis required =
        pushdown::AnalyzeRequiredColumns(func, columns);
    PUSHDOWN_LOG << "PushdownAnalysis(RequiredColumns)\n"
                 << pushdown::ToString(func, columns, required);
    PushdownProjection(func, required, columns, options_, inputs_);
    PUSHDOWN_LOG << "PushdownPass: after pushdown projection\n" << ToString(func) << "\n";
  }

 private:
  PushdownOptions options_;
};

}  // namespace

// Returns null when the options are rejected, so the caller has to test the result. The handler is
// there for the signature alone: `initializeOptions` reports through the log and never calls it.
std::unique_ptr<mlir::Pass> CreatePushdownPass(const std::string& options) {
  auto pass = std::make_unique<PushdownPass>();
  if (mlir::failed(pass->initializeOptions(
          options, [](const llvm::Twine&) { return mlir::failure(); })))
    return nullptr;
  return pass;
}

}  // namespace velocane

namespace pushdown::internal {
namespace {

// Later operations first, nested ones before their parent: users die before the operations that
// feed them, so a whole dead chain goes in one walk.
void EraseDeadOperations(mlir::Region& region) {
  for (mlir::Block& block : llvm::reverse(region)) {
    // The iterator moves on before the body runs, so erasing `op` does not break the walk.
    for (mlir::Operation& op : llvm::make_early_inc_range(llvm::reverse(block))) {
      for (mlir::Region& nested : op.getRegions()) EraseDeadOperations(nested);
      if (mlir::isOpTriviallyDead(&op)) op.erase();
    }
  }
}

}  // namespace

void eliminateDeadCode(mlir::func::FuncOp func) { EraseDeadOperations(func.getBody()); }

}  // namespace pushdown::internal
