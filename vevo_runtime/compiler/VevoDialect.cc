#include "vevo_runtime/compiler/VevoDialect.h"

#include "llvm/ADT/STLExtras.h"
#include "mlir/Interfaces/CallInterfaces.h"
#include "mlir/Transforms/InliningUtils.h"
#include "vevo_runtime/compiler/VevoOps.h"

#include "vevo_runtime/compiler/VevoDialect.cpp.inc"

namespace vevo::compiler {
namespace {

// Lets MLIR's inliner replace a `vevo.call` by the body of its callee.
struct VEVOInlinerInterface : mlir::DialectInlinerInterface {
  using DialectInlinerInterface::DialectInlinerInterface;

  // Only `vevo.call` is a call site. The callee's terminators are rewritten
  // into the caller by handleTerminator below, which covers a single-block
  // body: a callee of several blocks would need a branch this dialect does
  // not have, so it stays a call.
  bool isLegalToInline(mlir::Operation* call, mlir::Operation* callable,
                       bool /*wouldBeCloned*/) const final {
    if (!llvm::isa<CallOp>(call)) return false;
    auto function = llvm::dyn_cast<mlir::CallableOpInterface>(callable);
    mlir::Region* body = function ? function.getCallableRegion() : nullptr;
    return body && body->hasOneBlock();
  }

  bool isLegalToInline(mlir::Operation* /*op*/, mlir::Region* /*dest*/,
                       bool /*wouldBeCloned*/, mlir::IRMapping& /*mapping*/) const final {
    return true;
  }

  // The call's results become the operands of the callee's `vevo.return`,
  // position by position as far as both go.
  void handleTerminator(mlir::Operation* op, mlir::ValueRange valuesToReplace) const final {
    auto terminator = llvm::dyn_cast<ReturnOp>(op);
    if (!terminator) return;
    for (auto [value, replacement] : llvm::zip(valuesToReplace, terminator.getOperands()))
      value.replaceAllUsesWith(replacement);
  }
};

}  // namespace

void VEVODialect::initialize() {
  // The runtime's kernel set has names without an operation class here
  // ("vevo.minus.i32", ...): keep such operations and types as unregistered
  // members of the namespace instead of rejecting them.
  allowUnknownOperations();
  allowUnknownTypes();
  registerTypes();
  addInterfaces<VEVOInlinerInterface>();
  registerOperations();
}

}  // namespace vevo::compiler
