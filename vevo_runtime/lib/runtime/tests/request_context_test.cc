/*
 * Tests the request-level side of error reporting and state: how diagnostics print, how EmitError
 * and EmitErrorAsync report to the host, and how a request is built, cancelled and wrapped in an
 * execution context. TestHost collects the reported diagnostics as text, so the tests can check
 * both the returned value and what was reported. The last test covers ResourceContext, a store of
 * objects looked up by name and type.
 */
#include "vevo_runtime/lib/runtime/host/request_context.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/host/diagnostic.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;

std::string Print(const DecodedDiagnostic& diagnostic) {
  std::string text;
  llvm::raw_string_ostream os(text);
  os << diagnostic;
  return os.str();
}

// Only the message is printed, never the status code. The prefix depends on the location: none, a
// file position, or an opaque text used as it is.
TEST(DecodedDiagnostic, Printing) {
  EXPECT_EQ(Print(DecodedDiagnostic(absl::InternalError("boom"))), "UnknownLocation: boom");
  EXPECT_EQ(Print(DecodedDiagnostic(FileLineColLocation{"f.mlir", 3, 7}, absl::InternalError("boom"))),
            "f.mlir:3:7: boom");
  EXPECT_EQ(Print(DecodedDiagnostic(OpaqueLocation{"kernel #4"}, absl::UnknownError("x"))), "kernel #4: x");
}

// Decodes a location's data word as an opaque text.
class NumberedLocations : public LocationHandler {
 public:
  DecodedLocation DecodeLocation(Location loc) const override {
    return OpaqueLocation{"loc" + std::to_string(loc.data())};
  }
};

TEST(EmitError, ReportsTheDecodedLocationOrMinusOne) {
  testing::TestHost host;
  DecodedDiagnostic plain = EmitError(host.MakeExecutionContext(), absl::InternalError("no location"));
  ASSERT_TRUE(plain.location.has_value());
  // A context without a location still yields a decoded one, with an empty file name and -1 for
  // line and column, so this differs from the "UnknownLocation" of a bare status.
  EXPECT_EQ(Print(plain), ":-1:-1: no location");

  NumberedLocations handler;
  EmitError(host.MakeExecutionContext(Location(&handler, 42)), absl::InternalError("located"));
  EXPECT_THAT(host.diagnostics(), ElementsAre(":-1:-1: no location", "loc42: located"));
  // The handler above does not override GetDebugInfo, so this checks that the inherited answer is
  // no value.
  EXPECT_FALSE(handler.GetDebugInfo(Location(&handler, 1)).has_value());
}

TEST(EmitErrorAsync, ReturnsAnErrorValueAfterOneReport) {
  testing::TestHost host;
  ExecutionContext exec_ctx = host.MakeExecutionContext();

  runa::RCReference<runa::AsyncValue> from_message = EmitErrorAsync(exec_ctx, "ValueError: bad");
  ASSERT_TRUE(from_message->HasError());
  // A bare message becomes an INTERNAL error. A status passed in keeps its own code, and an
  // llvm::Error becomes INTERNAL with its text as the message.
  EXPECT_EQ(from_message->ErrorStatus(), absl::InternalError("ValueError: bad"));
  EXPECT_EQ(host.diagnostics().size(), 1u);

  runa::RCReference<runa::AsyncValue> from_status = EmitErrorAsync(exec_ctx, absl::NotFoundError("nf"));
  EXPECT_EQ(from_status->ErrorStatus(), absl::NotFoundError("nf"));

  runa::RCReference<runa::AsyncValue> from_error =
      EmitErrorAsync(exec_ctx, llvm::createStringError(llvm::inconvertibleErrorCode(), "KeyError: 'x'"));
  EXPECT_EQ(from_error->ErrorStatus(), absl::InternalError("KeyError: 'x'"));
  // Three calls, three reports: each overload reports exactly once.
  EXPECT_EQ(host.diagnostics().size(), 3u);
}

TEST(RequestContext, BuildAndCancel) {
  testing::TestHost host;
  ResourceContext resources;
  RequestContextBuilder builder(host.host(), &resources, 0);
  builder.context_data().emplace<std::string>("data");
  // build() is called on an rvalue and takes the builder's contents with it, so the context data
  // must be filled in before this line.
  llvm::Expected<runa::RCReference<RequestContext>> built = std::move(builder).build();
  // An llvm::Expected has to be tested before its value is taken; builds with LLVM's checks
  // enabled abort otherwise.
  ASSERT_TRUE(static_cast<bool>(built));
  runa::RCReference<RequestContext> request = std::move(*built);
  EXPECT_EQ(request->NumRef(), 1u);
  EXPECT_EQ(request->id(), 0);
  EXPECT_EQ(request->host(), host.host());
  EXPECT_EQ(request->resource_context(), &resources);
  EXPECT_FALSE(request->IsCancelled());
  ASSERT_NE(request->context_data().getIfExists<std::string>(), nullptr);
  EXPECT_EQ(*request->context_data().getIfExists<std::string>(), "data");
  // Context data is looked up by type, so asking for a type that was not stored gives null.
  EXPECT_EQ(request->context_data().getIfExists<int>(), nullptr);

  request->Cancel();
  runa::AsyncValue* first = request->GetCancelAsyncValue();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ErrorStatus(), absl::CancelledError("Cancelled"));
  request->Cancel();
  // The same pointer comes back after a second Cancel, so anyone already holding the first cancel
  // value stays consistent with later callers.
  EXPECT_EQ(request->GetCancelAsyncValue(), first);  // the first cancellation stays

  ExecutionContext exec_ctx(request);
  // The execution context holds a reference of its own, which keeps the request alive for as long
  // as the context exists.
  EXPECT_EQ(request->NumRef(), 2u);
  EXPECT_EQ(&exec_ctx.work_queue(), &host.host()->work_queue());
  EXPECT_TRUE(exec_ctx.IsCancelled());
  EXPECT_EQ(exec_ctx.location().GetHandler(), nullptr);
}

TEST(RequestContext, EmptyBuildHasNoContextData) {
  testing::TestHost host;
  runa::RCReference<RequestContext> request =
      llvm::cantFail(RequestContextBuilder(host.host(), nullptr).build());
  EXPECT_TRUE(request->context_data().empty());
  // The cancel value is null until Cancel is called, so callers must check for it.
  EXPECT_EQ(request->GetCancelAsyncValue(), nullptr);
}

TEST(ResourceContext, GetOrCreate) {
  ResourceContext resources;
  int* counter = resources.GetOrCreateResource<int>("vevo.once @f", 1);
  ASSERT_NE(counter, nullptr);
  *counter += 1;
  // The initial value counts only on creation. The object was made with 1 and raised to 2, and the
  // 100 given here is ignored.
  EXPECT_EQ(resources.GetOrCreateResource<int>("vevo.once @f", 100), counter);
  EXPECT_EQ(*resources.GetResource<int>("vevo.once @f"), 2);
  // A plain lookup does not create anything, so an unknown name gives null.
  EXPECT_EQ(resources.GetResource<int>("other"), nullptr);
  // A name holding another type answers null rather than a wrong object.
  EXPECT_EQ(resources.GetOrCreateResource<std::string>("vevo.once @f"), nullptr);
  EXPECT_EQ(resources.GetResource<std::string>("vevo.once @f"), nullptr);
}

}  // namespace
}  // namespace vevo
