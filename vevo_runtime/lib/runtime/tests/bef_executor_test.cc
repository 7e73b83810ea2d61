// The dataflow executor over images of the writer and hand-assembled ones.
#include "vevo_runtime/lib/runtime/bef/bef_executor.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/bef/bef_file.h"
#include "vevo_runtime/lib/runtime/bef/bef_function.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "vevo_runtime/lib/runtime/tests/bef_test_util.h"
#include "vevo_runtime/lib/runtime/tests/test_tracing_sink.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::ImageBuilder;
using testing::TestFunction;
using testing::TestKernel;
using Results = llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 4>;

// What the test kernels saw: (mark, ran inside a work-queue task).
std::vector<std::pair<int32_t, bool>> marks;
// Counts real entries into Add, so a test can prove that a kernel was skipped rather than run with
// its result dropped. The fixture constructor sets it back to zero.
int add_calls = 0;
// Indexed by the id attribute of "t.pending". The vector holds its own reference to each value, so
// a test can make it available after the kernel that produced it has returned.
std::vector<runa::RCReference<runa::IndirectAsyncValue>> pending_values;
// Number of Tracked objects alive now. The fixture does not reset it, because constructions and
// destructions balance out by themselves.
int tracked_alive = 0;

int32_t Add(int32_t a, int32_t b) {
  ++add_calls;
  return a + b;
}
int32_t Constant(Attribute<int32_t> value) { return *value; }
llvm::Expected<int32_t> Fail(StringAttribute message) {
  // The message goes through "%s" so that a percent sign in it is not taken as a format directive.
  return llvm::createStringError(llvm::inconvertibleErrorCode(), "%s", std::string(message.get()).c_str());
}
// Records the attribute and the kind of thread it ran on. The chain it returns lets later kernels
// depend on it without passing data.
runa::Chain Mark(Attribute<int32_t> id, const ExecutionContext& exec_ctx) {
  marks.emplace_back(*id, exec_ctx.host()->IsInWorkerThread());
  return {};
}
// Cancels its own request while running and still returns a good value, so a test can tell the
// canceller's result from those of the kernels after it.
int32_t Cancel(const ExecutionContext& exec_ctx) {
  exec_ctx.request_ctx()->Cancel();
  return 1;
}
// Leaves its result slot empty.
void LeaveEmpty(AsyncKernelFrame*) {}
int32_t AttributeOf(AsyncKernelFrame* frame) {
  // The frame holds offsets, not values: the first offset is added to the start of the attribute
  // section and the int32_t is read from there.
  return *reinterpret_cast<const int32_t*>(frame->attribute_section().data() + frame->attribute_offsets()[0]);
}
// Result `id`, available when the test forwards pending_values[id].
void Pending(AsyncKernelFrame* frame) {
  const size_t id = AttributeOf(frame);
  // Grows on demand, so the kernels may run in any id order. Slots of ids not reached yet stay
  // null until their own kernel fills them.
  if (pending_values.size() <= id) pending_values.resize(id + 1);
  pending_values[id] = runa::MakeIndirectAsyncValue();
  // The slot and pending_values refer to the same indirect value, so forwarding the one in the
  // vector wakes the readers of this result.
  frame->SetResultAt(0, pending_values[id]);
}
// Marks, then makes the pending value `id + 1` available.
void Step(AsyncKernelFrame* frame) {
  const int32_t id = AttributeOf(frame);
  // The mark is recorded before the forward below, since that call may run the next step before it
  // returns. Marking afterwards would list nested steps in reverse.
  marks.emplace_back(id, frame->GetHostContext()->IsInWorkerThread());
  // The last step has no successor: with 100 pending values, step 99 compares 100 < 100 and
  // forwards nothing.
  if (static_cast<size_t>(id + 1) < pending_values.size())
    pending_values[id + 1]->ForwardTo(runa::MakeAvailableAsyncValueRef<int32_t>(id + 1));
  // Reached after the forward, so the chain of a step becomes available once the steps nested
  // inside it have unwound.
  frame->EmplaceResultAt<runa::Chain>(0);
}
struct Tracked {
  Tracked() { ++tracked_alive; }
  // A move creates another live object, and the moved-from one still runs its destructor, so both
  // must be counted for the total to return to zero.
  Tracked(Tracked&&) { ++tracked_alive; }
  ~Tracked() { --tracked_alive; }
};
// The pair fills two result slots. The chain gives a reader something to wait on without keeping
// the Tracked value in use.
std::pair<Tracked, runa::Chain> MakeTracked() { return {Tracked(), runa::Chain()}; }
int32_t Probe(runa::Chain) { return tracked_alive; }

