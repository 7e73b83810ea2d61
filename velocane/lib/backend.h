// The backend interface: what the compile driver, the passes and `execute`
// ask of the backend that a target name selects, and the registry of backends
// by target name (defined in velocane_core, declared here so that a backend
// registers itself without the compile side's MLIR headers).
#ifndef VELOCANE_LIB_BACKEND_H_
#define VELOCANE_LIB_BACKEND_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "velocane/lib/options.h"

namespace runa {
class AsyncValue;
}  // namespace runa

namespace vevo {
class HostContext;
}  // namespace vevo

namespace velocane {

class Metadata;
class VelocaneCompiler;

// The backend as the optimisation passes see it.
class PassBackendInterface {
 public:
  virtual ~PassBackendInterface() = default;

  // The metadata of the table that `value` holds (an indirect value is
  // followed to the value it stands for). The pushdown pass calls it from the
  // pass manager's threads, several functions at once, so an implementation
  // only reads: the value and the table it holds are never changed.
  virtual std::shared_ptr<Metadata> GetMetadata(runa::AsyncValue* value) const = 0;
};

// A backend: kernels, a host context to run them on, and a compiler.
class Backend : public PassBackendInterface {
 public:
  ~Backend() override = default;

  // A new, stateless compiler owned by the caller (defined with the compiler
  // in velocane_core).
  virtual std::unique_ptr<VelocaneCompiler> CreateCompiler();

  // A new host context whose kernel registry holds the built-in kernels and
  // every kernel of this backend.
  virtual std::unique_ptr<vevo::HostContext> CreateHostContext(
      const VelocaneCompileOptions& options) = 0;

  // Applies backend options; 0 when every key was known and applied.
  virtual int SetBackendOptions(std::unordered_map<std::string, std::string>& options) = 0;

  // Called after a successful execution.
  virtual void OnExecutionFinished() = 0;
};

// Registers `backend` under `name` in the process-wide registry.
void RegisterVelocaneBackend(const std::string& name, std::unique_ptr<Backend> backend);

// The backend named by `options.target`; empty when there is none.
std::shared_ptr<Backend> FindBackend(const VelocaneCompileOptions& options);

}  // namespace velocane

#endif  // VELOCANE_LIB_BACKEND_H_
