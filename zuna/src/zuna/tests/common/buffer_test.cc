/*
 * Runs the same tests over two buffer allocators that leave the padding between size and capacity
 * unwritten. A marking memory pool makes writes to the padding visible, and its byte count shows
 * whether a buffer returns its memory. The remaining tests cover sizes, resizing and refused
 * requests, with a null pool argument where the pool does not matter.
 */
#include "zuna/src/zuna/common/buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zuna::internal {
namespace {

// The default pool, but every allocation arrives filled with 0xAB, so zero-filling by the
// allocator is visible.
class MarkingPool : public arrow::MemoryPool {
 public:
  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    ARROW_RETURN_NOT_OK(base_->Allocate(size, alignment, out));
    std::memset(*out, 0xAB, size);
    return arrow::Status::OK();
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                           uint8_t** ptr) override {
    ARROW_RETURN_NOT_OK(base_->Reallocate(old_size, new_size, alignment, ptr));
    // Marks just the grown tail, since the bytes before old_size are the caller's contents.
    // Shrinking marks nothing.
    if (new_size > old_size) std::memset(*ptr + old_size, 0xAB, new_size - old_size);
    return arrow::Status::OK();
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    base_->Free(buffer, size, alignment);
  }
  int64_t bytes_allocated() const override { return base_->bytes_allocated(); }
  int64_t total_bytes_allocated() const override { return base_->total_bytes_allocated(); }
  int64_t num_allocations() const override { return base_->num_allocations(); }
  std::string backend_name() const override { return "marking"; }

 private:
  // The proxy counts what passes through this pool alone, so bytes_allocated starts at 0 whatever
  // the default pool already holds.
  arrow::ProxyMemoryPool proxy_{arrow::default_memory_pool()};
  arrow::MemoryPool* base_ = &proxy_;
};

using Allocator = arrow::Result<std::unique_ptr<arrow::ResizableBuffer>> (*)(
    int64_t, arrow::MemoryPool*);

class UnpaddedBuffer : public ::testing::TestWithParam<Allocator> {};

TEST_P(UnpaddedBuffer, HasTheRequestedSizeAndAWritableDataRegion) {
  for (int64_t size : {0, 1, 100, 4096}) {
    SCOPED_TRACE(size);
    auto buffer = GetParam()(size, nullptr);
    ASSERT_TRUE(buffer.ok()) << buffer.status().ToString();
    auto& b = **buffer;
    EXPECT_EQ(b.size(), size);
    EXPECT_GE(b.capacity(), size);
    EXPECT_TRUE(b.is_mutable());
    // An empty buffer has no last byte to write or read.
    if (size > 0) {
      ASSERT_NE(b.mutable_data(), nullptr);
      std::memset(b.mutable_data(), 0x5A, size);
      EXPECT_EQ(b.data()[size - 1], 0x5A);
    }
  }
}

TEST_P(UnpaddedBuffer, LeavesThePaddingAsThePoolGaveIt) {
  // Declared before the buffers so that it outlives them, as they free their memory through it.
  // The inner scope destroys the first buffer before the count is expected to return to 0.
  MarkingPool pool;
  {
    auto buffer = GetParam()(100, &pool);
    ASSERT_TRUE(buffer.ok());
    auto& b = **buffer;
    // Without padding the loop below would check nothing and pass.
    ASSERT_GT(b.capacity(), 100);
    for (int64_t i = 100; i < b.capacity(); ++i) ASSERT_EQ(b.data()[i], 0xAB) << i;
    // The pool is charged for the capacity, padding included, not for the 100 bytes asked for.
    EXPECT_EQ(pool.bytes_allocated(), b.capacity());
  }
  EXPECT_EQ(pool.bytes_allocated(), 0);

  // Arrow's own sized allocation, for contrast, zero-fills the padding.
  auto padded = arrow::AllocateResizableBuffer(100, &pool);
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ((*padded)->data()[(*padded)->capacity() - 1], 0);
}

TEST_P(UnpaddedBuffer, ResizeKeepsTheWrittenPrefix) {
  auto buffer = GetParam()(16, nullptr);
  ASSERT_TRUE(buffer.ok());
  auto& b = **buffer;
  for (int i = 0; i < 16; ++i) b.mutable_data()[i] = static_cast<uint8_t>(i);
  // Growing may move the data, so the pointer is fetched anew from the buffer after each resize.
  ASSERT_TRUE(b.Resize(1 << 20).ok());
  EXPECT_EQ(b.size(), 1 << 20);
  ASSERT_TRUE(b.Resize(8).ok());
  EXPECT_EQ(b.size(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.data()[i], i);
}

TEST_P(UnpaddedBuffer, RefusesImpossibleSizes) {
  EXPECT_TRUE(GetParam()(-1, nullptr).status().IsInvalid());
  // Rounding this size up to a padded capacity would overflow int64, so it has to be refused
  // before the arithmetic wraps.
  EXPECT_TRUE(GetParam()(INT64_MAX, nullptr).status().IsOutOfMemory());
}

INSTANTIATE_TEST_SUITE_P(Allocators, UnpaddedBuffer,
                         ::testing::Values(&AllocateMutableBufferWithoutZeroPadding,
                                           &AllocateResizableBufferWithoutZeroPadding),
                         [](const auto& info) {
                           // Test name suffixes must be unique and alphanumeric, which the printed
                           // function pointers would not ensure.
                           return info.param == &AllocateMutableBufferWithoutZeroPadding
                                      ? "Mutable"
                                      : "Resizable";
                         });

}  // namespace
}  // namespace zuna::internal
