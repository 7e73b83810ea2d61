/*
 * Runs the control-flow kernels by name through a frame that holds arguments, attributes and
 * function-table indices, then checks the result slots. TestFunction serves as the callee and
 * counts calls, async posts and references, which shows which branch ran and whether a waiting
 * kernel still holds its functions. Several tests pass a pending indirect value as the condition,
 * index or count, and forward a real value to it later. Where work goes through the queue, a test
 * has to Await or Quiesce before it checks the outcome.
 */
#include "vevo_runtime/lib/runtime/kernels/control_flow_kernels.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/native_function.h"
#include "vevo_runtime/lib/runtime/host/request_context.h"
#include "vevo_runtime/lib/runtime/tests/kernel_test_frame.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"
#include "vevo_runtime/lib/runtime/host/work_queue.h"

namespace vevo {
namespace {

using ::testing::HasSubstr;
using testing::ErrorOf;
using testing::PayloadOf;
using testing::TestKernelFrame;
using ResultSlots = llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>>;

// Passed to Fn() in place of a table index; a kernel has to report it as outside the function
// table and not index with it.
constexpr uint32_t kNoFunction = 0xFFFFFFFF;

// A function whose body is a callable; counts its calls and the references
// held on it. `ExecuteAsync` binds the slots at once and runs the body as a
// work-queue task.
class TestFunction : public Function {
 public:
  using Body = std::function<void(const ExecutionContext&, llvm::ArrayRef<runa::AsyncValue*>, ResultSlots)>;

  // The base class gets one default TypeName per argument and result, since only their number
  // matters here: (2, 1) makes three entries, the first two for the arguments.
  TestFunction(llvm::StringRef name, size_t num_arguments, size_t num_results, Body body)
      : Function(name, FunctionKind::kBEFFunction, num_arguments, std::vector<TypeName>(num_arguments + num_results)),
        body_(std::move(body)) {}

  void Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*> arguments,
               ResultSlots results) const override {
    ++calls;
    body_(exec_ctx, arguments, results);
  }

  void ExecuteAsync(const ExecutionContext& exec_ctx, std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                    ResultSlots results) const override {
    std::vector<runa::RCReference<runa::IndirectAsyncValue>> indirect;
    // Every slot is bound before the task is posted, so the caller has a value to wait on as soon
    // as this returns. The `indirect` vector keeps a second reference to each one for the task.
    for (auto& slot : results) {
      indirect.push_back(runa::MakeIndirectAsyncValue());
      slot = indirect.back();
    }
    ++async_posts;
    // The task owns the arguments and the indirect values, because the caller's arrays may be gone
    // when it runs. `this` is captured as a plain pointer, so the function has to outlive the
    // task.
    EnqueueWork(exec_ctx, [this, exec_ctx, arguments = std::move(arguments), indirect = std::move(indirect)] {
      std::vector<runa::AsyncValue*> pointers;
      for (const auto& argument : arguments) pointers.push_back(argument.get());
      // Execute fills these ordinary slots first; each value is then forwarded to the indirect one
      // that the caller already holds, which completes it.
      std::vector<runa::RCReference<runa::AsyncValue>> local(indirect.size());
      Execute(exec_ctx, pointers, local);
      for (size_t i = 0; i < local.size(); ++i) indirect[i]->ForwardTo(std::move(local[i]));
    });
  }

  // These only move a counter and free nothing, since the tests keep their functions on the stack.
  // A count back at 0 means that a kernel has paired its AddRef calls with DropRef calls.
  void AddRef() const override { ++refs; }
  void DropRef() const override { --refs; }

  // The counters are mutable because the overrides that change them are const.
  mutable int calls = 0;
  mutable int async_posts = 0;
  mutable int refs = 0;

 private:
  Body body_;
};

// The body of a function that returns its arguments.
void Identity(const ExecutionContext&, llvm::ArrayRef<runa::AsyncValue*> arguments, ResultSlots results) {
  // The bound is the number of results, so the caller must supply at least that many arguments.
  // The same value object is passed on, not a copy, which lets tests compare pointers.
  for (size_t i = 0; i < results.size(); ++i) results[i] = runa::TakeRef(arguments[i]);
}

// A body returning the constant `value` in every slot.
TestFunction::Body Constant(int32_t value) {
  // Each slot gets a value object of its own. The arguments are ignored, so this body fits a
  // function with any number of them.
  return [value](const ExecutionContext&, llvm::ArrayRef<runa::AsyncValue*>, ResultSlots results) {
    for (auto& slot : results) slot = runa::MakeAvailableAsyncValueRef<int32_t>(value);
  };
}

class ControlFlowKernelsTest : public ::testing::Test {
 protected:
  ControlFlowKernelsTest() { RegisterControlFlowKernels(&registry_); }

