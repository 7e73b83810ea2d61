// A string key of at most 15 bytes held in two words, for hash tables of short keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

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

  template <typename H>
  friend H AbslHashValue(H state, const ShortKey& key) {
    return H::combine(std::move(state), key.lo, key.hi);
  }
};

// on_value(i, value, key) for the valid rows i of a utf8 or large_utf8 array in order, with
// their ShortKey; on_null(i) for the null rows. Stops at a value longer than a ShortKey and
// answers false.
template <typename ArrayType, typename OnValue, typename OnNull>
bool ForEachShortKey(const ArrayType& array, OnValue&& on_value, OnNull&& on_null) {
  const auto& data = array.value_data();
  const char* end = data == nullptr ? nullptr : reinterpret_cast<const char*>(data->data()) + data->size();
  const bool nullable = array.null_count() > 0;
  for (int64_t i = 0; i < array.length(); ++i) {
    if (nullable && array.IsNull(i)) {
      on_null(i);
      continue;
    }
    const std::string_view value = array.GetView(i);
    if (__builtin_expect(value.size() > ShortKey::kMaxBytes, 0)) return false;
    on_value(i, value, ShortKey::Of(value, end));
  }
  return true;
}

// ShortKeys to codes, open addressing with linear probing, grown at half load: one multiply
// and usually one probe per lookup, which for tables that stay in cache beats a general map.
// A `sparse` table of up to 4096 slots grows at an eighth instead, so that a lookup almost
// always ends at its first slot and its branches are predicted.
template <typename Code>
class ShortKeyTable {
 public:
  explicit ShortKeyTable(bool sparse = false) : sparse_(sparse) { Rebuild(8); }

  // Room for `keys` keys without growing.
  void Reserve(int64_t keys) {
    int bits = bits_;
    while ((int64_t{1} << bits) < 2 * keys + 2) ++bits;
    if (bits > bits_) Rebuild(bits);
  }

  // The code of `key`; a key met for the first time gets `next`, and `*inserted` is set.
  Code FindOrInsert(const ShortKey& key, Code next, bool* inserted) {
    return FindOrInsert(key, HashOf(key), next, inserted);
  }

  // As above for a key whose HashOf is `hash`.
  Code FindOrInsert(const ShortKey& key, uint64_t hash, Code next, bool* inserted) {
    for (size_t i = SlotOf(hash);; i = (i + 1) & mask_) {
      Entry& entry = entries_[i];
      // The key met is tested first: it is the usual case, and a free slot's key is no key.
      if (entry.key == key) {
        *inserted = false;
        return entry.code;
      }
      if (entry.key.hi == kFree) return Insert(entry, key, next, inserted);
    }
  }

  // The code of `key`; a key met for the first time gets the number of keys held before it,
  // and `*inserted` is set. Cheaper per row than passing that number in.
  Code FindOrAppend(const ShortKey& key, bool* inserted) { return FindOrAppend(key, HashOf(key), inserted); }

  Code FindOrAppend(const ShortKey& key, uint64_t hash, bool* inserted) {
    for (size_t i = SlotOf(hash);; i = (i + 1) & mask_) {
      Entry& entry = entries_[i];
      if (entry.key == key) {
        *inserted = false;
        return entry.code;
      }
      if (entry.key.hi == kFree) return Insert(entry, key, static_cast<Code>(size_), inserted);
    }
  }

  static uint64_t HashOf(const ShortKey& key) {
    return ((key.lo * 0x9E3779B97F4A7C15ull) ^ key.hi) * 0xC2B2AE3D27D4EB4Full;
  }

  // Starts loading the slot of a key whose HashOf is `hash`: a table larger than the cache
  // probed a batch of rows at a time waits for memory once per batch, not once per row.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&entries_[SlotOf(hash)]); }

 private:
  // A free slot's key: its length byte is past any ShortKey's.
  static constexpr uint64_t kFree = ~uint64_t{0};

  struct Entry {
    ShortKey key{0, kFree};
    Code code{};
  };

  Code Insert(Entry& entry, const ShortKey& key, Code code, bool* inserted) {
    entry = {key, code};
    *inserted = true;
    if (++size_ > limit_) Rebuild(bits_ + 1);
    return code;
  }

  size_t SlotOf(uint64_t hash) const { return static_cast<size_t>(hash >> (64 - bits_)); }
  size_t SlotOf(const ShortKey& key) const { return SlotOf(HashOf(key)); }

  void Rebuild(int bits) {
    std::vector<Entry> old = std::move(entries_);
    bits_ = bits;
    entries_.assign(size_t{1} << bits, Entry{});
    mask_ = entries_.size() - 1;
    limit_ = sparse_ && bits <= 12 ? entries_.size() / 8 : entries_.size() / 2;
    for (const auto& entry : old) {
      if (entry.key.hi == kFree) continue;
      size_t i = SlotOf(entry.key);
      while (entries_[i].key.hi != kFree) i = (i + 1) & mask_;
      entries_[i] = entry;
    }
  }

  std::vector<Entry> entries_;
  size_t mask_ = 0;
  size_t size_ = 0;
  size_t limit_ = 0;  // the size past which the table grows
  int bits_ = 0;
  bool sparse_ = false;
};

}  // namespace zuna::internal
