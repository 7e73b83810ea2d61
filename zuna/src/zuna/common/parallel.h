// Fan-out of work over Arrow's global CPU thread pool.
//
// Every parallel routine of the library follows one convention: size one result slot per
// piece before any task starts; submit the tasks in piece order; return only once every
// submitted piece has run or can no longer start, also after a failed submission; the first
// failure in piece order is the result; combine the slots only after success. ParallelFor
// packages it for one task per index, ExecuteChunkParallel for a bounded number of tasks
// that share the indices.
//
// The caller never waits for a task that has not started: while it waits it runs, itself,
// every piece that no pool thread has taken yet, and then waits only for the pieces that
// pool threads are running. So a pool whose threads are all held elsewhere, or that never
// gets to a queued task, delays a fan-out but cannot stall it. A pool task that starts after
// its piece was taken does nothing.
//
// Nothing here blocks a pool thread on other pool tasks: called from a thread of the
// executor itself, the work runs on the calling thread.
//
// The fan-out itself is compiled once (parallel.cc): a caller's function reaches it through a
// TaskFn, so the pool's submission machinery is not instantiated again for every lambda. The
// indirect call is paid once per task, not per row.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/status.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna::internal {

// A borrowed reference to a task function `Status(int)`, valid while the function it was made
// from lives. Calling it never throws: an exception of the function becomes a status, caught
// once in parallel.cc rather than in every task function's own code.
class TaskFn {
 public:
  template <typename Fn>
    requires(!std::is_same_v<std::remove_cv_t<Fn>, TaskFn>)
  TaskFn(Fn& fn) noexcept  // implicit: made where a task function is passed
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
        call_([](void* object, int i) -> arrow::Status { return (*static_cast<Fn*>(object))(i); }) {}

  arrow::Status operator()(int i) const noexcept;

 private:
  void* object_;
  arrow::Status (*call_)(void*, int);
};

// The fan-outs below, for a type-erased task function.
arrow::Status ParallelForTasks(int num_tasks, TaskFn fn, arrow::internal::Executor* executor);
arrow::Status ParallelForOnExecutorTasks(int num_tasks, TaskFn fn,
                                         arrow::internal::Executor* executor);
arrow::Status OptionalParallelForTasks(bool use_threads, int num_tasks, TaskFn fn,
                                       arrow::internal::Executor* executor);
arrow::Status ExecuteChunkParallelTasks(bool use_threads, int n, int max, TaskFn fn);

// Runs fn(0) .. fn(num_tasks - 1), each exactly once, as one task each on `executor` or on
// the calling thread (an index no pool thread has started when the caller gets to it), and
// returns once all have ended. The result is the first failure in index order. If a
// submission fails, the indices already submitted are run and the submission error is
// returned.
template <typename Fn>
arrow::Status ParallelFor(int num_tasks, Fn&& fn,
                          arrow::internal::Executor* executor =
                              arrow::internal::GetCpuThreadPool()) {
  return ParallelForTasks(num_tasks, TaskFn(fn), executor);
}

// ParallelFor whose indices all run on threads of `executor`, never on the caller's: for
// work that is about the executor's threads themselves. The caller waits for every task, so
// the tasks must be able to start: a busy executor keeps it waiting.
template <typename Fn>
arrow::Status ParallelForOnExecutor(int num_tasks, Fn&& fn, arrow::internal::Executor* executor) {
  return ParallelForOnExecutorTasks(num_tasks, TaskFn(fn), executor);
}

// ParallelFor when `use_threads` is set; otherwise fn(0), fn(1), ... on the calling
// thread, stopping at the first failure.
template <typename Fn>
arrow::Status OptionalParallelFor(bool use_threads, int num_tasks, Fn&& fn,
                                  arrow::internal::Executor* executor =
                                      arrow::internal::GetCpuThreadPool()) {
  return OptionalParallelForTasks(use_threads, num_tasks, TaskFn(fn), executor);
}

// Calls fn(i) for every i in [0, n).
//
// Serially (`use_threads` false, or called from a pool thread): in index order on the
// calling thread; the first failure ends the loop and is returned.
//
// Threaded: min(n, max) tasks of a ParallelFor take indices from a shared counter until none
// is left; a failure ends only the task that met it, the others keep taking indices. Every
// index is handed out exactly once, in no fixed order. The result is the first failure in
// task order. `max` (callers pass the pool capacity) below 1 counts as 1, so the work is
// done whatever the capacity.
template <typename Fn>
arrow::Status ExecuteChunkParallel(bool use_threads, int n, int max, Fn&& fn) {
  return ExecuteChunkParallelTasks(use_threads, n, max, TaskFn(fn));
}
// Rows [0, rows) cut into `count` slices of `length` rows each (the last ones shorter or
// empty): one slice per pool thread when threaded, else one slice.
struct RowSlices {
  int count = 1;
  int64_t rows = 0;
  int64_t length = 0;
  int64_t begin(int s) const { return std::min(rows, s * length); }
  int64_t end(int s) const { return std::min(rows, begin(s) + length); }
};

inline RowSlices MakeRowSlices(int64_t rows, bool use_threads) {
  RowSlices slices;
  slices.count = use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  slices.rows = rows;
  slices.length = rows / slices.count + (rows % slices.count != 0 ? 1 : 0);
  return slices;
}

// fn(s, begin, end) for every non-empty slice, as pool tasks when threaded.
template <typename Fn>
arrow::Status ForEachRowSlice(const RowSlices& slices, bool use_threads, Fn&& fn) {
  return OptionalParallelFor(use_threads, slices.count, [&](int s) -> arrow::Status {
    const int64_t begin = slices.begin(s), end = slices.end(s);
    if (begin >= end) return arrow::Status::OK();
    return fn(s, begin, end);
  });
}

}  // namespace zuna::internal
