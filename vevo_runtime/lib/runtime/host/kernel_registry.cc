#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

#include <mutex>
#include <vector>

#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"

namespace vevo {

struct KernelRegistry::Impl {
  llvm::StringMap<KernelImplementation> implementations;
  llvm::StringSet<> type_names;  // guarded by mu
  std::mutex mu;
};

KernelRegistry::KernelRegistry() : impl_(std::make_unique<Impl>()) {}
KernelRegistry::~KernelRegistry() = default;

void KernelRegistry::AddKernel(llvm::StringRef name, AsyncKernelImplementation fn) {
  impl_->implementations.try_emplace(name, fn);
}

void KernelRegistry::AddSyncKernel(llvm::StringRef name, SyncKernelImplementation fn) {
  impl_->implementations.try_emplace(name, fn);
}

KernelImplementation KernelRegistry::GetKernel(llvm::StringRef name) const {
  auto it = impl_->implementations.find(name);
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
  static auto* registrations = new std::vector<KernelRegistration>();
  return *registrations;
}

}  // namespace

void AddStaticKernelRegistration(KernelRegistration func) { GetStaticKernelRegistrations().push_back(func); }

void RegisterStaticKernels(KernelRegistry* registry) {
  for (KernelRegistration func : GetStaticKernelRegistrations()) func(registry);
}

}  // namespace vevo
