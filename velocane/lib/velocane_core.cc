#include "velocane/lib/velocane_core.h"

#include <atomic>

#include "lumo/lib/log.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/DialectRegistry.h"
#include "velocane/ir/LumoDialect.h"
#include "velocane/ir/VelocaneDialect.h"
#include "vevo_runtime/compiler/VevoDialect.h"

namespace velocane {
namespace {

BackendRegistry<Backend>& getBackendRegistry() {
  static BackendRegistry<Backend> registry;
  return registry;
}

std::atomic<bool> pd_version_under2{false};

}  // namespace

VelocaneContext::VelocaneContext() : context_(mlir::MLIRContext::Threading::ENABLED) {
  mlir::DialectRegistry registry;
  registry.insert<vevo::compiler::VEVODialect>();
  registry.insert<mlir::func::FuncDialect>();
  registry.insert<lumo::LumoDialect>();
  registry.insert<VelocaneDialect>();
  context_.appendDialectRegistry(registry);
}

void RegisterVelocaneBackend(const std::string& name, std::unique_ptr<Backend> backend) {
  getBackendRegistry().Register(name, std::move(backend));
}

std::shared_ptr<Backend> FindBackend(const VelocaneCompileOptions& options) {
  LUMO_LOG(4) << "FindBackend: target=" << options.target << "\n";
  return getBackendRegistry().Find(options.target);
}

void _SetPdVersionUnder2(int value) {
  pd_version_under2.store(value != 0, std::memory_order_relaxed);
}

bool _GetPdVersionUnder2() { return pd_version_under2.load(std::memory_order_relaxed); }

}  // namespace velocane
