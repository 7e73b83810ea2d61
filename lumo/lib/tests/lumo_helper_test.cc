/*
 * Checks what a new host context holds, how many can live at once and at which log level its
 * runtime errors appear. Live contexts share a limited set of slots across the process, and
 * destroying one frees its slot, so the slot tests depend on when contexts are released. The error
 * test starts another test of this suite in child processes, once per level, and reads their
 * standard error.
 */
#include "lumo/lib/lumo_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "lumo/lib/log.h"
#include "runa/platform/tests/child_process.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/host/request_context.h"

namespace lumo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(CreateHostContext, MakesAnEmptyContextWithTheHostDevice) {
  std::unique_ptr<vevo::HostContext> host = CreateHostContext();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetHostDevice().name(), "CPU:0");
  EXPECT_EQ(host->GetHostDevice().type().name(), "cpu");
  EXPECT_FALSE(host->GetDeviceRef("CPU:1"));
  // The registry gives Monostate for a name it does not know, so a new context starts without even
  // this lumo kernel.
  EXPECT_TRUE(std::holds_alternative<vevo::Monostate>(host->GetKernelRegistry()->GetKernel("lumo.constant.i32")));
  EXPECT_EQ(host->work_queue().name(), "single-threaded");
  void* block = host->AllocateBytes(10, 16);
  ASSERT_NE(block, nullptr);
  // The size must be the one asked for at allocation.
  host->DeallocateBytes(block, 10);
}

TEST(CreateHostContext, SlotsAreReusedAfterDestruction) {
  auto first = CreateHostContext();
  // Copied out now, because the context is gone after the reset.
  const uint8_t slot = first->instance_index();
  first.reset();
  auto second = CreateHostContext();
  EXPECT_EQ(second->instance_index(), slot);
}

TEST(CreateHostContext, RefusesThe257thLiveContext) {
  std::ostringstream captured;
  log::SetStreamSink(captured);
  std::vector<std::unique_ptr<vevo::HostContext>> hosts;
  // Contexts created elsewhere may still be alive, so the loop runs until a refusal instead of
  // expecting exactly 256. If no refusal came, the size test would end it after 257 were stored,
  // and the checks below would fail.
  std::unique_ptr<vevo::HostContext> host;
  while ((host = CreateHostContext()) != nullptr && hosts.size() <= 256) hosts.push_back(std::move(host));
  log::SetStreamSink(std::cerr);
  EXPECT_EQ(host, nullptr);
  EXPECT_LE(hosts.size(), 256u);
  EXPECT_THAT(captured.str(), HasSubstr("lumo/lib/lumo_helper:"));
  EXPECT_THAT(captured.str(), HasSubstr("] too many live host contexts\n"));
  // Destroys one context, which frees the slot that the next call needs.
  hosts.pop_back();
  EXPECT_NE(CreateHostContext(), nullptr);  // a freed slot serves again
}

// Reports one runtime error through a fresh context; its line shows only at 4.
TEST(CreateHostContext, ChildReportsARuntimeError) {
  if (!runa::testing::IsChild()) GTEST_SKIP() << "runs in a child process";
  auto host = CreateHostContext();
  vevo::ResourceContext resources;
  vevo::ExecutionContext exec_ctx(llvm::cantFail(vevo::RequestContextBuilder(host.get(), &resources).build()));
  vevo::EmitError(exec_ctx, absl::InternalError("KeyError: 'x'"));
}

TEST(CreateHostContext, HandlerLogsRuntimeErrorsAtLevelFour) {
  // Keeps a child process from starting children of its own.
  if (runa::testing::IsChild()) GTEST_SKIP();
  const std::string filter = "CreateHostContext.ChildReportsARuntimeError";
  runa::testing::ChildOutput at4 = runa::testing::RunSelf(filter, {{"LUMO_LOG_LEVEL", "4"}});
  EXPECT_EQ(at4.exit_code, 0) << at4.err;
  EXPECT_THAT(at4.err, ::testing::ContainsRegex("lumo/lib/lumo_helper:[0-9]+\\] Encountered runtime error: "
                                                "KeyError: 'x'\n"));
  runa::testing::ChildOutput at3 = runa::testing::RunSelf(filter, {{"LUMO_LOG_LEVEL", "3"}});
  // A clean exit shows that the line is absent because of the level, not because the child died
  // early.
  EXPECT_EQ(at3.exit_code, 0) << at3.err;
  EXPECT_THAT(at3.err, Not(HasSubstr("Encountered runtime error")));
}

}  // namespace
}  // namespace lumo
