// A vector of numbers held in Arrow's default memory pool, whose `resize` leaves the new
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

namespace zuna::internal {

template <typename T>
class PoolAllocator {
 public:
  static_assert(std::is_trivially_destructible_v<T>, "for numbers only");
  using value_type = T;

  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    uint8_t* data = nullptr;
    if (!arrow::default_memory_pool()->Allocate(static_cast<int64_t>(n * sizeof(T)), &data).ok()) {
      throw std::bad_alloc();
    }
    return reinterpret_cast<T*>(data);
  }
  void deallocate(T* data, size_t n) noexcept {
    arrow::default_memory_pool()->Free(reinterpret_cast<uint8_t*>(data),
                                       static_cast<int64_t>(n * sizeof(T)));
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

  template <typename U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using PoolVector = std::vector<T, PoolAllocator<T>>;

}  // namespace zuna::internal