// Counts the tasks posted to a single-threaded queue.
class CountingWorkQueue : public ConcurrentWorkQueue {
 public:
  std::string name() const override { return "counting"; }
  void AddTask(TaskFunction work) override {
    // Tasks handed to AddTask are counted here; blocking tasks pass through uncounted. Tests
    // compare this number with the streams they expect to be posted.
    ++tasks;
    queue_->AddTask(std::move(work));
  }
  std::optional<TaskFunction> AddBlockingTask(TaskFunction work, bool allow_queuing) override {
    return queue_->AddBlockingTask(std::move(work), allow_queuing);
  }
  void Await(llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values) override { queue_->Await(values); }
  void Quiesce() override { queue_->Quiesce(); }
  int GetParallelismLevel() const override { return 1; }
  bool IsInWorkerThread() const override { return queue_->IsInWorkerThread(); }
  int tasks = 0;

 private:
  std::unique_ptr<ConcurrentWorkQueue> queue_ = CreateSingleThreadedWorkQueue();
};

class BEFExecutorTest : public ::testing::Test {
 protected:
  BEFExecutorTest() {
    auto queue = std::make_unique<CountingWorkQueue>();
    // The plain pointer is taken before the queue is moved into the host below. The host owns the
    // queue, so queue_ is valid as long as host_ is.
    queue_ = queue.get();
    host_ = std::make_unique<HostContext>(
        [this](const DecodedDiagnostic& d) { diagnostics_.push_back(std::string(d.status.message())); },
        CreateMallocAllocator(), std::move(queue));
    KernelRegistry* registry = host_->GetKernelRegistry();
    registry->AddKernel("t.add", VEVO_KERNEL(Add));
    registry->AddKernel("t.const", VEVO_KERNEL(Constant));
    registry->AddKernel("t.fail", VEVO_KERNEL(Fail));
    registry->AddKernel("t.mark", VEVO_KERNEL(Mark));
    registry->AddKernel("t.cancel", VEVO_KERNEL(Cancel));
    registry->AddKernel("t.empty", LeaveEmpty);
    registry->AddKernel("t.pending", Pending);
    registry->AddKernel("t.step", Step);
    registry->AddKernel("t.tracked", VEVO_KERNEL(MakeTracked));
    registry->AddKernel("t.probe", VEVO_KERNEL(Probe));
    // The kernels are free functions and record into globals, so what an earlier test left behind
    // is dropped here.
    marks.clear();
    add_calls = 0;
    pending_values.clear();
  }
  ~BEFExecutorTest() override {
    // The vector is global and would otherwise keep its values past the host, which goes away with
    // the fixture. Quiesce then lets queued work finish while the members are still there.
    pending_values.clear();
    host_->Quiesce();
  }

  const Function* Load(BefBuffer image) {
    // The image moves into a member first, so the bytes handed to Open live as long as the fixture
    // and not just for this call.
    image_ = std::move(image);
    file_ = BEFFile::Open(
        image_, host_->GetKernelRegistry(), [this](const DecodedDiagnostic& d) {
          diagnostics_.push_back(std::string(d.status.message()));
        },
        host_->allocator());
    // This check is not fatal, as a function returning a value cannot use ASSERT. Callers get null
    // on failure and must stop on it themselves.
    EXPECT_TRUE(file_) << ::testing::PrintToString(diagnostics_);
    return file_ ? file_->GetFunction("main") : nullptr;
  }

  // Builds a new request for each call, so a cancelled run does not affect the next one.
  // resources_ is shared by the requests of a test.
  ExecutionContext MakeContext() {
    return ExecutionContext(llvm::cantFail(RequestContextBuilder(host_.get(), &resources_).build()));
  }

