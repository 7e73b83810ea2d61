#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"

#include "absl/status/status.h"
#include "vevo_runtime/lib/runtime/host/diagnostic.h"

namespace vevo {

void AsyncKernelFrame::ReportError(llvm::StringRef message) {
  runa::RCReference<runa::AsyncValue> error =
      EmitErrorAsync(exec_ctx_, absl::InternalError(absl::string_view(message.data(), message.size())));
  for (runa::RCReference<runa::AsyncValue>& slot : results_) {
    if (!slot) {
      slot = error;
    } else if (!slot->IsReady()) {
      slot->SetError(error->ErrorStatus());
    }
  }
}

}  // namespace vevo
