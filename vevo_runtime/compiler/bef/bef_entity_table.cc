/*
 * Walks a module and turns what it finds into tables of types, kernels, functions, attributes and
 * strings. Each operation is a return, a function or a kernel; functions and the regions of
 * kernels both end up as function entries. Type, kernel and function indices are positions in
 * their vectors, handed out in the order of discovery, and the emitters later write them into the
 * image. Function references are only noted during the walk and resolved after it, so the tables
 * are complete only once the collection has succeeded.
 */
#include "vevo_runtime/compiler/bef/bef_entity_table.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Diagnostics.h"

namespace vevo::internal {

std::string GetTypeText(mlir::Type type) {
  std::string text;
  llvm::raw_string_ostream os(text);
  type.print(os);
  return text;
}

uint32_t EntityTable::GetFunctionIndex(llvm::StringRef name) const {
  // A plain lookup() would yield 0 for a missing name, which is also the index of the first
  // function, so absence needs its own value.
  auto it = function_indices_.find(name);
  return it == function_indices_.end() ? kUnknownFunctionIndex : it->second;
}

mlir::LogicalResult EntityTable::Collect(mlir::ModuleOp module) {
  module_ = module.getOperation();
  // The callback returns nothing, so the walk goes on after a failure and can report errors for
  // several operations; `failed_` remembers that one occurred. The module itself is visited last
  // and skipped, as it is neither function nor kernel.
  module->walk([&](mlir::Operation* op) {
    if (op == module.getOperation()) return;
    if (failed(CollectOp(op))) failed_ = true;
  });
  if (failed_) return mlir::failure();
  // A reference may precede the function it names, so it can be checked only when every function
  // has its index. Only the root of a nested reference is looked up.
  for (const auto& [ref, loc] : function_references_) {
    if (function_indices_.contains(ref.getRootReference().getValue())) continue;
    std::string text;
    llvm::raw_string_ostream os(text);
    ref.print(os);
    mlir::emitError(loc) << "function " << text << " not defined";
    return mlir::failure();
  }
  return mlir::success();
}

mlir::LogicalResult EntityTable::CollectOp(mlir::Operation* op) {
  // Operations inside compiled modules add nothing to the tables and skip the checks below.
  if (BefCompilationUnits::IsInCompiledModule(op)) return mlir::success();

  // Operands from an enclosing region have no register in the function.
  // This holds for returns too: a returned outside value has no result
  // register to name.
  auto check_operands = [op]() -> mlir::LogicalResult {
    for (mlir::Value operand : op->getOperands()) {
      if (operand.getParentRegion() != op->getParentRegion())
        return op->emitError("BEF executor only supports references to kernels within")
               << " the current region";
    }
    return mlir::success();
  };

  // Returns are not kernels: they get no kernel code, and their operand types are picked up when
  // the function around them is added.
  if (IsReturnOp(op)) {
    if (op != &op->getBlock()->back())
      return op->emitError("return op must be at the end of its block");
    return check_operands();
  }

  // Together with the block arguments in AddFunction, this gives an index to the type of each
  // value that gets a register.
  for (mlir::Type type : op->getResultTypes()) AddType(type);
  if (failed(check_operands())) return mlir::failure();

  // Functions are those of the module itself. A `func.func` anywhere else
  // (in a nested module that is not compiled) sits in some function's body,
  // so it is written as the kernel it would be there.
  if (llvm::isa<mlir::func::FuncOp>(op) && op->getParentOp() == module_) return CollectFunc(op);
  return CollectKernel(op);
}

mlir::LogicalResult EntityTable::CollectFunc(mlir::Operation* op) {
  auto func = llvm::cast<mlir::func::FuncOp>(op);
  llvm::StringRef name = func.getSymName();

  // A native function is recorded by its declared signature with a null region, so the checks on
  // the body below do not apply to it.
  if (func->hasAttr(kNativeAttr)) {
    mlir::FunctionType type = func.getFunctionType();
    for (mlir::Type input : type.getInputs()) AddType(input);
    for (mlir::Type result : type.getResults()) AddType(result);
    strings_.insert(name);
    function_indices_[name] = static_cast<uint32_t>(functions_.size());
    functions_.push_back({name, type, FunctionKind::kNativeFunction, nullptr});
    return mlir::success();
  }

  mlir::Region& body = func.getBody();
  if (body.empty()) return func.emitError("external functions are not allowed");

  // An empty first block has no last operation; the function is reported.
  mlir::Block& entry = body.front();
  if (entry.empty()) return func.emitError("all functions need to have a vevo.return");
  mlir::Operation* last = &entry.back();
  if (!IsReturnOp(last)) return last->emitError("all functions need to have a vevo.return");

  bool sync = func->hasAttr(kSyncAttr);
  if (sync) {
    llvm::SmallVector<mlir::Value, 4> seen;
    // Duplicates are found by SSA value, not by type: returning %x, %y, %x is reported at position
    // 2.
    for (auto [position, operand] : llvm::enumerate(last->getOperands())) {
      if (llvm::isa<mlir::BlockArgument>(operand))
        return last->emitError("return value ")
               << position << " is an argument in a sync function";
      if (llvm::is_contained(seen, operand))
        return last->emitError("return value ") << position << " is duplicated in a sync function";
      seen.push_back(operand);
    }
  }

  // The checks above look at the first block only; AddFunction then rejects a body with further
  // blocks.
  return AddFunction(body, name, sync ? FunctionKind::kSyncBEFFunction : FunctionKind::kBEFFunction);
}

llvm::SmallVector<mlir::NamedAttribute, 4> KernelAttributes(mlir::Operation* op) {
  // Stays empty for an unregistered operation, which switches off the filter on declared names
  // below. Collection and kernel emission both go through this function, so they see the same
  // attributes in the same order.
  std::optional<mlir::RegisteredOperationName> info = op->getRegisteredInfo();
  llvm::SmallVector<mlir::NamedAttribute, 4> attributes;
  for (mlir::NamedAttribute named : op->getAttrDictionary()) {
    if (named.getName().getValue() == kCostAttr) continue;
    if (info && !llvm::is_contained(info->getAttributeNames(), named.getName())) continue;
    attributes.push_back(named);
  }
  return attributes;
}

mlir::LogicalResult EntityTable::CollectKernel(mlir::Operation* op) {
  llvm::StringRef kernel = op->getName().getStringRef();
  // The code is the kernel's position in `kernels_`, so the name must be pushed exactly when the
  // insertion succeeds; later uses of the kernel share its code.
  if (kernel_codes_.try_emplace(kernel, static_cast<uint32_t>(kernels_.size())).second) {
    kernels_.push_back(kernel);
    strings_.insert(kernel);
  }

  for (mlir::NamedAttribute named : KernelAttributes(op)) {
    llvm::StringRef name = named.getName().getValue();
    mlir::Attribute attr = named.getValue();
    if (!BefAttrEmitter::IsSupportedAttribute(attr)) {
      // Only the first error of the walk reports an attribute.
      if (!failed_) op->emitError() << "BEF files cannot encode the '" << name << "' attribute";
      return mlir::failure();
    }
    // A function reference stays out of `attributes_`, so the function emitter finds no offset for
    // it and writes a function index instead. A reference to a compiled module falls through and
    // is stored as an ordinary attribute.
    if (auto ref = llvm::dyn_cast<mlir::SymbolRefAttr>(attr);
        ref && !units_.IsCompiledModuleReference(ref)) {
      function_references_.emplace_back(ref, op->getLoc());
      continue;
    }
    if (collect_attribute_names_and_types_) {
      strings_.insert(name);
      AddAttributeType(attr);
    }
    // Lists of function references go into kernel entries only.
    if (!IsFunctionReferenceList(attr)) attributes_.insert(attr);
  }

  // Nested operations were visited before their owner, so inner functions get lower indices: for a
  // function @f whose only kernel has one region, the region is function 0 and @f is function 1.
  for (mlir::Region& region : op->getRegions())
    if (failed(AddFunction(region, "", FunctionKind::kBEFFunction))) return mlir::failure();
  return mlir::success();
}

void EntityTable::AddType(mlir::Type type) {
  // The size is taken before the push, so the index equals the type's position in `types_`; a type
  // seen before keeps its index.
  if (!type_indices_.try_emplace(type, static_cast<uint32_t>(types_.size())).second) return;
  types_.push_back(type);
  strings_.insert(GetTypeText(type));
}

void EntityTable::AddAttributeType(mlir::Attribute attr) {
  if (auto integer = llvm::dyn_cast<mlir::IntegerAttr>(attr)) {
    AddType(integer.getType());
  } else if (auto fp = llvm::dyn_cast<mlir::FloatAttr>(attr)) {
    AddType(fp.getType());
  } else if (auto array = llvm::dyn_cast<mlir::ArrayAttr>(attr)) {
    // Arrays are searched recursively for integer and float elements; other attribute kinds
    // contribute no type.
    for (mlir::Attribute element : array) AddAttributeType(element);
  }
}

mlir::LogicalResult EntityTable::AddFunction(mlir::Region& region, llvm::StringRef name,
                                             FunctionKind kind) {
  // An empty region does not have one block either, so a kernel with a bodiless region fails here
  // too.
  if (!region.hasOneBlock())
    return mlir::emitError(region.getLoc()) << "multi-block regions cannot be emitted to BEF files";
  mlir::Block& block = region.front();
  for (mlir::Type type : block.getArgumentTypes()) AddType(type);
  strings_.insert(name);
  // Must be read before the push_back below, since it is the position the new entry will take.
  auto index = static_cast<uint32_t>(functions_.size());
  region_functions_[&region] = index;
  function_indices_[name] = index;

  // The results are those of the block's closing `vevo.return`; a block that
  // has none returns nothing, which is also what its body writes.
  llvm::SmallVector<mlir::Type, 4> results;
  if (!block.empty() && IsReturnOp(&block.back()))
    results.assign(block.back().operand_type_begin(), block.back().operand_type_end());
  // The signature is built from the block, not from the declared type of the function: arguments
  // (i32, f32) and a return of one i32 give (i32, f32) -> i32.
  auto type = mlir::FunctionType::get(region.getContext(), block.getArgumentTypes(), results);
  functions_.push_back({name, type, kind, &region});
  return mlir::success();
}

}  // namespace vevo::internal
