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

}  // namespace
}  // namespace zuna::internal