  // Each frame gets a new execution context from the shared host. `table` is what the indices
  // given to Fn() refer to, and the functions in it must outlive the frame's run.
  TestKernelFrame Frame(llvm::ArrayRef<const Function*> table = {}) {
    return TestKernelFrame(host_.MakeExecutionContext(), table);
  }

  testing::TestHost host_;
  KernelRegistry registry_;
};

TEST_F(ControlFlowKernelsTest, ChainsAndAlias) {
  TestKernelFrame new_chain = Frame();
  new_chain.Run(registry_, "vevo.new.chain", 1);
  PayloadOf<runa::Chain>(new_chain.result(0));

  // Merging no chains at all still has to give a chain.
  TestKernelFrame merge_none = Frame();
  merge_none.Run(registry_, "vevo.merge.chains", 1);
  PayloadOf<runa::Chain>(merge_none.result(0));

  TestKernelFrame merge_two = Frame();
  merge_two.Arg(runa::Chain{}).Arg(runa::Chain{}).Run(registry_, "vevo.merge.chains", 1);
  PayloadOf<runa::Chain>(merge_two.result(0));

  auto value = runa::MakeAvailableAsyncValueRef<std::string>("x");
  TestKernelFrame alias = Frame();
  // The value sits between a chain and an i32 argument. Pointers are compared below, so a new
  // value holding an equal string would not pass.
  alias.Arg(runa::Chain{}).Arg(value.GetAsyncValue()).Arg(int32_t{1}).Run(registry_, "vevo.alias.value", 1);
  EXPECT_EQ(alias.result(0), value.GetAsyncValue());
}

TEST_F(ControlFlowKernelsTest, CallPassesEveryArgumentToTheCallee) {
  // A native function: result 0 = a - b.
  KernelRegistry types;
  // Two argument types followed by one result type.
  std::vector<TypeName> i32s(3, types.GetType("i32"));
  // Subtraction depends on the order of its operands: 7 - 2 is 5, while swapped arguments would
  // give -5.
  NativeFunction minus("minus", 2, i32s,
                       [](runa::AsyncValue* const* arguments, int, runa::RCReference<runa::AsyncValue>* results, int,
                          HostContext*) {
                         results[0] = runa::MakeAvailableAsyncValueRef<int32_t>(arguments[0]->Payload<int32_t>() -
                                                                                arguments[1]->Payload<int32_t>());
                       });
  const Function* table[] = {&minus};
  TestKernelFrame call = Frame(table);
  call.Arg(int32_t{7}).Arg(int32_t{2}).Fn(0).Run(registry_, "vevo.call", 1);
  EXPECT_EQ(PayloadOf<int32_t>(call.result(0)), 5);
}

TEST_F(ControlFlowKernelsTest, CallSitesCheckCountsAgainstTheCallee) {
  TestFunction two_to_one("f", 2, 1, Constant(1));
  const Function* table[] = {&two_to_one, nullptr};
  struct Case {
    const char* kernel;
    std::vector<int32_t> arguments;
    size_t num_results;
    std::vector<uint32_t> functions;
    const char* error;
  };
  // Function index 0 is 'f', index 1 is the null table entry and kNoFunction lies past the end.
  // For vevo.case the first argument is the branch index and for vevo.repeat.i32 the count, so {3,
  // 1, 2} there means three iterations over the carried values 1 and 2.
  const Case cases[] = {
      {"vevo.call", {1}, 1, {0}, "takes 2 arguments and returns 1 results, but is called with 1 arguments"},
      {"vevo.call", {1, 2}, 2, {0}, "called with 2 arguments for 2 results"},
      {"vevo.call", {1, 2}, 1, {kNoFunction}, "outside the function table"},
      {"vevo.call", {1, 2}, 1, {1}, "outside the function table"},
      {"vevo.case", {0, 1, 2}, 1, {kNoFunction}, "outside the function table"},
      {"vevo.case", {0, 1, 2}, 1, {0, 1}, "outside the function table"},
      {"vevo.case", {0, 1}, 1, {0}, "vevo.case: function 'f' takes 2 arguments"},
      {"vevo.case", {0, 1, 2}, 1, {}, "vevo.case: no branch to run"},
      {"vevo.once", {1, 2}, 3, {0}, "vevo.once: function 'f' takes 2 arguments and returns 1 results"},
      {"vevo.repeat.i32", {3, 1, 2}, 1, {0}, "vevo.repeat.i32: 1 results for 2 carried values"},
      {"vevo.repeat.i32", {3, 1, 2}, 2, {0}, "returns 1 results, but is called with 2 arguments for 2 results"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel + std::string(" ") + c.error);
    TestKernelFrame frame = Frame(table);
    for (int32_t argument : c.arguments) frame.Arg(argument);
    for (uint32_t function : c.functions) frame.Fn(function);
    frame.Run(registry_, c.kernel, c.num_results);
    // Every result slot has to carry the error, since a consumer may look at any one of them.
    for (size_t i = 0; i < c.num_results; ++i) {
      EXPECT_THAT(ErrorOf(frame.result(i)), HasSubstr(c.error));
      EXPECT_EQ(frame.result(i)->ErrorStatus().code(), absl::StatusCode::kInternal);
    }
  }
  // The checks come before any call. Even vevo.case with index 0 and functions {0, 1} runs
  // nothing, although the branch it selects is valid and only the other one is not.
  EXPECT_EQ(two_to_one.calls, 0);
}

TEST_F(ControlFlowKernelsTest, IfChoosesByTheConditionByte) {
  TestFunction then_fn("then", 1, 1, Constant(10));
  TestFunction else_fn("else", 1, 1, Constant(20));
  const Function* table[] = {&then_fn, &else_fn};
  for (const char* kernel : {"vevo.if", "vevo.cond"}) {
    // The condition is judged by its byte, not by comparison with 1: 0 takes the else branch and
    // gives 20, while 1, 2 and 255 take the then branch and give 10.
    for (uint8_t byte : {0, 1, 2, 255}) {
      TestKernelFrame frame = Frame(table);
      frame.Arg(testing::MakeBoolWithByte(byte).get()).Arg(int32_t{0}).Fn(0).Fn(1).Run(registry_, kernel, 1);
      EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), byte != 0 ? 10 : 20) << kernel << " " << int(byte);
    }
  }
  // The arguments after the condition reach the branch.
  TestFunction pass("pass", 1, 1, Identity);
  // Both branches are the same function, because only the passing of arguments matters here.
  const Function* pass_table[] = {&pass, &pass};
  TestKernelFrame frame = Frame(pass_table);
  // The condition itself is not handed on: 42 is the second kernel argument but the branch's
  // first, so Identity returns it.
  frame.Arg(true).Arg(int32_t{42}).Fn(0).Fn(1).Run(registry_, "vevo.if", 1);
  EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), 42);
}