  // Starts `function` and returns its result slots, bound but maybe pending.
  Results Start(const Function& function, llvm::ArrayRef<runa::AsyncValue*> arguments = {}) {
    // Sized from the function, so the result count matches by construction. Tests of a wrong count
    // call Execute directly.
    Results results(function.num_results());
    function.Execute(MakeContext(), arguments, results);
    return results;
  }
  Results Run(const Function& function, llvm::ArrayRef<runa::AsyncValue*> arguments = {}) {
    Results results = Start(function, arguments);
    host_->Await(results);
    // Results can be ready while other tasks are still queued or running. Quiesce waits for those
    // too, so the counters are settled when the caller reads them.
    host_->Quiesce();
    return results;
  }

  // Hand-assembled "main" whose kernels are all "t.mark" with attribute i
  // for kernel i; results are the given registers (chains).
  const Function* LoadMarks(std::vector<TestKernel> kernels, uint32_t root_stream, uint32_t num_registers,
                            std::vector<uint32_t> result_regs) {
    ImageBuilder builder;
    for (size_t i = 0; i < kernels.size(); ++i) {
      kernels[i].name = "t.mark";
      // The offset is taken before the word is appended, so it points at the word of this very
      // kernel. The value written is i + 1: the first kernel marks 1, the second marks 2.
      kernels[i].attributes = {static_cast<uint32_t>(builder.attributes.size())};
      testing::AppendWord(builder.attributes, static_cast<uint32_t>(i + 1));
    }
    TestFunction main{.num_registers = num_registers, .kernels = std::move(kernels), .root_stream = root_stream};
    main.result_regs = result_regs;
    main.result_types.assign(result_regs.size(), "!vevo.chain");
    builder.functions.push_back(std::move(main));
    return Load(builder.Build());
  }

  // Members are destroyed in reverse order: file_ goes before image_, whose bytes it was opened
  // on, then host_, and only then diagnostics_, which the host's handler writes to. Keep this
  // order when adding members.
  ResourceContext resources_;
  CountingWorkQueue* queue_;
  std::vector<std::string> diagnostics_;
  std::unique_ptr<HostContext> host_;
  BefBuffer image_;
  runa::RCReference<BEFFile> file_;
};

int32_t IntOf(const runa::RCReference<runa::AsyncValue>& value) {
  EXPECT_TRUE(value->IsReady());
  EXPECT_FALSE(value->HasError()) << value->ErrorStatus();
  // The checks above do not stop the test, so an error value yields -1 here instead of having its
  // payload read as an integer.
  return value->HasError() ? -1 : value->Payload<int32_t>();
}

