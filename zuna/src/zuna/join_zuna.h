// Records of the library's own hash join that its parts pass between them.
#pragma once

#include <cstdint>

namespace zuna::internal {

// One row of a chunked array: the chunk it lies in and its index within that chunk.
struct ChunkedIndex {
  int32_t chunk = 0;
  uint32_t row = 0;
};
static_assert(sizeof(ChunkedIndex) == 8);

}  // namespace zuna::internal
