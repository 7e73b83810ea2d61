/*
 * Orders column-name values by their place in the IR, compares them through the labels that
 * constants give them, and builds projections from lists of them. ReadLabel is the base of the
 * comparisons: SameName asks it, and the list operations ask SameName. A name without a readable
 * label matches only itself. Sorting goes through CompValFunctor, which finds the innermost block
 * two values share by walking outwards from each. The projection builders write list constructors
 * of a kind that the reading functions here accept.
 */
#include "velocane/passes/name_lists.h"

#include <cstdint>
#include <algorithm>
#include <functional>

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Block.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Region.h"
#include "velocane/ir/VelocaneTypes.h"
#include "velocane/lib/column_name_compare.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/passes/pushdown/readers.h"
#include "vevo_runtime/lib/runtime/support/str_cat.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"

namespace velocane {
namespace {

// A value's place in one block: an argument (op null) or an operation, with the argument or
// result number; a value nested in `op` has number -1.
struct Place {
  mlir::Block* block = nullptr;
  mlir::Operation* op = nullptr;
  int64_t number = 0;
  mlir::Block* inner = nullptr;  // for a nested value: the block of `op` that holds it
};

// The value's place in its own block, then in every enclosing block, innermost first.
llvm::SmallVector<Place, 4> Places(mlir::Value value) {
  llvm::SmallVector<Place, 4> places;
  if (auto arg = mlir::dyn_cast<mlir::BlockArgument>(value)) {
    places.push_back({arg.getOwner(), nullptr, arg.getArgNumber(), nullptr});
  } else {
    auto result = mlir::cast<mlir::OpResult>(value);
    places.push_back({result.getOwner()->getBlock(), result.getOwner(),
                      result.getResultNumber(), nullptr});
  }
  for (mlir::Block* block = places.back().block; block != nullptr;) {
    mlir::Operation* parent = block->getParentOp();
    if (parent == nullptr) break;
    places.push_back({parent->getBlock(), parent, -1, block});
    block = parent->getBlock();
  }
  return places;
}

// The position of `block` among all blocks of the regions of its parent operation.
int64_t BlockPosition(mlir::Block* block) {
  int64_t position = 0;
  for (mlir::Region& region : block->getParentOp()->getRegions()) {
    for (mlir::Block& candidate : region) {
      if (&candidate == block) return position;
      ++position;
    }
  }
  return position;
}

// Two places in one block.
bool LessInBlock(const Place& a, const Place& b) {
  if (a.op != b.op) {
    if (a.op == nullptr || b.op == nullptr) return a.op == nullptr;  // arguments first
    return a.op->isBeforeInBlock(b.op);
  }
  // Both places now name the same operation, or both are arguments. The -1 of a nested value sorts
  // it before result 0 of the operation that encloses it.
  if (a.number != b.number) return a.number < b.number;
  // Both values are nested in the same operation but in different blocks of it, so the order of
  // those blocks decides.
  if (a.inner != b.inner && a.inner != nullptr && b.inner != nullptr)
    return BlockPosition(a.inner) < BlockPosition(b.inner);
  return false;
}

}  // namespace

bool CompValFunctor::less(const mlir::Value& a, const mlir::Value& b) {
  if (a == b) return false;
  // The values differ, so at most one is null here, and `!a` is true exactly when that one is `a`.
  if (!a || !b) return !a;
  mlir::Value x = a, y = b;
  if (x.getParentBlock() == y.getParentBlock()) {
    return LessInBlock(Places(a).front(), Places(b).front());
  }
  const llvm::SmallVector<Place, 4> pa = Places(a), pb = Places(b);
  // Both lists run from the inside out, and every block around a shared block is shared too, so
  // the first match is the innermost common block.
  for (const Place& x : pa) {
    if (x.block == nullptr) continue;
    for (const Place& y : pb) {
      if (x.block == y.block) return LessInBlock(x, y);
    }
  }
  // std::less gives a total order on pointers even where the built-in comparison leaves the result
  // unspecified.
  return std::less<mlir::Operation*>()(pa.back().op, pb.back().op);
}

namespace {

// The label scalar of a column-name element built from a constant scalar; null otherwise.
std::shared_ptr<Scalar> ElementScalar(mlir::Value element) {
  auto op = element.getDefiningOp<MakeColumnNameElementFromScalarOp>();
  return op ? pushdown::MakeLabelScalar(op->getOperand(0)) : nullptr;
}

// The multiset difference b - a under `SameName`, in IR order.
NameList Missing(const NameList& a, const NameList& b) {
  // Each entry of `a` can account for one name of `b` only: with a = [x] and b = [x, x], the
  // second x is reported missing.
  llvm::SmallVector<bool, 6> used(a.size(), false);
  NameList missing;
  for (mlir::Value name : b) {
    bool found = false;
    for (size_t i = 0; i < a.size() && !found; ++i) {
      if (!used[i] && SameName(a[i], name)) used[i] = found = true;
    }
    if (!found) missing.push_back(name);
  }
  llvm::stable_sort(missing, CompValFunctor());
  return missing;
}

}  // namespace

std::shared_ptr<ColumnName> ReadLabel(mlir::Value name) {
  mlir::Operation* op = name.getDefiningOp();
  // A block argument has no defining operation, so it fails both tests and ends at the null
  // return.
  if (mlir::isa_and_nonnull<MakeColumnNameFromScalarOp>(op)) {
    std::shared_ptr<Scalar> scalar = ElementScalar(op->getOperand(0));
    return scalar ? ColumnName::Single(std::move(scalar)) : nullptr;
  }
  if (mlir::isa_and_nonnull<MakeColumnNameFromVectorOp>(op)) {
    std::vector<std::shared_ptr<Scalar>> levels;
    for (mlir::Value element : op->getOperands()) {
      levels.push_back(ElementScalar(element));
      // One unreadable level makes the whole label unreadable, since a label with a level left out
      // would stand for a different column.
      if (levels.back() == nullptr) return nullptr;
    }
    return ColumnName::MultiFromScalars(levels);
  }
  return nullptr;
}

// True for an empty list.
bool AllReadable(const NameList& names) {
  return llvm::all_of(names, [](mlir::Value name) { return ReadLabel(name) != nullptr; });
}

bool SameName(mlir::Value a, mlir::Value b) {
  // Identity comes first so that a name built from a run-time value, which has no label, still
  // equals itself.
  if (a == b) return true;
  std::shared_ptr<ColumnName> x = ReadLabel(a);
  std::shared_ptr<ColumnName> y = ReadLabel(b);
  return x != nullptr && y != nullptr && x == y;
}

bool valueTypeIncludes(const NameList& a, const NameList& b, NameList& missing) {
  // The difference is complete before `missing` is assigned, so a caller may pass the same list as
  // `b` and `missing`.
  NameList difference = Missing(a, b);
  if (difference.empty()) return true;
  missing = std::move(difference);
  return false;
}

NameList uniqueStr(const NameList& names) {
  NameList sorted(names.begin(), names.end());
  llvm::stable_sort(sorted, CompValFunctor());
  NameList unique;
  for (mlir::Value name : sorted) {
    // Compares with every kept name, not just the last one, because equal names made by separate
    // operations need not be neighbours in IR order. Sorting first means the earliest value is the
    // one kept.
    if (llvm::none_of(unique, [&](mlir::Value kept) { return SameName(kept, name); }))
      unique.push_back(name);
  }
  return unique;
}

// Takes copies because std::includes needs both ranges sorted. Repeats count: {"a", "a"} is not
// included in {"a"}.
bool strIncludes(StringList a, StringList b) {
  llvm::sort(a);
  llvm::sort(b);
  return std::includes(a.begin(), a.end(), b.begin(), b.end());
}

// `out` must not be the same list as `keys`, since appending could move the storage being
// iterated.
void renameKeys(const NameList& keys, const NameList& from, const NameList& to, NameList& out) {
  for (mlir::Value key : keys) {
    mlir::Value renamed = key;
    // The lookup uses the original key and stops at the first hit, so a replacement is not renamed
    // again: from [a, b] to [b, a] swaps the two names. Entries beyond the shorter list are
    // ignored.
    for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
      if (SameName(from[i], key)) {
        renamed = to[i];
        break;
      }
    }
    out.push_back(renamed);
  }
}

