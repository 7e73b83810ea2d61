#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/pool_wait.h"

#include <gtest/gtest.h>

#include <arrow/util/thread_pool.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zuna::internal {
namespace {

using namespace std::chrono_literals;

// Pins the CPU pool's capacity for one test.
class PoolCapacity {
 public:
  explicit PoolCapacity(int capacity) : saved_(arrow::GetCpuThreadPoolCapacity()) {
    EXPECT_TRUE(arrow::SetCpuThreadPoolCapacity(capacity).ok());
  }
  ~PoolCapacity() { EXPECT_TRUE(arrow::SetCpuThreadPoolCapacity(saved_).ok()); }

 private:
  int saved_;
};

// Counts how often each index ran.
struct Calls {
  explicit Calls(int n) : counts(n) {}
  void Record(int i) { counts.at(i).fetch_add(1); }
  std::vector<int> Snapshot() const {
    std::vector<int> out;
    for (const auto& c : counts) out.push_back(c.load());
    return out;
  }
  std::vector<std::atomic<int>> counts;
};

// Holds callers until `expected` of them have arrived, and tracks how many run at once. The
// wait's limit only ends a test whose tasks never all run at once.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  void Enter() {
    std::unique_lock<std::mutex> lock(mu_);
    ++active_;
    peak_ = std::max(peak_, active_);
    if (++arrived_ >= expected_) cv_.notify_all();
    cv_.wait_for(lock, 2min, [&] { return arrived_ >= expected_; });
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mu_);
    --active_;
  }
  int peak() const { return peak_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int expected_, arrived_ = 0, active_ = 0, peak_ = 0;
};

TEST(ExecuteChunkParallel, NothingToDoIsSuccessInBothModes) {
  for (bool use_threads : {false, true}) {
    for (int n : {0, -1}) {
      int calls = 0;
      auto st = ExecuteChunkParallel(use_threads, n, 4, [&](int) {
        ++calls;
        return arrow::Status::OK();
      });
      EXPECT_TRUE(st.ok());
      EXPECT_EQ(calls, 0);
    }
  }
}

