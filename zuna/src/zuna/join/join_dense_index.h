// The build side of the own join when its integer keys are distinct and lie in a narrow
// range: one slot per key value in that range holding the build row of the key, so that
// a probe is one subtraction, one compare and one load, and the build one store per row.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/join/join_zuna.h"

namespace zuna::internal {

template <typename K>
struct DenseKeyIndex {
  // Most slots per build row, and most slots at all: a wider range keeps the hash map.
  static constexpr int64_t kSlotsPerRow = 4;
  static constexpr int64_t kMinSlots = 1024;
  static constexpr int64_t kMaxSlots = int64_t{1} << 26;

  // The slot of `key`, or null when no build row holds it.
  const ChunkedIndex* find(K key) const {
    const uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(key)) - base;
    if (i >= size) return nullptr;
    const ChunkedIndex* slot = slots + i;
    return slot->chunk < 0 ? nullptr : slot;
  }
  void prefetch(K key) const {
    const uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(key)) - base;
    if (i < size) __builtin_prefetch(slots + i, 0, 0);
  }

  uint64_t base = 0;  // the smallest key, as unsigned two's complement
  uint64_t size = 0;
  ChunkedIndex* slots = nullptr;  // into `storage`; an empty slot has chunk -1
  std::shared_ptr<arrow::Buffer> storage;
};

// The smallest and largest non-null key of `keys`; none when every key is null.
template <typename K>
arrow::Result<std::optional<std::pair<int64_t, int64_t>>> KeyRange(const arrow::ChunkedArray& keys) {
  const int n = keys.num_chunks();
  std::vector<int64_t> lows(static_cast<size_t>(n), std::numeric_limits<int64_t>::max());
  std::vector<int64_t> highs(static_cast<size_t>(n), std::numeric_limits<int64_t>::min());
  ARROW_RETURN_NOT_OK(ParallelFor(n, [&](int c) -> arrow::Status {
    const arrow::ArrayData& data = *keys.chunk(c)->data();
    const K* values = data.GetValues<K>(1);
    const uint8_t* bits = data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
    int64_t low = lows[static_cast<size_t>(c)], high = highs[static_cast<size_t>(c)];
    for (int64_t i = 0; i < data.length; ++i) {
      if (bits != nullptr && !arrow::bit_util::GetBit(bits, data.offset + i)) continue;
      low = std::min<int64_t>(low, values[i]);
      high = std::max<int64_t>(high, values[i]);
    }
    lows[static_cast<size_t>(c)] = low;
    highs[static_cast<size_t>(c)] = high;
    return arrow::Status::OK();
  }));
  const int64_t low = n > 0 ? *std::min_element(lows.begin(), lows.end()) : 0;
  const int64_t high = n > 0 ? *std::max_element(highs.begin(), highs.end()) : -1;
  if (low > high) return std::nullopt;
  return std::make_pair(low, high);
}

// The dense index of `keys`, or none when their range is too wide for their rows or a key
// repeats (the hash map takes those). Null keys take no slot.
template <typename K>
arrow::Result<std::optional<DenseKeyIndex<K>>> MakeDenseKeyIndex(const arrow::ChunkedArray& keys) {
  using Index = DenseKeyIndex<K>;
  ARROW_ASSIGN_OR_RAISE(auto range, KeyRange<K>(keys));
  if (!range) return std::nullopt;
  // The width in unsigned arithmetic: a range over the whole int64 line does not overflow.
  const uint64_t width = static_cast<uint64_t>(range->second) - static_cast<uint64_t>(range->first);
  const int64_t rows = keys.length() - keys.null_count();
  const int64_t limit = std::min(Index::kMaxSlots, std::max(Index::kMinSlots, Index::kSlotsPerRow * rows));
  if (width >= static_cast<uint64_t>(limit)) return std::nullopt;
  Index index;
  index.base = static_cast<uint64_t>(range->first);
  index.size = width + 1;
  const auto bytes = static_cast<int64_t>(index.size * sizeof(ChunkedIndex));
  ARROW_ASSIGN_OR_RAISE(index.storage, AllocateMutableBufferWithoutZeroPadding(bytes));
  index.slots = reinterpret_cast<ChunkedIndex*>(index.storage->mutable_data());
  // All bits set: chunk -1 marks an empty slot.
  constexpr int64_t kFillBlock = int64_t{1} << 20;
  const auto blocks = static_cast<int>((bytes + kFillBlock - 1) / kFillBlock);
  uint8_t* fill = index.storage->mutable_data();
  ARROW_RETURN_NOT_OK(ParallelFor(blocks, [&](int b) {
    const int64_t start = b * kFillBlock;
    std::memset(fill + start, 0xFF, static_cast<size_t>(std::min(kFillBlock, bytes - start)));
    return arrow::Status::OK();
  }));
  // Each chunk stores its rows; a slot found taken means a repeated key.
  std::atomic<bool> repeated{false};
  ARROW_RETURN_NOT_OK(ParallelFor(keys.num_chunks(), [&](int c) -> arrow::Status {
    const arrow::ArrayData& data = *keys.chunk(c)->data();
    const K* values = data.GetValues<K>(1);
    const uint8_t* bits = data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
    constexpr ChunkedIndex kEmpty{-1, UINT32_MAX};
    for (int64_t i = 0; i < data.length; ++i) {
      if (bits != nullptr && !arrow::bit_util::GetBit(bits, data.offset + i)) continue;
      const uint64_t slot = static_cast<uint64_t>(static_cast<int64_t>(values[i])) - index.base;
      ChunkedIndex expected = kEmpty;
      if (!std::atomic_ref<ChunkedIndex>(index.slots[slot]).compare_exchange_strong(
              expected, ChunkedIndex{c, static_cast<uint32_t>(i)}, std::memory_order_relaxed)) {
        repeated.store(true, std::memory_order_relaxed);
        break;
      }
    }
    return arrow::Status::OK();
  }));
  if (repeated.load()) return std::nullopt;
  return index;
}

}  // namespace zuna::internal
