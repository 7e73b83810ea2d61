/*
 * Recovers constants from the operations that define IR values, and finds or builds the chains
 * that order kernels. The collectors walk recursively from a value through constructor operands to
 * leaf operations, while the single-value readers look at one defining operation and share one
 * attribute lookup. Collecting strings joins the two: it gathers the leaves, then reads each
 * string leaf. Null values are accepted by the readers and collectors, which answer with nothing
 * or a failure.
 */
#include "velocane/lib/ir_helpers.h"

#include "llvm/ADT/APInt.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "velocane/ir/LumoOps.h"
#include "velocane/ir/VelocaneOps.h"
#include "vevo_runtime/compiler/VevoTypes.h"

namespace velocane {
namespace {

// Values the collectors return as they are.
bool IsLeaf(mlir::Operation* op) {
  return mlir::isa<MakeScalarF64Op, MakeScalarI1Op, MakeScalarIntOp, MakeInvalidScalarNullOp,
                   MakeScalarTimestampNsOp, lumo::GetStringOp>(op);
}

// Constructors whose operands the collectors follow.
bool IsContainer(mlir::Operation* op) {
  return mlir::isa<MakeColumnNameElementFromScalarOp, MakeColumnNameElementFromVectorOp,
                   MakeColumnNameFromScalarOp, MakeColumnNameFromVectorOp, MakeScalarStrOp,
                   MakeTupleOfColumnNameOp, MakeTupleOfStrOp, MakeTupleOfVectorOrScalarOfStrOp,
                   MakeVectorOrScalarOfColumnNameFromScalarOp,
                   MakeVectorOrScalarOfColumnNameFromVectorOp, MakeVectorOrScalarOfStrFromScalarOp,
                   MakeVectorOrScalarOfStrFromVectorOp>(op);
}

// An operation that is neither leaf nor container ends its branch silently, so callers cannot tell
// from the leaves alone that something was skipped.
void CollectLeaves(mlir::Value value, llvm::SmallVectorImpl<mlir::Value>& leaves) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) return;  // a block argument: opaque
  if (IsLeaf(op)) {
    leaves.push_back(value);
  } else if (IsContainer(op)) {
    for (mlir::Value operand : op->getOperands()) CollectLeaves(operand, leaves);
  }
}

// The "value" attribute of the operation defining `value`: the inherent one,
// else a discardable one; null when there is neither.
mlir::Attribute ConstantAttr(mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) return {};
  mlir::Attribute attr;
  // The optional is empty when the operation has no inherent attribute of that name, and can hold
  // a null attribute when it is merely unset. Testing attr afterwards covers both cases before the
  // discardable lookup.
  if (std::optional<mlir::Attribute> inherent = op->getInherentAttr("value")) attr = *inherent;
  if (!attr) attr = op->getDiscardableAttr("value");
  return attr;
}

std::optional<uint64_t> Low64Bits(mlir::Value value) {
  auto attr = mlir::dyn_cast_or_null<mlir::IntegerAttr>(ConstantAttr(value));
  if (!attr) return std::nullopt;
  // Resizing comes first because getZExtValue asserts when the value needs more than 64 bits. A
  // wider constant keeps its low 64 bits, and an i8 holding -5 becomes 251.
  return attr.getValue().zextOrTrunc(64).getZExtValue();
}

}  // namespace

llvm::SmallVector<mlir::Value, 6> getScalarsFromOp(const mlir::Value& value) {
  llvm::SmallVector<mlir::Value, 6> leaves;
  CollectLeaves(value, leaves);
  return leaves;
}

llvm::SmallVector<llvm::StringRef, 3> getStringsFromOp(
    const mlir::Value& value, std::map<llvm::StringRef, mlir::Value>* map) {
  llvm::SmallVector<mlir::Value, 6> leaves;
  CollectLeaves(value, leaves);
  llvm::SmallVector<llvm::StringRef, 3> strings;
  for (mlir::Value leaf : leaves) {
    auto op = leaf.getDefiningOp<lumo::GetStringOp>();
    if (!op) continue;
    std::optional<llvm::StringRef> text = GetStringValue(leaf);
    if (!text) continue;  // a get_string without its attribute
    strings.push_back(*text);
    // emplace leaves an existing key alone, so a text met twice appears twice in the strings but
    // once in the map.
    if (map) map->emplace(*text, leaf);
  }
  return strings;
}

bool HasOutputChain(mlir::Operation* op) {
  // The result count is tested before back(), which must not be called on an empty range.
  return op && op->getNumResults() > 0 &&
         mlir::isa<vevo::compiler::ChainType>(op->getResults().back().getType());
}

mlir::Value GetOutputChain(mlir::Operation* op) {
  if (!op || op->getNumResults() == 0) return {};
  return op->getResults().back();
}

mlir::Value GetOrNewChain(mlir::OpBuilder& builder, mlir::Value value) {
  mlir::Operation* producer = value ? value.getDefiningOp() : nullptr;
  // A null producer is fine here: HasOutputChain answers false for it, and a new chain is made.
  if (HasOutputChain(producer)) return GetOutputChain(producer);
  return builder.create<vevo::compiler::NewChainOp>(builder.getUnknownLoc()).getResult();
}

vevo::compiler::MergeChainsOp CreateMergeChainsOp(mlir::OpBuilder& builder, mlir::Location loc,
                                                  llvm::ArrayRef<mlir::Value> chains) {
  return builder.create<vevo::compiler::MergeChainsOp>(
      loc, vevo::compiler::ChainType::get(builder.getContext()), mlir::ValueRange(chains));
}

mlir::Value MergeChains(mlir::OpBuilder& builder, mlir::Location loc,
                        llvm::ArrayRef<mlir::Value> chains) {
  return CreateMergeChainsOp(builder, loc, chains).getResult();
}

std::optional<int64_t> GetIntegerValue(mlir::Value value) {
  std::optional<uint64_t> bits = Low64Bits(value);
  if (!bits) return std::nullopt;
  // The cast reinterprets the bits, so an i64 stored as 2^64 - 5 comes back as -5.
  return static_cast<int64_t>(*bits);
}

std::optional<uint64_t> GetUnsignedIntegerValue(mlir::Value value) { return Low64Bits(value); }

std::optional<double> GetDoubleValue(mlir::Value value) {
  auto attr = mlir::dyn_cast_or_null<mlir::FloatAttr>(ConstantAttr(value));
  if (!attr) return std::nullopt;
  return attr.getValueAsDouble();
}

std::optional<llvm::StringRef> GetStringValue(mlir::Value value) {
  auto attr = mlir::dyn_cast_or_null<mlir::StringAttr>(ConstantAttr(value));
  if (!attr) return std::nullopt;
  return attr.getValue();
}

mlir::FailureOr<std::optional<std::string>> GetOptionalStringValue(mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) return mlir::failure();
  // Tested before the operand count, so that a null constructor means "no string" and not a
  // failure. Callers must therefore check for failure first and for an empty optional second.
  if (mlir::isa<MakeOptionalStringNullOp>(op)) return std::optional<std::string>();
  if (op->getNumOperands() == 0) return mlir::failure();
  std::optional<llvm::StringRef> text = GetStringValue(op->getOperand(0));
  if (!text) return mlir::failure();
  // The text is copied, so the result does not depend on the attribute's storage.
  return std::optional<std::string>(text->str());
}

}  // namespace velocane
