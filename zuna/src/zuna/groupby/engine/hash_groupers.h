#pragma once

// Hash groupers of one key (numbers, binary and short strings) and of two numeric keys.

#include "zuna/src/zuna/common/flat_hash_map.h"
#include "zuna/src/zuna/groupby/short_key.h"
#include "zuna/src/zuna/groupby/engine/key_arrays.h"

namespace zuna::internal::groupby_detail {

// ---------------------------------------------------------------------------------------
// Single-key hash grouping.

// Numeric keys to ids in order of first appearance; a null or NaN row gets -1. The same
// grouper regroups slice key arrays in the merge, so ids carry over between calls.
template <typename T, typename Id>
class NumericKeyGrouper {
 public:
  NumericKeyGrouper() = default;
  explicit NumericKeyGrouper(const std::shared_ptr<arrow::DataType>&) {}

  arrow::Status Group(const arrow::ArrayData& chunk, Id* ids) {
    const T* values = chunk.GetValues<T>(1);
    const int64_t n = chunk.length;
    const uint8_t* validity = NullBitmap(chunk);
    if (validity == nullptr) {
      if constexpr (std::is_floating_point_v<T>) {
        for (int64_t i = 0; i < n; ++i) ids[i] = IsNaN(values[i]) ? Null() : Find(values[i]);
      } else {
        for (int64_t i = 0; i < n; ++i) ids[i] = Find(values[i]);
      }
      return arrow::Status::OK();
    }
    for (int64_t i = 0; i < n; ++i) {
      const T v = values[i];
      ids[i] = (!bit_util::GetBit(validity, chunk.offset + i) || IsNaN(v)) ? Null() : Find(v);
    }
    return arrow::Status::OK();
  }

  int64_t size() const { return static_cast<int64_t>(keys_.size()); }
  bool has_null() const { return null_rank_ >= 0; }
  int64_t null_rank() const { return null_rank_; }
  void Reserve(int64_t keys) { map_.reserve(static_cast<size_t>(keys)); }

  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(bool append_null) {
    return NumericKeyArray(keys_, append_null);
  }

 private:
  Id Find(T v) {
    auto [it, inserted] = map_.try_emplace(HashKey(v), static_cast<Id>(keys_.size()));
    if (inserted) keys_.push_back(v);
    return it->second;
  }

  Id Null() {
    if (null_rank_ < 0) null_rank_ = static_cast<int64_t>(keys_.size());
    return -1;
  }

  FlatHashMap<T, Id> map_;
  std::vector<T> keys_;
  int64_t null_rank_ = -1;
};

// The bytes of row i of a utf8 (StringBuilder) or fixed-size binary chunk.
template <typename Builder>
struct KeyBytes {
  static constexpr bool kString = std::is_same_v<Builder, arrow::StringBuilder>;

  explicit KeyBytes(const arrow::ArrayData& chunk) {
    const size_t data_buffer = kString ? 2 : 1;
    if constexpr (kString) {
      offsets = chunk.GetValues<int32_t>(1);
    } else {
      width = static_cast<const arrow::FixedSizeBinaryType&>(*chunk.type).byte_width();
    }
    if (chunk.buffers.size() > data_buffer && chunk.buffers[data_buffer] != nullptr) {
      const auto& buffer = *chunk.buffers[data_buffer];
      end = reinterpret_cast<const char*>(buffer.data()) + buffer.size();
      data = reinterpret_cast<const char*>(buffer.data()) + chunk.offset * width;
    }
  }

  std::string_view operator[](int64_t i) const {
    if constexpr (kString) {
      return {data + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])};
    } else {
      return {data + i * width, static_cast<size_t>(width)};
    }
  }

  const char* data = "";
  const char* end = nullptr;  // of the data buffer
  const int32_t* offsets = nullptr;
  int64_t width = 0;
};

// The length of the longest key of `column`.
template <typename Builder>
int64_t LongestKey(const arrow::ChunkedArray& column) {
  if constexpr (std::is_same_v<Builder, arrow::StringBuilder>) {
    int32_t longest = 0;
    for (const auto& chunk : column.chunks()) {
      const int32_t* offsets = chunk->data()->GetValues<int32_t>(1);
      for (int64_t i = 0; i < chunk->length(); ++i) longest = std::max(longest, offsets[i + 1] - offsets[i]);
    }
    return longest;
  } else {
    return static_cast<const arrow::FixedSizeBinaryType&>(*column.type()).byte_width();
  }
}

