#include "zuna/src/zuna/common/mapped_memory_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include <arrow/status.h>

namespace zuna::internal {
namespace {

// Smaller allocations go to the system allocator.
constexpr int64_t kMappedBytes = int64_t{1} << 20;
constexpr int64_t kPageBytes = 4096;

int64_t MappedLength(int64_t size) { return (size + kPageBytes - 1) / kPageBytes * kPageBytes; }

bool IsMapped(int64_t size, int64_t alignment) { return size >= kMappedBytes && alignment <= kPageBytes; }

// `length` bytes of fresh pages. No huge pages are asked for: where memory is fragmented the
// kernel compacts it on every fault of such a range, which costs far more than the faults it saves.
arrow::Result<uint8_t*> Map(int64_t length) {
  void* start = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return arrow::Status::OutOfMemory("mapping ", length, " bytes failed");
  return static_cast<uint8_t*>(start);
}

class MappedMemoryPool final : public arrow::MemoryPool {
 public:
  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (!IsMapped(size, alignment)) {
      ARROW_RETURN_NOT_OK(system_->Allocate(size, alignment, out));
    } else {
      ARROW_ASSIGN_OR_RAISE(*out, Map(MappedLength(size)));
    }
    Count(size);
    total_.fetch_add(size, std::memory_order_relaxed);
    allocations_.fetch_add(1, std::memory_order_relaxed);
    return arrow::Status::OK();
  }

  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    const bool was_mapped = IsMapped(old_size, alignment), mapped = IsMapped(new_size, alignment);
    if (!was_mapped && !mapped) {
      ARROW_RETURN_NOT_OK(system_->Reallocate(old_size, new_size, alignment, ptr));
    } else if (was_mapped && mapped) {
      void* moved = mremap(*ptr, static_cast<size_t>(MappedLength(old_size)),
                           static_cast<size_t>(MappedLength(new_size)), MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return arrow::Status::OutOfMemory("remapping ", new_size, " bytes failed");
      *ptr = static_cast<uint8_t*>(moved);
    } else {
      uint8_t* fresh = nullptr;
      if (mapped) {
        ARROW_ASSIGN_OR_RAISE(fresh, Map(MappedLength(new_size)));
      } else {
        ARROW_RETURN_NOT_OK(system_->Allocate(new_size, alignment, &fresh));
      }
      std::memcpy(fresh, *ptr, static_cast<size_t>(std::min(old_size, new_size)));
      Release(*ptr, old_size, alignment);
      *ptr = fresh;
    }
    Count(new_size - old_size);
    if (new_size > old_size) total_.fetch_add(new_size - old_size, std::memory_order_relaxed);
    return arrow::Status::OK();
  }

  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    Release(buffer, size, alignment);
    bytes_.fetch_sub(size, std::memory_order_relaxed);
  }

  void ReleaseUnused() override { system_->ReleaseUnused(); }

  int64_t bytes_allocated() const override { return bytes_.load(std::memory_order_relaxed); }
  int64_t max_memory() const override { return max_.load(std::memory_order_relaxed); }
  int64_t total_bytes_allocated() const override { return total_.load(std::memory_order_relaxed); }
  int64_t num_allocations() const override { return allocations_.load(std::memory_order_relaxed); }
  std::string backend_name() const override { return "mapped"; }

 private:
  void Release(uint8_t* buffer, int64_t size, int64_t alignment) {
    if (IsMapped(size, alignment)) {
      munmap(buffer, static_cast<size_t>(MappedLength(size)));
    } else {
      system_->Free(buffer, size, alignment);
    }
  }

  // A new allocation of `size` bytes, or a resize by `size`.
  void Count(int64_t size) {
    const int64_t now = bytes_.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t seen = max_.load(std::memory_order_relaxed);
    while (now > seen && !max_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }

  arrow::MemoryPool* system_ = arrow::system_memory_pool();
  std::atomic<int64_t> bytes_{0}, max_{0}, total_{0}, allocations_{0};
};

}  // namespace

arrow::MemoryPool* mapped_memory_pool() {
  static auto* pool = new MappedMemoryPool();  // never destroyed: buffers may outlive static destruction
  return pool;
}

}  // namespace zuna::internal
