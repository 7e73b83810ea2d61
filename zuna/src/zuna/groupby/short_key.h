// String keys of at most 15 bytes held in two words, or of at most 7 in one, for hash tables
// of short keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/flat_hash_map.h"

namespace zuna::internal {

// A key of at most 15 bytes as two words, its length in the top byte: hashed and compared
// without touching memory elsewhere.
struct ShortKey {
  uint64_t lo = 0;
  uint64_t hi = 0;

  static constexpr size_t kMaxBytes = 15;

  // `bytes` lie in a buffer that ends at `end`.
  static ShortKey Of(std::string_view bytes, const char* end) {
    ShortKey key;
    const size_t n = bytes.size();
    if (bytes.data() + 16 <= end) {
      std::memcpy(&key.lo, bytes.data(), 8);
      std::memcpy(&key.hi, bytes.data() + 8, 8);
      if (n < 8) {
        key.lo &= (uint64_t{1} << (8 * n)) - 1;
        key.hi = 0;
      } else {
        key.hi &= (uint64_t{1} << (8 * (n - 8))) - 1;
      }
    } else if (n > 0) {
      std::memcpy(&key, bytes.data(), n);
    }
    key.hi |= static_cast<uint64_t>(n) << 56;
    return key;
  }

  std::string_view view() const { return {reinterpret_cast<const char*>(this), static_cast<size_t>(hi >> 56)}; }

  // Two numbers that, compared first then second, order keys as their bytes compare, a
  // prefix first: the bytes most significant first, the length last (the padding is zero).
  std::pair<uint64_t, uint64_t> ByteOrder() const { return {__builtin_bswap64(lo), __builtin_bswap64(hi)}; }

  bool operator==(const ShortKey& other) const { return lo == other.lo && hi == other.hi; }

  // A table's free slot: its length byte is past any key's.
  static ShortKey Free() { return {0, ~uint64_t{0}}; }
  bool IsFree() const { return hi == ~uint64_t{0}; }
  static uint64_t Hash(const ShortKey& key) {
    return ((key.lo * 0x9E3779B97F4A7C15ull) ^ key.hi) * 0xC2B2AE3D27D4EB4Full;
  }
  ShortKey ToShortKey() const { return *this; }

  template <typename H>
  friend H AbslHashValue(H state, const ShortKey& key) {
    return H::combine(std::move(state), key.lo, key.hi);
  }
};

// A key of at most 7 bytes as one word: its bytes, then its length in the top byte. Half the
// work of a ShortKey per lookup, for the many key columns whose values are that short.
struct WordKey {
  uint64_t word = 0;

  static constexpr size_t kMaxBytes = 7;

  // `bytes` lie in a buffer that ends at `end`.
  static WordKey Of(std::string_view bytes, const char* end) {
    const size_t n = bytes.size();
    uint64_t word = 0;
    if (bytes.data() + 8 <= end) {
      std::memcpy(&word, bytes.data(), 8);
      word &= (uint64_t{1} << (8 * n)) - 1;
    } else if (n > 0) {
      std::memcpy(&word, bytes.data(), n);
    }
    return {word | static_cast<uint64_t>(n) << 56};
  }

  bool operator==(const WordKey& other) const { return word == other.word; }

  static WordKey Free() { return {~uint64_t{0}}; }
  bool IsFree() const { return word == ~uint64_t{0}; }
  static uint64_t Hash(const WordKey& key) { return key.word * 0x9E3779B97F4A7C15ull; }
  // The ShortKey of the same bytes: the bytes in lo, the length in hi's top byte.
  ShortKey ToShortKey() const { return {word & ((uint64_t{1} << 56) - 1), word >> 56 << 56}; }
};

// on_value(i, value, key) for the valid rows i of a utf8 or large_utf8 array in order, with
// their `Key` (ShortKey or WordKey); on_null(i) for the null rows. Stops at a value longer
// than a Key holds and answers false.
template <typename Key = ShortKey, typename ArrayType, typename OnValue, typename OnNull>
bool ForEachShortKey(const ArrayType& array, OnValue&& on_value, OnNull&& on_null) {
  const auto& data = array.value_data();
  const char* bytes = data == nullptr ? nullptr : reinterpret_cast<const char*>(data->data());
  const char* end = data == nullptr ? nullptr : bytes + data->size();
  // The array's buffers read once: the callbacks write memory that the compiler cannot tell
  // apart from the array's fields.
  const auto* offsets = array.raw_value_offsets();
  const uint8_t* validity = array.null_count() > 0 ? array.null_bitmap_data() : nullptr;
  const int64_t first = array.offset();
  const int64_t length = array.length();
  for (int64_t i = 0; i < length; ++i) {
    if (validity != nullptr && !arrow::bit_util::GetBit(validity, first + i)) {
      on_null(i);
      continue;
    }
    const std::string_view value(bytes + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i]));
    if (__builtin_expect(value.size() > Key::kMaxBytes, 0)) return false;
    on_value(i, value, Key::Of(value, end));
  }
  return true;
}