TEST_F(ControlFlowKernelsTest, IfWithAnErrorOrWronglyTypedCondition) {
  // The branch has two results, so the test can see that an error reaches both slots.
  TestFunction then_fn("then", 0, 2, Constant(10));
  const Function* table[] = {&then_fn, &then_fn};
  auto error = runa::MakeErrorAsyncValueRef("bad condition");
  TestKernelFrame errored = Frame(table);
  errored.Arg(error.get()).Fn(0).Fn(1).Run(registry_, "vevo.if", 2);
  // The slots hold the condition's own error value, not a new error with the same text, hence the
  // pointer comparison.
  EXPECT_EQ(errored.result(0), error.get());
  EXPECT_EQ(errored.result(1), error.get());

  TestKernelFrame typed = Frame(table);
  // An i32 of 1 is not accepted as true; the payload type is checked before a branch is chosen.
  typed.Arg(int32_t{1}).Fn(0).Fn(1).Run(registry_, "vevo.if", 2);
  EXPECT_EQ(ErrorOf(typed.result(0)), "vevo.if: the condition is not an i1 value");
  EXPECT_EQ(then_fn.calls, 0);
}

TEST_F(ControlFlowKernelsTest, IfWaitsForAPendingCondition) {
  TestFunction then_fn("then", 1, 1, Identity);
  TestFunction else_fn("else", 1, 1, Constant(20));
  const Function* table[] = {&then_fn, &else_fn};
  runa::RCReference<runa::IndirectAsyncValue> condition = runa::MakeIndirectAsyncValue();
  TestKernelFrame frame = Frame(table);
  {
    // This local reference ends with the block. The argument then lives on only through references
    // held by the frame or the waiting kernel, and it must still reach the branch.
    auto argument = runa::MakeAvailableAsyncValueRef<int32_t>(7);
    frame.Arg(condition.get()).Arg(argument.GetAsyncValue()).Fn(0).Fn(1).Run(registry_, "vevo.if", 1);
  }
  EXPECT_FALSE(frame.result(0)->IsReady());
  // Either branch may still be chosen while the condition is pending, so the kernel holds a
  // reference on both. Once one has run, both must be dropped, including that of the branch not
  // taken.
  EXPECT_EQ(then_fn.refs, 1);
  EXPECT_EQ(else_fn.refs, 1);
  // Forwarding runs the waiting kernel before it returns, so the results can be checked with no
  // wait in between.
  condition->ForwardTo(runa::MakeAvailableAsyncValueRef<bool>(true));
  EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), 7);
  EXPECT_EQ(then_fn.calls, 1);
  EXPECT_EQ(else_fn.calls, 0);
  EXPECT_EQ(then_fn.refs, 0);
  EXPECT_EQ(else_fn.refs, 0);

  // A pending condition that turns into an error.
  runa::RCReference<runa::IndirectAsyncValue> failing = runa::MakeIndirectAsyncValue();
  TestKernelFrame failed = Frame(table);
  failed.Arg(failing.get()).Arg(int32_t{1}).Fn(0).Fn(1).Run(registry_, "vevo.if", 1);
  // The result slot was bound before the error existed, so the error arrives through that pending
  // value and the test compares its message.
  failing->SetError(absl::InternalError("late failure"));
  EXPECT_EQ(ErrorOf(failed.result(0)), "late failure");
}

