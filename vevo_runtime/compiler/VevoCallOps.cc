// Calls by name, returns, and the two checks that calls and region-holding
// operations share: the callee lookup and the region-return check.
#include "llvm/ADT/STLExtras.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/SymbolTable.h"
#include "vevo_runtime/compiler/VevoOps.h"

namespace vevo::compiler {

// Returns null after reporting the error on `op`, so callers only pass the failure on and add no
// message of their own.
mlir::func::FuncOp lookupCallee(mlir::Operation* op, mlir::FlatSymbolRefAttr callee) {
  mlir::func::FuncOp function;
  // Symbols are looked up among the direct children of the nearest module;
  // an operation outside any module names no function.
  if (callee) {
    if (auto module = op->getParentOfType<mlir::ModuleOp>()) {
      auto name = mlir::StringAttr::get(module.getContext(), callee.getValue());
      // The cast yields null both for a name that is not found and for a symbol that is no
      // function; the two share one error below.
      function = llvm::dyn_cast_or_null<mlir::func::FuncOp>(
          mlir::SymbolTable::lookupSymbolIn(module, name));
    }
  }
  if (!function) {
    op->emitOpError() << "'" << (callee ? callee.getValue() : llvm::StringRef())
                      << "' does not reference a valid function";
  }
  return function;
}

// Looks only at the last operation of the region's first block. A missing return is reported on
// `owner`, a wrong one on the return itself, so the message points at the operation to change.
mlir::LogicalResult checkVEVOReturn(mlir::Operation* owner, mlir::Region& region,
                                    mlir::TypeRange resultTypes) {
  ReturnOp terminator;
  if (!region.empty() && !region.front().empty())
    terminator = llvm::dyn_cast<ReturnOp>(region.front().back());
  if (!terminator) return owner->emitOpError("expected vevo.return in body");
  // llvm::equal compares lengths as well as elements, so a return with too few or too many
  // operands fails here too.
  if (!llvm::equal(terminator.getOperandTypes(), resultTypes)) {
    return terminator.emitOpError()
           << "operand types don't match '" << owner->getName() << "' result";
  }
  return mlir::success();
}

//===----------------------------------------------------------------------===//
// vevo.call
//===----------------------------------------------------------------------===//

mlir::FunctionType CallOp::getCalleeType() {
  // Built from the call's own operands and results, not from the function it names, so printing
  // works even when the name does not resolve.
  return mlir::FunctionType::get(getContext(), getOperandTypes(), getResultTypes());
}

mlir::CallInterfaceCallable CallOp::getCallableForCallee() {
  // The callable is a union of a symbol reference and a value; the explicit conversion from the
  // flat reference selects the symbol member.
  return mlir::SymbolRefAttr(getCalleeAttr());
}

void CallOp::setCalleeFromCallable(mlir::CallInterfaceCallable callee) {
  if (getCalleeAttr()) {
    // The property holds flat references only: a nested one has no place.
    if (auto symbol = llvm::dyn_cast_if_present<mlir::FlatSymbolRefAttr>(
            llvm::dyn_cast<mlir::SymbolRefAttr>(callee))) {
      setCalleeAttr(symbol);
    }
    // A named call stays named: given a value or a nested reference, it keeps its old callee.
    return;
  }
  // Without a name, the callee is the value in operand 0.
  if (auto value = llvm::dyn_cast<mlir::Value>(callee); value && getNumOperands() > 0)
    setOperand(0, value);
}

mlir::Operation::operand_range CallOp::getArgOperands() { return getOperands(); }

mlir::MutableOperandRange CallOp::getArgOperandsMutable() { return getOperandsMutable(); }

// Reads a form such as `@f(%x) : (i32) -> i32`. The operands are collected unresolved because
// their types come only with the function type at the end; resolving them also rejects a list
// whose length differs from the type's inputs.
mlir::ParseResult CallOp::parse(mlir::OpAsmParser& parser, mlir::OperationState& result) {
  mlir::SymbolRefAttr callee;
  llvm::SmallVector<mlir::OpAsmParser::UnresolvedOperand, 4> operands;
  mlir::FunctionType type;
  if (parser.parseAttribute(callee, getCalleeAttrName(result.name), result.attributes) ||
      parser.parseOperandList(operands, mlir::OpAsmParser::Delimiter::Paren) ||
      parser.parseOptionalAttrDict(result.attributes) || parser.parseColonType(type)) {
    return mlir::failure();
  }
  result.addTypes(type.getResults());
  return parser.resolveOperands(operands, type.getInputs(), parser.getNameLoc(),
                                result.operands);
}

void CallOp::print(mlir::OpAsmPrinter& p) {
  p << ' ';
  p.printAttributeWithoutType(getCalleeAttr());
  p << '(' << getOperands() << ')';
  // The callee is already printed before the parentheses, so it is left out of the dictionary.
  p.printOptionalAttrDict((*this)->getAttrs(), {getCalleeAttrName()});
  p << " : " << getCalleeType();
}

// The call must agree exactly with the function's signature; no conversion is considered.
mlir::LogicalResult CallOp::verify() {
  mlir::func::FuncOp callee = lookupCallee(*this, getCalleeAttr());
  if (!callee) return mlir::failure();
  mlir::FunctionType type = callee.getFunctionType();

  // Counts are compared before types because zip stops at the shorter list: without this, two
  // operands against three inputs could pass. The results below follow the same order.
  if (type.getNumInputs() != getNumOperands())
    return emitOpError("incorrect number of operands for callee");
  for (auto [operand, input] : llvm::zip(getOperandTypes(), type.getInputs())) {
    if (operand != input) return emitOpError("operand type mismatch");
  }
  if (type.getNumResults() != getNumResults())
    return emitOpError("incorrect number of results for callee");
  for (auto [result, expected] : llvm::zip(getResultTypes(), type.getResults())) {
    if (result != expected) return emitOpError("result type mismatch");
  }
  return mlir::success();
}

//===----------------------------------------------------------------------===//
// vevo.return
//===----------------------------------------------------------------------===//

mlir::ParseResult ReturnOp::parse(mlir::OpAsmParser& parser, mlir::OperationState& result) {
  llvm::SmallVector<mlir::OpAsmParser::UnresolvedOperand, 4> operands;
  llvm::SmallVector<mlir::Type, 4> types;
  // Taken before the operands, so a mismatch between the numbers of operands and types is reported
  // at the start of the list.
  llvm::SMLoc loc = parser.getCurrentLocation();
  if (parser.parseOperandList(operands)) return mlir::failure();
  // Types follow only when there is an operand to type.
  if (!operands.empty() && parser.parseColonTypeList(types)) return mlir::failure();
  return parser.resolveOperands(operands, types, loc, result.operands);
}

void ReturnOp::print(mlir::OpAsmPrinter& p) {
  // The bare form has neither blank nor colon, which is what parse expects when there are no
  // operands.
  if (getNumOperands() == 0) return;
  p << ' ' << getOperands() << " : " << getOperandTypes();
}

// Inside a function the operands must be its results; a region of a vevo
// operation is checked by its owner (checkVEVOReturn).
mlir::LogicalResult ReturnOp::verify() {
  // A return without a parent, or directly under another kind of operation, passes here.
  auto function = llvm::dyn_cast_or_null<mlir::func::FuncOp>((*this)->getParentOp());
  if (!function) return mlir::success();

  llvm::ArrayRef<mlir::Type> results = function.getFunctionType().getResults();
  // Equal counts also keep `results[index]` in range in the loop below.
  if (getNumOperands() != results.size()) {
    return emitOpError("has ") << getNumOperands()
                               << " operands, but enclosing function returns "
                               << results.size();
  }
  for (auto [index, operand] : llvm::enumerate(getOperandTypes())) {
    if (operand != results[index]) {
      return emitError() << "type of return operand " << index << " (" << operand
                         << ") doesn't match function result type (" << results[index]
                         << ")";
    }
  }
  return mlir::success();
}

}  // namespace vevo::compiler
