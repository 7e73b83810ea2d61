// Output buffers for tasks that write every byte they expose: allocated from a pool
// without zero-filling the padding between size and capacity.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/buffer.h>
#include <arrow/memory_pool.h>
#include <arrow/result.h>

namespace zuna::internal {

// A pool buffer of exactly `size` bytes, to be filled by the caller. `pool` null means
// EngineMemoryPool(). A negative size is Invalid.
arrow::Result<std::unique_ptr<arrow::ResizableBuffer>> AllocateMutableBufferWithoutZeroPadding(
    int64_t size, arrow::MemoryPool* pool = nullptr);

// The same allocation, for callers that resize the buffer later.
arrow::Result<std::unique_ptr<arrow::ResizableBuffer>>
AllocateResizableBufferWithoutZeroPadding(int64_t size, arrow::MemoryPool* pool = nullptr);

// After a step freed `bytes` of scratch, hands the default pool's freed memory back to the
// system when that is much: the pool keeps freed blocks resident for reuse, and a next step
// that allocates blocks of other sizes would add to them instead.
void ReleaseFreedScratch(int64_t bytes);

}  // namespace zuna::internal