// An empty answer can mean an empty list or a value whose names are unknown, such as a block
// argument; callers cannot tell which.
NameList getColumnNames(mlir::Value value) {
  mlir::Operation* op = value.getDefiningOp();
  if (!mlir::isa_and_nonnull<MakeTupleOfColumnNameOp, MakeVectorOrScalarOfColumnNameFromScalarOp,
                             MakeVectorOrScalarOfColumnNameFromVectorOp>(op))
    return {};
  return NameList(op->getOperands().begin(), op->getOperands().end());
}

// A name may contribute no string, so positions in the result need not line up with positions in
// `names`.
StringList toStringVector(const NameList& names) {
  StringList strings;
  for (mlir::Value name : names) strings.append(getStringsFromOp(name));
  return strings;
}

llvm::Expected<NameList> getProjectOpKeyColumnNames(ProjectOp project, bool* isScalarForm) {
  mlir::Value list = project->getOperand(1);
  mlir::Operation* op = list.getDefiningOp();
  const bool scalar = mlir::isa_and_nonnull<MakeVectorOrScalarOfColumnNameFromScalarOp>(op);
  if (!scalar && !mlir::isa_and_nonnull<MakeVectorOrScalarOfColumnNameFromVectorOp>(op)) {
    return llvm::make_error<vevo::TupleErrorInfo>(vevo::StrCat(
        "unknown defining op",
        op ? op->getName().getStringRef() : llvm::StringRef("<block argument>"),
        " of projectOp.getCols()\n"));
  }
  // Written on success only, and the pointer may be null. As with any llvm::Expected, the caller
  // has to check the result before reading or dropping it.
  if (isScalarForm != nullptr) *isScalarForm = scalar;
  return NameList(op->getOperands().begin(), op->getOperands().end());
}