TEST_F(ControlFlowKernelsTest, CaseRunsTheIndexedBranchOrTheLast) {
  // Native branches: branch k returns 100 + k.
  KernelRegistry types;
  std::vector<TypeName> one_i32(1, types.GetType("i32"));
  // The returned lambda captures nothing, so k travels in the type of the argument:
  // integral_constant<int, 2> makes a branch that returns 102.
  auto branch = [](auto k) {
    return [](runa::AsyncValue* const*, int, runa::RCReference<runa::AsyncValue>* results, int, HostContext*) {
      results[0] = runa::MakeAvailableAsyncValueRef<int32_t>(100 + decltype(k)::value);
    };
  };
  NativeFunction b0("b0", 0, one_i32, branch(std::integral_constant<int, 0>()));
  NativeFunction b1("b1", 0, one_i32, branch(std::integral_constant<int, 1>()));
  NativeFunction b2("b2", 0, one_i32, branch(std::integral_constant<int, 2>()));
  const Function* table[] = {&b0, &b1, &b2};
  // An index outside 0..2 selects the last branch, on the negative side as well: -1, 3 and
  // INT32_MIN all give 102. A plain clamp to the nearest valid index would give 100 for -1.
  const std::pair<int32_t, int32_t> cases[] = {{0, 100}, {1, 101}, {2, 102}, {-1, 102}, {3, 102}, {INT32_MIN, 102}};
  for (auto [index, expected] : cases) {
    TestKernelFrame frame = Frame(table);
    frame.Arg(index).Fn(0).Fn(1).Fn(2).Run(registry_, "vevo.case", 1);
    EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), expected) << index;
  }

  // Deferred: the index arrives later.
  runa::RCReference<runa::IndirectAsyncValue> index = runa::MakeIndirectAsyncValue();
  TestKernelFrame frame = Frame(table);
  // The index is still unknown here, so the kernel can only bind a pending result and pick the
  // branch when the value arrives.
  frame.Arg(index.get()).Fn(0).Fn(1).Fn(2).Run(registry_, "vevo.case", 1);
  EXPECT_FALSE(frame.result(0)->IsReady());
  index->ForwardTo(runa::MakeAvailableAsyncValueRef<int32_t>(1));
  EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), 101);

  TestKernelFrame typed = Frame(table);
  // A bool is refused as an index; it is not widened to 0 or 1.
  typed.Arg(true).Fn(0).Fn(1).Fn(2).Run(registry_, "vevo.case", 1);
  EXPECT_EQ(ErrorOf(typed.result(0)), "vevo.case: the branch index is not an i32 value");
}

TEST_F(ControlFlowKernelsTest, RepeatWithoutIterationsReturnsTheCarriedValues) {
  TestFunction body("body", 2, 2, Identity);
  const Function* table[] = {&body};
  auto a = runa::MakeAvailableAsyncValueRef<int32_t>(1);
  auto b = runa::MakeAvailableAsyncValueRef<std::string>("b");
  // A negative count means no iterations, just as zero does. It must not wrap to a large unsigned
  // number.
  for (int32_t count : {0, -1, INT32_MIN}) {
    TestKernelFrame frame = Frame(table);
    frame.Arg(count).Arg(a.GetAsyncValue()).Arg(b.GetAsyncValue()).Fn(0).Run(registry_, "vevo.repeat.i32", 2);
    ASSERT_TRUE(frame.result(0)->IsReady());
    // The result slots hold indirect values that were forwarded to the arguments, so it is the
    // target that has to be compared. The cast relies on the kernel binding such a value even when
    // the loop does not run.
    EXPECT_EQ(static_cast<runa::IndirectAsyncValue*>(frame.result(0))->target(), a.GetAsyncValue());
    EXPECT_EQ(static_cast<runa::IndirectAsyncValue*>(frame.result(1))->target(), b.GetAsyncValue());
  }
  EXPECT_EQ(body.calls, 0);
  EXPECT_EQ(body.refs, 0);
}

