/*
 * Builds host contexts with the fixed set of parts the framework uses, and turns a full context
 * pool into a null result instead of an exception. Runtime errors of a context go through the
 * handler here to the framework log.
 */
#include "lumo/lib/lumo_helper.h"

#include <string>

#include "lumo/lib/log.h"

namespace lumo {
namespace {

// Source file of this unit's log lines.
constexpr char kLogFile[] = "lumo/lib/lumo_helper";

void LogRuntimeError(const vevo::DecodedDiagnostic& diagnostic) {
  // Tested first, so that no message is built below level 4.
  if (log::LogMessage::getMinLogLevel() < 4) return;
  const absl::string_view message = diagnostic.status.message();
  log::LogMessage(kLogFile, __LINE__) << "Encountered runtime error: "
                                      << llvm::StringRef(message.data(), message.size()) << "\n";
}

}  // namespace

std::unique_ptr<vevo::HostContext> CreateHostContext() { return CreateHostContext(nullptr); }

std::unique_ptr<vevo::HostContext> CreateHostContext(std::shared_ptr<const vevo::KernelRegistry> kernels) {
  try {
    return std::make_unique<vevo::HostContext>(LogRuntimeError, vevo::CreateMallocAllocator(),
                                               vevo::CreateSingleThreadedWorkQueue(),
                                               vevo::HostContext::kDefaultHostDeviceName, std::move(kernels));
  } catch (const vevo::HostContextPoolExhausted& e) {
    // The exception stops here; other exception types still reach the caller.
    if (log::LogMessage::getMinLogLevel() >= 1) log::LogMessage(kLogFile, __LINE__) << e.what() << "\n";
    return nullptr;
  }
}

}  // namespace lumo