TEST(ExecuteChunkParallel, SerialRunsInOrderAndStopsAtTheFirstFailure) {
  std::vector<int> order;
  auto st = ExecuteChunkParallel(false, 5, 4, [&](int i) {
    order.push_back(i);
    return i == 2 ? arrow::Status::Invalid("index 2") : arrow::Status::OK();
  });
  EXPECT_TRUE(st.IsInvalid());
  EXPECT_EQ(st.message(), "index 2");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// min(n, max) tasks: that many calls run at once, never more.
TEST(ExecuteChunkParallel, RunsMinOfCountAndMaxTasksOverEveryIndexOnce) {
  PoolCapacity capacity(8);
  struct Case {
    int n, max, tasks;
  };
  for (const auto& c : std::vector<Case>{{10, 4, 4}, {3, 8, 3}, {40, 8, 8}, {5, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " max=" << c.max);
    Calls calls(c.n);
    Gate gate(c.tasks);
    auto st = ExecuteChunkParallel(true, c.n, c.max, [&](int i) {
      gate.Enter();
      calls.Record(i);
      gate.Leave();
      return arrow::Status::OK();
    });
    ASSERT_TRUE(st.ok()) << st.ToString();
    EXPECT_EQ(calls.Snapshot(), std::vector<int>(c.n, 1));
    EXPECT_EQ(gate.peak(), c.tasks);
  }
}

TEST(ExecuteChunkParallel, ThreadedFailureKeepsTheOtherTasksGoing) {
  PoolCapacity capacity(4);
  Calls calls(10);
  auto st = ExecuteChunkParallel(true, 10, 4, [&](int i) {
    calls.Record(i);
    return i == 3 ? arrow::Status::IOError("index 3") : arrow::Status::OK();
  });
  EXPECT_TRUE(st.IsIOError());
  EXPECT_EQ(st.message(), "index 3");
  EXPECT_EQ(calls.Snapshot(), std::vector<int>(10, 1));
}

TEST(ExecuteChunkParallel, ExceptionsBecomeStatuses) {
  for (bool use_threads : {false, true}) {
    auto st = ExecuteChunkParallel(use_threads, 4, 2, [](int i) -> arrow::Status {
      if (i == 1) throw std::runtime_error("boom");
      return arrow::Status::OK();
    });
    EXPECT_TRUE(st.IsUnknownError());
    EXPECT_EQ(st.message(), "boom");
  }
}

// A pool task that fans out again must not wait on tasks that cannot start: with one
// worker, the inner work runs on that worker itself.
TEST(ExecuteChunkParallel, RunsInlineWhenCalledFromAPoolThread) {
  PoolCapacity capacity(1);
  Calls calls(5);
  auto outer = arrow::internal::GetCpuThreadPool()->Submit([&] {
    return ExecuteChunkParallel(true, 5, 4, [&](int i) {
      calls.Record(i);
      return arrow::Status::OK();
    });
  });
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(outer->Wait(120.0)) << "nested fan-out blocked the pool";
  EXPECT_TRUE(outer->status().ok());
  EXPECT_EQ(calls.Snapshot(), std::vector<int>(5, 1));
}

TEST(ParallelFor, FirstFailureInIndexOrderAfterAllTasksFinished) {
  PoolCapacity capacity(4);
  std::atomic<bool> slow_task_done{false};
  auto st = ParallelFor(5, [&](int i) {
    if (i == 3) {
      std::this_thread::sleep_for(50ms);
      slow_task_done = true;
      return arrow::Status::Invalid("piece 3");
    }
    return i == 1 ? arrow::Status::Invalid("piece 1") : arrow::Status::OK();
  });
  EXPECT_EQ(st.message(), "piece 1");
  EXPECT_TRUE(slow_task_done);
}

// Accepts `accept` submissions (run on the CPU pool), then refuses.
class RefusingExecutor : public arrow::internal::Executor {
 public:
  explicit RefusingExecutor(int accept) : accept_(accept) {}
  int GetCapacity() override { return 4; }

 protected:
  arrow::Status SpawnReal(arrow::internal::TaskHints, arrow::internal::FnOnce<void()> task,
                          arrow::StopToken, StopCallback&&) override {
    if (accept_-- <= 0) return arrow::Status::Cancelled("submission refused");
    return arrow::internal::GetCpuThreadPool()->Spawn(std::move(task));
  }

 private:
  int accept_;
};

TEST(ParallelFor, FailedSubmissionWaitsForTheSubmittedTasks) {
  PoolCapacity capacity(4);
  RefusingExecutor executor(2);
  Calls calls(5);
  auto st = ParallelFor(
      5,
      [&](int i) {
        std::this_thread::sleep_for(50ms);
        calls.Record(i);
        return arrow::Status::OK();
      },
      &executor);
  EXPECT_TRUE(st.IsCancelled());
  EXPECT_EQ(st.message(), "submission refused");
  EXPECT_EQ(calls.Snapshot(), (std::vector<int>{1, 1, 0, 0, 0}));
}

TEST(OptionalParallelFor, SerialStopsAtTheFirstFailureThreadedRunsAll) {
  for (bool use_threads : {false, true}) {
    Calls calls(4);
    auto st = OptionalParallelFor(use_threads, 4, [&](int i) {
      calls.Record(i);
      return i == 1 ? arrow::Status::Invalid("one") : arrow::Status::OK();
    });
    EXPECT_EQ(st.message(), "one");
    const std::vector<int> ran = use_threads ? std::vector<int>{1, 1, 1, 1}
                                             : std::vector<int>{1, 1, 0, 0};
    EXPECT_EQ(calls.Snapshot(), ran);
  }
}

// The caller's lock stands for the interpreter's: the pool's one worker runs a task that waits
// for it, and the caller's own tasks queue behind that task. They run only because the wait
// hooks let go of the lock while the caller waits; nothing else calls the hooks.
std::mutex caller_lock;
std::atomic<int> hook_calls{0};

void* LetGoOfCallerLock() {
  hook_calls.fetch_add(1);
  caller_lock.unlock();
  return &caller_lock;
}

void TakeCallerLockBack(void* lock) { static_cast<std::mutex*>(lock)->lock(); }

TEST(ParallelFor, WaitsWithoutTheLockThatAQueuedAheadTaskNeeds) {
  PoolCapacity capacity(1);
  SetPoolWaitHooks({&LetGoOfCallerLock, &TakeCallerLockBack});
  caller_lock.lock();
  std::promise<void> started;
  auto ahead = arrow::internal::GetCpuThreadPool()->Submit([&] {
    started.set_value();
    std::lock_guard<std::mutex> hold(caller_lock);
  });
  ASSERT_TRUE(ahead.ok());
  started.get_future().wait();

  // No task to wait for, or a serial run: the lock stays held.
  EXPECT_TRUE(ParallelFor(0, [](int) { return arrow::Status::OK(); }).ok());
  EXPECT_TRUE(OptionalParallelFor(false, 3, [](int) { return arrow::Status::OK(); }).ok());
  EXPECT_EQ(hook_calls.load(), 0);

  Calls calls(4);
  EXPECT_TRUE(ParallelFor(4, [&](int i) {
                calls.Record(i);
                return arrow::Status::OK();
              }).ok());
  EXPECT_EQ(calls.Snapshot(), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(hook_calls.load(), 1);
  caller_lock.unlock();
  EXPECT_TRUE(ahead->status().ok());
  SetPoolWaitHooks({});
}

// Takes every task and runs none until told to: a pool that never gets to the queued tasks.
class HoldingExecutor : public arrow::internal::Executor {
 public:
  int GetCapacity() override { return 4; }
  size_t held() const { return tasks_.size(); }
  // Runs the held tasks, as a worker that starts them late would.
  void RunHeld() {
    for (auto& task : tasks_) std::move(task)();
    tasks_.clear();
  }

 protected:
  arrow::Status SpawnReal(arrow::internal::TaskHints, arrow::internal::FnOnce<void()> task,
                          arrow::StopToken, StopCallback&&) override {
    tasks_.push_back(std::move(task));
    return arrow::Status::OK();
  }

 private:
  std::vector<arrow::internal::FnOnce<void()>> tasks_;
};

// No index waits on a task that nobody runs: the caller runs every index no task has started,
// the result keeps the first failure in index order, and the tasks that start after the
// call has returned find their indices taken and call nothing (the function is gone by then).
TEST(ParallelFor, CallerRunsTheIndicesThatNoTaskHasStarted) {
  HoldingExecutor executor;
  Calls calls(5);
  {
    auto fn = [&](int i) {
      calls.Record(i);
      return i == 1 || i == 3 ? arrow::Status::Invalid("piece ", i) : arrow::Status::OK();
    };
    auto st = ParallelFor(5, fn, &executor);
    EXPECT_EQ(st.message(), "piece 1");
  }
  EXPECT_EQ(calls.Snapshot(), std::vector<int>(5, 1));
  EXPECT_EQ(executor.held(), 5u);
  executor.RunHeld();
  EXPECT_EQ(calls.Snapshot(), std::vector<int>(5, 1));
}

// The pool's only worker is held until the fan-out's last index has run: waiting for the
// worker to get to the fan-out's queued tasks would never end.
TEST(ParallelFor, FinishesWhileEveryWorkerIsHeldElsewhere) {
  PoolCapacity capacity(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  // The limit only ends the test where the fan-out waits for the worker.
  auto held = arrow::internal::GetCpuThreadPool()->Submit([&started, released] {
    started.set_value();
    return released.wait_for(2min) == std::future_status::ready;
  });
  ASSERT_TRUE(held.ok());
  started.get_future().wait();
  Calls calls(4);
  auto st = ParallelFor(4, [&](int i) {
    calls.Record(i);
    if (i == 0) release.set_value();
    return arrow::Status::OK();
  });
  EXPECT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(calls.Snapshot(), std::vector<int>(4, 1));
  ASSERT_TRUE(held->result().ok());
  EXPECT_TRUE(*held->result()) << "the fan-out waited for the held worker";
}

// Work about the executor's own threads never runs on the caller's.
TEST(ParallelForOnExecutor, RunsEveryIndexOnAPoolThread) {
  PoolCapacity capacity(2);
  auto* pool = arrow::internal::GetCpuThreadPool();
  Calls calls(6), on_pool(6);
  auto st = ParallelForOnExecutor(
      6,
      [&](int i) {
        calls.Record(i);
        if (pool->OwnsThisThread()) on_pool.Record(i);
        return i == 4 ? arrow::Status::Invalid("piece 4") : arrow::Status::OK();
      },
      pool);
  EXPECT_EQ(st.message(), "piece 4");
  EXPECT_EQ(calls.Snapshot(), std::vector<int>(6, 1));
  EXPECT_EQ(on_pool.Snapshot(), std::vector<int>(6, 1));
}

}  // namespace
}  // namespace zuna::internal