TEST_F(BEFExecutorTest, FunctionWithoutKernelsReturnsItsArguments) {
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main(%a: i32, %b: i32) -> (i32, i32, i32) {
      "vevo.return"(%b, %a, %b) : (i32, i32, i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  auto a = runa::MakeAvailableAsyncValueRef<int32_t>(1);
  auto b = runa::MakeAvailableAsyncValueRef<int32_t>(2);
  // The return lists %b, %a, %b, so arguments 1 and 2 come back as 2, 1, 2. With no kernel to run,
  // nothing may reach the queue either.
  Results results = Run(*main, {a.GetAsyncValue(), b.GetAsyncValue()});
  EXPECT_EQ(IntOf(results[0]), 2);
  EXPECT_EQ(IntOf(results[1]), 1);
  EXPECT_EQ(results[0].get(), results[2].get());  // one register, one value
  EXPECT_EQ(queue_->tasks, 0);
}

TEST_F(BEFExecutorTest, PendingArgumentsRunTheirReadersWhenAvailable) {
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main(%a: i32) -> i32 {
      %c = "t.const"() {value = 40 : i32} : () -> i32
      %s = "t.add"(%a, %c) : (i32, i32) -> i32
      "vevo.return"(%s) : (i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  // An indirect value without a target: %c can be computed at once, but "t.add" also needs %a and
  // has to wait for the forward below.
  runa::RCReference<runa::IndirectAsyncValue> a = runa::MakeIndirectAsyncValue();
  Results results = Start(*main, {a.get()});
  EXPECT_FALSE(results[0]->IsReady());
  EXPECT_EQ(add_calls, 0);
  // Forwarding supplies the missing operand, and the waiting "t.add" computes 2 + 40 = 42.
  a->ForwardTo(runa::MakeAvailableAsyncValueRef<int32_t>(2));
  host_->Await(results);
  EXPECT_EQ(IntOf(results[0]), 42);
}

TEST_F(BEFExecutorTest, ErrorOperandsSkipTheKernelAndTheLastOneWins) {
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main() -> (i32, i32, i32) {
      %e1 = "t.fail"() {message = "first"} : () -> i32
      %e2 = "t.fail"() {message = "second"} : () -> i32
      %s = "t.add"(%e1, %e2) : (i32, i32) -> i32
      %c = "t.const"() {value = 1 : i32} : () -> i32
      %t = "t.add"(%s, %c) : (i32, i32) -> i32
      "vevo.return"(%s, %t, %e1) : (i32, i32, i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  Results results = Run(*main);
  EXPECT_EQ(add_calls, 0);
  // Both operands of %s are errors, and the later one is passed on. %t has one good operand but
  // still takes over the error of %s, so "second" travels through two skipped kernels.
  EXPECT_EQ(results[0]->ErrorStatus().message(), "second");
  EXPECT_EQ(results[0]->ErrorStatus().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(results[1]->ErrorStatus().message(), "second");
  EXPECT_EQ(results[2]->ErrorStatus().message(), "first");
  // Each failing kernel reported once; the skipped ones not at all.
  EXPECT_THAT(diagnostics_, UnorderedElementsAre("first", "second"));
}

TEST_F(BEFExecutorTest, CancelledRequestSkipsKernelsNotYetStarted) {
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main(%err: i32) -> (i32, i32, i32) {
      %c = "t.cancel"() : () -> i32
      %y = "t.add"(%c, %c) : (i32, i32) -> i32
      %z = "t.add"(%err, %c) : (i32, i32) -> i32
      "vevo.return"(%c, %y, %z) : (i32, i32, i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  // %z gets this error as an operand in a request that is also cancelled. The checks below show
  // that the operand's error takes precedence over "Cancelled".
  auto error = runa::MakeErrorAsyncValueRef(absl::InvalidArgumentError("KeyError: 'x'"));
  Results results = Run(*main, {error.get()});
  // Cancelling does not touch the kernel that is already running: its 1 is kept, while %y, whose
  // operands are both good, is replaced by the cancellation error.
  EXPECT_EQ(IntOf(results[0]), 1);
  EXPECT_EQ(add_calls, 0);
  EXPECT_EQ(results[1]->ErrorStatus().code(), absl::StatusCode::kCancelled);
  EXPECT_EQ(results[1]->ErrorStatus().message(), "Cancelled");
  EXPECT_EQ(results[2]->ErrorStatus().message(), "KeyError: 'x'");
}

TEST_F(BEFExecutorTest, EmptyResultSlotBecomesAnInternalError) {
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main() -> (i32, i32) {
      %e = "t.empty"() : () -> i32
      %s = "t.add"(%e, %e) : (i32, i32) -> i32
      "vevo.return"(%e, %s) : (i32, i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  Results results = Run(*main);
  EXPECT_EQ(results[0]->ErrorStatus().code(), absl::StatusCode::kInternal);
  // The executor fills the slot itself, naming the kernel and the result index. The reader then
  // sees an ordinary error operand, so "t.add" is skipped and %s carries the same text.
  EXPECT_EQ(results[0]->ErrorStatus().message(), "kernel 't.empty' left result 0 empty");
  EXPECT_EQ(results[1]->ErrorStatus().message(), "kernel 't.empty' left result 0 empty");
  EXPECT_EQ(add_calls, 0);
}

TEST_F(BEFExecutorTest, UnusedResultIsReleasedWhenItsKernelReturns) {
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main() -> i32 {
      %t, %ch = "t.tracked"() : () -> (i32, !vevo.chain)
      %p = "t.probe"(%ch) : (!vevo.chain) -> i32
      "vevo.return"(%p) : (i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  // Nobody reads %t, so its Tracked must be gone by the time the chain lets "t.probe" run. A
  // reference held until the function ends would make the probe return 1.
  EXPECT_EQ(IntOf(Run(*main)[0]), 0);
}

TEST_F(BEFExecutorTest, CallerCountsAreCheckedBeforeAnythingRuns) {
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main(%a: i32, %b: i32) -> i32 {
      %s = "t.add"(%a, %b) : (i32, i32) -> i32
      "vevo.return"(%s) : (i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  auto a = runa::MakeAvailableAsyncValueRef<int32_t>(1);
  Results results(1);
  // One argument for two parameters. The call does not fail towards the caller; the mismatch
  // arrives as an error in the result slot.
  main->Execute(MakeContext(), {a.GetAsyncValue()}, results);
  EXPECT_EQ(results[0]->ErrorStatus().message(),
            "function 'main' takes 2 arguments and 1 results, called with 1 arguments and 1 result slots");
  // Here the arguments fit but there are two slots for one result. Both slots must be filled, or a
  // caller waiting on the second would find it empty.
  Results two(2);
  main->ExecuteByValue(MakeContext(), {a.CopyRCRef(), a.CopyRCRef()}, two);
  EXPECT_TRUE(two[0]->HasError());
  EXPECT_TRUE(two[1]->HasError());
  EXPECT_EQ(add_calls, 0);
}

TEST_F(BEFExecutorTest, ExecuteAsyncBindsResultsAndRunsFromTheQueue) {
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main(%a: i32) -> i32 {
      %s = "t.add"(%a, %a) : (i32, i32) -> i32
      "vevo.return"(%s) : (i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  Results results(1);
  main->ExecuteAsync(MakeContext(), {runa::MakeAvailableAsyncValueRef<int32_t>(4)}, results);
  // The slot is bound on return although the kernel has not run, so the caller has something to
  // await. Await lets the posted work run, giving 4 + 4 = 8.
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(add_calls, 0);
  host_->Await(results);
  EXPECT_EQ(IntOf(results[0]), 8);
}

TEST_F(BEFExecutorTest, KernelsAreTracedByNameAtTheDebugLevel) {
  testing::RecordingTracingSink sink;
  tracing::RegisterTracingSink(&sink);
  tracing::SetTracingLevel(tracing::TracingLevel::Debug);
  tracing::RequestTracing(true);
  const Function* main = Load(testing::CompileToBef(R"(
    func.func @main(%a: i32) -> i32 {
      %s = "t.add"(%a, %a) : (i32, i32) -> i32
      "vevo.return"(%s) : (i32) -> ()
    })"));
  ASSERT_NE(main, nullptr);
  auto a = runa::MakeAvailableAsyncValueRef<int32_t>(1);
  Run(*main, {a.GetAsyncValue()});
  tracing::SetTracingLevel(tracing::TracingLevel::Verbose);
  // The same function runs again at the Verbose level and must add no events, so the single push
  // and pop expected below belong to the Debug run.
  Run(*main, {a.GetAsyncValue()});
  // Recording is stopped before the sink pointer is dropped. The sink is a local object, so the
  // tracing code must not keep using it after this test.
  tracing::RequestTracing(false);
  tracing::SetTracingLevel(tracing::TracingLevel::Default);
  tracing::RegisterTracingSink(nullptr);
  EXPECT_THAT(sink.events, ElementsAre("push t.add", "pop"));
}

// Kernel 1 (stream 2) makes kernels of streams 5, 2, 9 and 5 ready: the
// stream-2 kernel runs next on this thread; one task takes both stream-5
// kernels, then one the stream-9 kernel.
TEST_F(BEFExecutorTest, ReadyKernelsOfOtherStreamsArePostedOneTaskPerStream) {
  // Marks are one higher than the position in this list. The first kernel has no arguments and
  // starts the run; the other four read its chain in register 0 and become ready together.
  const Function* main = LoadMarks({TestKernel{.results = {0}, .stream = 2},
                                    TestKernel{.arguments = {0}, .results = {1}, .stream = 5},
                                    TestKernel{.arguments = {0}, .results = {2}, .stream = 2},
                                    TestKernel{.arguments = {0}, .results = {3}, .stream = 9},
                                    TestKernel{.arguments = {0}, .results = {4}, .stream = 5}},
                                   /*root_stream=*/2, 5, {1, 2, 3, 4});
  ASSERT_NE(main, nullptr);
  Results results = Start(*main);
  // Both stream-2 kernels ran on the calling thread, while the two posted tasks are still waiting
  // for Await. These exact checks depend on the queue holding tasks back until then.
  EXPECT_THAT(marks, ElementsAre(std::pair(1, false), std::pair(3, false)));
  EXPECT_EQ(queue_->tasks, 2);
  host_->Await(results);
  ASSERT_EQ(marks.size(), 5u);
  // Marks 2 and 5 share the stream-5 task, and their order within it is left open. Mark 4 comes
  // last because the stream-9 task was posted second.
  EXPECT_THAT(std::vector(marks.begin() + 2, marks.begin() + 4),
              UnorderedElementsAre(std::pair(2, true), std::pair(5, true)));
  EXPECT_EQ(marks[4], std::pair(4, true));
}

// When the current list runs empty the thread takes the stream of the first
// other kernel (7) and posts the rest (3).
TEST_F(BEFExecutorTest, EmptyCurrentStreamSwitchesToTheFirstOtherStream) {
  // No other kernel shares stream 0 with the first one, so once it returns the calling thread has
  // nothing left in its own stream.
  const Function* main = LoadMarks({TestKernel{.results = {0}, .stream = 0},
                                    TestKernel{.arguments = {0}, .results = {1}, .stream = 7},
                                    TestKernel{.arguments = {0}, .results = {2}, .stream = 3}},
                                   /*root_stream=*/0, 3, {1, 2});
  ASSERT_NE(main, nullptr);
  Results results = Start(*main);
  EXPECT_THAT(marks, ElementsAre(std::pair(1, false), std::pair(2, false)));
  // Stream 7 was taken over without a task, so the one task counted here is for stream 3.
  EXPECT_EQ(queue_->tasks, 1);
  host_->Await(results);
  EXPECT_EQ(marks.back(), std::pair(3, true));
}

// Step i waits for pending value i and makes value i + 1 available, so each
// continuation starts inside the previous one.
TEST_F(BEFExecutorTest, The100thNestedContinuationIsPosted) {
  constexpr int kSteps = 100;
  ImageBuilder builder;
  // Registers 0 to 99 hold the pending values and 100 to 199 the chains of the steps. Step i reads
  // register i and writes register 100 + i.
  TestFunction main{.num_registers = 2 * kSteps};
  for (int i = 0; i < kSteps; ++i) {
    main.kernels.push_back(TestKernel{.name = "t.pending",
                                      .results = {static_cast<uint32_t>(i)},
                                      .attributes = {static_cast<uint32_t>(builder.attributes.size())}});
    testing::AppendWord(builder.attributes, i);
  }
  for (int i = 0; i < kSteps; ++i) {
    main.kernels.push_back(TestKernel{.name = "t.step",
                                      .arguments = {static_cast<uint32_t>(i)},
                                      .results = {static_cast<uint32_t>(kSteps + i)},
                                      .attributes = {static_cast<uint32_t>(builder.attributes.size())}});
    testing::AppendWord(builder.attributes, i);
  }
  // The one result is the chain of step 99 in register 199, so awaiting it waits for the whole
  // cascade.
  main.result_regs = {2 * kSteps - 1};
  main.result_types = {"!vevo.chain"};
  builder.functions.push_back(std::move(main));
  const Function* function = Load(builder.Build());
  ASSERT_NE(function, nullptr);
  Results results = Start(*function);
  // Start ran every "t.pending" kernel, and no step could begin because none of their values has a
  // target yet.
  ASSERT_EQ(pending_values.size(), static_cast<size_t>(kSteps));
  EXPECT_THAT(marks, IsEmpty());
  // This one call sets off the cascade: step 0 runs inside it and forwards value 1, which runs
  // step 1 inside that, and so on. The counts below pin the executor's nesting limit and must
  // change with it.
  pending_values[0]->ForwardTo(runa::MakeAvailableAsyncValueRef<int32_t>(0));
  ASSERT_EQ(marks.size(), static_cast<size_t>(kSteps - 1));  // steps 0 to 98 inline
  EXPECT_EQ(marks.back(), std::pair(kSteps - 2, false));
  host_->Await(results);
  EXPECT_EQ(marks.back(), std::pair(kSteps - 1, true));
}

// One way to break a valid body. The name becomes the test's suffix, and damage is a plain
// function pointer, so the lambdas must not capture anything.
struct DamageCase {
  const char* name;
  void (*damage)(TestFunction&);
};

class BEFExecutorDamageTest : public BEFExecutorTest, public ::testing::WithParamInterface<DamageCase> {};

// main(%a) -> (r2): r1 = t.add(a, a); r2 = t.add(r1, a).
TEST_P(BEFExecutorDamageTest, BodyThatCannotRunFillsEveryResultAndPostsNothing) {
  ImageBuilder builder;
  // Four attribute bytes make offsets 0 to 3 valid, so the offset 4 in AttributeOutside is the
  // first one beyond the section.
  builder.attributes = {0, 0, 0, 0};
  TestFunction main{.argument_types = {"i32"},
                    .result_types = {"i32", "i32"},
                    .num_registers = 3,
                    .kernels = {TestKernel{.name = "t.add", .arguments = {0, 0}, .results = {1}},
                                TestKernel{.name = "t.add", .arguments = {1, 0}, .results = {2}}},
                    .result_regs = {2, 1}};
  GetParam().damage(main);
  builder.functions.push_back(std::move(main));
  const Function* function = Load(builder.Build());
  // The file still opens and finds the function. The damage shows when the body is read for
  // execution, not on opening.
  ASSERT_NE(function, nullptr);
  auto a = runa::MakeAvailableAsyncValueRef<int32_t>(1);
  // The second run must fail like the first: a body once refused is not treated as good later. It
  // also explains the two diagnostics expected below, one for each run.
  for (int run = 0; run < 2; ++run) {
    Results results = Run(*function, {a.GetAsyncValue()});
    for (const auto& result : results) {
      EXPECT_EQ(result->ErrorStatus().code(), absl::StatusCode::kInternal);
      EXPECT_EQ(result->ErrorStatus().message(), "Could not read BEF function.");
    }
  }
  EXPECT_EQ(add_calls, 0);
  EXPECT_EQ(queue_->tasks, 0);
  EXPECT_THAT(diagnostics_, ElementsAre("invalid Function section in BEF file", "invalid Function section in BEF file"));
}

// Each case changes one thing. Register 0 is read three times, so UserCountOff is right there and
// wrong further on. RegisterOutside names 9 where three registers exist. In Cycle the first kernel
// reads r2, which needs r1, which the first kernel itself writes, so neither could ever start.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BEFExecutorDamageTest,
    ::testing::Values(
        DamageCase{"KernelCodeOutside", [](TestFunction& f) { f.kernels[0].code = 7; }},
        DamageCase{"OperandCountOff", [](TestFunction& f) { f.kernels[1].num_operands = 3; }},
        DamageCase{"UserCountOff", [](TestFunction& f) { f.user_counts = std::vector<uint32_t>{3, 1, 1}; }},
        DamageCase{"RegisterOutside", [](TestFunction& f) { f.kernels[1].results = {9}; }},
        DamageCase{"RegisterWrittenTwice", [](TestFunction& f) { f.kernels[1].results = {1}; }},
        DamageCase{"AttributeOutside", [](TestFunction& f) { f.kernels[0].attributes = {4}; }},
        DamageCase{"Cycle", [](TestFunction& f) { f.kernels[0].arguments = {2, 0}; }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(BEFExecutorTest, CutBodyFillsEveryResult) {
  ImageBuilder builder;
  builder.functions.push_back(TestFunction{.result_types = {"i32"}});
  // Replaces the function bodies with three bytes that do not form a complete body. The index
  // entry still declares one i32 result, so there is a slot that has to receive the error.
  builder.raw_functions = std::vector<uint8_t>{0x00, 0x05, 0x01};
  const Function* main = Load(builder.Build());
  ASSERT_NE(main, nullptr);
  Results results = Run(*main);
  EXPECT_EQ(results[0]->ErrorStatus().message(), "Could not read BEF function.");
  EXPECT_THAT(diagnostics_, ElementsAre("invalid Function section in BEF file"));
}

}  // namespace
}  // namespace vevo
