// Native functions: functions of kind 1 whose body is a plain function of the
// process, found by name in a process-wide registry when an image is opened.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_NATIVE_FUNCTION_H_
#define VEVO_RUNTIME_LIB_RUNTIME_NATIVE_FUNCTION_H_

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/bef/function.h"

namespace vevo {

class HostContext;

// The body of a native function: argument values and count, result slots and
// count, the host context. It fills every result slot it is given.
using NativeCallable = void (*)(runa::AsyncValue* const* arguments, int num_arguments,
                                runa::RCReference<runa::AsyncValue>* results, int num_results,
                                HostContext* host);

class NativeFunction : public Function {
 public:
  NativeFunction(llvm::StringRef name, size_t num_arguments, llvm::ArrayRef<TypeName> types,
                 NativeCallable callable)
      : Function(name, FunctionKind::kNativeFunction, num_arguments, types), callable_(callable) {}

  // Calls the body at once when every argument is available; otherwise puts
  // indirect values in the result slots and calls it, on the thread that makes
  // the last argument available, forwarding its results to them. Error
  // arguments are passed to the body like any other.
  void Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*> arguments,
               llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const override;

  // Does nothing: the result slots are left as they are.
  void ExecuteAsync(const ExecutionContext& /*exec_ctx*/,
                    std::vector<runa::RCReference<runa::AsyncValue>> /*arguments*/,
                    llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> /*results*/) const override {}

  // Native functions live as long as the image that made them.
  void AddRef() const override {}
  void DropRef() const override {}

 private:
  NativeCallable callable_;
};

// Native function bodies by name, one registry per process.
class NativeFunctionRegistry {
 public:
  static NativeFunctionRegistry& GetGlobalRegistry();

  // Enters `callable` under `name`; a name registered already keeps its first body.
  void Add(llvm::StringRef name, NativeCallable callable);
  // The body registered under `name`, or nullopt.
  std::optional<NativeCallable> Get(llvm::StringRef name) const;

 private:
  NativeFunctionRegistry() = default;

  mutable std::mutex mu_;
  llvm::StringMap<NativeCallable> functions_;  // guarded by mu_
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_NATIVE_FUNCTION_H_
