#include "lumo/lib/executor.h"

#include <string>
#include <utility>

#include "absl/status/status.h"
#include "lumo/lib/log.h"
#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/bef/bef_file.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/host/request_context.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace lumo {
namespace {

// Source file of this unit's log lines.
constexpr char kLogFile[] = "lumo/lib/executor";

// A line of `level`, written when the threshold is at least `level`.
#define EXECUTOR_LOG(level) LUMO_LOG_AT(kLogFile, level)

// The image's diagnostic handler: format errors of the image at level 1.
void LogImageError(const vevo::DecodedDiagnostic& diagnostic) {
  const absl::string_view message = diagnostic.status.message();
  EXECUTOR_LOG(1) << "Encountered runtime error: " << llvm::StringRef(message.data(), message.size()) << "\n";
}

}  // namespace

bool ExecuteBEF(vevo::HostContext* host, llvm::ArrayRef<uint8_t> bef, llvm::StringRef function_name,
                llvm::ArrayRef<runa::AsyncValue*> arguments,
                llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) {
  // Declared first, so that it is popped last, on every way out.
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [] { return "lumo::ExecuteBEF"; });
  if (host == nullptr) {
    EXECUTOR_LOG(1) << "No host context\n";
    return true;
  }

  runa::RCReference<vevo::BEFFile> bef_file =
      vevo::BEFFile::Open(bef, host->GetKernelRegistry(), LogImageError, host->allocator());
  if (!bef_file) {
    EXECUTOR_LOG(1) << "Failed to open bef file\n";
    return true;
  }

  vevo::ResourceContext resource_context;
  llvm::Expected<runa::RCReference<vevo::RequestContext>> request =
      vevo::RequestContextBuilder(host, &resource_context, /*id=*/0).build();
  if (!request) {
    const std::string text = llvm::toString(request.takeError());
    EXECUTOR_LOG(1) << "Failed to build a RequestContext: " << text;
    return true;
  }
  vevo::ExecutionContext exec_ctx(std::move(*request));

  const vevo::Function* function = bef_file->GetFunction(function_name);
  if (function == nullptr) {
    EXECUTOR_LOG(1) << "Failed to find function:" << function_name << "\n";
    return true;
  }
  if (results.size() < function->num_results()) {
    EXECUTOR_LOG(1) << "Number of results is smaller than that of the function\n";
    return true;
  }
  // Extra slots would stay empty, and fewer or more arguments would be read
  // out of bounds: both are refused before anything runs.
  if (results.size() > function->num_results()) {
    EXECUTOR_LOG(1) << "Number of results is larger than that of the function\n";
    return true;
  }
  if (arguments.size() != function->num_arguments()) {
    EXECUTOR_LOG(1) << "Number of arguments differs from that of the function\n";
    return true;
  }
  for (runa::AsyncValue* argument : arguments) {
    if (argument == nullptr) {
      EXECUTOR_LOG(1) << "Null argument\n";
      return true;
    }
  }

  EXECUTOR_LOG(4) << "Execute a function\n";
  function->Execute(exec_ctx, arguments, results);
  // A function that left a slot empty must not make the wait below fail.
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i])
      results[i] = runa::MakeErrorAsyncValueRef(absl::InternalError("function '" + function_name.str() +
                                                                    "' left result " + std::to_string(i) +
                                                                    " empty"));
  }
  host->Await(results);
  host->Quiesce();
  return false;
}

}  // namespace lumo