TEST_F(ControlFlowKernelsTest, RepeatWithoutCarriedValuesRunsEveryIterationAtOnce) {
  TestFunction body("body", 0, 0, Identity);
  const Function* table[] = {&body};
  TestKernelFrame frame = Frame(table);
  // With nothing carried there is no value to wait for, so all five calls are over when Run
  // returns and the loop's reference is gone.
  frame.Arg(int32_t{5}).Fn(0).Run(registry_, "vevo.repeat.i32", 0);
  EXPECT_EQ(body.calls, 5);
  EXPECT_EQ(body.refs, 0);
}

TEST_F(ControlFlowKernelsTest, RepeatRunsBlocksOf32Iterations) {
  // Each iteration returns a pending chain that the test makes available.
  std::vector<runa::RCReference<runa::IndirectAsyncValue>> returned;
  TestFunction body("body", 1, 1,
                    [&](const ExecutionContext&, llvm::ArrayRef<runa::AsyncValue*>, ResultSlots results) {
                      returned.push_back(runa::MakeIndirectAsyncValue());
                      results[0] = returned.back();
                    });
  const Function* table[] = {&body};
  TestKernelFrame frame = Frame(table);
  // The 70 iterations run as blocks of 32, 32 and 6. Within a block each call starts without
  // waiting for the chain of the one before; the next block starts when the last chain of the
  // current block is available.
  frame.Arg(int32_t{70}).Arg(runa::Chain{}).Fn(0).Run(registry_, "vevo.repeat.i32", 1);
  EXPECT_EQ(body.calls, 32);
  // One reference covers the whole loop, not one for each iteration.
  EXPECT_EQ(body.refs, 1);
  auto make_available = [&](size_t i) { returned[i]->ForwardTo(runa::MakeAvailableAsyncValueRef<runa::Chain>()); };
  // Index 30 is the 31st iteration. It is not the last of its block, so its chain starts nothing.
  make_available(30);
  EXPECT_EQ(body.calls, 32);
  make_available(31);  // the chain of the 32nd iteration
  EXPECT_EQ(body.calls, 64);
  // Index 63 is the last iteration of the second block, so the remaining six calls follow at once.
  make_available(63);
  EXPECT_EQ(body.calls, 70);
  // The body is released after its last call, even though the result is still pending on the value
  // which that call returned.
  EXPECT_EQ(body.refs, 0);
  EXPECT_FALSE(frame.result(0)->IsReady());
  make_available(69);
  ASSERT_TRUE(frame.result(0)->IsReady());
  // Both the result and the last iteration's value lead to the same chain, so their targets are
  // equal.
  EXPECT_EQ(static_cast<runa::IndirectAsyncValue*>(frame.result(0))->target(), returned[69]->target());
}

TEST_F(ControlFlowKernelsTest, RepeatCarriesValuesThroughManyIterations) {
  // A synchronous body: every block's wait is over at once; the count must not
  // deepen the stack.
  TestFunction body("inc", 2, 2,
                    [](const ExecutionContext&, llvm::ArrayRef<runa::AsyncValue*> arguments, ResultSlots results) {
                      results[0] = runa::MakeAvailableAsyncValueRef<int32_t>(arguments[0]->Payload<int32_t>() + 1);
                      results[1] = runa::TakeRef(arguments[1]);
                    });
  const Function* table[] = {&body};
  TestKernelFrame frame = Frame(table);
  // 300000 iterations make 9375 blocks, which would be the nesting depth if each block were
  // started from inside the previous one. The first carried value rises by one each time, from 5
  // to 300005.
  frame.Arg(int32_t{300000}).Arg(int32_t{5}).Arg(std::string("kept")).Fn(0).Run(registry_, "vevo.repeat.i32", 2);
  EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), 300005);
  EXPECT_EQ(PayloadOf<std::string>(frame.result(1)), "kept");
}

