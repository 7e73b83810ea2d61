// The allocator from which the runtime takes its working memory.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_HOST_ALLOCATOR_H_
#define VEVO_RUNTIME_LIB_RUNTIME_HOST_ALLOCATOR_H_

#include <cstddef>
#include <memory>

namespace vevo {

class HostAllocator {
 public:
  virtual ~HostAllocator();
  // `size` bytes aligned to `alignment` (a power of two); null on failure.
  virtual void* AllocateBytes(size_t size, size_t alignment) = 0;
  virtual void DeallocateBytes(void* ptr, size_t size) = 0;

 private:
  virtual void VtableAnchor();
};

// Over `AlignedAlloc`/`AlignedFree`; ignores the size given back. No state.
class MallocAllocator : public HostAllocator {
 public:
  void* AllocateBytes(size_t size, size_t alignment) override;
  void DeallocateBytes(void* ptr, size_t size) override;
};

std::unique_ptr<HostAllocator> CreateMallocAllocator();

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_HOST_ALLOCATOR_H_
