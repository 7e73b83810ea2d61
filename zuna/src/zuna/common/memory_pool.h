// Where the engines' memory comes from, and how running out of it is reported.
//
// Buffers, builders and compute calls of the engines allocate from EngineMemoryPool(), their
// row-sized vectors too (pool_vector.h); hash tables allocate from the C++ heap
// (flat_hash_map.h). A failed allocation is an OutOfMemory status whose text starts with
// "MemoryError: "; containers that report it by throwing std::bad_alloc are caught where the
// engine's work is entered (CatchOutOfMemory, and every pool task of parallel.h).
//
// Tests that make allocations fail put their own pool in place of the engines' pool, and
// watch the hash tables' heap allocations, with SetEngineMemory; unwatched, the watch costs
// one load per table allocation.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include <arrow/memory_pool.h>
#include <arrow/status.h>

namespace zuna {

namespace internal {
extern std::atomic<arrow::MemoryPool*> engine_pool;
}  // namespace internal

namespace internal {
// The engines' own pool: large buffers as mappings kept for reuse (mapped_memory_pool.h),
// small ones from Arrow's default pool.
arrow::MemoryPool* DefaultEngineMemoryPool();
}  // namespace internal

// The engines' own pool, unless a test has put another in its place.
inline arrow::MemoryPool* EngineMemoryPool() {
  arrow::MemoryPool* pool = internal::engine_pool.load(std::memory_order_relaxed);
  return pool != nullptr ? pool : internal::DefaultEngineMemoryPool();
}

// Whether a test has put its own pool in place of the engines' pool.
inline bool EngineMemoryPoolReplaced() { return internal::engine_pool.load(std::memory_order_relaxed) != nullptr; }

// OutOfMemory "MemoryError: Unable to allocate memory": an allocation failed whose array
// shape the caller does not know (CheckAllocation words one whose shape is known).
arrow::Status OutOfMemory();

namespace internal {

// Heap allocations that a test watches: it may refuse one (the container then throws
// std::bad_alloc) and counts the bytes held.
class AllocationWatch {
 public:
  // False refuses the allocation.
  virtual bool Allocate(int64_t bytes) = 0;
  virtual void Free(int64_t bytes) = 0;

 protected:
  ~AllocationWatch() = default;
};

extern std::atomic<AllocationWatch*> allocation_watch;

inline AllocationWatch* CurrentAllocationWatch() {
  return allocation_watch.load(std::memory_order_relaxed);
}

// For tests, between calls of the engines: `pool` serves as EngineMemoryPool() and `watch`
// sees the hash tables' heap allocations until both are set back to null.
void SetEngineMemory(arrow::MemoryPool* pool, AllocationWatch* watch);

// fn()'s result, or OutOfMemory() when it throws std::bad_alloc: the engines' containers report
// exhaustion by throwing, their entries by value.
template <typename Fn>
auto CatchOutOfMemory(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

}  // namespace internal
}  // namespace zuna