TEST_F(ControlFlowKernelsTest, RepeatWithAPendingOrFailedCount) {
  TestFunction body("body", 1, 1, Identity);
  const Function* table[] = {&body};
  runa::RCReference<runa::IndirectAsyncValue> count = runa::MakeIndirectAsyncValue();
  TestKernelFrame frame = Frame(table);
  frame.Arg(count.get()).Arg(int32_t{3}).Fn(0).Run(registry_, "vevo.repeat.i32", 1);
  EXPECT_EQ(body.calls, 0);
  count->ForwardTo(runa::MakeAvailableAsyncValueRef<int32_t>(4));
  // The body passes on an available value, so all four iterations run inside the ForwardTo call
  // above.
  EXPECT_EQ(body.calls, 4);
  EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), 3);

  auto error = runa::MakeErrorAsyncValueRef("no count");
  TestKernelFrame failed = Frame(table);
  failed.Arg(error.get()).Arg(int32_t{3}).Fn(0).Run(registry_, "vevo.repeat.i32", 1);
  EXPECT_EQ(ErrorOf(failed.result(0)), "no count");

  TestKernelFrame typed = Frame(table);
  // An i64 count is refused even though 3 would fit an i32.
  typed.Arg(int64_t{3}).Arg(int32_t{3}).Fn(0).Run(registry_, "vevo.repeat.i32", 1);
  EXPECT_EQ(ErrorOf(typed.result(0)), "vevo.repeat.i32: the count is not an i32 value");
  // This covers all three frames: the finished loop, the failed count and the refused type must
  // each leave no reference behind.
  EXPECT_EQ(body.refs, 0);
}

TEST_F(ControlFlowKernelsTest, RepeatStopsWhenTheRequestIsCancelled) {
  std::vector<runa::RCReference<runa::IndirectAsyncValue>> returned;
  TestFunction body("body", 1, 1,
                    [&](const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*>, ResultSlots results) {
                      returned.push_back(runa::MakeIndirectAsyncValue());
                      results[0] = returned.back();
                      // The tenth call cancels its own request. The loop looks for this between
                      // iterations, so the eleventh call is not made although all 20 would fit in
                      // one block.
                      if (returned.size() == 10) exec_ctx.request_ctx()->Cancel();
                    });
  const Function* table[] = {&body};
  TestKernelFrame frame = Frame(table);
  frame.Arg(int32_t{20}).Arg(runa::Chain{}).Fn(0).Run(registry_, "vevo.repeat.i32", 1);
  EXPECT_EQ(body.calls, 10);
  // The result turns into the cancellation error without waiting for the ten chains, which are all
  // still pending.
  ASSERT_TRUE(frame.result(0)->IsReady());
  EXPECT_EQ(frame.result(0)->ErrorStatus().code(), absl::StatusCode::kCancelled);
  EXPECT_EQ(ErrorOf(frame.result(0)), "Cancelled");
  // The 10th iteration's value stays referenced until it is available.
  EXPECT_EQ(returned[9]->NumRef(), 2u);
  // One of the two references belongs to `returned`. The other one is dropped when the value
  // becomes available.
  returned[9]->ForwardTo(runa::MakeAvailableAsyncValueRef<runa::Chain>());
  EXPECT_EQ(returned[9]->NumRef(), 1u);
  EXPECT_EQ(body.refs, 0);
}

// A counting loop: carried (i, label); the body returns (i + 1, label, i + 1 < limit).
TestFunction::Body CountTo(int32_t limit, int32_t fail_at = -1) {
  // `fail_at` is compared with the incremented counter: counting from 0, a value of 3 makes the
  // third call return an error as its condition. The default of -1 is not reached when counting up
  // from 0.
  return [limit, fail_at](const ExecutionContext&, llvm::ArrayRef<runa::AsyncValue*> arguments, ResultSlots results) {
    const int32_t next = arguments[0]->Payload<int32_t>() + 1;
    results[0] = runa::MakeAvailableAsyncValueRef<int32_t>(next);
    results[1] = runa::TakeRef(arguments[1]);
    if (next == fail_at) {
      results[2] = runa::MakeErrorAsyncValueRef("condition failed");
    } else {
      // With limit 6 and a start at 0, calls one to five return true and the sixth, where next is
      // 6, returns false. The loop thus makes six calls and ends with 6.
      results[2] = runa::MakeAvailableAsyncValueRef<bool>(next < limit);
    }
  };
}

