/*
 * Tests native functions, which are plain callbacks over arrays of async values, and the global
 * registry that finds them by name. Execute runs the body at once when the arguments are
 * available; otherwise it hands out indirect results and runs the body when the last pending
 * argument resolves. The fixture builds a two-argument function around Sum, and the global `calls`
 * shows whether and when the body ran.
 */
#include "vevo_runtime/lib/runtime/bef/native_function.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace vevo {
namespace {

int calls = 0;

// Result 0 = the sum of the integer arguments (an error argument counts 1000).
void Sum(runa::AsyncValue* const* arguments, int num_arguments, runa::RCReference<runa::AsyncValue>* results,
         int num_results, HostContext*) {
  ++calls;
  int sum = 0;
  // The error check comes first because error arguments do reach the body, and they hold no int
  // payload to read.
  for (int i = 0; i < num_arguments; ++i) sum += arguments[i]->HasError() ? 1000 : arguments[i]->Payload<int>();
  // Adding the index gives each slot a different value, so a mixed-up slot would show.
  for (int i = 0; i < num_results; ++i) results[i] = runa::MakeAvailableAsyncValueRef<int>(sum + i);
}

class NativeFunctionTest : public ::testing::Test {
 protected:
  // The type list holds arguments first and results after them: with an argument count of 2, the
  // third type is the single result. The registry must be declared before the types, and the types
  // before the function, because each is built from the one before.
  NativeFunctionTest()
      : types_{registry_.GetType("i32"), registry_.GetType("i32"), registry_.GetType("i32")},
        function_("sum", 2, types_, &Sum) {
    calls = 0;
  }

  testing::TestHost host_;
  KernelRegistry registry_;
  std::vector<TypeName> types_;
  NativeFunction function_;
};

TEST_F(NativeFunctionTest, Shape) {
  EXPECT_EQ(function_.name(), "sum");
  EXPECT_EQ(function_.function_kind(), FunctionKind::kNativeFunction);
  EXPECT_EQ(function_.num_arguments(), 2u);
  EXPECT_EQ(function_.num_results(), 1u);
  EXPECT_EQ(function_.result_types()[0].GetName(), "i32");
}

TEST_F(NativeFunctionTest, AvailableArgumentsCallTheBodyAtOnce) {
  auto a = runa::MakeAvailableAsyncValueRef<int>(2);
  auto b = runa::MakeErrorAsyncValueRef("e");  // passed to the body like any other
  runa::AsyncValue* arguments[] = {a.GetAsyncValue(), b.get()};
  std::vector<runa::RCReference<runa::AsyncValue>> results(1);
  function_.Execute(host_.MakeExecutionContext(), arguments, results);
  EXPECT_EQ(calls, 1);
  // 2 from the first argument plus 1000 for the error.
  EXPECT_EQ(results[0]->Payload<int>(), 1002);
  EXPECT_FALSE(results[0]->IsIndirect());
}

TEST_F(NativeFunctionTest, PendingArgumentsDeferTheBody) {
  runa::RCReference<runa::IndirectAsyncValue> a = runa::MakeIndirectAsyncValue();
  runa::AsyncValue* arguments[] = {a.get(), nullptr};
  // The function declares one result, but the body is told the number of slots passed here, so
  // both are filled.
  std::vector<runa::RCReference<runa::AsyncValue>> results(2);
  {
    // The second argument's only reference is the function's own.
    auto b = runa::MakeAvailableAsyncValueRef<int>(3);
    arguments[1] = b.GetAsyncValue();
    function_.Execute(host_.MakeExecutionContext(), arguments, results);
  }
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(results[0]->IsIndirect());
  EXPECT_FALSE(results[0]->IsReady());
  // Resolving the last pending argument runs the body inside this call, so the results can be
  // checked right after it. The sum is 4 + 3 = 7, and slot 1 gets 8. Reading the 3 works only
  // because the function kept its own reference to the second argument.
  a->ForwardTo(runa::MakeAvailableAsyncValueRef<int>(4));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(results[0]->Payload<int>(), 7);
  EXPECT_EQ(results[1]->Payload<int>(), 8);
}

void LeavesEmpty(runa::AsyncValue* const*, int, runa::RCReference<runa::AsyncValue>*, int, HostContext*) {}

TEST_F(NativeFunctionTest, DeferredBodyThatLeavesASlotEmptyGivesAnError) {
  NativeFunction empty("empty", 1, {types_[0], types_[1]}, &LeavesEmpty);
  runa::RCReference<runa::IndirectAsyncValue> a = runa::MakeIndirectAsyncValue();
  runa::AsyncValue* arguments[] = {a.get()};
  std::vector<runa::RCReference<runa::AsyncValue>> results(1);
  empty.Execute(host_.MakeExecutionContext(), arguments, results);
  // The caller already holds an indirect result by now, so it has to be resolved even though the
  // body wrote nothing. Otherwise anything waiting on it would wait forever.
  a->ForwardTo(runa::MakeAvailableAsyncValueRef<int>(4));
  ASSERT_TRUE(results[0]->HasError());
  EXPECT_EQ(results[0]->ErrorStatus().message(), "native function 'empty' left result 0 empty");
}

TEST_F(NativeFunctionTest, NoArgumentsAndExecuteAsync) {
  NativeFunction none("none", 0, {types_[0]}, &Sum);
  std::vector<runa::RCReference<runa::AsyncValue>> results(1);
  // With no arguments there is nothing to wait for, so the body runs at once and the empty sum is
  // 0.
  none.Execute(host_.MakeExecutionContext(), {}, results);
  EXPECT_EQ(results[0]->Payload<int>(), 0);

  std::vector<runa::RCReference<runa::AsyncValue>> untouched(1);
  // Unlike Execute, this call leaves the caller's slot null.
  none.ExecuteAsync(host_.MakeExecutionContext(), {}, untouched);
  EXPECT_FALSE(untouched[0]);
}

TEST_F(NativeFunctionTest, ExecuteByValuePassesThePointersAndReleasesTheReferences) {
  auto a = runa::MakeAvailableAsyncValueRef<int>(5);
  auto b = runa::MakeAvailableAsyncValueRef<int>(6);
  std::vector<runa::RCReference<runa::AsyncValue>> arguments = {a.CopyRCRef(), b.CopyRCRef()};
  // One reference is held by `a` and one by the vector. The count must be back at 1 after the
  // call, which shows that the moved-in references were released.
  EXPECT_EQ(a.GetAsyncValue()->NumRef(), 2u);
  std::vector<runa::RCReference<runa::AsyncValue>> results(1);
  function_.ExecuteByValue(host_.MakeExecutionContext(), std::move(arguments), results);
  EXPECT_EQ(results[0]->Payload<int>(), 11);
  EXPECT_EQ(a.GetAsyncValue()->NumRef(), 1u);
  EXPECT_EQ(b.GetAsyncValue()->NumRef(), 1u);
}

TEST(NativeFunctionRegistry, LookUpByName) {
  NativeFunctionRegistry& registry = NativeFunctionRegistry::GetGlobalRegistry();
  // The registry lasts as long as the process, so this check relies on nothing having registered
  // the name earlier.
  EXPECT_FALSE(registry.Get("native.sum").has_value());
  registry.Add("native.sum", &Sum);
  registry.Add("native.sum", &LeavesEmpty);  // the first stays
  ASSERT_TRUE(registry.Get("native.sum").has_value());
  EXPECT_EQ(*registry.Get("native.sum"), &Sum);
  EXPECT_EQ(&NativeFunctionRegistry::GetGlobalRegistry(), &registry);
}

}  // namespace
}  // namespace vevo
