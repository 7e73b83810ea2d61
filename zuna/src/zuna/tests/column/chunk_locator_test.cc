#include "zuna/src/zuna/column/chunk_locator.h"

#include <cstdint>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

namespace zuna::internal {
namespace {

// Every row of chunk layouts with empty chunks, chunks shorter than a block and long ones is
// found where a walk over the chunks finds it.
TEST(ChunkLocatorTest, FindsEveryRowsChunk) {
  const std::vector<std::vector<int64_t>> layouts = {
      {7}, {0, 5, 0, 3000, 1, 2000, 0}, {1, 1, 1, 5000, 1}, {4096, 4096, 10}, {100000, 3, 70000}};
  for (const auto& lengths : layouts) {
    arrow::ArrayVector chunks;
    for (int64_t length : lengths) chunks.push_back(std::make_shared<arrow::NullArray>(length));
    const arrow::ChunkedArray column(chunks, arrow::null());
    const ChunkLocator locator(column);
    int64_t start = 0;
    for (int c = 0; c < static_cast<int>(lengths.size()); ++c) {
      for (int64_t r = 0; r < lengths[static_cast<size_t>(c)]; ++r) {
        ASSERT_EQ(locator.Chunk(start + r), c) << "row " << start + r;
        ASSERT_EQ(locator.Start(c), start);
      }
      start += lengths[static_cast<size_t>(c)];
    }
  }
}

}  // namespace
}  // namespace zuna::internal