// Short keys (ShortKey or WordKey) to codes, open addressing with linear probing, grown at
// half load: usually one probe per lookup, which for tables that stay in cache beats a
// general map. A `sparse` table of up to 4096 slots grows at an eighth instead, so that a
// lookup almost always ends at its first slot and its branches are predicted.
template <typename Key, typename Code>
class KeyTable {
 public:
  explicit KeyTable(bool sparse = false) : sparse_(sparse) { Rebuild(8); }

  // Room for `keys` keys without growing.
  void Reserve(int64_t keys) {
    int bits = bits_;
    while ((int64_t{1} << bits) < 2 * keys + 2) ++bits;
    if (bits > bits_) Rebuild(bits);
  }

  // The code of `key`; a key met for the first time gets `next`, and `*inserted` is set.
  Code FindOrInsert(const Key& key, Code next, bool* inserted) {
    return FindOrInsert(key, HashOf(key), next, inserted);
  }

  // As above for a key whose HashOf is `hash`.
  Code FindOrInsert(const Key& key, uint64_t hash, Code next, bool* inserted) {
    for (size_t i = SlotOf(hash);; i = (i + 1) & mask_) {
      Entry& entry = entries_[i];
      // The key met is tested first: it is the usual case, and a free slot's key is no key.
      if (entry.key == key) {
        *inserted = false;
        return entry.code;
      }
      if (entry.key.IsFree()) {
        *inserted = true;
        return Insert(entry, key, next);
      }
    }
  }

  // The code of `key`; a key met for the first time gets the number of keys held before it,
  // so that a caller counting the keys it has seen knows a new one by its code. Nothing is
  // answered through a pointer, which would make the compiler reload the table's fields after
  // every lookup.
  Code FindOrAppend(const Key& key) { return FindOrAppend(key, HashOf(key)); }

  Code FindOrAppend(const Key& key, uint64_t hash) {
    for (size_t i = SlotOf(hash);; i = (i + 1) & mask_) {
      Entry& entry = entries_[i];
      if (entry.key == key) return entry.code;
      if (entry.key.IsFree()) return Insert(entry, key, static_cast<Code>(size_));
    }
  }

  static uint64_t HashOf(const Key& key) { return Key::Hash(key); }

  // Starts loading the slot of a key whose HashOf is `hash`: a table larger than the cache
  // probed a batch of rows at a time waits for memory once per batch, not once per row.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&entries_[SlotOf(hash)]); }

 private:
  struct Entry {
    Key key = Key::Free();
    Code code{};
  };

  Code Insert(Entry& entry, const Key& key, Code code) {
    entry = {key, code};
    if (++size_ > limit_) Rebuild(bits_ + 1);
    return code;
  }

  size_t SlotOf(uint64_t hash) const { return static_cast<size_t>(hash >> shift_); }

  // The entries move to a table of 2^bits slots, made before anything changes: a failed
  // allocation leaves the table as it was.
  void Rebuild(int bits) {
    std::vector<Entry, TableAllocator<Entry>> entries(size_t{1} << bits);
    const auto shift = static_cast<uint64_t>(64 - bits);
    const size_t mask = entries.size() - 1;
    for (const auto& entry : entries_) {
      if (entry.key.IsFree()) continue;
      size_t i = static_cast<size_t>(HashOf(entry.key) >> shift);
      while (!entries[i].key.IsFree()) i = (i + 1) & mask;
      entries[i] = entry;
    }
    entries_.swap(entries);
    bits_ = bits;
    shift_ = shift;
    mask_ = mask;
    limit_ = sparse_ && bits <= 12 ? entries_.size() / 8 : entries_.size() / 2;
  }

  std::vector<Entry, TableAllocator<Entry>> entries_;
  size_t mask_ = 0;
  size_t size_ = 0;
  size_t limit_ = 0;  // the size past which the table grows
  uint64_t shift_ = 64;  // 64 - bits_
  int bits_ = 0;
  bool sparse_ = false;
};

template <typename Code>
using ShortKeyTable = KeyTable<ShortKey, Code>;

}  // namespace zuna::internal
