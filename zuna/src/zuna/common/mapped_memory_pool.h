// A memory pool for data that is read once and kept: every large allocation is a mapping of
// its own, advised into transparent huge pages, and unmapped when freed; small ones come
// from the system allocator. Nothing it frees stays resident, unlike the default pool, whose
// threads keep freed blocks for reuse; its huge pages serve random access as the default
// pool's do.
#pragma once

#include <arrow/memory_pool.h>

namespace zuna::internal {

// The process's one such pool.
arrow::MemoryPool* mapped_memory_pool();

}  // namespace zuna::internal
