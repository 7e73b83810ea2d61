/*
 * Works out which columns each table operand has, in one forward walk over a function's entry
 * block, and prints the result beside the row-filter or required-columns analysis. Entries are
 * keyed by use, that is by operation and operand number. AnalyzeColumns seeds them from the call
 * inputs; then ResultMetadata reads the entries of an operation's operands and SetForUses writes
 * the outcome to the uses of its results. This needs definitions to be visited before their uses,
 * which block order gives. Null metadata means unknown, and the rules pass it on instead of
 * guessing.
 */
#include "velocane/passes/pushdown/analysis.h"

#include "llvm/Support/FormatVariadic.h"
#include "lumo/lib/log.h"
#include "velocane/ir/VelocaneBinOpInterfaces.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/VelocaneTypes.h"
#include "velocane/lib/backend.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/lib/metadata/groupby.h"
#include "velocane/lib/metadata/join.h"
#include "velocane/lib/metadata/projection.h"
#include "velocane/lib/pandas_version.h"
#include "velocane/passes/print.h"
#include "velocane/passes/pushdown/required_columns.h"
#include "velocane/passes/pushdown/row_filter.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"

namespace pushdown {
namespace {

constexpr const char* kAnalysisLogFile = "velocane/passes/pushdown/analysis";

// The value a call input stands for (indirect values followed), or null when it is not
// available.
const runa::AsyncValue* Available(const runa::AsyncValue* value) {
  // Indirect values may point to further indirect ones, hence the loop. One that is not ready yet
  // turns into null, which ends the loop and fails the check below; nothing here waits for a
  // value.
  while (value != nullptr && value->IsIndirect()) {
    value = value->IsReady() ? static_cast<const runa::IndirectAsyncValue*>(value)->target()
                             : nullptr;
  }
  if (value == nullptr || !value->IsReady() || value->HasError()) return nullptr;
  return value;
}

template <typename T>
const T* PayloadIf(const runa::AsyncValue* value) {
  // The type must match exactly before the payload is read as a T. `value` must be non-null and
  // already resolved by Available, and the returned pointer is borrowed from it.
  if (value->type_id() != runa::internal::ConcreteAsyncValue<T>::TypeId()) return nullptr;
  return &value->Payload<T>();
}

// A copy of the four base parts of the metadata a metadata input holds; null for anything else.
MetadataPtr MetadataOfInput(const runa::AsyncValue* input) {
  const runa::AsyncValue* value = Available(input);
  if (value == nullptr) return nullptr;
  // An input may hold the metadata itself or a shared pointer to it, and that pointer may be null.
  // Both forms are tried before giving up.
  const velocane::Metadata* metadata = PayloadIf<velocane::Metadata>(value);
  if (metadata == nullptr) {
    const MetadataPtr* shared = PayloadIf<MetadataPtr>(value);
    metadata = shared ? shared->get() : nullptr;
  }
  if (metadata == nullptr) return nullptr;
  // The new object does not depend on the lifetime of the borrowed payload.
  return std::make_shared<velocane::Metadata>(metadata->dataColumns, metadata->indexColumns,
                                              metadata->column_index_names,
                                              metadata->isMultiLevelRowIndex);
}

MetadataPtr GroupbyAggMetadata(velocane::GroupbyAggOp op, const MetadataPtr& input) {
  if (input == nullptr) return nullptr;
  // Operands 1 to 4 are the keys, functions, columns and relabels. Each must be readable from the
  // IR; if one is not, the result columns cannot be told and the whole answer is unknown.
  auto keys = ValueOrNothing(MakeColumnNameVector(op->getOperand(1)));
  auto funcs = ValueOrNothing(MakeTupleOfVectorOrScalarOfStr(op->getOperand(2)));
  auto columns = ValueOrNothing(MakeColumnNameVector(op->getOperand(3)));
  auto relabels = ValueOrNothing(MakeColumnNameVector(op->getOperand(4)));
  if (!keys || !funcs || !columns || !relabels) return nullptr;
  return velocane::GroupByAggregateMetadata(input, *keys, *funcs, *columns, *relabels, nullptr,
                                            op.getAsIndex(), velocane::_GetPdVersionUnder2());
}

MetadataPtr JoinResultMetadata(velocane::JoinOp op, const MetadataPtr& left,
                               const MetadataPtr& right) {
  if (left == nullptr || right == nullptr) return nullptr;
  std::optional<llvm::StringRef> how = velocane::GetStringValue(op->getOperand(2));
  auto on = ValueOrNothing(MakeColumnNameVector(op->getOperand(3)));
  auto left_on = ValueOrNothing(MakeColumnNameVector(op->getOperand(4)));
  auto right_on = ValueOrNothing(MakeColumnNameVector(op->getOperand(5)));
  auto left_suffix = velocane::GetOptionalStringValue(op->getOperand(6));
  auto right_suffix = velocane::GetOptionalStringValue(op->getOperand(7));
  // A suffix that cannot be read is a failure and makes the result unknown. One that was read is
  // handed on in its optional form, so an absent suffix is not treated as an error.
  if (!how || !on || !left_on || !right_on || mlir::failed(left_suffix) ||
      mlir::failed(right_suffix))
    return nullptr;
  return velocane::JoinMetadata(left, right, how->str(), *on, *left_on, *right_on,
                                op.getLeftIndex(), op.getRightIndex(), *left_suffix,
                                *right_suffix);
}

MetadataPtr ProjectionMetadata(mlir::Operation* op, const MetadataPtr& input,
                               bool skip_missing) {
  if (input == nullptr) return nullptr;
  // Tables with several column levels are not followed through a projection; their result becomes
  // unknown.
  if (input->IsMultiLevelColumnIndex()) {
    LUMO_LOG_AT(kAnalysisLogFile, 4) << "computeResultMetadataOfProjectOp"
                             << " multi level column index\n";
    return nullptr;
  }
  auto names = ValueOrNothing(MakeVectorOrScalarOfColumnName(op->getOperand(1)));
  if (!names) return nullptr;
  return velocane::ProjectMetadata(input, *names, skip_missing);
}

// The metadata of the table results of `op`, from the entries of its operands.
MetadataPtr ResultMetadata(mlir::Operation* op, const ColumnAnalysis& analysis) {
  // Reads what an earlier step of the walk stored for operand `k` of this operation, so it is
  // useful only once the operand's definition has been visited.
  auto entry = [&](unsigned k) { return analysis.lookup(op, k); };
  if (mlir::isa<velocane::FromPandasFrameWithMetadataOp>(op)) return entry(1);
  if (auto groupby = mlir::dyn_cast<velocane::GroupbyAggOp>(op))
    return GroupbyAggMetadata(groupby, entry(0));
  if (auto join = mlir::dyn_cast<velocane::JoinOp>(op))
    return JoinResultMetadata(join, entry(0), entry(1));
  // The two projections differ just in the last argument, `skip_missing`: false for ProjectOp,
  // true for ProjectIntersectOp.
  if (mlir::isa<velocane::ProjectOp>(op)) return ProjectionMetadata(op, entry(0), false);
  if (mlir::isa<velocane::ProjectIntersectOp>(op)) return ProjectionMetadata(op, entry(0), true);
  if (mlir::isa<velocane::RenameSpecifiedOp>(op)) {
    MetadataPtr input = entry(0);
    if (input == nullptr) return nullptr;
    auto from = ValueOrNothing(MakeColumnNameVector(op->getOperand(1)));
    auto to = ValueOrNothing(MakeColumnNameVector(op->getOperand(2)));
    if (!from || !to) return nullptr;
    return velocane::RenameSpecifiedMetadata(input, *from, *to);
  }
  if (auto drop = mlir::dyn_cast<velocane::DropDuplicatesOp>(op)) {
    MetadataPtr input = entry(0);
    return input ? velocane::DropDuplicatesMetadata(input, drop.getIgnoreIndex()) : nullptr;
  }
  // These operations leave the columns as they are, so the operand's own pointer is returned
  // without a copy. Several entries can thus share one object, and changing it through one would
  // change them all.
  if (mlir::isa<velocane::CopyOp, velocane::FilterOp, velocane::SortValuesOp,
                velocane::BinopTableScalarInterface, velocane::BinopVecScalarInterface>(op))
    return entry(0);
  // The metadata is the last operand of both readers, so it is found from the end, whatever number
  // of operands comes before it.
  if (mlir::isa<velocane::ReadCsvWithMetadataOp, velocane::ReadParquetWithMetadataOp>(op))
    return entry(op->getNumOperands() - 1);
  // An operation without a rule above gives unknown, and so do the operations that derive their
  // columns from its result. A new table operation needs a rule here to keep the columns known.
  return nullptr;
}

void SetForUses(ColumnAnalysis& analysis, mlir::Value value, const MetadataPtr& metadata) {
  // A table used twice by one operation, as in a join with itself, gets an entry for operand 0 and
  // another for operand 1. A value without uses leaves no entry.
  for (mlir::OpOperand& use : value.getUses())
    analysis.set(use.getOwner(), use.getOperandNumber(), metadata);
}

}  // namespace

ColumnAnalysis AnalyzeColumns(mlir::func::FuncOp func, llvm::ArrayRef<runa::AsyncValue*> inputs,
                              const velocane::PassBackendInterface& backend) {
  ColumnAnalysis analysis;
  if (func.getBody().empty()) return analysis;
  mlir::Block& block = func.getBody().front();
  for (mlir::BlockArgument arg : block.getArguments()) {
    const unsigned i = arg.getArgNumber();
    // `inputs` may be shorter than the argument list; an argument without an input is treated as
    // unknown.
    runa::AsyncValue* input = i < inputs.size() ? inputs[i] : nullptr;
    MetadataPtr metadata;
    if (IsTableType(arg.getType())) {
      metadata = input ? backend.GetMetadata(input) : nullptr;
    } else if (mlir::isa<velocane::MetadataType>(arg.getType())) {
      // Metadata arguments are seeded too because operations such as the readers take their
      // columns from a metadata operand, not from a table.
      metadata = MetadataOfInput(input);
    } else {
      continue;
    }
    SetForUses(analysis, arg, metadata);
  }
  for (mlir::Operation& op : block) {
    // Operations without a table result are skipped, so a metadata value computed inside the
    // function gets no entry; only metadata arguments do.
    if (getNumTableResults(&op) == 0) continue;
    // Computed once per operation and shared by all its table results.
    const MetadataPtr metadata = ResultMetadata(&op, analysis);
    for (mlir::Value result : op.getResults()) {
      if (IsTableType(result.getType())) SetForUses(analysis, result, metadata);
    }
  }
  return analysis;
}

void printPushdownAnalysisForOp(llvm::raw_ostream& os, velocane::IRPrinter& printer,
                                mlir::Operation* op, const ColumnAnalysis* columns,
                                const RowFilterAnalysis* filters,
                                const RequiredColumnsAnalysis* required) {
  for (mlir::OpOperand& operand : op->getOpOperands()) {
    if (!IsTableType(operand.get().getType())) continue;
    const unsigned k = operand.getOperandNumber();
    std::string prefix = "    | ";
    // The name is padded on the right to six characters, so %t2 is followed by three spaces;
    // longer names are not cut.
    os << prefix << llvm::formatv("{0,-6}", printer.ToString(operand.get()));
    if (columns != nullptr && columns->has(op)) {
      const MetadataPtr metadata = columns->lookup(op, k);
      os << "Columns="
         << (metadata ? velocane::ToStringColumnNames(metadata) : std::string("<<UNKNOWN>>"))
         << "\n";
      // Six spaces, the width of the padded name, place the following lines of this operand under
      // "Columns=".
      prefix += "      ";
    }
    if (filters != nullptr) {
      os << prefix << "RowFilter=" << filters->lookup(op, k) << "\n";
    }
    if (required != nullptr && required->has(op)) {
      os << prefix << "ReqCols=" << required->lookup(op, k) << "\n";
    }
  }
}

void printPushdownAnalysis(llvm::raw_ostream& os, mlir::func::FuncOp func,
                           const ColumnAnalysis* columns, const RowFilterAnalysis* filters,
                           const RequiredColumnsAnalysis* required) {
  // One printer serves the whole dump, so names agree between the operation lines and the operand
  // lines below them. It must be built over `func` itself, or tables would have no names.
  velocane::IRPrinter printer(func);
  printer.printFuncHeader(os, func);
  os << " {\n";
  if (!func.getBody().empty()) {
    for (mlir::Operation& op : func.getBody().front()) {
      // Hidden operations are left out together with their operand lines.
      if (!printer.shouldPrint(&op)) continue;
      os << " " << printer.ToString(&op, true) << "\n";
      printPushdownAnalysisForOp(os, printer, &op, columns, filters, required);
    }
  }
  os << "}\n";
}

std::string ToString(mlir::func::FuncOp func, const ColumnAnalysis& columns,
                     const RowFilterAnalysis& filters) {
  std::string text;
  llvm::raw_string_ostream os(text);
  // A null analysis switches its lines off, so this overload shows row filters and the next one
  // required columns, both beside the columns.
  printPushdownAnalysis(os, func, &columns, &filters, nullptr);
  return text;
}

std::string ToString(mlir::func::FuncOp func, const ColumnAnalysis& columns,
                     const RequiredColumnsAnalysis& required) {
  std::string text;
  llvm::raw_string_ostream os(text);
  printPushdownAnalysis(os, func, &columns, nullptr, &required);
  return text;
}

}  // namespace pushdown
