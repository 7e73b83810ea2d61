#include "zuna/src/zuna/common/parallel.h"

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <arrow/util/future.h>

#include "zuna/src/zuna/common/pool_wait.h"

namespace zuna::internal {

arrow::Status TaskFn::operator()(int i) const noexcept {
  try {
    return call_(object_, i);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  } catch (const std::exception& e) {
    return arrow::Status::UnknownError(e.what());
  } catch (...) {
    return arrow::Status::UnknownError("unknown exception in a parallel task");
  }
}

namespace {
namespace fan_out {

// What the caller and the pool tasks of one fan-out share. Each index is run by whoever claims
// it first: a pool task when it starts, or the waiting caller. The tasks own this record, so a
// task that starts after the caller has returned finds its index claimed and touches nothing
// else (not the caller's task function).
struct Claims {
  explicit Claims(int n) : claimed(new std::atomic<bool>[static_cast<size_t>(n)]()) {}
  bool Claim(int i) {
    return !claimed[static_cast<size_t>(i)].exchange(true, std::memory_order_acq_rel);
  }
  std::unique_ptr<std::atomic<bool>[]> claimed;
};

// The fan-out. With `caller_runs` the waiting caller claims and runs every index that no pool
// task has started, from the last one down, and then waits only for the tasks that did start:
// no wait depends on the executor ever getting to a queued task. Without it every index runs
// on a thread of the executor.
arrow::Status Run(int num_tasks, TaskFn fn, arrow::internal::Executor* executor,
                  bool caller_runs) {
  if (num_tasks <= 0) return arrow::Status::OK();
  if (executor->OwnsThisThread()) {
    arrow::Status st;
    for (int i = 0; i < num_tasks; ++i) st &= fn(i);
    return st;
  }
  auto claims = std::make_shared<Claims>(num_tasks);
  std::vector<arrow::Future<>> futures;
  futures.reserve(num_tasks);
  arrow::Status submitted;
  for (int i = 0; i < num_tasks; ++i) {
    auto future = executor->Submit([claims, fn, i] {
      return claims->Claim(i) ? fn(i) : arrow::Status::OK();
    });
    if (!future.ok()) {
      submitted = future.status();
      break;
    }
    futures.push_back(std::move(*future));
  }
  const int count = static_cast<int>(futures.size());
  // One status per submitted index, combined in index order: a caller's run and a task's
  // wait end in the same slot.
  std::vector<arrow::Status> results(futures.size());
  std::vector<bool> by_caller(futures.size(), false);
  if (count > 0) {
    const PoolWaitScope waiting;
    if (caller_runs) {
      for (int i = count - 1; i >= 0; --i) {
        if (!claims->Claim(i)) continue;
        by_caller[static_cast<size_t>(i)] = true;
        results[static_cast<size_t>(i)] = fn(i);
      }
    }
    for (size_t i = 0; i < futures.size(); ++i) {
      if (!by_caller[i]) results[i] = futures[i].status();
    }
  }
  if (!submitted.ok()) return submitted;
  arrow::Status st;
  for (const auto& result : results) st &= result;
  return st;
}

}  // namespace fan_out
}  // namespace

arrow::Status ParallelForTasks(int num_tasks, TaskFn fn, arrow::internal::Executor* executor) {
  return fan_out::Run(num_tasks, fn, executor, /*caller_runs=*/true);
}

arrow::Status ParallelForOnExecutorTasks(int num_tasks, TaskFn fn,
                                         arrow::internal::Executor* executor) {
  return fan_out::Run(num_tasks, fn, executor, /*caller_runs=*/false);
}

arrow::Status OptionalParallelForTasks(bool use_threads, int num_tasks, TaskFn fn,
                                       arrow::internal::Executor* executor) {
  if (use_threads) return ParallelForTasks(num_tasks, fn, executor);
  for (int i = 0; i < num_tasks; ++i) {
    ARROW_RETURN_NOT_OK(fn(i));
  }
  return arrow::Status::OK();
}

arrow::Status ExecuteChunkParallelTasks(bool use_threads, int n, int max, TaskFn fn) {
  if (n <= 0) return arrow::Status::OK();
  auto* pool = arrow::internal::GetCpuThreadPool();
  if (!use_threads || pool->OwnsThisThread()) {
    for (int i = 0; i < n; ++i) {
      ARROW_RETURN_NOT_OK(fn(i));
    }
    return arrow::Status::OK();
  }
  // 64 bits: each task fetches once past n, which must not wrap for n near INT_MAX.
  std::atomic<int64_t> next{0};
  auto task = [&](int) -> arrow::Status {
    for (;;) {
      const int64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return arrow::Status::OK();
      ARROW_RETURN_NOT_OK(fn(static_cast<int>(i)));
    }
  };
  return ParallelForTasks(std::min(n, std::max(max, 1)), TaskFn(task), pool);
}

}  // namespace zuna::internal
