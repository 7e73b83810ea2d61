/*
 * Builds request contexts and records their cancellation as one error value, set at most once by
 * an atomic exchange.
 */
#include "vevo_runtime/lib/runtime/host/request_context.h"

#include "absl/status/status.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"

namespace vevo {

CancellationContext::~CancellationContext() {
  // Drops the reference `Cancel` left here, if there was a cancellation.
  if (runa::AsyncValue* value = cancel_value_.load(std::memory_order_acquire)) value->DropRef();
}

void CancellationContext::Cancel() {
  runa::RCReference<runa::ErrorAsyncValue> error = runa::MakeErrorAsyncValueRef(absl::CancelledError("Cancelled"));
  runa::AsyncValue* expected = nullptr;
  // The first cancellation wins; a later one drops its value.
  if (cancel_value_.compare_exchange_strong(expected, error.get(), std::memory_order_acq_rel)) {
    // The atomic pointer now owns this reference, so `error` must not drop it.
    static_cast<void>(error.release());
  }
}

// Callable only on an rvalue, because it moves the context data out of the builder.
llvm::Expected<runa::RCReference<RequestContext>> RequestContextBuilder::build() && {
  return runa::FormRef(new RequestContext(id_, host_, resource_context_, std::move(context_data_)));
}

}  // namespace vevo
