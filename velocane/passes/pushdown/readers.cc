/*
 * Reads constants back out of the IR by following a value to the operations that define it and
 * building the column name, label or string list they describe. The column name readers all go
 * through MakeColumnNameFromValue, which gets its label from MakeLabelScalar. A value defined by
 * another operation, or by none, as with a block argument, gives an error that names the value.
 * MakeLabelScalar returns null instead, and its caller turns that into an error. The list readers
 * stop at the first member that fails, so a caller gets a whole list or an error.
 */
#include "velocane/passes/pushdown/readers.h"

#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/VelocaneTypes.h"
#include "velocane/lib/ir_helpers.h"
#include "velocane/lib/scalar.h"
#include "vevo_runtime/lib/runtime/support/str_cat.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"

namespace pushdown {

llvm::Error ValueError(const char* prefix, mlir::Value value) {
  return llvm::make_error<vevo::TupleErrorInfo>(vevo::StrCat(prefix, value));
}

llvm::Expected<ColumnNamePtr> MakeColumnNameFromValue(mlir::Value value) {
  // The walk goes backwards from the name to its element and then to the scalar, the reverse of
  // the order in which they are built. Each step has its own error text, so the message tells
  // where the pattern stopped matching.
  auto name = value.getDefiningOp<velocane::MakeColumnNameFromScalarOp>();
  if (!name) return ValueError("can not make ColumnName: ", value);
  mlir::Value element_value = name->getOperand(0);
  auto element = element_value.getDefiningOp<velocane::MakeColumnNameElementFromScalarOp>();
  if (!element) return ValueError("can not make ColumnNameElement: ", element_value);
  mlir::Value scalar_value = element->getOperand(0);
  std::shared_ptr<velocane::Scalar> scalar = MakeLabelScalar(scalar_value);
  if (scalar == nullptr) return ValueError("can not make Scalar: ", scalar_value);
  return velocane::ColumnName::Single(std::move(scalar));
}

std::shared_ptr<velocane::Scalar> MakeLabelScalar(mlir::Value value) {
  if (auto i64 = value.getDefiningOp<velocane::MakeScalarIntOp>()) {
    std::optional<int64_t> number = velocane::GetIntegerValue(i64->getOperand(0));
    // An integer whose value is not known from the IR gives null, not a default label.
    return number ? std::make_shared<velocane::I64Scalar>(*number) : nullptr;
  }
  if (auto str = value.getDefiningOp<velocane::MakeScalarStrOp>()) {
    std::optional<llvm::StringRef> text = velocane::GetStringValue(str->getOperand(0));
    return std::make_shared<velocane::StringScalar>(text ? text->str() : std::string());
  }
  // Integer and string labels are the only kinds read; any other scalar ends here.
  return nullptr;
}

llvm::Expected<std::vector<ColumnNamePtr>> MakeColumnNameVector(mlir::Value value) {
  auto tuple = value.getDefiningOp<velocane::MakeTupleOfColumnNameOp>();
  if (!tuple) return ValueError("can not make ColumnNameVector: ", value);
  std::vector<ColumnNamePtr> names;
  // A tuple without members gives an empty vector, which is not an error.
  for (mlir::Value operand : tuple->getOperands()) {
    llvm::Expected<ColumnNamePtr> name = MakeColumnNameFromValue(operand);
    if (!name) return name.takeError();
    names.push_back(std::move(*name));
  }
  return names;
}

llvm::Expected<velocane::VectorOrScalarOf<ColumnNamePtr>> MakeVectorOrScalarOfColumnName(
    mlir::Value value) {
  using Names = velocane::VectorOrScalarOf<ColumnNamePtr>;
  mlir::Operation* op = value.getDefiningOp();
  // The null-tolerant test is needed because a block argument has no defining operation; it falls
  // through to the error at the end.
  if (mlir::isa_and_nonnull<velocane::MakeVectorOrScalarOfColumnNameFromScalarOp>(op)) {
    llvm::Expected<ColumnNamePtr> name = MakeColumnNameFromValue(op->getOperand(0));
    if (!name) return name.takeError();
    return Names(std::move(*name));
  }
  // The form is kept along with the names: a vector of one name stays a vector and does not become
  // the scalar form.
  if (mlir::isa_and_nonnull<velocane::MakeVectorOrScalarOfColumnNameFromVectorOp>(op)) {
    std::vector<ColumnNamePtr> names;
    for (mlir::Value operand : op->getOperands()) {
      llvm::Expected<ColumnNamePtr> name = MakeColumnNameFromValue(operand);
      if (!name) return name.takeError();
      names.push_back(std::move(*name));
    }
    return Names(std::move(names));
  }
  return ValueError("can not make vector or scalar of ColumnName: ", value);
}

llvm::Expected<velocane::VectorOrScalarOf<std::string>> MakeVectorOrScalarOfStr(
    mlir::Value value) {
  using Strings = velocane::VectorOrScalarOf<std::string>;
  auto text = [](mlir::Value operand) {
    std::optional<llvm::StringRef> found = velocane::GetStringValue(operand);
    return found ? found->str() : std::string();
  };
  mlir::Operation* op = value.getDefiningOp();
  if (mlir::isa_and_nonnull<velocane::MakeVectorOrScalarOfStrFromScalarOp>(op))
    return Strings(text(op->getOperand(0)));
  if (mlir::isa_and_nonnull<velocane::MakeVectorOrScalarOfStrFromVectorOp>(op)) {
    std::vector<std::string> texts;
    for (mlir::Value operand : op->getOperands()) texts.push_back(text(operand));
    return Strings(std::move(texts));
  }
  return ValueError("can not make VectorOrScalarOfStr: ", value);
}

llvm::Expected<std::vector<velocane::VectorOrScalarOf<std::string>>>
MakeTupleOfVectorOrScalarOfStr(mlir::Value value) {
  auto tuple = value.getDefiningOp<velocane::MakeTupleOfVectorOrScalarOfStrOp>();
  if (!tuple) return ValueError("can not make TupleOfVectorOrScalarOfStr: ", value);
  std::vector<velocane::VectorOrScalarOf<std::string>> entries;
  // Each entry keeps its own form, so a scalar "sum" followed by the vector "min", "max" gives two
  // entries, not three.
  for (mlir::Value operand : tuple->getOperands()) {
    auto entry = MakeVectorOrScalarOfStr(operand);
    if (!entry) return entry.takeError();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

bool IsTableType(mlir::Type type) { return mlir::isa<velocane::TableType>(type); }

int32_t getNumTableResults(mlir::Operation* op) {
  return static_cast<int32_t>(llvm::count_if(op->getResultTypes(), IsTableType));
}

int32_t getNumTableOperands(mlir::Operation* op) {
  // Operands are counted, not distinct tables: a table passed twice counts as two.
  return static_cast<int32_t>(llvm::count_if(op->getOperandTypes(), IsTableType));
}

}  // namespace pushdown
