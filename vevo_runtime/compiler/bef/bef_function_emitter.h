// `vevo::BEFFunctionEmitter`: writes the bodies of BEF functions
// (the `Functions` section payload): register table, kernel table with the
// stream of each kernel, result registers and the 32-bit kernel entries.
#ifndef VEVO_RUNTIME_COMPILER_BEF_BEF_FUNCTION_EMITTER_H_
#define VEVO_RUNTIME_COMPILER_BEF_BEF_FUNCTION_EMITTER_H_

#include <cstdint>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/StringMap.h"
#include "mlir/IR/Block.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Value.h"
#include "vevo_runtime/compiler/bef/bef_emitter.h"
#include "vevo_runtime/compiler/bef/bef_entity_table.h"
#include "vevo_runtime/compiler/bef/bef_location_emitter.h"

namespace vevo {
namespace internal {

// Offsets that the module-level sections assigned.
struct EntityIndex {
  struct FunctionIndexEntry {
    uint32_t name_offset;
    uint64_t function_offset;
    mlir::FunctionType type;
    FunctionKind kind;
  };

  llvm::StringMap<uint32_t> string_offsets;
  llvm::DenseMap<mlir::Attribute, uint32_t> attribute_offsets;
  std::vector<FunctionIndexEntry> functions;
};

}  // namespace internal

class BEFFunctionEmitter : public BefEmitter {
 public:
  BEFFunctionEmitter(const internal::EntityTable& entities, const internal::EntityIndex& index)
      : entities_(entities), index_(index) {}

  // Appends the body of the function held by `block`, whose region belongs
  // to `owner`. The optional emitters receive the function's part of the
  // `AttributeNames` and `RegisterTypes` sections.
  void EmitFunction(mlir::Block& block, mlir::Operation* owner, BefLocationEmitter& locations,
                    BefEmitter* attribute_names, BefEmitter* register_types);

  void Reset();

 private:
  // Gives `value` the next register; writes its use count into `table` and
  // its type index into `types`.
  void EmitRegisterTable(mlir::Value value, BefEmitter& table, BefEmitter& types);
  // Appends the kernel id of each use of `value` (returns excepted) to `ids`
  // and their number to `counts`, as words.
  void EmitKernelResultUsers(mlir::Value value, BefEmitter& counts, BefEmitter& ids) const;
  // Appends one kernel entry of `op` to `entries` and its attribute names.
  void EmitKernel(mlir::Operation* op, BefLocationEmitter& locations, BefEmitter& entries,
                  BefEmitter* attribute_names);

  uint32_t GetRegister(mlir::Value value) const { return registers_.lookup(value); }

  const internal::EntityTable& entities_;
  const internal::EntityIndex& index_;
  llvm::DenseMap<mlir::Value, uint32_t> registers_;
  llvm::DenseMap<mlir::Operation*, uint32_t> kernel_ids_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_COMPILER_BEF_BEF_FUNCTION_EMITTER_H_
