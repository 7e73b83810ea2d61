// Synchronous BEF functions: decoding at open, the interpreter's run and
// release order, and the refusal of the asynchronous interface.
#include "vevo_runtime/lib/runtime/bef/sync_bef_function.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vevo_runtime/lib/runtime/bef/bef_file.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/tests/bef_test_util.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using testing::ImageBuilder;
using testing::TestFunction;

// The log shared by the kernels and Tracked's destructor. It is global because kernels are plain
// functions without a place for test state, and the fixture's constructor clears it for each test.
std::vector<std::string> events;

// Logs its destruction, which makes the moment a register is released visible among the "run"
// entries. A copy would log a drop of its own, so the exact event lists also show that values are
// not duplicated.
struct Tracked {
  explicit Tracked(int32_t id) : id(id) {}
  ~Tracked() { events.push_back("drop " + std::to_string(id)); }
  int32_t id;
};

// Reads attribute 0 as an int32_t, so each kernel in the test programs must have id as its first
// attribute.
int32_t IdOf(SyncKernelFrame* frame) { return *static_cast<const int32_t*>(frame->GetAttributeAt(0)); }

// Produces Tracked(id) whatever its arguments.
void Make(SyncKernelFrame* frame) {
  const int32_t id = IdOf(frame);
  events.push_back("run " + std::to_string(id));
  // An argument released before its last use shows up as an extra event, which breaks the expected
  // list.
  for (size_t i = 0; i < frame->GetNumArgs(); ++i)
    if (!frame->GetArgAt(i)->HasValue()) events.push_back("empty argument");
  frame->EmplaceResultAt<Tracked>(0, id);
}
// Logs the run before it reports the error and leaves its result unset.
void Fail(SyncKernelFrame* frame) {
  events.push_back("run " + std::to_string(IdOf(frame)));
  frame->ReportError("kernel " + std::to_string(IdOf(frame)) + " failed");
}
// Exists only to be registered as an asynchronous kernel; its body has nothing to do.
void AsyncKernel(AsyncKernelFrame*) {}

class SyncBEFFunctionTest : public ::testing::Test {
 protected:
  SyncBEFFunctionTest() {
    registry()->AddSyncKernel("s.make", Make);
    registry()->AddSyncKernel("s.fail", Fail);
    registry()->AddKernel("t.async", AsyncKernel);
    events.clear();
  }

  KernelRegistry* registry() { return host_.host()->GetKernelRegistry(); }

  // Keeps the image in a member so that its bytes outlive this call, and clears messages_ so that
  // they describe only the latest open. The diagnostic handler captures the fixture, which
  // outlives the file references local to a test.
  runa::RCReference<BEFFile> Open(BefBuffer image) {
    image_ = std::move(image);
    messages_.clear();
    return BEFFile::Open(
        image_, registry(), [this](const DecodedDiagnostic& d) { messages_.push_back(std::string(d.status.message())); },
        host_.host()->allocator());
  }

  testing::TestHost host_;
  BefBuffer image_;
  std::vector<std::string> messages_;
};

