// The kernel registry: kernel name to kernel function, one per host context.
//
// Every operation of a compiled program runs the kernel registered under the
// operation's name. The first registration of a name wins. The registry also
// interns the type names of BEF images, so the runtime compares them by address.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_KERNEL_REGISTRY_H_
#define VEVO_RUNTIME_LIB_RUNTIME_KERNEL_REGISTRY_H_

#include <memory>

#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/support/variant.h"

namespace vevo {

class AsyncKernelFrame;
class SyncKernelFrame;

using AsyncKernelImplementation = void (*)(AsyncKernelFrame* frame);
using SyncKernelImplementation = void (*)(SyncKernelFrame* frame);

// No kernel (a failed lookup), an asynchronous or a synchronous kernel.
using KernelImplementation = Variant<Monostate, AsyncKernelImplementation, SyncKernelImplementation>;

// An interned type name: equal names give the same address for the life of
// the registry that interned them.
class TypeName {
 public:
  TypeName() = default;
  llvm::StringRef GetName() const { return name_ == nullptr ? llvm::StringRef() : llvm::StringRef(name_); }
  friend bool operator==(TypeName a, TypeName b) { return a.name_ == b.name_; }
  friend bool operator!=(TypeName a, TypeName b) { return a.name_ != b.name_; }

 private:
  friend class KernelRegistry;
  explicit TypeName(const char* name) : name_(name) {}
  const char* name_ = nullptr;  // NUL-terminated, stored in the registry
};

class KernelRegistry {
 public:
  KernelRegistry();
  // An empty registry over `base`, whose kernels count as registered before any of this one's.
  // The base is filled before it is shared and read only afterwards: one fill then serves
  // every registry over it, while each keeps its own additions and type names.
  explicit KernelRegistry(std::shared_ptr<const KernelRegistry> base);
  ~KernelRegistry();
  KernelRegistry(const KernelRegistry&) = delete;
  KernelRegistry& operator=(const KernelRegistry&) = delete;

  // Register `fn` under `name` unless the name is registered already (with
  // either kind): the first registration stays, silently. Not locked:
  // registration happens on one thread before the registry is shared.
  void AddKernel(llvm::StringRef name, AsyncKernelImplementation fn);
  void AddSyncKernel(llvm::StringRef name, SyncKernelImplementation fn);

  // The kernel registered under `name`, `Monostate` when there is none.
  KernelImplementation GetKernel(llvm::StringRef name) const;

  // The interned form of `name`, interning it first when it is new. Locked.
  TypeName GetType(llvm::StringRef name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Registration functions run by `RegisterStaticKernels`, in the order added.
using KernelRegistration = void (*)(KernelRegistry* registry);
void AddStaticKernelRegistration(KernelRegistration func);
void RegisterStaticKernels(KernelRegistry* registry);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_KERNEL_REGISTRY_H_
