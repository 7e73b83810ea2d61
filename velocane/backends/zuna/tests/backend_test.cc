/*
 * Tests the backend from its small helpers up to whole hosts: byte formatting, thread policies,
 * metadata, options, the kernel registry and logging. The header-template kernels run directly on
 * a hand-built frame, without a host context from the backend. Tests that depend on the log level
 * or on set-up that happens once per process start this binary again as a child and judge its exit
 * code and error output. Backend options outlive a single test, so a test that changes them in the
 * parent process has to put them back.
 */
#include "velocane/backends/zuna/backend.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "runa/platform/tests/child_process.h"
#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/backends/zuna/tests/test_util.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/scalar.h"
#include "velocane/lib/velocane_core.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace zunabe {
namespace {

using testing::Int64Col;
using ScalarPtr = std::shared_ptr<velocane::Scalar>;

TEST(FmtHumanReadableBytesTest, Values) {
  // A unit is left only when the value exceeds 1024, not when it reaches it: 1024 stays in B,
  // while 1025 / 1024 = 1.00098 prints as 1.001 KiB. TiB is the last unit, so 2^60 / 2^40 =
  // 1048576 stays there. Negative amounts are never scaled. Numbers are padded to eight
  // characters, and longer ones, such as -5000.000, run over.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "   0.000 B"},
      {1024, "1024.000 B"},
      {1025, "   1.001 KiB"},
      {1536, "   1.500 KiB"},
      {1048576, "1024.000 KiB"},
      {1048577, "   1.000 MiB"},
      {int64_t{1} << 50, "1024.000 TiB"},
      {int64_t{1} << 60, "1048576.000 TiB"},
      {-5000, "-5000.000 B"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(internal::fmt_human_readable_bytes(bytes), text) << bytes;
}

TEST(ThreadPoolOptionsOfTest, Table) {
  using Count = zuna::ThreadPoolOptions::NumThreadsPolicy;
  using Bind = zuna::ThreadPoolOptions::BindPolicy;
  // 4, 5 and 6 share NumCores and differ in the binding alone. 7 and -1 both give Keep with None,
  // a pair that no number from 1 to 6 gives.
  const std::tuple<int32_t, Count, Bind> cases[] = {
      {1, Count::Auto, Bind::Auto},         {2, Count::Keep, Bind::BindCore},
      {3, Count::Keep, Bind::BindCpu},      {4, Count::NumCores, Bind::None},
      {5, Count::NumCores, Bind::BindCore}, {6, Count::NumCores, Bind::BindCpu},
      {7, Count::Keep, Bind::None},         {-1, Count::Keep, Bind::None},
  };
  for (const auto& [policy, count, bind] : cases) {
    zuna::ThreadPoolOptions options = internal::ThreadPoolOptionsOf(policy);
    EXPECT_EQ(options.num_threads_policy, count) << policy;
    EXPECT_EQ(options.bind_policy, bind) << policy;
  }
}

TEST(ZunaBackendTest, RegisteredAtLoadUnderZuna) {
  // Nothing in this test registers the backend, so the flag must already be true when the test
  // starts.
  EXPECT_TRUE(velocane_zuna_backend_registered);
  velocane::VelocaneCompileOptions options;
  options.target = "zuna";
  std::shared_ptr<velocane::Backend> backend = velocane::FindBackend(options);
  ASSERT_TRUE(backend);
  // The cast shows that the target name leads to this backend and not merely to some backend.
  EXPECT_NE(dynamic_cast<ZunaBackend*>(backend.get()), nullptr);
  EXPECT_TRUE(backend->CreateCompiler());
}

// Metadata comes only from a value that is available, holds a TableHandle and has a table in it.
// Every other input must give null instead of failing, and each of the five refusals below breaks
// a different one of these conditions.
TEST(ZunaBackendTest, GetMetadataOnlyOfAvailableTableHandles) {
  ZunaBackend backend;
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2]")});
  auto handle = runa::MakeAvailableAsyncValueRef<TableHandle>(TableHandle{table});
  std::shared_ptr<velocane::Metadata> metadata = backend.GetMetadata(handle.GetAsyncValue());
  ASSERT_TRUE(metadata);
  EXPECT_TRUE(metadata->Equals(MakeMetadata(table)));

  // Followed through a forwarded indirect value.
  runa::RCReference<runa::IndirectAsyncValue> indirect = runa::MakeIndirectAsyncValue();
  // Forwards a second reference, so `handle` stays usable for the rest of the test.
  indirect->ForwardTo(handle.CopyRCRef());
  ASSERT_TRUE(backend.GetMetadata(indirect.get()));

  auto chain = runa::MakeAvailableAsyncValueRef<runa::Chain>();
  auto error = runa::MakeErrorAsyncValueRef("boom");
  // The right payload type but no table inside, which a check of the type alone would let through.
  auto empty_handle = runa::MakeAvailableAsyncValueRef<TableHandle>(TableHandle{});
  runa::RCReference<runa::IndirectAsyncValue> unresolved = runa::MakeIndirectAsyncValue();
  EXPECT_FALSE(backend.GetMetadata(nullptr));
  EXPECT_FALSE(backend.GetMetadata(chain.GetAsyncValue()));
  EXPECT_FALSE(backend.GetMetadata(error.get()));
  EXPECT_FALSE(backend.GetMetadata(empty_handle.GetAsyncValue()));
  EXPECT_FALSE(backend.GetMetadata(unresolved.get()));
  // Must stay after the check above, which needs a value that is still unresolved. Forwarded
  // earlier, it would only repeat the error case.
  unresolved->ForwardTo(runa::MakeErrorAsyncValueRef("late"));
}

// Every name that a host's registry must resolve: the built-in constant and string kernels, the
// basic kernels, the header templates, the backend's own kernels and the Python kernels.
const char* const kExpectedKernels[] = {
    "lumo.get_string",
    "lumo.constant.f32",
    "lumo.constant.f64",
    "lumo.constant.i1",
    "lumo.constant.i32",
    "lumo.constant.i64",
    "lumo.constant.ui32",
    "lumo.constant.ui64",
    "velocane.make_tuple.i1",
    "velocane.make_tuple.str",
    "velocane.make_vector_or_scalar_of_str.from_scalar",
    "velocane.make_vector_or_scalar_of_str.from_vector",
    "velocane.make_tuple.scalar",
    "velocane.make_tuple.vector_or_scalar_of_scalar",
    "velocane.make_tuple.vector_or_scalar_of_str",
    "velocane.make_vector_or_scalar_of_scalar.from_scalar",
    "velocane.make_vector_or_scalar_of_scalar.from_vector",
    "velocane.print.table",
    "velocane.write_parquet",
    "velocane.make_null_scalar.null",
    "velocane.make_scalar.f32",
    "velocane.make_scalar.f64",
    "velocane.make_scalar.i1",
    "velocane.make_scalar.i32",
    "velocane.make_scalar.i64",
    "velocane.make_scalar.ui64",
    "velocane.make_scalar.str",
    "velocane.make_scalar.time64_us",
    "velocane.make_scalar.timestamp_ns",
    "velocane.make_scalar.binary",
    "velocane.make_scalar.duration_ns",
    "velocane.make_null_scalar.f32",
    "velocane.make_null_scalar.f64",
    "velocane.make_null_scalar.timestamp_ns",
    "velocane.make_null_scalar.duration_ns",
    "velocane.make_column_name_element.from_scalar",
    "velocane.make_column_name_element.from_vector",
    "velocane.make_column_name.from_scalar",
    "velocane.make_column_name.from_vector",
    "velocane.make_tuple.column_name",
    "velocane.make_tuple_from_vector_or_scalar_of_column_name",
    "velocane.make_tuple.table",
    "velocane.make_vector_or_scalar_of_column_name.from_scalar",
    "velocane.make_vector_or_scalar_of_column_name.from_vector",
    "velocane.make_nullopt.string",
    "velocane.make_optional.string",
    "velocane.make_nullopt.table",
    "velocane.make_optional.table",
    "velocane.update_read_csv_options",
    "velocane.from_pandas.frame.metadata",
    "velocane.read_csv",
    "velocane.read_csv_metadata",
    "velocane.read_csv_with_metadata",
    "velocane.to_pandas.frame.metadata",
};

TEST(ZunaBackendTest, EveryHostGetsAFreshFullRegistry) {
  ZunaBackend backend;
  velocane::VelocaneCompileOptions options;
  std::unique_ptr<vevo::HostContext> first = backend.CreateHostContext(options);
  ASSERT_TRUE(first);
  // The one-time set-up has run once the first host exists; the second host is then made with it
  // already done.
  EXPECT_TRUE(internal::HostSetUpDone());
  std::unique_ptr<vevo::HostContext> second = backend.CreateHostContext(options);
  ASSERT_TRUE(second);
  // Both hosts are alive here, so different addresses mean separate registries and not a reused
  // one.
  EXPECT_NE(first->GetKernelRegistry(), second->GetKernelRegistry());
  for (const char* name : kExpectedKernels) {
    // GetKernel answers std::monostate for a name it does not know, so any other alternative
    // counts as registered.
    EXPECT_FALSE(std::holds_alternative<std::monostate>(first->GetKernelRegistry()->GetKernel(name))) << name;
    EXPECT_FALSE(std::holds_alternative<std::monostate>(second->GetKernelRegistry()->GetKernel(name))) << name;
  }
  // The counter-check: an unknown name does give monostate, so the loop above is able to fail.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(first->GetKernelRegistry()->GetKernel("velocane.nope")));
}

TEST(ZunaBackendTest, SetBackendOptionsAnswersNonZeroOnARefusal) {
  ZunaBackend backend;
  std::unordered_map<std::string, std::string> good = {{"block_size", "4096"}};
  // Zero means accepted. The refusal below is only required to be non-zero, so the exact code may
  // change.
  EXPECT_EQ(backend.SetBackendOptions(good), 0);
  std::unordered_map<std::string, std::string> bad = {{"no.such.option", "1"}};
  EXPECT_NE(backend.SetBackendOptions(bad), 0);
  // The accepted 4096 would otherwise stay in the shared options and reach later tests in this
  // process.
  GetBackendOptions().block_size = -1;
}

// The constructor templates that `RegisterKernels` adds itself, run through the registry.
class HeaderTemplateKernelTest : public ::testing::Test {
 protected:
  // Fills a registry owned by the fixture, so each test starts with its own kernels and an empty
  // frame.
  HeaderTemplateKernelTest() : frame_(host_.MakeExecutionContext()) { RegisterKernels(registry_); }

