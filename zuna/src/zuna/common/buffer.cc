#include "zuna/src/zuna/common/buffer.h"

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna::internal {
namespace {

// Less freed scratch is left to the pool to reuse.
constexpr int64_t kReleasedScratchBytes = int64_t{256} << 20;

// Arrow zero-fills the padding of a buffer allocated with a size; allocating it empty and
// resizing afterwards leaves the padding as the pool gave it.
arrow::Result<std::unique_ptr<arrow::ResizableBuffer>> AllocateUnpadded(
    int64_t size, arrow::MemoryPool* pool) {
  if (size < 0) {
    return arrow::Status::Invalid("Negative buffer size: ", size);
  }
  if (pool == nullptr) pool = EngineMemoryPool();
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(0, pool));
  ARROW_RETURN_NOT_OK(buffer->Resize(size, /*shrink_to_fit=*/true));
  return buffer;
}

}  // namespace

arrow::Result<std::unique_ptr<arrow::ResizableBuffer>> AllocateMutableBufferWithoutZeroPadding(
    int64_t size, arrow::MemoryPool* pool) {
  return AllocateUnpadded(size, pool);
}

arrow::Result<std::unique_ptr<arrow::ResizableBuffer>>
AllocateResizableBufferWithoutZeroPadding(int64_t size, arrow::MemoryPool* pool) {
  return AllocateUnpadded(size, pool);
}

void ReleaseFreedScratch(int64_t bytes) {
  if (bytes >= kReleasedScratchBytes) arrow::default_memory_pool()->ReleaseUnused();
}

}  // namespace zuna::internal
