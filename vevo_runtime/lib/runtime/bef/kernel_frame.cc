/*
 * Turns a kernel's failure message into one error and spreads it over the frame's unfinished
 * result slots.
 */
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"

#include <string>

#include "absl/status/status.h"
#include "vevo_runtime/lib/runtime/host/diagnostic.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"

namespace vevo {

void AsyncKernelFrame::ReportError(llvm::StringRef message) {
  // Keeps the host's wording alive, since `message` becomes a mere view into it.
  std::string worded;
  const HostContext* host = GetHostContext();
  if (host != nullptr && host->kernel_error_wording()) {
    worded = host->kernel_error_wording()(*this, message);
    message = worded;
  }
  runa::RCReference<runa::AsyncValue> error =
      EmitErrorAsync(exec_ctx_, absl::InternalError(absl::string_view(message.data(), message.size())));
  for (runa::RCReference<runa::AsyncValue>& slot : results_) {
    if (!slot) {
      slot = error;
    } else if (!slot->IsReady()) {
      // Completed in place, not replaced, since others may already hold references to the pending
      // value.
      slot->SetError(error->ErrorStatus());
    }
  }
}

}  // namespace vevo
