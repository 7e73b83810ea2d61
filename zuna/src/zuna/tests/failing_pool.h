// Allocation-failure injection for the engines' tests.
//
// FailingPool stands in for the engines' memory pool and watches their hash tables' heap
// allocations (zuna/src/zuna/common/memory_pool.h); the allocation numbered `n` from the last
// FailAt(n), counted over both, fails. WalkAllocationFailures makes every allocation of one
// call fail in turn and checks each outcome.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <arrow/memory_pool.h>
#include <arrow/status.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna::testing {

class FailingPool final : public arrow::MemoryPool, public internal::AllocationWatch {
 public:
  explicit FailingPool(arrow::MemoryPool* base = arrow::default_memory_pool()) : base_(base) {}

  // Counts allocations from 0 again; the one numbered `n` fails (a negative `n`: none).
  void FailAt(int64_t n) {
    fail_at_.store(n);
    count_.store(0);
    failed_.store(false);
  }
  // Allocations asked for since FailAt, the failed one included.
  int64_t allocations() const { return count_.load(); }
  bool failed() const { return failed_.load(); }
  // Bytes held from the pool and watched on the heap.
  int64_t heap_bytes() const { return heap_bytes_.load(); }

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (!Take()) return arrow::Status::OutOfMemory("injected failure of allocation");
    ARROW_RETURN_NOT_OK(base_->Allocate(size, alignment, out));
    bytes_ += size;
    return arrow::Status::OK();
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                           uint8_t** ptr) override {
    if (!Take()) return arrow::Status::OutOfMemory("injected failure of reallocation");
    ARROW_RETURN_NOT_OK(base_->Reallocate(old_size, new_size, alignment, ptr));
    bytes_ += new_size - old_size;
    return arrow::Status::OK();
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    base_->Free(buffer, size, alignment);
    bytes_ -= size;
  }
  int64_t bytes_allocated() const override { return bytes_.load(); }
  int64_t total_bytes_allocated() const override { return base_->total_bytes_allocated(); }
  int64_t num_allocations() const override { return base_->num_allocations(); }
  std::string backend_name() const override { return "failing"; }

  bool Allocate(int64_t bytes) override {
    if (!Take()) return false;
    heap_bytes_ += bytes;
    return true;
  }
  void Free(int64_t bytes) override { heap_bytes_ -= bytes; }

 private:
  bool Take() {
    if (count_.fetch_add(1) != fail_at_.load()) return true;
    failed_.store(true);
    return false;
  }

  arrow::MemoryPool* base_;
  std::atomic<int64_t> fail_at_{-1};
  std::atomic<int64_t> count_{0};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> bytes_{0};
  std::atomic<int64_t> heap_bytes_{0};
};

// The engines allocate from `pool` while the scope lives.
class ScopedEngineMemory {
 public:
  explicit ScopedEngineMemory(FailingPool* pool) { internal::SetEngineMemory(pool, pool); }
  ~ScopedEngineMemory() { internal::SetEngineMemory(nullptr, nullptr); }
  ScopedEngineMemory(const ScopedEngineMemory&) = delete;
  ScopedEngineMemory& operator=(const ScopedEngineMemory&) = delete;
};

// Runs `call` (a function answering arrow::Status, which holds no result once it returns) once
// without failure to count its allocations, then once per allocation with that allocation
// failing. Each failing run must answer OutOfMemory (or succeed when the call took another
// road and never reached the failure), give back every byte it took, and be followed by a
// call that succeeds. The first run that does not is the failure; `walked` receives the
// number of allocations walked.
template <typename Call>
::testing::AssertionResult WalkAllocationFailures(Call&& call, int64_t* walked = nullptr) {
  // Arrow's query plans may drop their last references on a pool thread just after the call
  // returns: each run ends when the pool is idle.
  const auto run = [&call] {
    arrow::Status status = call();
    arrow::internal::GetCpuThreadPool()->WaitForIdle();
    return status;
  };
  FailingPool pool;
  ScopedEngineMemory scope(&pool);
  const auto held = [&pool](const std::string& when) -> ::testing::AssertionResult {
    if (pool.bytes_allocated() == 0 && pool.heap_bytes() == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << pool.bytes_allocated() << " pool bytes and " << pool.heap_bytes()
                                         << " heap bytes held " << when;
  };
  pool.FailAt(-1);
  if (const arrow::Status first = run(); !first.ok()) {
    return ::testing::AssertionFailure() << "the call fails without injection: " << first.ToString();
  }
  const int64_t count = pool.allocations();
  if (walked != nullptr) *walked = count;
  if (count == 0) return ::testing::AssertionFailure() << "the call allocates nothing from the engines' pool";
  if (auto ok = held("after the call"); !ok) return ok;
  for (int64_t n = 0; n < count; ++n) {
    pool.FailAt(n);
    const arrow::Status failed = run();
    if (pool.failed() ? !failed.IsOutOfMemory() : !failed.ok()) {
      return ::testing::AssertionFailure() << "with allocation " << n << " failing: " << failed.ToString();
    }
    if (auto ok = held("after allocation " + std::to_string(n) + " failed"); !ok) return ok;
    pool.FailAt(-1);
    if (const arrow::Status next = run(); !next.ok()) {
      return ::testing::AssertionFailure() << "the call after allocation " << n
                                           << " failed: " << next.ToString();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zuna::testing
