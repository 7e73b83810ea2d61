#include "velocane/python/execute.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "lumo/lib/log.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace py = pybind11;

namespace velocane::python {

py::list Execute(velocane::VelocaneContext& context, velocane::VelocaneCompileOptions& options,
                 const FunctionInvocation& invocation, ExecutionLogger* logger) {
  // Declared first so that it closes last, on every path, exactly when it opened.
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default,
                                    [] { return std::string("velocane_ext.execute"); });
  if (lumo::log::LogMessage::getMinLogLevel() >= 4) {
    lumo::log::LogMessage("velocane/python/execute", __LINE__) << "execute\n";
    lumo::log::LogMessage("velocane/python/execute", __LINE__, /*numbered=*/true) << invocation.ir;
  }
  velocane::_SetPdVersionUnder2(options._pd_version_under2);
  if (invocation.input_types.size() != invocation.input_values.size()) {
    throw std::runtime_error("size of input types and values mismatch");
  }
  std::shared_ptr<velocane::Backend> backend = velocane::FindBackend(options);
  if (backend == nullptr) throw std::runtime_error("backend not found");
  if (auto entry = options.backend_options.find(options.target); entry != options.backend_options.end()) {
    if (backend->SetBackendOptions(entry->second) != 0) throw std::runtime_error("failed to set backend options");
  }
  (void)context;
  (void)logger;
  // The compile driver is not part of this build yet: the call cannot go further.
  LUMO_LOG(1) << "execute: no compile driver in this build\n";
  throw std::runtime_error("Compilation failed");
}

}  // namespace velocane::python
