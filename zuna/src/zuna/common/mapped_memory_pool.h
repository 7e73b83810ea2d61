// A memory pool for large buffers: every large allocation is a mapping of its own in plain
// pages, unmapped when freed; small ones come from the system allocator. Nothing it frees
// stays resident, unlike the default pool, whose threads keep freed blocks for reuse, and no
// fault waits for the kernel to assemble a huge page.
#pragma once

#include <arrow/memory_pool.h>

namespace zuna::internal {

// The process's one such pool.
arrow::MemoryPool* mapped_memory_pool();

}  // namespace zuna::internal
