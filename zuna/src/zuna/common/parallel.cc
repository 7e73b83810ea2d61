#include "zuna/src/zuna/common/parallel.h"

#include <atomic>
#include <exception>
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

arrow::Status ParallelForTasks(int num_tasks, TaskFn fn, arrow::internal::Executor* executor) {
  if (num_tasks <= 0) return arrow::Status::OK();
  if (executor->OwnsThisThread()) {
    arrow::Status st;
    for (int i = 0; i < num_tasks; ++i) st &= fn(i);
    return st;
  }
  std::vector<arrow::Future<>> futures;
  futures.reserve(num_tasks);
  arrow::Status submitted;
  for (int i = 0; i < num_tasks; ++i) {
    auto future = executor->Submit([fn, i] { return fn(i); });
    if (!future.ok()) {
      submitted = future.status();
      break;
    }
    futures.push_back(std::move(*future));
  }
  arrow::Status st;
  if (!futures.empty()) {
    const PoolWaitScope waiting;
    for (auto& future : futures) st &= future.status();
  }
  return submitted.ok() ? st : submitted;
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
