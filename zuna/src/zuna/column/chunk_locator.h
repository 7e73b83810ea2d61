// Where a row of a chunked column lies, found in constant time: for random row positions
// (a gather, a sort's order) over a column that is not one chunk, without joining its chunks.
#pragma once

#include <cstdint>
#include <vector>

#include <arrow/chunked_array.h>

namespace zuna::internal {

// Row p of the column is row p - Start(c) of chunk c = Chunk(p). A table gives the chunk of
// the first row of every block of 2^shift rows; blocks are no longer than the chunks (but for
// the last), so a block reaches into at most one more chunk, apart from empty ones and chunks
// shorter than the shortest block.
class ChunkLocator {
 public:
  explicit ChunkLocator(const arrow::ChunkedArray& column);

  // p must lie in [0, length).
  int Chunk(int64_t p) const {
    int c = block_chunk_[static_cast<size_t>(p >> shift_)];
    while (p >= starts_[static_cast<size_t>(c) + 1]) ++c;
    return c;
  }
  int64_t Start(int c) const { return starts_[static_cast<size_t>(c)]; }

 private:
  std::vector<int64_t> starts_;  // one per chunk, then the length
  std::vector<int32_t> block_chunk_;
  int shift_ = 0;
};

}  // namespace zuna::internal
