/*
 * Pins down the single-threaded work queue, the factory registry that creates queues by name, and
 * the helpers that enqueue, await and run work through a host. Tasks of the single-threaded queue
 * run on the thread that calls Await or Quiesce, so the tests add tasks, then drive the queue and
 * compare the order in which they ran. Await stops once its values are ready, while Quiesce goes
 * on until no task is left. Indirect values stand for results that arrive later: ForwardTo
 * completes them.
 */
#include "vevo_runtime/lib/runtime/host/work_queue.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/host/concurrent_work_queue.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;

TEST(SingleThreadedWorkQueue, Identity) {
  auto queue = CreateSingleThreadedWorkQueue();
  EXPECT_EQ(queue->name(), "single-threaded");
  EXPECT_EQ(queue->GetParallelismLevel(), 1);
  EXPECT_FALSE(queue->IsInWorkerThread());
}

TEST(SingleThreadedWorkQueue, AwaitOnNothingOrOnAvailableValuesRunsNoTask) {
  auto queue = CreateSingleThreadedWorkQueue();
  std::vector<int> ran;
  // A probe: it stays pending through both Await calls and runs in Quiesce.
  queue->AddTask([&] { ran.push_back(1); });
  queue->Await({});
  // An error counts as ready just as a value does.
  std::vector<runa::RCReference<runa::AsyncValue>> ready = {runa::MakeAvailableAsyncValueRef<int>(1),
                                                            runa::MakeErrorAsyncValueRef("e")};
  queue->Await(ready);
  EXPECT_TRUE(ran.empty());
  queue->Quiesce();
  EXPECT_THAT(ran, ElementsAre(1));
}

