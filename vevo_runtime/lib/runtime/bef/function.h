// The interface through which every function of an opened BEF image is
// called, whatever its kind.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_FUNCTION_H_
#define VEVO_RUNTIME_LIB_RUNTIME_FUNCTION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

class ExecutionContext;

class Function {
 public:
  virtual ~Function();

  llvm::StringRef name() const { return name_; }
  FunctionKind function_kind() const { return function_kind_; }
  size_t num_arguments() const { return num_arguments_; }
  size_t num_results() const { return types_.size() - num_arguments_; }
  llvm::ArrayRef<TypeName> argument_types() const { return llvm::ArrayRef(types_).take_front(num_arguments_); }
  llvm::ArrayRef<TypeName> result_types() const { return llvm::ArrayRef(types_).drop_front(num_arguments_); }

  // Starts the function; the result slots (one per result type, owned by the
  // caller) are bound when it returns and become available as it runs.
  virtual void Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*> arguments,
                       llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const = 0;

  // As `Execute` with owning argument references. By default the arguments go
  // to `Execute` as plain pointers and the references are released afterwards.
  virtual void ExecuteByValue(const ExecutionContext& exec_ctx,
                              std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                              llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const;

  // As `ExecuteByValue`; an implementation may start the work as a task of
  // the execution context's work queue.
  virtual void ExecuteAsync(const ExecutionContext& exec_ctx,
                            std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                            llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const = 0;

  // Keep the function (and what owns it) alive while a caller holds it.
  virtual void AddRef() const = 0;
  virtual void DropRef() const = 0;

 protected:
  // `types`: the argument types followed by the result types; the first
  // `num_arguments` of them are the arguments'.
  Function(llvm::StringRef name, FunctionKind function_kind, size_t num_arguments,
           llvm::ArrayRef<TypeName> types);

 private:
  virtual void VtableAnchor();

  llvm::StringRef name_;
  FunctionKind function_kind_;
  size_t num_arguments_;
  std::vector<TypeName> types_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_FUNCTION_H_