TEST_F(ControlFlowKernelsTest, WhileGivesTheSameResultsInlineAndAsync) {
  // A value of 1 runs the body inline through Execute; a larger one goes through ExecuteAsync,
  // which posts a task for each call.
  for (int64_t parallel_iterations : {1, 10}) {
    SCOPED_TRACE(parallel_iterations);
    TestFunction body("body", 2, 3, CountTo(6));
    const Function* table[] = {&body};
    TestKernelFrame frame = Frame(table);
    // The first argument is the condition for the first iteration and the rest are the carried
    // values. The body returns one result more than it takes, the last being the condition for the
    // next iteration.
    frame.Arg(true).Arg(int32_t{0}).Arg(std::string("label")).Attr(parallel_iterations).Fn(0).Run(
        registry_, "vevo.while", 2);
    // In the async case the results may still be pending when Run returns.
    host_.host()->Await({frame.result_ref(0), frame.result_ref(1)});
    EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), 6);
    EXPECT_EQ(PayloadOf<std::string>(frame.result(1)), "label");
    EXPECT_EQ(body.calls, 6);
    EXPECT_EQ(body.async_posts, parallel_iterations > 1 ? 6 : 0);
    // The results can be ready before the loop's last task has let go of the body, so the queue
    // has to be empty before the references are counted.
    host_.host()->Quiesce();
    EXPECT_EQ(body.refs, 0);
  }
}

TEST_F(ControlFlowKernelsTest, WhileWithAFalseFirstConditionReturnsItsArguments) {
  TestFunction body("body", 2, 3, CountTo(6));
  const Function* table[] = {&body};
  auto a = runa::MakeAvailableAsyncValueRef<int32_t>(1);
  TestKernelFrame frame = Frame(table);
  frame.Arg(false).Arg(a.GetAsyncValue()).Arg(std::string("x")).Attr(int64_t{1}).Fn(0).Run(registry_, "vevo.while",
                                                                                              2);
  // No Await is needed: without an iteration the arguments are forwarded to the results within
  // Run.
  ASSERT_TRUE(frame.result(0)->IsReady());
  EXPECT_EQ(static_cast<runa::IndirectAsyncValue*>(frame.result(0))->target(), a.GetAsyncValue());
  EXPECT_EQ(body.calls, 0);
}

TEST_F(ControlFlowKernelsTest, WhileEndsWithAnErrorCondition) {
  for (int64_t parallel_iterations : {1, 4}) {
    TestFunction body("body", 2, 3, CountTo(100, /*fail_at=*/3));
    const Function* table[] = {&body};
    TestKernelFrame frame = Frame(table);
    frame.Arg(true).Arg(int32_t{0}).Arg(std::string("x")).Attr(parallel_iterations).Fn(0).Run(registry_,
                                                                                             "vevo.while", 2);
    host_.host()->Await({frame.result_ref(0), frame.result_ref(1)});
    // The values carried out of the failing call, 3 and "x", are not returned; each result becomes
    // the condition's error.
    EXPECT_EQ(ErrorOf(frame.result(0)), "condition failed");
    EXPECT_EQ(ErrorOf(frame.result(1)), "condition failed");
    // The error stops the loop at the third call, far below the limit of 100.
    EXPECT_EQ(body.calls, 3);
  }
}

TEST_F(ControlFlowKernelsTest, InlineWhileResumesOnAPendingCondition) {
  // The body's condition arrives later, set by the test.
  std::vector<runa::RCReference<runa::IndirectAsyncValue>> conditions;
  TestFunction body("body", 1, 2,
                    [&](const ExecutionContext&, llvm::ArrayRef<runa::AsyncValue*> arguments, ResultSlots results) {
                      results[0] = runa::MakeAvailableAsyncValueRef<int32_t>(arguments[0]->Payload<int32_t>() * 2);
                      conditions.push_back(runa::MakeIndirectAsyncValue());
                      results[1] = conditions.back();
                    });
  const Function* table[] = {&body};
  TestKernelFrame frame = Frame(table);
  // The first condition is available, so one call is made inside Run. The loop then stops at
  // conditions[0], which is pending, and keeps its reference on the body.
  frame.Arg(true).Arg(int32_t{1}).Attr(int64_t{1}).Fn(0).Run(registry_, "vevo.while", 1);
  EXPECT_EQ(body.calls, 1);
  EXPECT_EQ(body.refs, 1);
  conditions[0]->ForwardTo(runa::MakeAvailableAsyncValueRef<bool>(true));
  EXPECT_EQ(body.calls, 1);  // resumed by a work-queue task
  // Running the queued task makes the second call, which returns conditions[1] and suspends the
  // loop again.
  host_.host()->Quiesce();
  EXPECT_EQ(body.calls, 2);
  conditions[1]->ForwardTo(runa::MakeAvailableAsyncValueRef<bool>(false));
  host_.host()->Await({frame.result_ref(0)});
  // Two calls have doubled the value: 1, then 2, then 4.
  EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), 4);
  EXPECT_EQ(body.refs, 0);
}

