// An append-only vector whose elements never move.
//
// Appends take a mutex; lookups are lock-free and may race with appends. The
// elements live in up to 64 backing arrays: when the current one is full, the
// next one gets twice its capacity and a copy of every element. Published
// arrays are never freed or reallocated while the vector lives, so a
// reference to an element stays valid and a lookup that raced with an append
// still reads a valid element.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_CONCURRENT_VECTOR_H_
#define VEVO_RUNTIME_LIB_RUNTIME_CONCURRENT_VECTOR_H_

#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

namespace runa {
namespace internal {

template <typename T>
class ConcurrentVector {
 public:
  explicit ConcurrentVector(size_t initial_capacity) {
    assert(initial_capacity > 0);
    arrays_[0].Reserve(initial_capacity);
  }
  ConcurrentVector(const ConcurrentVector&) = delete;
  ConcurrentVector& operator=(const ConcurrentVector&) = delete;

  ~ConcurrentVector() {
    // Arrays before the current one are full; the current one holds the count.
    uint64_t word = state_.load(std::memory_order_acquire);
    size_t current = ArrayIndex(word);
    for (size_t a = 0; a <= current; ++a) {
      Array& array = arrays_[a];
      size_t n = a == current ? Count(word) : array.capacity;
      for (size_t i = 0; i < n; ++i) array.data[i].~T();
      std::allocator<T>().deallocate(array.data, array.capacity);
    }
  }

  // Appends `value` and returns its index.
  size_t emplace_back(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t word = state_.load(std::memory_order_relaxed);
    size_t index = ArrayIndex(word);
    size_t count = Count(word);
    Array* current = &arrays_[index];
    if (count == current->capacity) {
      assert(index + 1 < arrays_.size() && "ConcurrentVector is out of backing arrays");
      Array* next = &arrays_[index + 1];
      next->Reserve(current->capacity * 2);
      for (size_t i = 0; i < count; ++i) new (next->data + i) T(current->data[i]);
      current = next;
      ++index;
    }
    new (current->data + count) T(value);
    state_.store(MakeWord(index, count + 1), std::memory_order_release);
    return count;
  }

  // The element at `index`, which must be below `size()`.
  const T& operator[](size_t index) const {
    uint64_t word = state_.load(std::memory_order_acquire);
    assert(index < Count(word));
    return arrays_[ArrayIndex(word)].data[index];
  }

  size_t size() const { return Count(state_.load(std::memory_order_acquire)); }

 private:
  struct Array {
    T* data = nullptr;
    size_t capacity = 0;

    void Reserve(size_t n) {
      data = std::allocator<T>().allocate(n);
      capacity = n;
    }
  };

  // Word layout: low 32 bits the current array, high 32 bits the count.
  static size_t ArrayIndex(uint64_t word) { return static_cast<uint32_t>(word); }
  static size_t Count(uint64_t word) { return word >> 32; }
  static uint64_t MakeWord(size_t index, size_t count) {
    return static_cast<uint64_t>(count) << 32 | static_cast<uint32_t>(index);
  }

  std::atomic<uint64_t> state_{0};
  // A standard mutex, which thread sanitizers see through (the system's abseil is not
  // instrumented).
  std::mutex mutex_;
  std::array<Array, 64> arrays_;
};

}  // namespace internal
}  // namespace runa

#endif  // VEVO_RUNTIME_LIB_RUNTIME_CONCURRENT_VECTOR_H_