// Whether every key of `column` fits a ShortKey.
template <typename Builder>
bool FitsShortKeys(const arrow::ChunkedArray& column) {
  return LongestKey<Builder>(column) <= static_cast<int64_t>(ShortKey::kMaxBytes);
}

// Copies of byte strings in blocks that never move, so that views of them stay valid and
// the keys of a hash map lie close together instead of across the input.
class KeyArena {
 public:
  std::string_view Copy(std::string_view bytes) {
    if (bytes.size() > left_) {
      const size_t size = std::max<size_t>(kBlock, bytes.size());
      blocks_.emplace_back(new char[size]);
      next_ = blocks_.back().get();
      left_ = size;
    }
    if (!bytes.empty()) std::memcpy(next_, bytes.data(), bytes.size());
    const std::string_view copy(next_, bytes.size());
    next_ += bytes.size();
    left_ -= bytes.size();
    return copy;
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// The bytes a grouper's stored key stands for.
inline std::string_view KeyView(std::string_view key) { return key; }
inline std::string_view KeyView(const ShortKey& key) { return key.view(); }

// The array of `keys` (string views or ShortKeys) of a utf8 or fixed-size binary `type`, with
// a null after them when `append_null`.
template <typename Builder, typename Key>
arrow::Result<std::shared_ptr<arrow::ArrayData>> KeyArrayOf(const std::shared_ptr<arrow::DataType>& type,
                                                            const std::vector<Key>& keys, bool append_null) {
  Builder builder(type, EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(keys.size()) + (append_null ? 1 : 0)));
  if constexpr (std::is_same_v<Builder, arrow::StringBuilder>) {
    int64_t bytes = 0;
    for (const auto& key : keys) bytes += static_cast<int64_t>(KeyView(key).size());
    ARROW_RETURN_NOT_OK(builder.ReserveData(bytes));
  }
  for (const auto& key : keys) {
    // An empty key may hold no address, and copying from none is undefined even for no bytes.
    const std::string_view view = KeyView(key);
    builder.UnsafeAppend(view.empty() ? std::string_view("") : view);
  }
  if (append_null) builder.UnsafeAppendNull();
  std::shared_ptr<arrow::ArrayData> out;
  ARROW_RETURN_NOT_OK(builder.FinishInternal(&out));
  return out;
}

// The hash grouping of utf8 and fixed-size binary keys: ids in order of first appearance, -1
// for a null row. One loop serves both key maps: `Derived` finds the id of a valid row with
// Find(values, i), adding the key to keys_ when it is new; with kPrefetches it may first
// ready a batch of rows (Prefetch answers true) and then find them by their place in the
// batch, FindPrefetched(batch, j).
template <typename Derived, typename Builder, typename Id, typename Key>
class BytesKeyGrouper {
 public:
  explicit BytesKeyGrouper(const std::shared_ptr<arrow::DataType>& type) : type_(type) {}

  arrow::Status Group(const arrow::ArrayData& chunk, Id* ids) {
    GroupRows(chunk, NullBitmap(chunk), 0, chunk.length, ids);
    return arrow::Status::OK();
  }

  // The rows begin .. begin + count of `chunk` (whose validity bitmap, or null, is given), the
  // id of row begin + i into ids[i].
  void GroupRows(const arrow::ArrayData& chunk, const uint8_t* validity, int64_t begin, int64_t count, Id* ids) {
    Derived& self = static_cast<Derived&>(*this);
    const KeyBytes<Builder> values(chunk);
    const auto assign = [&](int64_t i, auto&& find) {
      if (validity != nullptr && !bit_util::GetBit(validity, chunk.offset + i)) {
        if (null_rank_ < 0) null_rank_ = size();
        ids[i - begin] = -1;
      } else {
        ids[i - begin] = find();
      }
    };
    [[maybe_unused]] typename Derived::Batch batch;
    for (int64_t first = begin; first < begin + count; first += kBatch) {
      const int64_t n = std::min(kBatch, begin + count - first);
      if constexpr (Derived::kPrefetches) {
        if (self.Prefetch(batch, values, first, n)) {
          for (int64_t j = 0; j < n; ++j) {
            assign(first + j, [&] { return self.FindPrefetched(batch, j); });
          }
          continue;
        }
      }
      for (int64_t i = first; i < first + n; ++i) assign(i, [&] { return self.Find(values, i); });
    }
  }

