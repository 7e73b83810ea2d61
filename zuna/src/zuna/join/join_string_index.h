// The build side of the own join when its string keys are distinct and few enough for one
// table: open addressing over a power of two of slots, each holding its key's length, first
// eight bytes and build row, so that a key of up to eight bytes is found without touching
// the build side's bytes and without a byte-wise compare.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/join/join_zuna.h"

namespace zuna::internal {

struct StringKeyIndex {
  // Most build rows the table takes (it is filled by one thread).
  static constexpr int64_t kMaxRows = int64_t{1} << 20;

  struct Slot {
    uint64_t prefix;
    const char* data;
    uint32_t length;
    ChunkedIndex at;  // chunk -1: empty
  };

  // The bytes of a key of up to eight bytes as one little-endian word, read without going
  // past its end; equal words of equal lengths are equal keys.
  static uint64_t Prefix(std::string_view key) {
    const char* p = key.data();
    const size_t n = key.size();
    uint64_t v = 0;
    if (n >= 8) {
      std::memcpy(&v, p, 8);
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      v = head | (static_cast<uint64_t>(tail) << (8 * (n - 4)));
    } else if (n > 0) {
      v = static_cast<uint8_t>(p[0]) | (static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << 8) |
          (static_cast<uint64_t>(static_cast<uint8_t>(p[n - 1])) << 16);
    }
    return v;
  }

  static uint64_t Hash(std::string_view key, uint64_t prefix) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    uint64_t h = (prefix ^ (key.size() * 0xC2B2AE3D27D4EB4FULL)) * kMul;
    const size_t n = key.size();
    if (n > 8) {
      size_t i = 8;
      for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, key.data() + i, 8);
        h = (std::rotl(h, 23) ^ w) * kMul;
      }
      if (i < n) {
        uint64_t w;
        std::memcpy(&w, key.data() + n - 8, 8);
        h = (std::rotl(h, 23) ^ w) * kMul;
      }
    }
    return h ^ (h >> 29);
  }

  size_t Position(std::string_view key, uint64_t prefix) const {
    return static_cast<size_t>(Hash(key, prefix) >> shift);
  }

  static bool Same(const Slot& slot, std::string_view key, uint64_t prefix) {
    return slot.length == key.size() && slot.prefix == prefix &&
           (key.size() <= 8 || std::memcmp(slot.data + 8, key.data() + 8, key.size() - 8) == 0);
  }

  // The build row of `key`, or null.
  const ChunkedIndex* find(std::string_view key) const {
    const uint64_t prefix = Prefix(key);
    for (size_t i = Position(key, prefix);; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.at.chunk < 0) return nullptr;
      if (Same(slot, key, prefix)) return &slot.at;
    }
  }
  void prefetch(std::string_view key) const {
    __builtin_prefetch(slots + Position(key, Prefix(key)), 0, 0);
  }

  Slot* slots = nullptr;  // into `storage`
  size_t mask = 0;
  int shift = 64;
  std::shared_ptr<arrow::Buffer> storage;
};

// The string index of `keys`, or none when they have too many rows or a key repeats (the
// hash map takes those). Null keys take no slot. The index views the keys' bytes.
inline arrow::Result<std::optional<StringKeyIndex>> MakeStringKeyIndex(
    const arrow::ChunkedArray& keys) {
  using Slot = StringKeyIndex::Slot;
  const int64_t rows = keys.length() - keys.null_count();
  if (rows > StringKeyIndex::kMaxRows) return std::nullopt;
  // At most half full.
  const size_t capacity = std::bit_ceil(static_cast<size_t>(std::max<int64_t>(16, 2 * rows)));
  StringKeyIndex index;
  index.mask = capacity - 1;
  index.shift = 64 - std::countr_zero(capacity);
  ARROW_ASSIGN_OR_RAISE(index.storage, AllocateMutableBufferWithoutZeroPadding(
                                           static_cast<int64_t>(capacity * sizeof(Slot))));
  index.slots = reinterpret_cast<Slot*>(index.storage->mutable_data());
  for (size_t i = 0; i < capacity; ++i) index.slots[i] = Slot{0, nullptr, 0, ChunkedIndex{-1, 0}};
  for (int c = 0; c < keys.num_chunks(); ++c) {
    const arrow::ArrayData& data = *keys.chunk(c)->data();
    const int32_t* offsets = data.GetValues<int32_t>(1);
    const char* bytes =
        data.buffers[2] != nullptr ? reinterpret_cast<const char*>(data.buffers[2]->data()) : "";
    const uint8_t* bits = data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
    for (int64_t r = 0; r < data.length; ++r) {
      if (bits != nullptr && !arrow::bit_util::GetBit(bits, data.offset + r)) continue;
      const std::string_view key(bytes + offsets[r], static_cast<size_t>(offsets[r + 1] - offsets[r]));
      const uint64_t prefix = StringKeyIndex::Prefix(key);
      size_t i = index.Position(key, prefix);
      for (; index.slots[i].at.chunk >= 0; i = (i + 1) & index.mask) {
        if (StringKeyIndex::Same(index.slots[i], key, prefix)) return std::nullopt;
      }
      index.slots[i] = Slot{prefix, key.data(), static_cast<uint32_t>(key.size()),
                            ChunkedIndex{c, static_cast<uint32_t>(r)}};
    }
  }
  return index;
}

}  // namespace zuna::internal
