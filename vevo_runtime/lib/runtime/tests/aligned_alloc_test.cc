/*
 * Exercises aligned allocation at two levels. The raw pair `AlignedAlloc` and `AlignedFree` is
 * checked for size rounding, alignment, zero sizes and requests that must answer null.
 * `AlignedAllocator` is then checked inside standard containers and on its own, where a failed
 * allocation has to become `std::bad_alloc`, since a container does not expect null.
 */
#include "vevo_runtime/lib/runtime/support/aligned_alloc.h"

#include <malloc.h>

#include <cstdint>
#include <limits>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vevo {
namespace {

bool IsAligned(const void* ptr, size_t alignment) {
  return reinterpret_cast<uintptr_t>(ptr) % alignment == 0;
}

// `rounded_size` is `size` taken up to the next multiple of `alignment`: 100 at 64 gives 128,
// while 16 at 16 stays 16.
struct AllocCase {
  size_t alignment;
  size_t size;
  size_t rounded_size;
};

class AlignedAllocTest : public ::testing::TestWithParam<AllocCase> {};

TEST_P(AlignedAllocTest, RoundsSizeUpAndAligns) {
  const AllocCase& c = GetParam();
  void* ptr = AlignedAlloc(c.alignment, c.size);
  ASSERT_NE(ptr, nullptr);
  EXPECT_TRUE(IsAligned(ptr, c.alignment));
  // The heap may round further up, so the usable size is only bounded from below.
  EXPECT_GE(malloc_usable_size(ptr), c.rounded_size);
  // The whole rounded block is writable (ASan checks the bounds).
  static_cast<volatile uint8_t*>(ptr)[c.rounded_size - 1] = 1;
  AlignedFree(ptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlignedAllocTest,
                         ::testing::Values(AllocCase{64, 100, 128}, AllocCase{8, 5, 8}, AllocCase{4, 5, 8},
                                           AllocCase{1, 3, 3}, AllocCase{16, 16, 16}, AllocCase{256, 1, 256},
                                           AllocCase{4096, 4097, 8192}),
                         [](const ::testing::TestParamInfo<AllocCase>& info) {
                           // gtest needs unique names without spaces or punctuation; the first
                           // case becomes `Align64Size100`.
                           return "Align" + std::to_string(info.param.alignment) + "Size" +
                                  std::to_string(info.param.size);
                         });

TEST(AlignedAlloc, ZeroSizeGivesAFreeableBlock) {
  for (size_t alignment : {size_t{1}, size_t{8}, size_t{64}}) {
    void* ptr = AlignedAlloc(alignment, 0);
    if (ptr != nullptr) {
      EXPECT_TRUE(IsAligned(ptr, alignment));
    }
    AlignedFree(ptr);
  }
}

TEST(AlignedAlloc, AnswersNullForImpossibleRequests) {
  // The rounded size does not fit in size_t.
  EXPECT_EQ(AlignedAlloc(64, std::numeric_limits<size_t>::max() - 10), nullptr);
  EXPECT_EQ(AlignedAlloc(8, std::numeric_limits<size_t>::max()), nullptr);
  // Alignments that are not powers of two.
  EXPECT_EQ(AlignedAlloc(0, 16), nullptr);
  EXPECT_EQ(AlignedAlloc(3, 16), nullptr);
  // 48 is a multiple of 16 yet has two bits set, so a check for multiples of 16 would not reject
  // it.
  EXPECT_EQ(AlignedAlloc(48, 16), nullptr);
  AlignedFree(nullptr);  // a no-op
}

TEST(AlignedAllocator, BacksAVectorWithAlignedStorage) {
  std::vector<uint8_t, internal::AlignedAllocator<uint8_t, 8>> bytes;
  for (int i = 0; i < 1000; ++i) {
    bytes.push_back(static_cast<uint8_t>(i));
    // Growth moves the bytes to a new block, so the check follows each push rather than only the
    // last.
    ASSERT_TRUE(IsAligned(bytes.data(), 8));
  }
  std::vector<uint8_t, internal::AlignedAllocator<uint8_t, 64>> lines(7, 0xCC);
  for (int i = 0; i < 300; ++i) {
    lines.push_back(static_cast<uint8_t>(i));
    ASSERT_TRUE(IsAligned(lines.data(), 64));
  }
  EXPECT_EQ(lines[6], 0xCC);
  // Index 306 is the last push; 299 wraps to 43 in a byte.
  EXPECT_EQ(lines[7 + 299], static_cast<uint8_t>(299));
  auto copy = lines;
  EXPECT_TRUE(IsAligned(copy.data(), 64));
  EXPECT_EQ(copy, lines);
}

TEST(AlignedAllocator, ReboundAllocatorsKeepTheAlignment) {
  // A list allocates nodes through the rebound allocator.
  std::list<double, internal::AlignedAllocator<double, 32>> values;
  for (int i = 0; i < 10; ++i) {
    values.push_back(i);
    // The 32-byte alignment belongs to the node; the value sits behind the node's links, so only 8
    // is asked of it.
    EXPECT_TRUE(IsAligned(&values.back(), 8));
  }
  EXPECT_EQ(values.size(), 10u);
  internal::AlignedAllocator<double, 32> a;
  internal::AlignedAllocator<int, 32> b(a);
  EXPECT_TRUE(a == b);
}

TEST(AlignedAllocator, ThrowsBadAllocWhenTheAllocationFails) {
  internal::AlignedAllocator<uint8_t, 64> bytes;
  // AlignedAlloc answers null for this size; the allocator must not return it.
  EXPECT_THROW(bytes.allocate(std::numeric_limits<size_t>::max() - 10), std::bad_alloc);
  // The element count times the element size overflows.
  internal::AlignedAllocator<uint64_t, 8> words;
  // About 2^62 words of 8 bytes need about 2^65 bytes, more than a 64-bit size_t holds.
  EXPECT_THROW(words.allocate(std::numeric_limits<size_t>::max() / 4), std::bad_alloc);
}

TEST(AlignedAllocator, ZeroElementsDoNotThrow) {
  internal::AlignedAllocator<uint8_t, 64> bytes;
  uint8_t* ptr = nullptr;
  EXPECT_NO_THROW(ptr = bytes.allocate(0));
  bytes.deallocate(ptr, 0);
}

}  // namespace
}  // namespace vevo
