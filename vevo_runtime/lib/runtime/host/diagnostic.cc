/*
 * Turns a failure into a report, and for asynchronous callers into an error value as well. The
 * message and `llvm::Error` overloads build an INTERNAL status and pass it to the status overload.
 * That one calls `EmitError`, so the host's handler has run before the error value is made.
 */
#include "vevo_runtime/lib/runtime/host/diagnostic.h"

#include <string>
#include <utility>

#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"

namespace vevo {

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const DecodedDiagnostic& diagnostic) {
  if (diagnostic.location) {
    os << *diagnostic.location << ": ";
  } else {
    os << "UnknownLocation: ";
  }
  const absl::string_view message = diagnostic.status.message();
  return os << llvm::StringRef(message.data(), message.size());
}

DecodedDiagnostic EmitError(const ExecutionContext& exec_ctx, absl::Status status) {
  const Location location = exec_ctx.location();
  // `Decode` calls through the handler, so a location without one gets a placeholder that prints
  // as ":-1:-1", not as "UnknownLocation".
  DecodedLocation decoded =
      location.GetHandler() != nullptr ? location.Decode() : DecodedLocation(FileLineColLocation{"", -1, -1});
  DecodedDiagnostic diagnostic(std::move(decoded), std::move(status));
  exec_ctx.host()->EmitError(diagnostic);
  return diagnostic;
}

runa::RCReference<runa::AsyncValue> EmitErrorAsync(const ExecutionContext& exec_ctx, absl::Status status) {
  DecodedDiagnostic diagnostic = EmitError(exec_ctx, std::move(status));
  return runa::MakeErrorAsyncValueRef(std::move(diagnostic.status));
}

runa::RCReference<runa::AsyncValue> EmitErrorAsync(const ExecutionContext& exec_ctx, std::string_view message) {
  return EmitErrorAsync(exec_ctx, absl::InternalError(absl::string_view(message.data(), message.size())));
}

runa::RCReference<runa::AsyncValue> EmitErrorAsync(const ExecutionContext& exec_ctx, llvm::Error error) {
  // `toString` joins several errors with newlines: "a" and "b" become one two-line message.
  return EmitErrorAsync(exec_ctx, absl::InternalError(llvm::toString(std::move(error))));
}

}  // namespace vevo
