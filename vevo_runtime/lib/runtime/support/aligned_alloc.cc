/*
 * Rounds sizes up to their alignment and allocates with malloc or posix_memalign, both released by
 * free.
 */
#include "vevo_runtime/lib/runtime/support/aligned_alloc.h"

#include <cstdint>
#include <cstdlib>

namespace vevo {

void* AlignedAlloc(size_t alignment, size_t size) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (size > SIZE_MAX - (alignment - 1)) return nullptr;
  // Size 13 with alignment 8 gives 20 & ~7 = 16; the check above keeps the sum from wrapping.
  size_t rounded = (size + alignment - 1) & ~(alignment - 1);
  if (alignment <= 8) return std::malloc(rounded);
  void* ptr = nullptr;
  if (posix_memalign(&ptr, alignment, rounded) != 0) return nullptr;
  return ptr;
}

void AlignedFree(void* ptr) { std::free(ptr); }

}  // namespace vevo
