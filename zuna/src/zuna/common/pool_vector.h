// A vector of numbers held in the engines' memory pool, whose `resize` leaves the new
// numbers unwritten. A large row-sized buffer that is filled in parallel right away is then
// neither zeroed first by one thread nor, on the next call, faulted in again from the system:
// the pool keeps freed memory for reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/memory_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna::internal {

// Each allocator keeps the pool it was made with, so that memory goes back to the pool it came
// from also when a test changes EngineMemoryPool() in between.
template <typename T>
class PoolAllocator {
 public:
  static_assert(std::is_trivially_destructible_v<T>, "for numbers only");
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  PoolAllocator() noexcept : pool_(EngineMemoryPool()) {}
  template <typename U>
  PoolAllocator(const PoolAllocator<U>& other) noexcept : pool_(other.pool()) {}

  T* allocate(size_t n) {
    uint8_t* data = nullptr;
    if (!pool_->Allocate(static_cast<int64_t>(n * sizeof(T)), &data).ok()) {
      throw std::bad_alloc();
    }
    return reinterpret_cast<T*>(data);
  }
  void deallocate(T* data, size_t n) noexcept {
    pool_->Free(reinterpret_cast<uint8_t*>(data), static_cast<int64_t>(n * sizeof(T)));
  }

  // Value-initialisation (what `resize` asks for) becomes default-initialisation.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  arrow::MemoryPool* pool() const noexcept { return pool_; }

  template <typename U>
  bool operator==(const PoolAllocator<U>& other) const noexcept {
    return pool_ == other.pool();
  }

 private:
  arrow::MemoryPool* pool_;
};

template <typename T>
using PoolVector = std::vector<T, PoolAllocator<T>>;

}  // namespace zuna::internal
