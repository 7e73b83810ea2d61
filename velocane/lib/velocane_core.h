// Process-wide state of the compile side: the MLIR context in which every IR
// text is parsed, the registry that maps a target name to its backend, and the
// pandas-below-2 switch.
#ifndef VELOCANE_LIB_VELOCANE_CORE_H_
#define VELOCANE_LIB_VELOCANE_CORE_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mlir/IR/MLIRContext.h"
#include "velocane/lib/backend.h"
#include "velocane/lib/options.h"

namespace velocane {

// The process's MLIR context, with multithreading on and the dialects vevo,
// func, lumo and velocane registered (loaded when first needed).
class VelocaneContext {
 public:
  VelocaneContext();

  mlir::MLIRContext& context() { return context_; }

 private:
  mlir::MLIRContext context_;
};

// Backends by name (exact, case-sensitive). The last registration of a name
// wins; a replaced backend lives on while someone still holds it.
template <typename T>
class BackendRegistry {
 public:
  void Register(const std::string& name, std::unique_ptr<T> backend) {
    std::lock_guard<std::mutex> lock(mutex_);
    backends_[name] = std::shared_ptr<T>(std::move(backend));
  }

  std::shared_ptr<T> Find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = backends_.find(name);
    return it == backends_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<T>> backends_;
};

// Registers `backend` under `name` in the process-wide registry.
void RegisterVelocaneBackend(const std::string& name, std::unique_ptr<Backend> backend);

// The backend named by `options.target`; empty when there is none.
std::shared_ptr<Backend> FindBackend(const VelocaneCompileOptions& options);

// The process-wide pandas-below-2 switch: set from the compile options at the
// start of every `execute` call, read by kernels and passes.
void _SetPdVersionUnder2(int value);
bool _GetPdVersionUnder2();

}  // namespace velocane

#endif  // VELOCANE_LIB_VELOCANE_CORE_H_
