#include "zuna/src/zuna/common/mapped_memory_pool.h"

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace zuna::internal {
namespace {

// Resizes across the size at which allocations become mappings keep the bytes both sizes
// hold, and the pool counts every byte back when all is freed.
TEST(MappedMemoryPoolTest, ResizesKeepContentsAcrossMappedAndSmall) {
  arrow::MemoryPool* pool = mapped_memory_pool();
  const int64_t before = pool->bytes_allocated();
  const std::vector<int64_t> sizes = {100, 3 << 20, 5 << 20, 2 << 20, 1000, 0, 64};
  uint8_t* data = nullptr;
  ASSERT_TRUE(pool->Allocate(sizes[0], &data).ok());
  std::vector<uint8_t> pattern(static_cast<size_t>(5 << 20));
  std::iota(pattern.begin(), pattern.end(), uint8_t{7});
  std::memcpy(data, pattern.data(), static_cast<size_t>(sizes[0]));
  for (size_t i = 1; i < sizes.size(); ++i) {
    ASSERT_TRUE(pool->Reallocate(sizes[i - 1], sizes[i], &data).ok());
    const int64_t kept = std::min(sizes[i - 1], sizes[i]);
    ASSERT_EQ(std::memcmp(data, pattern.data(), static_cast<size_t>(kept)), 0) << "resize to " << sizes[i];
    std::memcpy(data, pattern.data(), static_cast<size_t>(sizes[i]));
    EXPECT_EQ(pool->bytes_allocated() - before, sizes[i]);
  }
  pool->Free(data, sizes.back());
  EXPECT_EQ(pool->bytes_allocated(), before);
}

// Freed mappings serve later allocations of other sizes (cut down or grown): each allocation
// holds all its bytes, and nothing stays counted once all is freed and released.
TEST(MappedMemoryPoolTest, ReusedMappingsHoldTheirWholeSize) {
  for (arrow::MemoryPool* pool : {mapped_memory_pool(), mapped_huge_page_pool()}) {
    const int64_t before = pool->bytes_allocated();
    const std::vector<std::vector<int64_t>> rounds = {{8 << 20, 2 << 20}, {3 << 20, 1 << 20, 9 << 20}, {12 << 20}};
    for (const auto& sizes : rounds) {
      std::vector<uint8_t*> held;
      for (const int64_t size : sizes) {
        uint8_t* data = nullptr;
        ASSERT_TRUE(pool->Allocate(size, &data).ok());
        std::memset(data, 0x5a, static_cast<size_t>(size));
        EXPECT_EQ(data[size - 1], 0x5a);
        held.push_back(data);
      }
      for (size_t i = 0; i < sizes.size(); ++i) pool->Free(held[i], sizes[i]);
    }
    pool->ReleaseUnused();
    EXPECT_EQ(pool->bytes_allocated(), before);
  }
}

// A small allocation takes no kept mapping far larger than it: the large one stays whole for
// the next large allocation instead of being cut down and faulted in again.
TEST(MappedMemoryPoolTest, SmallAllocationsLeaveLargeMappingsWhole) {
  arrow::MemoryPool* pool = mapped_memory_pool();
  pool->ReleaseUnused();
  constexpr int64_t kLarge = int64_t{64} << 20, kSmall = int64_t{1} << 20;
  uint8_t* large = nullptr;
  ASSERT_TRUE(pool->Allocate(kLarge, &large).ok());
  pool->Free(large, kLarge);
  uint8_t* small = nullptr;
  ASSERT_TRUE(pool->Allocate(kSmall, &small).ok());
  EXPECT_NE(small, large);
  uint8_t* again = nullptr;
  ASSERT_TRUE(pool->Allocate(kLarge, &again).ok());
  EXPECT_EQ(again, large);
  pool->Free(again, kLarge);
  pool->Free(small, kSmall);
  pool->ReleaseUnused();
}

}  // namespace
}  // namespace zuna::internal