  int64_t size() const { return static_cast<int64_t>(keys_.size()); }
  bool has_null() const { return null_rank_ >= 0; }
  int64_t null_rank() const { return null_rank_; }

  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(bool append_null) {
    return KeyArrayOf<Builder>(type_, keys_, append_null);
  }

 protected:
  static constexpr int64_t kBatch = 16;

  std::vector<Key> keys_;  // in id order

 private:
  std::shared_ptr<arrow::DataType> type_;
  int64_t null_rank_ = -1;
};

// Keys of any length. The map holds views of the keys' own copies: a view into the input
// would make every lookup of a many-group column a cache miss.
template <typename Builder, typename Id>
class BinaryKeyGrouper
    : public BytesKeyGrouper<BinaryKeyGrouper<Builder, Id>, Builder, Id, std::string_view> {
  using Base = BytesKeyGrouper<BinaryKeyGrouper, Builder, Id, std::string_view>;

 public:
  using Base::Base;

  static constexpr bool kPrefetches = false;
  struct Batch {};

  void Reserve(int64_t keys) { map_.reserve(static_cast<size_t>(keys)); }

  Id Find(const KeyBytes<Builder>& values, int64_t i) {
    const std::string_view v = values[i];
    auto it = map_.find(v);
    if (ARROW_PREDICT_FALSE(it == map_.end())) {
      it = map_.emplace(arena_.Copy(v), static_cast<Id>(this->keys_.size())).first;
      this->keys_.push_back(it->first);
    }
    return it->second;
  }

 private:
  KeyArena arena_;
  FlatHashMap<std::string_view, Id> map_;
};

// Keys of at most 15 bytes, held in the map as ShortKeys, or of at most 7 as WordKeys.
template <typename Builder, typename Id, typename Key = ShortKey>
class ShortKeyGrouper : public BytesKeyGrouper<ShortKeyGrouper<Builder, Id, Key>, Builder, Id, ShortKey> {
  using Base = BytesKeyGrouper<ShortKeyGrouper, Builder, Id, ShortKey>;

 public:
  using Base::Base;

  static constexpr bool kPrefetches = true;
  struct Batch {
    Key keys[Base::kBatch];
    uint64_t hashes[Base::kBatch];
  };

  void Reserve(int64_t keys) { map_.Reserve(keys); }

  // Once the table outgrows the inner caches, rows go in batches whose slots are all asked
  // for before the first is probed.
  bool Prefetch(Batch& batch, const KeyBytes<Builder>& values, int64_t first, int64_t n) {
    constexpr int64_t kCachedKeys = 4096;
    if (this->size() <= kCachedKeys) return false;
    for (int64_t j = 0; j < n; ++j) {
      batch.keys[j] = Key::Of(values[first + j], values.end);
      batch.hashes[j] = Table::HashOf(batch.keys[j]);
      map_.Prefetch(batch.hashes[j]);
    }
    return true;
  }

  Id Find(const KeyBytes<Builder>& values, int64_t i) {
    const Key key = Key::Of(values[i], values.end);
    return FindOrInsert(key, Table::HashOf(key));
  }

  Id FindPrefetched(const Batch& batch, int64_t j) {
    return FindOrInsert(batch.keys[j], batch.hashes[j]);
  }

 private:
  using Table = KeyTable<Key, Id>;

  Id FindOrInsert(const Key& key, uint64_t hash) {
    const Id id = map_.FindOrAppend(key, hash);
    // A new key's id is the count of keys met before it.
    if (id == met_) {
      this->keys_.push_back(key.ToShortKey());
      ++met_;
    }
    return id;
  }

  Table map_{/*sparse=*/true};
  Id met_ = 0;
};

// The hash grouping of one key column with `grouper`.
template <typename Id, typename Grouper>
arrow::Result<KeyGroups> GroupByHash(Grouper& grouper, const arrow::ChunkedArray& column,
                                     bool dropna) {
  const int64_t n = column.length();
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(n));
  Id* out = MutableIds<Id>(ids);
  for (const auto& chunk : column.chunks()) {
    ARROW_RETURN_NOT_OK(grouper.Group(*chunk->data(), out));
    out += chunk->length();
  }
  const bool append_null = !dropna && grouper.has_null();
  ARROW_ASSIGN_OR_RAISE(auto key_array, grouper.Finish(append_null));
  return SingleKeyGroups(std::move(key_array), IdArray<Id>(std::move(ids), n),
                         grouper.has_null(), append_null, grouper.null_rank());
}

