#include "zuna/src/zuna/common/mapped_memory_pool.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <arrow/status.h>

namespace zuna::internal {
namespace {

// Smaller allocations go to another allocator: the reader's to the system's, the engines' to
// Arrow's default pool. Engine buffers from this size on are mappings: Arrow's default
// allocator gives each such buffer pages of its own and returns them soon after the free, so
// that a query that makes many of them faults every one in afresh (in huge pages, zeroed).
constexpr int64_t kMappedBytes = int64_t{1} << 20;
constexpr int64_t kMappedScratchBytes = int64_t{256} << 10;
constexpr int64_t kPageBytes = 4096;
constexpr uintptr_t kHugePageBytes = uintptr_t{1} << 21;

int64_t MappedLength(int64_t size) { return (size + kPageBytes - 1) / kPageBytes * kPageBytes; }

// `length` bytes of fresh pages; with `huge`, starting at a huge-page boundary and advised into
// huge pages, the slack around it unmapped again. Scratch asks for no huge pages: where memory
// is fragmented the kernel compacts it on every fault of such a range, which costs more than
// the faults it saves on data written once and dropped.
arrow::Result<uint8_t*> Map(int64_t length, bool huge) {
  const size_t padded = static_cast<size_t>(length) + (huge ? kHugePageBytes : 0);
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return arrow::Status::OutOfMemory("mapping ", length, " bytes failed");
  if (!huge) return static_cast<uint8_t*>(raw);
  const auto begin = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t end = start + static_cast<uintptr_t>(length);
  if (start > begin) munmap(raw, start - begin);
  if (begin + padded > end) munmap(reinterpret_cast<void*>(end), begin + padded - end);
  madvise(reinterpret_cast<void*>(start), static_cast<size_t>(length), MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(start);
}

// Under ThreadSanitizer freed mappings go back at once: one written on a pool thread and freed
// after an Arrow future completed (an ordering the sanitizer cannot see) would look unordered
// with the next user's writes.
#if defined(__SANITIZE_THREAD__)
constexpr bool kKeepMappings = false;
#else
constexpr bool kKeepMappings = true;
#endif

// Freed mappings kept for the next large allocation: row-sized scratch is freed and asked for
// again many times in a query, and faulting fresh pages in (with the unmapping before it) costs
// more than the work done on them. What is kept stays within an eighth of the machine's memory
// and half of what it has available, and goes back to the system on ReleaseUnused.
class KeptMappings {
 public:
  // A kept mapping made `length` bytes long, or null when none is kept.
  uint8_t* Take(int64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.empty()) return nullptr;
    // The smallest that holds `length`, else the largest, grown. One far larger is left for a
    // large allocation: cut down, its pages would be faulted in again for the next one.
    size_t fit = kept_.size(), largest = 0;
    for (size_t i = 0; i < kept_.size(); ++i) {
      const int64_t have = kept_[i].length;
      if (have >= length && (fit == kept_.size() || have < kept_[fit].length)) fit = i;
      if (have > kept_[largest].length) largest = i;
    }
    if (fit < kept_.size() && kept_[fit].length / 4 > length) return nullptr;
    const size_t pick = fit < kept_.size() ? fit : largest;
    Mapping mapping = kept_[pick];
    kept_[pick] = kept_.back();
    kept_.pop_back();
    bytes_ -= mapping.length;
    if (mapping.length > length) {
      munmap(mapping.start + length, static_cast<size_t>(mapping.length - length));
    } else if (mapping.length < length) {
      void* grown = mremap(mapping.start, static_cast<size_t>(mapping.length), static_cast<size_t>(length), MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) {
        munmap(mapping.start, static_cast<size_t>(mapping.length));
        return nullptr;
      }
      mapping.start = static_cast<uint8_t*>(grown);
    }
    return mapping.start;
  }

  // Keeps the mapping when the bound allows, else unmaps it.
  void Put(uint8_t* start, int64_t length) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (kKeepMappings && bytes_ + length <= Bound()) {
        kept_.push_back({start, length});
        bytes_ += length;
        return;
      }
    }
    munmap(start, static_cast<size_t>(length));
  }

