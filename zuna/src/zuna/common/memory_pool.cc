/*
 * Keeps the process-wide pool and watch pointers that the engines' inline accessors load; a null
 * pool selects the mapped one.
 */
#include "zuna/src/zuna/common/memory_pool.h"

#include "zuna/src/zuna/common/mapped_memory_pool.h"

namespace zuna {
namespace internal {

std::atomic<arrow::MemoryPool*> engine_pool{nullptr};
std::atomic<AllocationWatch*> allocation_watch{nullptr};

arrow::MemoryPool* DefaultEngineMemoryPool() { return mapped_memory_pool(); }

void SetEngineMemory(arrow::MemoryPool* pool, AllocationWatch* watch) {
  // Two separate relaxed stores: a concurrent reader could see one without the other.
  engine_pool.store(pool, std::memory_order_relaxed);
  allocation_watch.store(watch, std::memory_order_relaxed);
}

}  // namespace internal

arrow::Status OutOfMemory() {
  return arrow::Status::OutOfMemory("MemoryError: Unable to allocate memory");
}

}  // namespace zuna
