// Waiting for sets of async values.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_RUN_WHEN_READY_H_
#define VEVO_RUNTIME_LIB_RUNTIME_RUN_WHEN_READY_H_

#include "absl/functional/any_invocable.h"
#include "llvm/ADT/ArrayRef.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace runa {

// Runs `callback` exactly once, when every value is available: at once on the
// calling thread when they all are already, otherwise on the thread that makes
// the last of them available.
void RunWhenReady(llvm::ArrayRef<AsyncValue*> values, absl::AnyInvocable<void()> callback);
void RunWhenReady(llvm::ArrayRef<RCReference<AsyncValue>> values, absl::AnyInvocable<void()> callback);

// Blocks the calling thread, running nothing else, until `value` is available.
void BlockUntilReady(AsyncValue* value);

}  // namespace runa

#endif  // VEVO_RUNTIME_LIB_RUNTIME_RUN_WHEN_READY_H_
