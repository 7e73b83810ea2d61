// The compile side: the process-wide MLIR context in which every IR text is
// parsed, the compile driver (optimisation pipeline, then BEF), the executable
// that runs a compiled module's "main", the registry that maps a target name
// to its backend, and the pandas-below-2 switch.
#ifndef VELOCANE_LIB_VELOCANE_CORE_H_
#define VELOCANE_LIB_VELOCANE_CORE_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "llvm/ADT/ArrayRef.h"
#include "mlir/IR/MLIRContext.h"
#include "velocane/lib/backend.h"
#include "velocane/lib/metadata/status.h"
#include "velocane/lib/options.h"
#include "velocane/lib/pandas_version.h"
#include "vevo_runtime/compiler/bef/bef_emitter.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace mlir {
class ModuleOp;
}  // namespace mlir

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

// A compiled module: its BEF image (8-aligned), run as function "main".
class VelocaneExecutable {
 public:
  explicit VelocaneExecutable(vevo::BefBuffer image) : image_(std::move(image)) {}

  // Runs "main" on `host` with `arguments` (one per argument of "main") and
  // fills `results` (one empty slot per result of "main"), waiting until each
  // is available. 0 when it ran, 1 when it could not start (no "main", other
  // counts, an image the host's registry cannot resolve). A kernel's failure
  // is not a failure here: it arrives as an error value in a result slot.
  int Execute(vevo::HostContext& host, llvm::ArrayRef<runa::AsyncValue*> arguments,
              llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results);

  const vevo::BefBuffer& image() const { return image_; }

 private:
  const vevo::BefBuffer image_;
};

// The compile driver; stateless, one per `execute` call.
class VelocaneCompiler {
 public:
  // Optimises `module` in place (unless `options.do_opt` is false) and
  // serialises it to BEF. `inputs` are the call's argument values in the order
  // of the arguments of "main"; they and `backend` serve the pushdown pass.
  // Null on failure: a pass that cannot be created, a failed pass run, or a
  // module the BEF emitter refuses (each logged or diagnosed where it happens).
  std::unique_ptr<VelocaneExecutable> Compile(mlir::ModuleOp module, const VelocaneCompileOptions& options,
                                              llvm::ArrayRef<runa::AsyncValue*> inputs,
                                              std::shared_ptr<Backend> backend);
};

// A module parsed from the IR text of one call, behind a surface that needs no MLIR operation
// headers (the Python bindings' units would otherwise read them for these few calls).
class ParsedModule {
 public:
  ~ParsedModule();
  ParsedModule(const ParsedModule&) = delete;
  ParsedModule& operator=(const ParsedModule&) = delete;

  // Parses and checks `ir` in `context` into `*module` (velocane::ParseModule, whose failure
  // it returns).
  static Status Parse(VelocaneContext& context, std::string_view ir, std::unique_ptr<ParsedModule>* module);

  // The readable text (velocane::ToString) and MLIR's own text, printed with local scope.
  std::string ReadableText() const;
  std::string MlirText() const;
  // The argument and result counts of function `main`; false when the module has none.
  bool MainCounts(size_t* num_inputs, size_t* num_results) const;
  // VelocaneCompiler::Compile on this module.
  std::unique_ptr<VelocaneExecutable> Compile(VelocaneCompiler& compiler, const VelocaneCompileOptions& options,
                                              llvm::ArrayRef<runa::AsyncValue*> inputs,
                                              std::shared_ptr<Backend> backend);

 private:
  struct Owned;
  explicit ParsedModule(std::unique_ptr<Owned> owned);
  std::unique_ptr<Owned> owned_;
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

}  // namespace velocane

#endif  // VELOCANE_LIB_VELOCANE_CORE_H_