TEST_F(ControlFlowKernelsTest, WhileChecksItsBodyAndCondition) {
  TestFunction body("body", 1, 1, Identity);  // no condition result
  const Function* table[] = {&body};
  TestKernelFrame frame = Frame(table);
  // For one carried value the body must return two results, the value and the next condition, so a
  // function with one result is refused.
  frame.Arg(true).Arg(int32_t{1}).Attr(int64_t{1}).Fn(0).Run(registry_, "vevo.while", 1);
  EXPECT_THAT(ErrorOf(frame.result(0)), HasSubstr("vevo.while: function 'body' takes 1 arguments and returns 1"));

  TestFunction body2("body2", 1, 2, Identity);
  const Function* table2[] = {&body2};
  TestKernelFrame typed = Frame(table2);
  typed.Arg(int32_t{1}).Arg(int32_t{1}).Attr(int64_t{1}).Fn(0).Run(registry_, "vevo.while", 1);
  EXPECT_EQ(ErrorOf(typed.result(0)), "vevo.while: the condition is not an i1 value");
  // The counts of body2 are right, so only the type check on the first condition stops it. It must
  // not run, because Identity would read a second argument for its second result.
  EXPECT_EQ(body2.calls, 0);
}

class OnceTest : public ControlFlowKernelsTest {
 protected:
  ExecutionContext Execution(ResourceContext* resources) {
    // A null `resources` still builds a request; it is the vevo.once kernel that reports the
    // absence.
    return ExecutionContext(llvm::cantFail(RequestContextBuilder(host_.host(), resources).build()));
  }
};

TEST_F(OnceTest, RunsOncePerExecution) {
  TestFunction init("init", 2, 2, Identity);
  const Function* table[] = {&init};
  ResourceContext first_resources;
  ExecutionContext first = Execution(&first_resources);
  TestKernelFrame a(first, table);
  a.Arg(int32_t{1}).Arg(int32_t{2}).Fn(0).Run(registry_, "vevo.once", 2);
  TestKernelFrame b(first, table);
  // The arguments 3 and 4 go unused: this call gets the values stored by the first frame, as the
  // same objects.
  b.Arg(int32_t{3}).Arg(int32_t{4}).Fn(0).Run(registry_, "vevo.once", 2);
  EXPECT_EQ(init.calls, 1);
  EXPECT_EQ(a.result(0), b.result(0));
  EXPECT_EQ(a.result(1), b.result(1));
  EXPECT_EQ(PayloadOf<int32_t>(b.result(0)), 1);
  EXPECT_EQ(PayloadOf<int32_t>(b.result(1)), 2);

  ResourceContext second_resources;
  // Another resource context holds no stored results, so the function runs again and now sees 3
  // and 4.
  TestKernelFrame c(Execution(&second_resources), table);
  c.Arg(int32_t{3}).Arg(int32_t{4}).Fn(0).Run(registry_, "vevo.once", 2);
  EXPECT_EQ(init.calls, 2);
  EXPECT_EQ(PayloadOf<int32_t>(c.result(0)), 3);
}

TEST_F(OnceTest, NeedsAResourceContextAndMatchingCounts) {
  TestFunction init("init", 0, 1, Constant(5));
  TestFunction other("init", 0, 2, Constant(6));  // same name, other result count
  const Function* table[] = {&init, &other};
  TestKernelFrame none(Execution(nullptr), table);
  none.Fn(0).Run(registry_, "vevo.once", 1);
  EXPECT_EQ(ErrorOf(none.result(0)), "vevo.once requires resource context");

  ResourceContext resources;
  TestKernelFrame ok(Execution(&resources), table);
  ok.Fn(0).Run(registry_, "vevo.once", 1);
  EXPECT_EQ(PayloadOf<int32_t>(ok.result(0)), 5);
  // This is a new request over the same resource context, so it finds what the previous frame
  // stored under the name "init". One stored result cannot fill two slots, and the kernel reports
  // that instead of running `other`.
  TestKernelFrame clash(Execution(&resources), table);
  clash.Fn(1).Run(registry_, "vevo.once", 2);
  EXPECT_THAT(ErrorOf(clash.result(0)), HasSubstr("does not hold 2 results"));
  EXPECT_EQ(other.calls, 0);
}

}  // namespace
}  // namespace vevo