TEST(SingleThreadedWorkQueue, AwaitStopsAtTheTaskThatCompletesTheValue) {
  auto queue = CreateSingleThreadedWorkQueue();
  runa::RCReference<runa::IndirectAsyncValue> value = runa::MakeIndirectAsyncValue();
  std::vector<int> ran;
  for (int task = 1; task <= 5; ++task) {
    // `task` is captured by value because the loop variable has moved on, and is gone, by the time
    // the tasks run.
    queue->AddTask([&, task] {
      ran.push_back(task);
      if (task == 2) value->ForwardTo(runa::MakeAvailableAsyncValueRef<int>(7));
    });
  }
  std::vector<runa::RCReference<runa::AsyncValue>> awaited = {value};
  queue->Await(awaited);
  EXPECT_THAT(ran, ElementsAre(1, 2));
  // The rest of the batch went back to the front, ahead of later tasks.
  queue->AddTask([&] { ran.push_back(6); });
  queue->Quiesce();
  // Task 6 was added after Await returned, yet 3, 4 and 5 keep their place ahead of it.
  EXPECT_THAT(ran, ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(SingleThreadedWorkQueue, AwaitRunsTasksOfOtherThreadsAndWakesForTheirValues) {
  auto queue = CreateSingleThreadedWorkQueue();
  runa::RCReference<runa::IndirectAsyncValue> value = runa::MakeIndirectAsyncValue();
  std::promise<void> task_ran;
  std::future<void> ran = task_ran.get_future();
  std::thread producer([&] {
    // The task can only run inside the Await below, and the value is completed after it, on
    // this thread, when the awaiting thread has nothing left to run.
    queue->AddTask([&] { task_ran.set_value(); });
    // Holds the value back until the task has run. If Await did not run tasks added by other
    // threads, both threads would wait forever.
    ran.wait();
    value->ForwardTo(runa::MakeAvailableAsyncValueRef<int>(1));
  });
  std::vector<runa::RCReference<runa::AsyncValue>> awaited = {value};
  queue->Await(awaited);
  // The thread uses locals of this test by reference, and destroying a joinable std::thread ends
  // the process.
  producer.join();
  EXPECT_TRUE(value->IsReady());
}

TEST(SingleThreadedWorkQueue, QuiesceRunsTasksAddedByTasks) {
  auto queue = CreateSingleThreadedWorkQueue();
  std::vector<std::string> ran;
  std::vector<bool> in_worker;
  queue->AddTask([&] {
    ran.push_back("a");
    in_worker.push_back(queue->IsInWorkerThread());
    queue->AddTask([&] { ran.push_back("c"); });
  });
  queue->AddTask([&] { ran.push_back("b"); });
  queue->Quiesce();
  // "c" was added while "a" ran, behind the waiting "b", and the same Quiesce still picks it up.
  EXPECT_THAT(ran, ElementsAre("a", "b", "c"));
  // The calling thread counts as a worker while it runs a task, and no longer once Quiesce has
  // returned.
  EXPECT_THAT(in_worker, ElementsAre(true));
  EXPECT_FALSE(queue->IsInWorkerThread());
}

TEST(SingleThreadedWorkQueue, DestroyingTheQueueDropsPendingTasks) {
  auto counter = std::make_shared<int>(0);
  bool ran = false;
  {
    auto queue = CreateSingleThreadedWorkQueue();
    queue->AddTask([counter, &ran] { ran = true; });
    // One owner is the local, the other the copy inside the pending task.
    EXPECT_EQ(counter.use_count(), 2);
  }
  EXPECT_FALSE(ran);
  // Back to 1: the queue destroyed the task's captures without running it.
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(WorkQueueFactory, CreatesByNameAndPassesOnlyTheArguments) {
  EXPECT_EQ(CreateWorkQueue("no-such-queue"), nullptr);
  EXPECT_EQ(CreateWorkQueue("single-threaded"), nullptr);  // nothing registered by default

  // Static, so that the factory can use it without a capture and it is still alive should the
  // factory be called after this test.
  static std::vector<std::string> seen;
  RegisterWorkQueueFactory("recording", [](llvm::StringRef arguments) {
    seen.push_back(arguments.str());
    return CreateSingleThreadedWorkQueue();
  });
  // Had this replaced the first factory, both lookups below would return null.
  RegisterWorkQueueFactory("recording", [](llvm::StringRef) { return nullptr; });  // ignored
  EXPECT_NE(CreateWorkQueue("recording:threads=4:x"), nullptr);
  EXPECT_NE(CreateWorkQueue("recording"), nullptr);
  // The name ends at the first colon and later colons belong to the arguments:
  // "recording:threads=4:x" gives "threads=4:x", and a bare name gives "".
  EXPECT_THAT(seen, ElementsAre("threads=4:x", ""));
}

TEST(WorkQueueHelpers, BlockingWorkAndEnqueuedWork) {
  testing::TestHost test_host;
  HostContext* host = test_host.host();
  std::vector<int> ran;
  // Its use count shows whether a closure that captured it still exists.
  auto token = std::make_shared<int>(0);
  EXPECT_FALSE(RunBlockingWork(host, [&ran, token] { ran.push_back(0); }));
  EXPECT_EQ(token.use_count(), 1);  // refused and destroyed without running
  EXPECT_TRUE(EnqueueBlockingWork(host, [&] { ran.push_back(1); }));
  EnqueueWork(host, [&] { ran.push_back(2); });
  ExecutionContext exec_ctx = test_host.MakeExecutionContext();
  EnqueueWork(exec_ctx, [&] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty());

  runa::RCReference<runa::IndirectAsyncValue> value = runa::MakeIndirectAsyncValue();
  // Enqueued last, so by the time the value is ready the three tasks before it have run, the
  // blocking one included.
  EnqueueWork(host, [&] { value->ForwardTo(runa::MakeAvailableAsyncValueRef<int>(1)); });
  std::vector<runa::RCReference<runa::AsyncValue>> awaited = {value};
  Await(exec_ctx, awaited);
  EXPECT_THAT(ran, ElementsAre(1, 2, 3));
  host->Quiesce();
  EXPECT_EQ(host->GetNumWorkerThreads(), 1);
  EXPECT_FALSE(host->IsInWorkerThread());
}

TEST(WorkQueueHelpers, RunWhenReadyTakesUniqueFunctions) {
  runa::RCReference<runa::IndirectAsyncValue> a = runa::MakeIndirectAsyncValue();
  auto b = runa::MakeAvailableAsyncValueRef<int>(2);
  auto payload = std::make_unique<int>(5);  // move-only capture
  int seen = 0;
  std::vector<runa::RCReference<runa::AsyncValue>> values = {a, b};
  // `b` is available already, so `a` alone holds the function back.
  RunWhenReady(values, [&seen, payload = std::move(payload)] { seen = *payload; });
  EXPECT_EQ(seen, 0);
  a->ForwardTo(runa::MakeAvailableAsyncValueRef<int>(1));
  // The function ran inside ForwardTo, on this thread: no queue was driven in between.
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace vevo
