// Memory pools for large buffers: every large allocation is a mapping of its own; small ones
// come from the system allocator. A freed mapping is kept for the next large allocation within
// a bound and otherwise unmapped, and ReleaseUnused unmaps all that is kept, so that unlike the
// default pool (whose threads keep freed blocks) nothing freed stays resident past it.
#pragma once

#include <arrow/memory_pool.h>

namespace zuna::internal {

// The pool of engine scratch and results, in plain pages; small allocations go to Arrow's
// default pool.
arrow::MemoryPool* mapped_memory_pool();

// The pool of data read and kept (scanned many times), in huge pages where the system gives them.
arrow::MemoryPool* mapped_huge_page_pool();

}  // namespace zuna::internal
