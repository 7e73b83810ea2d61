// Memory with a chosen alignment, straight from the system allocator.
//
// `AlignedAlloc` backs the 8-aligned byte buffers of BEF images (through
// `internal::AlignedAllocator`) and the host context's malloc allocator. The
// allocation functions answer null when the memory cannot be supplied; only
// the standard-allocator adapter turns that into `std::bad_alloc`.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_ALIGNED_ALLOC_H_
#define VEVO_RUNTIME_LIB_RUNTIME_ALIGNED_ALLOC_H_

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

namespace vevo {

// Allocates `size` bytes rounded up to the next multiple of `alignment`.
// Alignments of 8 or less use the plain allocator, larger ones the system's
// aligned allocation. Returns null on failure, when the rounded size does not
// fit in size_t, or when `alignment` is not a power of two.
void* AlignedAlloc(size_t alignment, size_t size);

// Releases a block from `AlignedAlloc`; null is ignored.
void AlignedFree(void* ptr);

namespace internal {

// Standard allocator whose storage is aligned to `Alignment` (or to alignof(T)
// when that is larger). `AlignedAllocator<uint8_t, 8>` backs BEF image bytes.
template <typename T, size_t Alignment>
class AlignedAllocator {
  static_assert(Alignment > 0 && (Alignment & (Alignment - 1)) == 0,
                "alignment must be a power of two");

 public:
  using value_type = T;
  static constexpr size_t kAlignment = std::max(Alignment, alignof(T));

  template <typename U>
  struct rebind {
    using other = AlignedAllocator<U, Alignment>;
  };

  AlignedAllocator() noexcept = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept {}  // NOLINT

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* ptr = AlignedAlloc(kAlignment, n * sizeof(T));
    if (ptr == nullptr && n != 0) throw std::bad_alloc();
    return static_cast<T*>(ptr);
  }

  void deallocate(T* ptr, size_t) noexcept { AlignedFree(ptr); }

  template <typename U>
  friend bool operator==(const AlignedAllocator&, const AlignedAllocator<U, Alignment>&) noexcept {
    return true;
  }
};

}  // namespace internal
}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_ALIGNED_ALLOC_H_
