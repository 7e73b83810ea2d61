/*
 * Implements the default allocator by forwarding to the aligned allocation helpers.
 */
#include "vevo_runtime/lib/runtime/host/host_allocator.h"

#include "vevo_runtime/lib/runtime/support/aligned_alloc.h"

namespace vevo {

HostAllocator::~HostAllocator() = default;
void HostAllocator::VtableAnchor() {}

// The helper takes the alignment first: 100 bytes at 64 become `AlignedAlloc(64, 100)`.
void* MallocAllocator::AllocateBytes(size_t size, size_t alignment) { return AlignedAlloc(alignment, size); }

void MallocAllocator::DeallocateBytes(void* ptr, size_t) { AlignedFree(ptr); }

std::unique_ptr<HostAllocator> CreateMallocAllocator() { return std::make_unique<MallocAllocator>(); }

}  // namespace vevo
