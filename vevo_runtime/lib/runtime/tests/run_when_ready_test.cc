/*
 * Exercises RunWhenReady and BlockUntilReady on values that are resolved beforehand, later on the
 * same thread, or by other threads. Pending values are indirect async values that the tests
 * resolve with ForwardTo or SetError, and a counter captured by the callback shows how often it
 * ran. The callback is expected to run exactly once: inside the call when nothing is pending,
 * otherwise on the thread that resolves the last pending value.
 */
#include "vevo_runtime/lib/runtime/async/run_when_ready.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"

namespace runa {
namespace {

TEST(RunWhenReady, RunsAtOnceWhenNothingIsPending) {
  int runs = 0;
  RunWhenReady(llvm::ArrayRef<AsyncValue*>(), [&] { ++runs; });
  EXPECT_EQ(runs, 1);

  AsyncValueRef<int> a = MakeAvailableAsyncValueRef<int>(1);
  RCReference<ErrorAsyncValue> b = MakeErrorAsyncValueRef("failed");
  // A value that holds an error counts as ready, so one available and one failed value leave
  // nothing to wait for.
  std::vector<AsyncValue*> values = {a.GetAsyncValue(), b.get()};
  std::thread::id ran_on;
  RunWhenReady(values, [&] {
    ++runs;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RunWhenReady, OnePendingValue) {
  RCReference<IndirectAsyncValue> pending = MakeIndirectAsyncValue();
  AsyncValueRef<Chain> ready = MakeAvailableAsyncValueRef<Chain>();
  int runs = 0;
  std::vector<RCReference<AsyncValue>> values = {ready, pending};
  RunWhenReady(values, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
  // ForwardTo runs the callback before it returns, so a plain int can be checked on the next line.
  pending->ForwardTo(MakeAvailableAsyncValueRef<Chain>());
  EXPECT_EQ(runs, 1);
}

TEST(RunWhenReady, RunsOnceAfterTheLastPendingValueOnItsProducer) {
  std::vector<RCReference<IndirectAsyncValue>> pending;
  for (int i = 0; i < 3; ++i) pending.push_back(MakeIndirectAsyncValue());
  AsyncValueRef<int> ready = MakeAvailableAsyncValueRef<int>(0);
  std::vector<AsyncValue*> values = {pending[0].get(), ready.GetAsyncValue(), pending[1].get(), pending[2].get()};
  std::atomic<int> runs{0};
  std::thread::id ran_on;
  RunWhenReady(values, [&] {
    runs.fetch_add(1);
    ran_on = std::this_thread::get_id();
  });
  // Resolved out of list order, once with a value and once with an error. pending[1] is still
  // open, so the count must stay 0.
  pending[2]->ForwardTo(MakeAvailableAsyncValueRef<int>(2));
  pending[0]->SetError(absl::InternalError("x"));
  EXPECT_EQ(runs.load(), 0);
  std::thread::id producer_id;
  std::thread producer([&] {
    producer_id = std::this_thread::get_id();
    pending[1]->ForwardTo(MakeAvailableAsyncValueRef<int>(1));
  });
  // The join makes the producer's plain writes to ran_on and producer_id visible to this thread
  // before they are compared.
  producer.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ran_on, producer_id);
}

TEST(RunWhenReady, ValuesResolvedConcurrentlyRunTheCallbackOnce) {
  for (int iteration = 0; iteration < 50; ++iteration) {
    constexpr int kValues = 6;
    std::vector<RCReference<AsyncValue>> values;
    std::vector<RCReference<IndirectAsyncValue>> pending;
    for (int i = 0; i < kValues; ++i) {
      pending.push_back(MakeIndirectAsyncValue());
      values.push_back(pending.back());
    }
    std::atomic<int> runs{0};
    std::vector<std::thread> producers;
    for (int i = 0; i < kValues; ++i) {
      producers.emplace_back([&, i] { pending[i]->ForwardTo(MakeAvailableAsyncValueRef<int>(i)); });
      // At i == 3 four of the six producers have been started, so values may resolve before,
      // during or after this registration.
      if (i == kValues / 2) RunWhenReady(values, [&] { runs.fetch_add(1); });
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(runs.load(), 1);
  }
}

TEST(BlockUntilReady, ReturnsOnceAnotherThreadProducesTheValue) {
  AsyncValueRef<int> ready = MakeAvailableAsyncValueRef<int>(3);
  BlockUntilReady(ready.GetAsyncValue());  // available: returns at once

  RCReference<IndirectAsyncValue> pending = MakeIndirectAsyncValue();
  // The lambda copies the reference, so the thread holds its own. The sleep makes it likely that
  // the main thread is already blocked when the value arrives; the expected result is the same if
  // it is not.
  std::thread producer([target = pending] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    target->ForwardTo(MakeAvailableAsyncValueRef<int>(4));
  });
  BlockUntilReady(pending.get());
  EXPECT_TRUE(pending->IsReady());
  EXPECT_EQ(pending->Payload<int>(), 4);
  producer.join();
}

}  // namespace
}  // namespace runa