  // Adds one argument that is already available. Arguments pile up in the frame and survive a Run,
  // so a test calls ResetArguments before it builds a new list.
  template <typename T>
  void Arg(T value) {
    frame_.AddArg(runa::MakeAvailableAsyncValueRef<T>(std::move(value)).GetAsyncValue());
  }

  // Runs the named kernel on the current arguments and returns a reference into the payload of
  // result 0. The next Run uses the same result slot, so a value needed beyond it must be copied.
  template <typename T>
  T& Run(const std::string& name) {
    auto kernel = registry_.GetKernel(name);
    EXPECT_TRUE(std::holds_alternative<vevo::AsyncKernelImplementation>(kernel)) << name;
    frame_.SetNumResults(1);
    std::get<vevo::AsyncKernelImplementation>(kernel)(&frame_);
    // Read straight after the call, which holds because these kernels finish before they return.
    runa::AsyncValue* value = frame_.GetResultAt(0).get();
    EXPECT_FALSE(value->HasError()) << value->ErrorStatus();
    return value->Payload<T>();
  }

  // Declared before `frame_`, whose initializer uses it: members are built in declaration order,
  // whatever the initializer list says.
  vevo::testing::TestHost host_;
  vevo::KernelFrameBuilder frame_;
  vevo::KernelRegistry registry_;
};

TEST_F(HeaderTemplateKernelTest, ScalarsAndVectorOrScalarValues) {
  ScalarPtr one = std::make_shared<velocane::I64Scalar>(1, true);
  Arg<ScalarPtr>(one);
  Arg<ScalarPtr>(one);
  auto& tuple = Run<std::vector<ScalarPtr>>("velocane.make_tuple.scalar");
  ASSERT_EQ(tuple.size(), 2u);
  EXPECT_EQ(tuple[0], one);  // shared, not cloned

  // Runs on the same two arguments as the tuple above, since the frame was not reset.
  auto& from_vector = Run<velocane::VectorOrScalarOf<ScalarPtr>>("velocane.make_vector_or_scalar_of_scalar.from_vector");
  EXPECT_FALSE(from_vector.is_scalar);
  EXPECT_EQ(from_vector.values.size(), 2u);

  frame_.ResetArguments();
  Arg<ScalarPtr>(one);
  // Taken by value, unlike the results above, because it is used again after further runs.
  auto scalar_form = Run<velocane::VectorOrScalarOf<ScalarPtr>>("velocane.make_vector_or_scalar_of_scalar.from_scalar");
  EXPECT_TRUE(scalar_form.is_scalar);
  frame_.ResetArguments();
  Arg<ScalarPtr>(one);
  auto list_form = Run<velocane::VectorOrScalarOf<ScalarPtr>>("velocane.make_vector_or_scalar_of_scalar.from_vector");
  EXPECT_FALSE(list_form.is_scalar);
  // The two forms hold the same pointer and differ in `is_scalar` alone, so that flag is all that
  // tells a scalar from a list of one.
  EXPECT_EQ(list_form.values, scalar_form.values);

  frame_.ResetArguments();
  Arg(scalar_form);
  Arg(list_form);
  // The scalar form was added first and the list form second; the checks below rely on the tuple
  // keeping that order.
  auto& tuple_of = Run<std::vector<velocane::VectorOrScalarOf<ScalarPtr>>>(
      "velocane.make_tuple.vector_or_scalar_of_scalar");
  ASSERT_EQ(tuple_of.size(), 2u);
  EXPECT_TRUE(tuple_of[0].is_scalar);
  EXPECT_FALSE(tuple_of[1].is_scalar);

  // A scalar-form string and a one-element list stay distinguishable.
  frame_.ResetArguments();
  Arg(velocane::VectorOrScalarOf<std::string>(std::string("a")));
  Arg(velocane::VectorOrScalarOf<std::string>(std::vector<std::string>{"a"}));
  auto& strings = Run<std::vector<velocane::VectorOrScalarOf<std::string>>>(
      "velocane.make_tuple.vector_or_scalar_of_str");
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_TRUE(strings[0].is_scalar);
  EXPECT_FALSE(strings[1].is_scalar);
  EXPECT_EQ(strings[1].values, std::vector<std::string>{"a"});

  frame_.ResetArguments();
  // No arguments make an empty tuple, not an error.
  EXPECT_TRUE(Run<std::vector<ScalarPtr>>("velocane.make_tuple.scalar").empty());
}

// In a child (a fresh process, so the one-time set-up runs): the pool refuses the Auto policy,
// the refusal is logged as a warning and the host is made all the same.
TEST(ZunaBackendSetUpTest, ARefusedPoolPolicyIsAWarning) {
  if (runa::testing::IsChild()) {
    // False means that the option was accepted: the policy is refused later, when the set-up
    // applies it to the pool.
    ASSERT_FALSE(SetBackendOptions({{"thread_policy", "Auto"}}));
    // Guards the premise of the test. Had the set-up already run, the policy would come too late
    // to be tried.
    ASSERT_FALSE(internal::HostSetUpDone());
    ASSERT_TRUE(ZunaBackend().CreateHostContext(velocane::VelocaneCompileOptions()));
    ASSERT_TRUE(internal::HostSetUpDone());
    return;
  }
  for (const char* level : {"2", "1"}) {
    // The string must match this test's suite and name, so renaming the test means changing it
    // here too.
    auto child = runa::testing::RunSelf("ZunaBackendSetUpTest.ARefusedPoolPolicyIsAWarning",
                                        {{"LUMO_LOG_LEVEL", level}});
    // A failed assertion in the child makes its exit code non-zero, and its output is then shown
    // here.
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // Compares presence with expectation, so one line covers both ways: the warning must appear at
    // level 2 and must be absent at level 1.
    EXPECT_EQ(child.err.find("Failed to change the CPU thread pool: NotImplemented") != std::string::npos,
              std::string(level) == "2")
        << child.err;
  }
}

// In a child: the memory-pool report follows the threshold.
TEST(OnExecutionFinishedTest, FourPoolLinesAtLevelFour) {
  if (runa::testing::IsChild()) {
    ZunaBackend().OnExecutionFinished();
    return;
  }
  for (const char* level : {"4", "3"}) {
    auto child = runa::testing::RunSelf("OnExecutionFinishedTest.FourPoolLinesAtLevelFour",
                                        {{"LUMO_LOG_LEVEL", level}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    size_t count = 0;
    // Counts the prefix by searching on from one character past each hit. The indented lines match
    // too, since their padding begins with the one space that the prefix ends in.
    for (size_t at = child.err.find("ArrowMemoryPool: "); at != std::string::npos;
         at = child.err.find("ArrowMemoryPool: ", at + 1)) {
      ++count;
    }
    // Level 3 must give exactly none, which shows that the whole report is held back and not just
    // part of it.
    EXPECT_EQ(count, std::string(level) == "4" ? 4u : 0u) << child.err;
    if (std::string(level) == "4") {
      EXPECT_NE(child.err.find("ArrowMemoryPool: backend="), std::string::npos);
      // The run of spaces is part of the expected text, so a change to the alignment of the report
      // fails here.
      EXPECT_NE(child.err.find("ArrowMemoryPool:          bytes_allocated"), std::string::npos) << child.err;
      EXPECT_NE(child.err.find("max_memory"), std::string::npos);
      EXPECT_NE(child.err.find(" byte ("), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zunabe