TEST_F(SyncBEFFunctionTest, LocalValuesAreResetAfterTheirLastUse) {
  runa::RCReference<BEFFile> file = Open(testing::CompileToBef(R"(
    func.func @f(%a: i32) -> i32 attributes {vevo.sync} {
      %x = "s.make"() {id = 1 : i32} : () -> i32
      %u = "s.make"() {id = 2 : i32} : () -> i32
      %y = "s.make"(%x, %a) {id = 3 : i32} : (i32, i32) -> i32
      %z = "s.make"(%y) {id = 4 : i32} : (i32) -> i32
      %w = "s.make"(%x, %z) {id = 5 : i32} : (i32, i32) -> i32
      "vevo.return"(%w) : (i32) -> ()
    })"));
  ASSERT_TRUE(file) << ::testing::PrintToString(messages_);
  const Function* f = file->GetFunction("f");
  ASSERT_EQ(f->function_kind(), FunctionKind::kSyncBEFFunction);

  Value argument, result;
  argument.set(int32_t{7});
  BEFInterpreter interpreter(static_cast<const SyncBEFFunction&>(*f));
  ExecutionContext exec_ctx = host_.MakeExecutionContext();
  ASSERT_FALSE(interpreter.Execute(exec_ctx, {&argument}, {&result}));
  // Each value is dropped right after the kernel that uses it last. 2 has no user and goes at
  // once, 3 goes after kernel 4, and 1 is used by kernels 3 and 5 and so stays until 5 has run, as
  // 4 does. 5 is the returned value and is not dropped.
  EXPECT_THAT(events, ElementsAre("run 1", "run 2", "drop 2", "run 3", "run 4", "drop 3", "run 5", "drop 1", "drop 4"));
  ASSERT_NE(result.get_if<Tracked>(), nullptr);
  EXPECT_EQ(result.get_if<Tracked>()->id, 5);
  EXPECT_EQ(*argument.get_if<int32_t>(), 7);  // arguments are never reset

  // The prepared interpreter runs again; the caller's result is replaced.
  events.clear();
  ASSERT_FALSE(interpreter.Execute(exec_ctx, {&argument}, {&result}));
  // The result still holds the value of the first run, so producing the new one destroys it after
  // "run 5" and before the registers 1 and 4 are released. That puts "drop 5" third from the end.
  EXPECT_EQ(events[events.size() - 3], "drop 5");
  EXPECT_EQ(events.back(), "drop 4");
}

TEST_F(SyncBEFFunctionTest, FailingKernelStopsTheRun) {
  runa::RCReference<BEFFile> file = Open(testing::CompileToBef(R"(
    func.func @f() -> i32 attributes {vevo.sync} {
      %x = "s.make"() {id = 1 : i32} : () -> i32
      %y = "s.make"(%x) {id = 2 : i32} : (i32) -> i32
      %z = "s.fail"(%y) {id = 3 : i32} : (i32) -> i32
      %w = "s.make"(%z) {id = 4 : i32} : (i32) -> i32
      "vevo.return"(%w) : (i32) -> ()
    })"));
  ASSERT_TRUE(file);
  Value result;
  llvm::Error error = ExecuteSyncBEFFunction(*file->GetFunction("f"), host_.MakeExecutionContext(), {}, {&result});
  EXPECT_EQ(llvm::toString(std::move(error)), "kernel 3 failed");
  // The failing kernel's argument is still released, hence "drop 2" after "run 3". Kernel 4 does
  // not run, and the caller's result stays empty.
  EXPECT_THAT(events, ElementsAre("run 1", "run 2", "drop 1", "run 3", "drop 2"));
  EXPECT_FALSE(result.HasValue());
}

TEST_F(SyncBEFFunctionTest, AsynchronousInterfaceFillsEveryResultWithAnError) {
  runa::RCReference<BEFFile> file = Open(testing::CompileToBef(R"(
    func.func @f() -> (i32, i32) attributes {vevo.sync} {
      %x = "s.make"() {id = 1 : i32} : () -> i32
      %y = "s.make"() {id = 2 : i32} : () -> i32
      "vevo.return"(%x, %y) : (i32, i32) -> ()
    })"));
  ASSERT_TRUE(file) << ::testing::PrintToString(messages_);
  const Function* f = file->GetFunction("f");
  llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 2> results(2);
  f->Execute(host_.MakeExecutionContext(), {}, results);
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ErrorStatus().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(result->ErrorStatus().message(), "synchronous function 'f' cannot run through the asynchronous interface");
  }
  // Cleared so that the error checked below must come from ExecuteAsync and not from the call
  // before.
  results.assign(2, nullptr);
  f->ExecuteAsync(host_.MakeExecutionContext(), {}, results);
  EXPECT_TRUE(results[0]->HasError());
  // Neither call ran a kernel: the refusal comes before the body starts.
  EXPECT_TRUE(events.empty());
}

TEST_F(SyncBEFFunctionTest, OnlySynchronousFunctionsRunSynchronously) {
  runa::RCReference<BEFFile> file = Open(testing::CompileToBef(R"(
    func.func @g() { "vevo.return"() : () -> () }
    func.func @f(%a: i32) attributes {vevo.sync} { "vevo.return"() : () -> () })"));
  ASSERT_TRUE(file);
  ExecutionContext exec_ctx = host_.MakeExecutionContext();
  EXPECT_EQ(llvm::toString(ExecuteSyncBEFFunction(*file->GetFunction("g"), exec_ctx, {}, {})),
            "function 'g' is not a synchronous BEF function");
  // f has a valid kind, so this call gets as far as the count check, which reports both the
  // expected and the given numbers.
  EXPECT_EQ(llvm::toString(ExecuteSyncBEFFunction(*file->GetFunction("f"), exec_ctx, {}, {})),
            "function 'f' takes 1 arguments and 0 results, called with 0 arguments and 0 results");
  // The Value is left empty. The count now matches, and the body has no kernel that would read it.
  Value argument;
  EXPECT_FALSE(ExecuteSyncBEFFunction(*file->GetFunction("f"), exec_ctx, {&argument}, {}));
}

TEST_F(SyncBEFFunctionTest, AsynchronousKernelInASynchronousBodyIsRefused) {
  // The kernel exists but only as an asynchronous one, so the file is refused at open, before
  // anything can be executed.
  EXPECT_FALSE(Open(testing::CompileToBef(R"(
    func.func @f() attributes {vevo.sync} {
      "t.async"() : () -> ()
      "vevo.return"() : () -> ()
    })")));
  EXPECT_THAT(messages_, ElementsAre("invalid FunctionIndex section in BEF file: "
                                     "Invalid SyncBEFFunction(Invalid kernel entry)"));
}

// One hand-written function body with the signature counts it is decoded against, and the expected
// outcome.
struct BodyCase {
  const char* name;
  int num_arguments;
  int num_results;
  std::vector<uint8_t> body;
  std::string reason;  // empty: the body is valid
};

// Inherits Open and messages_ from the fixture above and adds the parameter.
class SyncBodyTest : public SyncBEFFunctionTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(SyncBodyTest, OpensOrNamesTheReason) {
  ImageBuilder builder;
  // Only the counts vary between cases; all arguments and results are i32. The builder gets the
  // body as raw bytes, which allows forms that a compiled program would not contain.
  TestFunction f{.name = "f", .kind = FunctionKind::kSyncBEFFunction};
  f.argument_types.assign(GetParam().num_arguments, "i32");
  f.result_types.assign(GetParam().num_results, "i32");
  builder.functions.push_back(f);
  builder.raw_functions = GetParam().body;
  runa::RCReference<BEFFile> file = Open(builder.Build());
  if (GetParam().reason.empty()) {
    ASSERT_TRUE(file) << ::testing::PrintToString(messages_);
    // Called without arguments or results, so a case with an empty reason must have both counts at
    // 0 or the count check would fail it.
    EXPECT_FALSE(ExecuteSyncBEFFunction(*file->GetFunction("f"), host_.MakeExecutionContext(), {}, {}));
    return;
  }
  EXPECT_FALSE(file);
  // The whole message is compared and must be the only one, so a case cannot pass by failing at
  // another step of decoding.
  EXPECT_THAT(messages_, ElementsAre("invalid FunctionIndex section in BEF file: Invalid SyncBEFFunction(" +
                                     GetParam().reason + ")"));
}

// The lambda at the end turns each case's name into the test name, so the names must be unique and
// valid as part of a gtest name.
INSTANTIATE_TEST_SUITE_P(
    Headers, SyncBodyTest,
    ::testing::Values(
        BodyCase{"NoKernelsButKernelZero", 0, 0, {0, 0, 0, 0, 0, 0, 0xCC, 0xCC}, ""},
        BodyCase{"NoRegisterCount", 0, 0, {0}, "Failed to read location_offset or num_registers"},
        BodyCase{"CutUserCounts", 0, 0, {0, 2, 1}, "Failed to read register user_count"},
        BodyCase{"NoKernelCount", 0, 0, {0, 0}, "Failed to read num_kernels"},
        BodyCase{"KernelZeroCut", 0, 0, {0, 0, 0, 0, 0}, "Failed to read kernel offset or num_operands"},
        BodyCase{"NoResultRegister", 0, 1, {0, 1, 1, 1, 0, 0, 0}, "Failed to read result_reg"},
        BodyCase{"ResultRegisterOutside", 0, 1, {0, 1, 1, 1, 0, 0, 0, 5}, "Failed to read result_reg"},
        BodyCase{"ResultIsAnArgument", 1, 1, {0, 1, 1, 1, 0, 0, 0, 0}, "Result cannot be an argument or another result"},
        BodyCase{"OneRegisterTwice", 0, 2, {0, 2, 0, 0, 1, 0, 0, 0, 1, 1},
                 "Result cannot be an argument or another result"},
        BodyCase{"NoAlignmentBytes", 0, 0, {0, 0, 1, 0, 0, 0}, "Failed to align BEF to kKernelEntryAlignment"},
        BodyCase{"TooFewRegisters", 2, 0, {0, 1, 1, 1, 0, 0, 0, 0xCC}, "Too few registers for the arguments"},
        BodyCase{"KernelBeyondArea", 0, 0, {0, 0, 2, 0, 0, 0, 100, 0, 0, 0xCC, 0xCC, 0xCC}, "Invalid kernel entry"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vevo
