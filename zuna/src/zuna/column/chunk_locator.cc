/*
 * Builds the table behind Chunk(): one pass records the chunk starts, the shortest chunk sets the
 * block size, and a second pass notes which chunk holds each block's first row.
 */
#include "zuna/src/zuna/column/chunk_locator.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace zuna::internal {
namespace {

// Shorter blocks would make the table outgrow the caches; shorter chunks cost a step each.
constexpr int kMinShift = 10;

}  // namespace

ChunkLocator::ChunkLocator(const arrow::ChunkedArray& column) {
  const int chunks = column.num_chunks();
  starts_.reserve(static_cast<size_t>(chunks) + 1);
  int64_t shortest = std::numeric_limits<int64_t>::max();
  int64_t at = 0;
  for (int c = 0; c < chunks; ++c) {
    starts_.push_back(at);
    const int64_t length = column.chunk(c)->length();
    if (length > 0 && c + 1 < chunks) shortest = std::min(shortest, length);
    at += length;
  }
  starts_.push_back(at);
  // The largest power of two within the shortest length: 5000 rows give shift 12, blocks of 4096.
  shift_ = std::max(kMinShift, static_cast<int>(std::bit_width(static_cast<uint64_t>(shortest))) - 1);
  shift_ = std::min(shift_, 62);
  block_chunk_.resize(static_cast<size_t>((at >> shift_) + 1));
  int c = 0;
  for (size_t b = 0; b < block_chunk_.size(); ++b) {
    const int64_t first = static_cast<int64_t>(b) << shift_;
    while (c < chunks && first >= starts_[static_cast<size_t>(c) + 1]) ++c;
    // A block that begins at the column's very end runs c past the last chunk, hence the clamp.
    block_chunk_[b] = std::min(c, std::max(chunks - 1, 0));
  }
}

}  // namespace zuna::internal
