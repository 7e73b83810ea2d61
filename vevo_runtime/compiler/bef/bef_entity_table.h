// What a BEF image will hold, gathered by one walk over an MLIR module:
// attribute constants, kernel names, functions, types and strings. The walk
// also rejects what BEF cannot express, reporting MLIR errors.
#ifndef VEVO_RUNTIME_COMPILER_BEF_BEF_ENTITY_TABLE_H_
#define VEVO_RUNTIME_COMPILER_BEF_BEF_ENTITY_TABLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/StringSet.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Region.h"
#include "mlir/Support/LogicalResult.h"
#include "vevo_runtime/compiler/bef/bef_attr_emitter.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"

namespace vevo::internal {

// Operation names and attributes with a fixed meaning to the writer.
inline constexpr llvm::StringLiteral kReturnOpName = "vevo.return";
inline constexpr llvm::StringLiteral kCostAttr = "_vevo_cost";
inline constexpr llvm::StringLiteral kNativeAttr = "vevo.native";
inline constexpr llvm::StringLiteral kSyncAttr = "vevo.sync";

inline bool IsReturnOp(mlir::Operation* op) { return op->getName().getStringRef() == kReturnOpName; }

// The attributes that the kernel of `op` receives, in name order, the order in which kernels
// read them by position: of a registered operation only those it declares, so that an extra
// attribute can never take the place of one the kernel names; of an unregistered operation its
// whole dictionary. Never the cost annotation.
llvm::SmallVector<mlir::NamedAttribute, 4> KernelAttributes(mlir::Operation* op);

// The printed MLIR text of `type`, as the Types section names it.
std::string GetTypeText(mlir::Type type);

class EntityTable {
 public:
  struct FunctionEntry {
    llvm::StringRef name;  // empty for a region function
    mlir::FunctionType type;
    FunctionKind kind;
    mlir::Region* region;  // null for a native function
  };

  EntityTable(mlir::ModuleOp module, bool collect_attribute_names_and_types)
      : units_(module), collect_attribute_names_and_types_(collect_attribute_names_and_types) {}

  // Walks `module` (nested operations before their owner) and then checks
  // that every function reference names a function. Failure means that
  // errors were reported.
  mlir::LogicalResult Collect(mlir::ModuleOp module);

  uint32_t GetTypeIndex(mlir::Type type) const { return type_indices_.lookup(type); }
  // The function index of `name`, or kUnknownFunctionIndex.
  uint32_t GetFunctionIndex(llvm::StringRef name) const;

  llvm::ArrayRef<mlir::Attribute> attributes() const { return attributes_.getArrayRef(); }
  llvm::ArrayRef<llvm::StringRef> kernels() const { return kernels_; }
  uint32_t GetKernelCode(llvm::StringRef name) const { return kernel_codes_.lookup(name); }
  llvm::ArrayRef<FunctionEntry> functions() const { return functions_; }
  uint32_t GetRegionFunctionIndex(mlir::Region* region) const { return region_functions_.lookup(region); }
  llvm::ArrayRef<mlir::Type> types() const { return types_; }
  const llvm::StringSet<>& strings() const { return strings_; }
  BefCompilationUnits& units() { return units_; }

 private:
  // Collects one operation; failure leaves the operation.
  mlir::LogicalResult CollectOp(mlir::Operation* op);
  mlir::LogicalResult CollectFunc(mlir::Operation* op);
  mlir::LogicalResult CollectKernel(mlir::Operation* op);

  void AddType(mlir::Type type);
  void AddAttributeType(mlir::Attribute attr);
  mlir::LogicalResult AddFunction(mlir::Region& region, llvm::StringRef name, FunctionKind kind);

  BefCompilationUnits units_;
  mlir::Operation* module_ = nullptr;
  bool collect_attribute_names_and_types_;
  bool failed_ = false;

  llvm::SetVector<mlir::Attribute> attributes_;
  std::vector<llvm::StringRef> kernels_;
  llvm::StringMap<uint32_t> kernel_codes_;
  std::vector<FunctionEntry> functions_;
  llvm::DenseMap<mlir::Region*, uint32_t> region_functions_;
  llvm::StringMap<uint32_t> function_indices_;
  std::vector<mlir::Type> types_;
  llvm::DenseMap<mlir::Type, uint32_t> type_indices_;
  llvm::StringSet<> strings_;
  // Function references to check once the walk succeeded, in walk order.
  std::vector<std::pair<mlir::SymbolRefAttr, mlir::Location>> function_references_;
};

}  // namespace vevo::internal

#endif  // VEVO_RUNTIME_COMPILER_BEF_BEF_ENTITY_TABLE_H_
