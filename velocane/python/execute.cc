#include "velocane/python/execute.h"

#include <arrow/python/pyarrow.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/python/values.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace py = pybind11;

namespace velocane::python {
namespace {

constexpr char kLogFile[] = "velocane/python/execute";

#define EXECUTE_LOG(level) LUMO_LOG_AT(kLogFile, level)

// Async values owned by the call, released last slot first.
class ValueSlots {
 public:
  explicit ValueSlots(size_t size) : slots_(size) {}
  ValueSlots(const ValueSlots&) = delete;
  ValueSlots& operator=(const ValueSlots&) = delete;
  ~ValueSlots() {
    while (!slots_.empty()) slots_.pop_back();
  }

  std::vector<AsyncValueRef>& slots() { return slots_; }

  // Plain pointers for the compiler and the executor; the slots keep the references.
  std::vector<runa::AsyncValue*> Pointers() const {
    std::vector<runa::AsyncValue*> pointers;
    pointers.reserve(slots_.size());
    for (const AsyncValueRef& slot : slots_) pointers.push_back(slot.get());
    return pointers;
  }

 private:
  std::vector<AsyncValueRef> slots_;
};

// Forgets the Python exceptions that kernels captured during the call, on every way out.
struct CapturedErrorsReset {
  ~CapturedErrorsReset() { zunabe::ClearCapturedPythonErrors(); }
};

// pyarrow's C API, imported once per process for the kernels that exchange tables with it.
void ImportPyarrowOnce() {
  static bool imported = false;
  if (imported) return;
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  imported = true;
}

// `main` must take one argument per input and give one result per output type.
void CheckMainSignature(const velocane::ParsedModule& module, size_t num_inputs, size_t num_outputs) {
  size_t main_inputs = 0;
  size_t main_results = 0;
  if (!module.MainCounts(&main_inputs, &main_results)) return;  // the executable reports the missing function
  if (main_inputs == num_inputs && main_results == num_outputs) return;
  EXECUTE_LOG(1) << "execute: main takes " << main_inputs << " arguments and returns " << main_results
                 << " results, but the call has " << num_inputs << " inputs and " << num_outputs
                 << " output types\n";
  throw std::runtime_error("Execution failed");
}

}  // namespace

py::list Execute(velocane::VelocaneContext& context, velocane::VelocaneCompileOptions& options,
                 const FunctionInvocation& invocation, ExecutionLogger* logger) {
  // Declared in the order of acquisition, so that they are released in the reverse order on
  // every path: the tracing scope closes last, exactly when it opened.
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default,
                                    [] { return std::string("velocane_ext.execute"); });
  CapturedErrorsReset captured_errors_reset;
  if (lumo::log::LogMessage::getMinLogLevel() >= 4) {
    lumo::log::LogMessage(kLogFile, __LINE__, false, false, /*level=*/4) << "execute\n";
    lumo::log::LogMessage(kLogFile, __LINE__, /*numbered=*/true, false, /*level=*/4) << invocation.ir;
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
  ImportPyarrowOnce();

  std::unique_ptr<vevo::HostContext> host = backend->CreateHostContext(options);
  if (host == nullptr) {
    EXECUTE_LOG(1) << "execute: the backend gave no host context\n";
    throw std::runtime_error("Execution failed");
  }
  std::unique_ptr<velocane::VelocaneCompiler> compiler = backend->CreateCompiler();
  if (compiler == nullptr) throw std::runtime_error("Compilation failed");

  std::unique_ptr<velocane::ParsedModule> module;
  if (velocane::Status parsed = velocane::ParsedModule::Parse(context, invocation.ir, &module); !parsed.ok()) {
    EXECUTE_LOG(1) << "execute: " << parsed.message() << "\n";
    throw std::runtime_error("Failed to parse IR");
  }
  if (logger != nullptr) logger->input_pretty_ir = module->ReadableText();

  ValueSlots inputs(invocation.input_values.size());
  for (size_t i = 0; i < invocation.input_types.size(); ++i) {
    inputs.slots()[i] =
        ConvertInput(py::cast<std::string>(invocation.input_types[i]), invocation.input_values[i]);
  }
  CheckMainSignature(*module, inputs.slots().size(), invocation.output_types.size());

  std::unique_ptr<velocane::VelocaneExecutable> executable =
      module->Compile(*compiler, options, inputs.Pointers(), backend);
  if (executable == nullptr) throw std::runtime_error("Compilation failed");
  if (logger != nullptr) {
    logger->optimized_ir = module->MlirText();
    logger->optimized_pretty_ir = module->ReadableText();
  }

  ValueSlots results(invocation.output_types.size());
  if (executable->Execute(*host, inputs.Pointers(), results.slots()) != 0) {
    throw std::runtime_error("Execution failed");
  }
  EXECUTE_LOG(4) << "MainModule: results.size=" << results.slots().size() << "\n";

  ThrowFirstError(results.slots());
  py::list list = ConvertResults(results.slots(), invocation.output_types);
  backend->OnExecutionFinished();
  return list;
}

}  // namespace velocane::python
