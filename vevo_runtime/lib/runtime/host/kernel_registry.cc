/*
 * Stores kernels by name over an optional shared base, and interns type names. Lookups and
 * additions both ask the base first, so its kernels cannot be replaced from above. Only the
 * interning takes the lock. A separate process-wide list collects registration functions, which
 * are later run against a given registry.
 */
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

#include <mutex>
#include <vector>

#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"

namespace vevo {

struct KernelRegistry::Impl {
  // Shared ownership keeps the base alive as long as a registry built over it.
  std::shared_ptr<const KernelRegistry> base;
  llvm::StringMap<KernelImplementation> implementations;
  llvm::StringSet<> type_names;  // guarded by mu
  std::mutex mu;
};

KernelRegistry::KernelRegistry() : impl_(std::make_unique<Impl>()) {}
KernelRegistry::KernelRegistry(std::shared_ptr<const KernelRegistry> base) : impl_(std::make_unique<Impl>()) {
  impl_->base = std::move(base);
}
KernelRegistry::~KernelRegistry() = default;

void KernelRegistry::AddKernel(llvm::StringRef name, AsyncKernelImplementation fn) {
  // With "a" in the base as a synchronous kernel, adding an asynchronous "a" here stores nothing,
  // and lookups keep returning the base's.
  if (impl_->base != nullptr && !std::holds_alternative<Monostate>(impl_->base->GetKernel(name))) return;
  impl_->implementations.try_emplace(name, fn);
}

void KernelRegistry::AddSyncKernel(llvm::StringRef name, SyncKernelImplementation fn) {
  if (impl_->base != nullptr && !std::holds_alternative<Monostate>(impl_->base->GetKernel(name))) return;
  impl_->implementations.try_emplace(name, fn);
}

KernelImplementation KernelRegistry::GetKernel(llvm::StringRef name) const {
  if (impl_->base != nullptr) {
    KernelImplementation kernel = impl_->base->GetKernel(name);
    if (!std::holds_alternative<Monostate>(kernel)) return kernel;
  }
  auto it = impl_->implementations.find(name);
  // A miss in the base alone is not final; `Monostate` is returned once this map misses too.
  if (it == impl_->implementations.end()) return Monostate();
  return it->second;
}

TypeName KernelRegistry::GetType(llvm::StringRef name) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Map keys are stored NUL-terminated and never move.
  auto it = impl_->type_names.insert(name).first;
  return TypeName(it->getKeyData());
}

namespace {

std::vector<KernelRegistration>& GetStaticKernelRegistrations() {
  // Built on first use, so static initialisers can add to it in whatever order they run.
  static auto* registrations = new std::vector<KernelRegistration>();
  return *registrations;
}

}  // namespace

void AddStaticKernelRegistration(KernelRegistration func) { GetStaticKernelRegistrations().push_back(func); }

void RegisterStaticKernels(KernelRegistry* registry) {
  for (KernelRegistration func : GetStaticKernelRegistrations()) func(registry);
}

}  // namespace vevo