// ---------------------------------------------------------------------------------------
// Two numeric keys. A null or NaN component is missing: with `dropna` the row gets -1,
// else the component is a key value of its own, (null, 5) and (3, 5) different groups.

template <typename A, typename B>
class DoubleKeyGrouper {
 public:
  DoubleKeyGrouper(bool has_nulls, bool dropna) : has_nulls_(has_nulls), dropna_(dropna) {}

  // The row loop keeps the table's probes inlined, whatever the unit's other inlining.
  [[gnu::flatten]] arrow::Status create(int64_t* ids, const arrow::ArrayData& key0, const arrow::ArrayData& key1,
                                        int64_t length) {
    const A* a = key0.GetValues<A>(1);
    const B* b = key1.GetValues<B>(1);
    if (!has_nulls_) {
      for (int64_t i = 0; i < length; ++i) ids[i] = Find(a[i], b[i]);
      return arrow::Status::OK();
    }
    const uint8_t* valid0 = NullBitmap(key0);
    const uint8_t* valid1 = NullBitmap(key1);
    auto present = [](const uint8_t* validity, int64_t offset, int64_t i, auto v) {
      return (validity == nullptr || bit_util::GetBit(validity, offset + i)) && !IsNaN(v);
    };
    for (int64_t i = 0; i < length; ++i) {
      const bool p0 = present(valid0, key0.offset, i, a[i]);
      const bool p1 = present(valid1, key1.offset, i, b[i]);
      if (dropna_) {
        if (p0 && p1) {
          ids[i] = Find(a[i], b[i]);
        } else {
          ids[i] = -1;
          droppedNullRow = true;
        }
      } else {
        ids[i] = FindNullable(p0 ? a[i] : A{}, p0, p1 ? b[i] : B{}, p1);
      }
    }
    return arrow::Status::OK();
  }

  arrow::Result<KeyArrays> finishBuilder() {
    const bool nullable = has_nulls_ && !dropna_;
    ARROW_ASSIGN_OR_RAISE(auto key0, KeyArray(keys0_, valid0_, nullable));
    ARROW_ASSIGN_OR_RAISE(auto key1, KeyArray(keys1_, valid1_, nullable));
    return KeyArrays{std::move(key0), std::move(key1)};
  }

  bool droppedNullRow = false;

 private:
  int64_t Find(A a, B b) {
    auto [it, inserted] =
        pairIds_.try_emplace(std::make_pair(HashKey(a), HashKey(b)), static_cast<int64_t>(keys0_.size()));
    if (inserted) {
      keys0_.push_back(a);
      keys1_.push_back(b);
    }
    return it->second;
  }

  int64_t FindNullable(A a, bool p0, B b, bool p1) {
    auto [it, inserted] = nullablePairIds_.try_emplace(
        std::make_pair(std::make_pair(HashKey(a), p0), std::make_pair(HashKey(b), p1)),
        static_cast<int64_t>(keys0_.size()));
    if (inserted) {
      keys0_.push_back(a);
      keys1_.push_back(b);
      valid0_.push_back(p0);
      valid1_.push_back(p1);
    }
    return it->second;
  }

  template <typename T>
  static arrow::Result<std::shared_ptr<arrow::ArrayData>> KeyArray(const std::vector<T>& keys,
                                                                   const std::vector<uint8_t>& valid,
                                                                   bool nullable) {
    ARROW_ASSIGN_OR_RAISE(auto array, NumericKeyArray(keys, false));
    if (!nullable) return array;
    const auto n = static_cast<int64_t>(keys.size());
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bitmap,
                          arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
    int64_t nulls = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (valid[static_cast<size_t>(i)]) {
        bit_util::SetBit(bitmap->mutable_data(), i);
      } else {
        ++nulls;
      }
    }
    array->buffers[0] = std::move(bitmap);
    array->null_count = nulls;
    return array;
  }

  bool has_nulls_;
  bool dropna_;
  FlatHashMap<std::pair<A, B>, int64_t> pairIds_;
  FlatHashMap<std::pair<std::pair<A, bool>, std::pair<B, bool>>, int64_t> nullablePairIds_;
  std::vector<A> keys0_;
  std::vector<B> keys1_;
  std::vector<uint8_t> valid0_;
  std::vector<uint8_t> valid1_;
};

}  // namespace zuna::internal::groupby_detail
