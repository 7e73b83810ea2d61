// Fan-out of work over Arrow's global CPU thread pool.
//
// Every parallel routine of the library follows one convention: size one result slot per
// piece before any task starts; submit the tasks in piece order; wait for every submitted
// future, in piece order, also after a failed submission; the first failure is the result;
// combine the slots only after success. ParallelFor packages it for one task per index,
// ExecuteChunkParallel for a bounded number of tasks that share the indices.
//
// Nothing here blocks a pool thread on other pool tasks: called from a thread of the
// executor itself, the work runs on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include <arrow/status.h>
#include <arrow/util/future.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna::internal {

// fn(i), with any exception turned into a status: nothing thrown leaves a pool task.
template <typename Fn>
arrow::Status InvokeNoThrow(Fn& fn, int i) noexcept {
  try {
    return fn(i);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  } catch (const std::exception& e) {
    return arrow::Status::UnknownError(e.what());
  } catch (...) {
    return arrow::Status::UnknownError("unknown exception in a parallel task");
  }
}

// Runs fn(0) .. fn(num_tasks - 1) as one task each on `executor` and waits for all of them.
// The result is the first failure in index order. If a submission fails, the tasks already
// submitted are waited for and the submission error is returned.
template <typename Fn>
arrow::Status ParallelFor(int num_tasks, Fn&& fn,
                          arrow::internal::Executor* executor =
                              arrow::internal::GetCpuThreadPool()) {
  if (num_tasks <= 0) return arrow::Status::OK();
  if (executor->OwnsThisThread()) {
    arrow::Status st;
    for (int i = 0; i < num_tasks; ++i) st &= InvokeNoThrow(fn, i);
    return st;
  }
  std::vector<arrow::Future<>> futures;
  futures.reserve(num_tasks);
  arrow::Status submitted;
  for (int i = 0; i < num_tasks; ++i) {
    auto future = executor->Submit([&fn, i] { return InvokeNoThrow(fn, i); });
    if (!future.ok()) {
      submitted = future.status();
      break;
    }
    futures.push_back(std::move(*future));
  }
  arrow::Status st;
  for (auto& future : futures) st &= future.status();
  return submitted.ok() ? st : submitted;
}

// ParallelFor when `use_threads` is set; otherwise fn(0), fn(1), ... on the calling
// thread, stopping at the first failure.
template <typename Fn>
arrow::Status OptionalParallelFor(bool use_threads, int num_tasks, Fn&& fn,
                                  arrow::internal::Executor* executor =
                                      arrow::internal::GetCpuThreadPool()) {
  if (use_threads) return ParallelFor(num_tasks, std::forward<Fn>(fn), executor);
  for (int i = 0; i < num_tasks; ++i) {
    ARROW_RETURN_NOT_OK(InvokeNoThrow(fn, i));
  }
  return arrow::Status::OK();
}

// Calls fn(i) for every i in [0, n).
//
// Serially (`use_threads` false, or called from a pool thread): in index order on the
// calling thread; the first failure ends the loop and is returned.
//
// Threaded: min(n, max) pool tasks take indices from a shared counter until none is left;
// a failure ends only the task that met it, the others keep taking indices. Every index is
// handed out exactly once, in no fixed order. The result is the first failure in task
// order. `max` (callers pass the pool capacity) below 1 counts as 1, so the work is done
// whatever the capacity.
template <typename Fn>
arrow::Status ExecuteChunkParallel(bool use_threads, int n, int max, Fn&& fn) {
  if (n <= 0) return arrow::Status::OK();
  auto* pool = arrow::internal::GetCpuThreadPool();
  if (!use_threads || pool->OwnsThisThread()) {
    for (int i = 0; i < n; ++i) {
      ARROW_RETURN_NOT_OK(InvokeNoThrow(fn, i));
    }
    return arrow::Status::OK();
  }
  // 64 bits: each task fetches once past n, which must not wrap for n near INT_MAX.
  std::atomic<int64_t> next{0};
  auto task = [&](int) -> arrow::Status {
    for (;;) {
      const int64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return arrow::Status::OK();
      ARROW_RETURN_NOT_OK(InvokeNoThrow(fn, static_cast<int>(i)));
    }
  };
  return ParallelFor(std::min(n, std::max(max, 1)), task, pool);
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
