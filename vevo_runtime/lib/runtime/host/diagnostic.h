// Error reports of the runtime and the functions that emit them.
//
// A report joins the decoded location of the code that failed with its
// status. `EmitError` hands it to the host context's diagnostic handler;
// `EmitErrorAsync` also returns an error value carrying the same status.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_DIAGNOSTIC_H_
#define VEVO_RUNTIME_LIB_RUNTIME_DIAGNOSTIC_H_

#include <optional>
#include <string_view>

#include "absl/status/status.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/host/location.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

class ExecutionContext;

struct DecodedDiagnostic {
  DecodedDiagnostic() = default;
  explicit DecodedDiagnostic(absl::Status status) : status(std::move(status)) {}
  DecodedDiagnostic(DecodedLocation location, absl::Status status)
      : location(std::move(location)), status(std::move(status)) {}

  std::optional<DecodedLocation> location;
  absl::Status status;
};

// "<location>: <message>", or "UnknownLocation: <message>" without a location.
llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const DecodedDiagnostic& diagnostic);

// Reports `status` with the decoded location of `exec_ctx` (":-1:-1" when it
// has none) to the host's diagnostic handler and returns the report.
DecodedDiagnostic EmitError(const ExecutionContext& exec_ctx, absl::Status status);

// Report as `EmitError`, then a new error value holding the same status.
runa::RCReference<runa::AsyncValue> EmitErrorAsync(const ExecutionContext& exec_ctx, absl::Status status);
// The same with an INTERNAL status and `message`.
runa::RCReference<runa::AsyncValue> EmitErrorAsync(const ExecutionContext& exec_ctx, std::string_view message);
// The same with an INTERNAL status whose message is the error's text; consumes it.
runa::RCReference<runa::AsyncValue> EmitErrorAsync(const ExecutionContext& exec_ctx, llvm::Error error);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_DIAGNOSTIC_H_