ProjectIntersectOp createProjectIntersectOp(mlir::OpBuilder& builder, mlir::Location loc,
                                            mlir::Value table, mlir::ValueRange names,
                                            mlir::Value chain) {
  NameList wrapped;
  for (mlir::Value name : names) {
    // The list constructor is given column names, so a bare element gets its own single-level name
    // operation first, created ahead of the list that uses it.
    if (mlir::isa<ColumnNameElementType>(name.getType())) {
      name = builder.create<MakeColumnNameFromScalarOp>(
          loc, ColumnNameType::get(builder.getContext()), name);
    }
    wrapped.push_back(name);
  }
  auto list = builder.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(
      loc, VectorOrScalarOfColumnNameType::get(builder.getContext()), wrapped);
  return builder.create<ProjectIntersectOp>(loc, table, list.getResult(), chain);
}

void createProjectOpFromStringKeys(mlir::OpBuilder& builder, mlir::Location loc, mlir::Value table,
                                   mlir::Value chain, const NameList& names, bool intersect,
                                   mlir::Value& outTable, mlir::Value& outChain) {
  mlir::Operation* projection;
  if (intersect) {
    projection = createProjectIntersectOp(builder, loc, table, names, chain);
  } else {
    // The vector constructor is used even for a single name, so getProjectOpKeyColumnNames reports
    // isScalarForm as false for this projection. Bare elements are not wrapped on this branch.
    auto list = builder.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(
        loc, VectorOrScalarOfColumnNameType::get(builder.getContext()), names);
    projection = builder.create<ProjectOp>(loc, table, list.getResult(), chain);
  }
  // Both kinds of projection yield the table first and the chain second. `table` and `chain` came
  // in by value, so a caller may pass the same variables as outputs.
  outTable = projection->getResult(0);
  outChain = projection->getResult(1);
}

}  // namespace velocane
