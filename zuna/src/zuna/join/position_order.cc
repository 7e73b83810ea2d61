// The counting sort of a join's rows by their row numbers on one side (see position_order.h).
#include "zuna/src/zuna/join/position_order.h"

#include <algorithm>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna::internal {
namespace {

// Row i's bucket: its position, or `range` (after all positions) when null.
std::vector<int64_t> PositionBuckets(const arrow::ChunkedArray& positions, int64_t range) {
  // Turns the row numbers a join produced for one side into a permutation that lists the joined
  // rows in that side's order. Positions are first flattened across chunks into one bucket per
  // row, then a counting sort places the rows, and an optional second column orders the rows
  // within each bucket. Time and memory grow with the position range as well as with the row
  // count.
  std::vector<int64_t> buckets(static_cast<size_t>(positions.length()));
  int64_t row = 0;
  for (const auto& chunk : positions.chunks()) {
    const auto& typed = static_cast<const arrow::Int64Array&>(*chunk);
    const int64_t* values = typed.raw_values();
    const uint8_t* validity = typed.null_bitmap_data();
    // raw_values() already starts at the array's offset but the validity bitmap doesn't, so only
    // the bit lookup adds it.
    const int64_t offset = typed.offset();
    for (int64_t i = 0; i < typed.length(); ++i) {
      const bool valid = validity == nullptr || arrow::bit_util::GetBit(validity, offset + i);
      buckets[static_cast<size_t>(row++)] = valid ? values[i] : range;
    }
  }
  return buckets;
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PositionOrder(const arrow::ChunkedArray& first,
                                                                  int64_t firstRange,
                                                                  const arrow::ChunkedArray* second,
                                                                  int64_t secondRange) {
  const int64_t rows = first.length();
  const std::vector<int64_t> buckets = PositionBuckets(first, firstRange);
  // One bucket per position, one for nulls, and a leading zero. For range 3 and positions 2, null,
  // 0, 2 the sums become 0, 1, 1, 3, 4, and the resulting order is 2, 0, 3, 1.
  std::vector<int64_t> starts(static_cast<size_t>(firstRange) + 2, 0);
  for (int64_t bucket : buckets) ++starts[static_cast<size_t>(bucket) + 1];
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  ARROW_ASSIGN_OR_RAISE(auto buffer,
                        arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(int64_t)), EngineMemoryPool()));
  auto* order = reinterpret_cast<int64_t*>(buffer->mutable_data());
  // A separate cursor per bucket, because the tie-break below still needs the unmoved bounds in
  // `starts`.
  std::vector<int64_t> next(starts.begin(), starts.end() - 1);
  for (int64_t row = 0; row < rows; ++row) {
    order[next[static_cast<size_t>(buckets[static_cast<size_t>(row)])]++] = row;
  }
  if (second != nullptr) {
    const std::vector<int64_t> ties = PositionBuckets(*second, secondRange);
    // The last bucket holds the rows with a null first position, so these are ordered by `second`
    // too.
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
      if (starts[b + 1] - starts[b] < 2) continue;
      std::stable_sort(order + starts[b], order + starts[b + 1], [&](int64_t x, int64_t y) {
        return ties[static_cast<size_t>(x)] < ties[static_cast<size_t>(y)];
      });
    }
  }
  return std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::Int64Array>(rows, std::move(buffer)));
}

}  // namespace zuna::internal