  void Clear() {
    std::vector<Mapping> kept;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kept.swap(kept_);
      bytes_ = 0;
    }
    for (const Mapping& mapping : kept) munmap(mapping.start, static_cast<size_t>(mapping.length));
  }

 private:
  struct Mapping {
    uint8_t* start;
    int64_t length;
  };

  // Read again at most every 50 ms: a large free costs less than that reading.
  int64_t Bound() {
    const auto now = std::chrono::steady_clock::now();
    if (now - bound_read_ >= std::chrono::milliseconds(50)) {
      bound_read_ = now;
      struct sysinfo info {};
      const int64_t total = sysinfo(&info) == 0 ? static_cast<int64_t>(info.totalram) * info.mem_unit : 0;
      bound_ = std::min(total / 8, AvailableBytes() / 2);
    }
    return bound_;
  }

  // Memory the system can give without swapping: free pages and reclaimable cache.
  static int64_t AvailableBytes() {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr) return 0;
    char line[128];
    int64_t kib = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::sscanf(line, "MemAvailable: %" SCNd64 " kB", &kib) == 1) break;
    }
    std::fclose(file);
    return kib * 1024;
  }

  std::mutex mutex_;
  std::vector<Mapping> kept_;
  int64_t bytes_ = 0;
  std::chrono::steady_clock::time_point bound_read_{};
  int64_t bound_ = 0;
};

class MappedMemoryPool final : public arrow::MemoryPool {
 public:
  explicit MappedMemoryPool(bool huge)
      : huge_(huge),
        mapped_bytes_(huge ? kMappedBytes : kMappedScratchBytes),
        small_(huge ? arrow::system_memory_pool() : arrow::default_memory_pool()) {}

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (!IsMapped(size, alignment)) {
      ARROW_RETURN_NOT_OK(small_->Allocate(size, alignment, out));
    } else {
      ARROW_ASSIGN_OR_RAISE(*out, Take(MappedLength(size)));
    }
    Count(size);
    total_.fetch_add(size, std::memory_order_relaxed);
    allocations_.fetch_add(1, std::memory_order_relaxed);
    return arrow::Status::OK();
  }

  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    const bool was_mapped = IsMapped(old_size, alignment), mapped = IsMapped(new_size, alignment);
    if (!was_mapped && !mapped) {
      ARROW_RETURN_NOT_OK(small_->Reallocate(old_size, new_size, alignment, ptr));
    } else if (was_mapped && mapped) {
      void* moved = mremap(*ptr, static_cast<size_t>(MappedLength(old_size)),
                           static_cast<size_t>(MappedLength(new_size)), MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return arrow::Status::OutOfMemory("remapping ", new_size, " bytes failed");
      *ptr = static_cast<uint8_t*>(moved);
    } else {
      uint8_t* fresh = nullptr;
      if (mapped) {
        ARROW_ASSIGN_OR_RAISE(fresh, Take(MappedLength(new_size)));
      } else {
        ARROW_RETURN_NOT_OK(small_->Allocate(new_size, alignment, &fresh));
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

  void ReleaseUnused() override {
    kept_.Clear();
    small_->ReleaseUnused();
  }

  int64_t bytes_allocated() const override { return bytes_.load(std::memory_order_relaxed); }
  int64_t max_memory() const override { return max_.load(std::memory_order_relaxed); }
  int64_t total_bytes_allocated() const override { return total_.load(std::memory_order_relaxed); }
  int64_t num_allocations() const override { return allocations_.load(std::memory_order_relaxed); }
  std::string backend_name() const override { return "mapped"; }

 private:
  arrow::Result<uint8_t*> Take(int64_t length) {
    if (uint8_t* kept = kept_.Take(length)) return kept;
    return Map(length, huge_);
  }

  void Release(uint8_t* buffer, int64_t size, int64_t alignment) {
    if (IsMapped(size, alignment)) {
      kept_.Put(buffer, MappedLength(size));
    } else {
      small_->Free(buffer, size, alignment);
    }
  }

  // A new allocation of `size` bytes, or a resize by `size`.
  void Count(int64_t size) {
    const int64_t now = bytes_.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t seen = max_.load(std::memory_order_relaxed);
    while (now > seen && !max_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }

  bool IsMapped(int64_t size, int64_t alignment) const { return size >= mapped_bytes_ && alignment <= kPageBytes; }

  const bool huge_;
  const int64_t mapped_bytes_;
  arrow::MemoryPool* const small_;
  KeptMappings kept_;
  std::atomic<int64_t> bytes_{0}, max_{0}, total_{0}, allocations_{0};
};

}  // namespace

// Never destroyed: buffers may outlive static destruction.
arrow::MemoryPool* mapped_memory_pool() {
  static auto* pool = new MappedMemoryPool(/*huge=*/false);
  return pool;
}

arrow::MemoryPool* mapped_huge_page_pool() {
  static auto* pool = new MappedMemoryPool(/*huge=*/true);
  return pool;
}

}  // namespace zuna::internal
