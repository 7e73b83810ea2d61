#include "zuna/src/zuna/groupby/groupby_zuna.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/flat_hash_map.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/float_sum.h"
#include "zuna/src/zuna/groupby/short_key.h"
#include "zuna/src/zuna/groupby/validity_words.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zuna::internal {
namespace {

namespace bit_util = arrow::bit_util;
namespace cp = arrow::compute;

using FunctionOptionsPtr = std::shared_ptr<cp::FunctionOptions>;

constexpr int32_t kFixedRange = GroupByAggregateOptions::FixedRangeGrouping;
constexpr int32_t kHash = GroupByAggregateOptions::HashGrouping;

// ---------------------------------------------------------------------------------------
// Key values.

template <typename T>
std::shared_ptr<arrow::DataType> TypeOf() {
  return arrow::CTypeTraits<T>::type_singleton();
}

// The hashed form of a key: -0.0 and 0.0 are one key.
template <typename T>
T HashKey(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v == 0 ? T(0) : v;
  } else {
    return v;
  }
}

// The validity bitmap of an array with nulls, else null.
const uint8_t* NullBitmap(const arrow::ArrayData& data) {
  if (data.GetNullCount() == 0 || data.buffers.empty() || data.buffers[0] == nullptr) {
    return nullptr;
  }
  return data.buffers[0]->data();
}

// Some row of `column` is null, or NaN for a float column.
template <typename T>
bool HasMissing(const arrow::ChunkedArray& column) {
  if (column.null_count() > 0) return true;
  if constexpr (std::is_floating_point_v<T>) {
    for (const auto& chunk : column.chunks()) {
      const T* values = chunk->data()->GetValues<T>(1);
      bool nan = false;
      for (int64_t i = 0; i < chunk->length(); ++i) nan |= IsNaN(values[i]);
      if (nan) return true;
    }
  }
  return false;
}

// visit(TypeTag<T>{}) for the key types int32, int64, float and double; others are
// NotImplemented.
template <typename Visit>
auto VisitNumericKey(const arrow::DataType& type, Visit&& visit) {
  return VisitType<SignedNumericTypes32Or64>(
      type, visit, [&] { return arrow::Status::NotImplemented("key type ", type.ToString()); });
}

bool IsNumericKey(const arrow::DataType& type) { return IsTypeIn<SignedNumericTypes32Or64>(type); }

bool IsFixedSizeKey(const arrow::DataType& type) {
  return arrow::is_fixed_size_binary(type.id());
}

arrow::Status UnsupportedPair(const arrow::DataType& a, const arrow::DataType& b) {
  return arrow::Status::NotImplemented("Unsupported data type pairs: ", a.ToString(), ",",
                                       b.ToString());
}

// ---------------------------------------------------------------------------------------
// Arrays the groupings build.

template <typename Id>
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateIds(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(auto buffer,
                        AllocateMutableBufferWithoutZeroPadding(n * static_cast<int64_t>(sizeof(Id))));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

template <typename Id>
Id* MutableIds(const std::shared_ptr<arrow::Buffer>& buffer) {
  return reinterpret_cast<Id*>(buffer->mutable_data());
}

template <typename Id>
std::shared_ptr<arrow::ArrayData> IdArray(std::shared_ptr<arrow::Buffer> ids, int64_t n) {
  return arrow::ArrayData::Make(TypeOf<Id>(), n, {nullptr, std::move(ids)}, 0);
}

// A bitmap of `n` bits, all set but the last when `last_clear`.
arrow::Result<std::shared_ptr<arrow::Buffer>> ValidityWithNullLast(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bitmap, arrow::AllocateBitmap(n, EngineMemoryPool()));
  bit_util::SetBitsTo(bitmap->mutable_data(), 0, n, true);
  bit_util::ClearBit(bitmap->mutable_data(), n - 1);
  return bitmap;
}

// The key array of `keys`, with one null key (value 0) after them when `append_null`.
template <typename T>
arrow::Result<std::shared_ptr<arrow::ArrayData>> NumericKeyArray(const std::vector<T>& keys,
                                                                 bool append_null) {
  const auto count = static_cast<int64_t>(keys.size());
  const int64_t n = count + (append_null ? 1 : 0);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T)), EngineMemoryPool()));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  if (count > 0) std::memcpy(out, keys.data(), keys.size() * sizeof(T));
  std::shared_ptr<arrow::Buffer> validity;
  if (append_null) {
    out[count] = T{};
    ARROW_ASSIGN_OR_RAISE(validity, ValidityWithNullLast(n));
  }
  return arrow::ArrayData::Make(TypeOf<T>(), n, {std::move(validity), std::move(values)},
                                append_null ? 1 : 0);
}

// The grouping result of one key column: `append_null` adds the null group.
arrow::Result<KeyGroups> SingleKeyGroups(std::shared_ptr<arrow::ArrayData> key_array,
                                         std::shared_ptr<arrow::ArrayData> ids, bool has_null,
                                         bool append_null, int64_t null_rank) {
  KeyGroups groups;
  groups.grouper.num_groups = key_array->length;
  groups.grouper.ids = std::move(ids);
  groups.grouper.has_null = has_null;
  groups.null_rank = append_null ? null_rank : -1;
  groups.keys = {std::move(key_array)};
  return groups;
}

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
std::string_view KeyView(std::string_view key) { return key; }
std::string_view KeyView(const ShortKey& key) { return key.view(); }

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
    Derived& self = static_cast<Derived&>(*this);
    const uint8_t* validity = NullBitmap(chunk);
    const KeyBytes<Builder> values(chunk);
    const auto assign = [&](int64_t i, auto&& find) {
      if (validity != nullptr && !bit_util::GetBit(validity, chunk.offset + i)) {
        if (null_rank_ < 0) null_rank_ = size();
        ids[i] = -1;
      } else {
        ids[i] = find();
      }
    };
    [[maybe_unused]] typename Derived::Batch batch;
    for (int64_t first = 0; first < chunk.length; first += kBatch) {
      const int64_t n = std::min(kBatch, chunk.length - first);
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
    return arrow::Status::OK();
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
// Fixed-range integer keys: the id of a key is key - min; every value of the range is a
// group, and a used flag (the key array's one child) marks the groups some row holds.

struct FixedRange {
  int64_t min = 0;
  int64_t size = 0;  // max - min + 1
};

// The range (min, max) as a fixed range for keys of type T, or none when it is empty, does
// not fit T, or holds 2^31 values or more for int32 keys.
template <typename T>
std::optional<FixedRange> MakeFixedRange(int64_t min, int64_t max) {
  if (min > max || min < std::numeric_limits<T>::min() || max > std::numeric_limits<T>::max()) {
    return std::nullopt;
  }
  int64_t span = 0;
  if (__builtin_sub_overflow(max, min, &span) || span == std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  if (std::is_same_v<T, int32_t> && span >= INT32_MAX) return std::nullopt;
  return FixedRange{min, span + 1};
}

// The used flags of a range while it is being grouped.
struct FixedRangeKeyBuilder {
  FixedRange range;
  std::shared_ptr<arrow::Buffer> used;  // range.size bits

  static arrow::Result<FixedRangeKeyBuilder> Make(FixedRange range) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> used,
                          arrow::AllocateEmptyBitmap(range.size, EngineMemoryPool()));
    return FixedRangeKeyBuilder{range, std::move(used)};
  }

  // The key array min .. max (then the null key when `append_null`) with the used flags as
  // its child; the null key counts as used.
  template <typename T>
  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(bool append_null) const {
    const int64_t n = range.size + (append_null ? 1 : 0);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                          arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T)), EngineMemoryPool()));
    T* out = reinterpret_cast<T*>(values->mutable_data());
    for (int64_t g = 0; g < range.size; ++g) out[g] = static_cast<T>(range.min + g);
    std::shared_ptr<arrow::Buffer> validity;
    std::shared_ptr<arrow::Buffer> flags = used;
    if (append_null) {
      out[range.size] = T{};
      ARROW_ASSIGN_OR_RAISE(validity, ValidityWithNullLast(n));
      ARROW_ASSIGN_OR_RAISE(flags, arrow::AllocateBitmap(n, EngineMemoryPool()));
      arrow::internal::CopyBitmap(used->data(), 0, range.size, flags->mutable_data(), 0);
      bit_util::SetBit(flags->mutable_data(), range.size);
    }
    auto key = arrow::ArrayData::Make(TypeOf<T>(), n, {std::move(validity), std::move(values)},
                                      append_null ? 1 : 0);
    key->child_data.push_back(arrow::ArrayData::Make(arrow::boolean(), n, {nullptr, flags}, 0));
    return key;
  }
};

// Rows of a key column: id = key - min and the key's used flag set; null rows get -1.
template <typename T, typename Id>
arrow::Status GroupFixedRangeRows(FixedRangeKeyBuilder& builder, const arrow::ArrayData& chunk,
                                  Id* ids, bool* has_null) {
  const T* values = chunk.GetValues<T>(1);
  const uint8_t* validity = NullBitmap(chunk);
  uint8_t* used = builder.used->mutable_data();
  const auto size = static_cast<uint64_t>(builder.range.size);
  const int64_t min = builder.range.min;
  bool in_range = true;
  for (int64_t i = 0; i < chunk.length; ++i) {
    if (validity != nullptr && !bit_util::GetBit(validity, chunk.offset + i)) {
      ids[i] = -1;
      *has_null = true;
      continue;
    }
    const auto id = static_cast<uint64_t>(static_cast<int64_t>(values[i]) - min);
    in_range &= id < size;
    const uint64_t safe = id < size ? id : 0;
    ids[i] = static_cast<Id>(safe);
    bit_util::SetBit(used, static_cast<int64_t>(safe));
  }
  if (!in_range) return arrow::Status::Invalid("a key lies outside the fixed key range");
  return arrow::Status::OK();
}

template <typename T, typename Id>
arrow::Result<KeyGroups> GroupByFixedRange(const arrow::ChunkedArray& column, FixedRange range,
                                           bool dropna) {
  ARROW_ASSIGN_OR_RAISE(auto builder, FixedRangeKeyBuilder::Make(range));
  const int64_t n = column.length();
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(n));
  Id* out = MutableIds<Id>(ids);
  bool has_null = false;
  for (const auto& chunk : column.chunks()) {
    ARROW_RETURN_NOT_OK((GroupFixedRangeRows<T, Id>(builder, *chunk->data(), out, &has_null)));
    out += chunk->length();
  }
  const bool append_null = !dropna && has_null;
  ARROW_ASSIGN_OR_RAISE(auto key_array, builder.Finish<T>(append_null));
  return SingleKeyGroups(std::move(key_array), IdArray<Id>(std::move(ids), n), has_null, false, -1);
}

// The rows bound the distinct keys: 32-bit ids while they fit.
template <typename Grouper32, typename Grouper64>
arrow::Result<KeyGroups> GroupByHashWithIds(const arrow::ChunkedArray& column, bool dropna) {
  if (column.length() <= INT32_MAX) {
    Grouper32 grouper(column.type());
    return GroupByHash<int32_t>(grouper, column, dropna);
  }
  Grouper64 grouper(column.type());
  return GroupByHash<int64_t>(grouper, column, dropna);
}

// ---------------------------------------------------------------------------------------
// Dense keys: integer keys, or float keys holding only integers, over a small range. A table
// indexed by key - min replaces the hash map; ids still come in order of first appearance,
// so everything after the grouping is as with hashing.

// The largest range a dense table covers: a million int32 ids stay in the outer caches.
constexpr int64_t kMaxDenseRange = int64_t{1} << 20;

// fn(i) for the valid rows i of a chunk, ascending: words of valid rows in one loop that can
// vectorize, the other words by their set bits.
template <typename Fn>
void ForEachValidRow(const arrow::ArrayData& chunk, Fn&& fn) {
  const uint8_t* validity = NullBitmap(chunk);
  if (validity == nullptr) {
    for (int64_t i = 0; i < chunk.length; ++i) fn(i);
    return;
  }
  ForEachValidityWord(validity, chunk.offset, chunk.length, [&](int64_t first, int64_t count, uint64_t bits) {
    if (bits == AllValidWord(count)) {
      for (int64_t i = first; i < first + count; ++i) fn(i);
    } else {
      ForEachSetBit(bits, [&](int64_t j) { fn(first + j); });
    }
  });
}

// The smallest and largest non-missing key of a run of rows, and whether some key has a
// fraction (float keys).
template <typename T>
struct KeyExtent {
  T lo = std::numeric_limits<T>::max();
  T hi = std::numeric_limits<T>::lowest();
  bool fraction = false;

  void Add(const KeyExtent& other) {
    lo = std::min(lo, other.lo);
    hi = std::max(hi, other.hi);
    fraction |= other.fraction;
  }
};

// Whether a float key is no integer the float holds exactly: it has a fraction, or lies at or
// beyond 2^digits (infinities too); NaN is neither. Adding and taking off 2^(digits - 1)
// rounds a smaller magnitude to an integer: no conversion, which costs more.
template <typename T>
bool IsFractionKey(T v) {
  constexpr T kExact = T(uint64_t{1} << std::numeric_limits<T>::digits);
  constexpr T kRound = kExact / 2;
  const T magnitude = std::fabs(v);
  const T small = magnitude < kRound ? magnitude : T(0);
  return (magnitude >= kExact) | (((small + kRound) - kRound) != small);
}

template <typename T>
KeyExtent<T> ExtentOf(const arrow::ArrayData& data) {
  KeyExtent<T> extent;
  T lo = extent.lo;
  T hi = extent.hi;
  bool fraction = false;
  const T* values = data.GetValues<T>(1);
  const uint8_t* validity = NullBitmap(data);
  const auto widen = [&](T v) {
    // NaN is missing: false in every comparison, it neither widens the range nor counts as a
    // fraction.
    if constexpr (std::is_floating_point_v<T>) fraction |= IsFractionKey(v);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  };
  if (validity == nullptr) {
    for (int64_t i = 0; i < data.length; ++i) widen(values[i]);
  } else {
    ForEachValidRow(data, [&](int64_t i) { widen(values[i]); });
  }
  extent.lo = lo;
  extent.hi = hi;
  extent.fraction = fraction;
  return extent;
}

template <typename T>
KeyExtent<T> ExtentOf(const arrow::ChunkedArray& column) {
  KeyExtent<T> extent;
  for (const auto& chunk : column.chunks()) {
    extent.Add(ExtentOf<T>(*chunk->data()));
    if (extent.fraction) break;
  }
  return extent;
}

// The range of an extent's keys when they are all integers and the range holds at most
// `max_range` values; none otherwise (also when there is no key).
template <typename T>
std::optional<FixedRange> DenseRangeOf(const KeyExtent<T>& extent, int64_t max_range) {
  if (extent.fraction || !(extent.lo <= extent.hi)) return std::nullopt;
  const auto range = MakeFixedRange<int64_t>(static_cast<int64_t>(extent.lo), static_cast<int64_t>(extent.hi));
  if (!range || range->size > max_range) return std::nullopt;
  return range;
}

template <typename T>
std::optional<FixedRange> DenseRangeOf(const arrow::ChunkedArray& column, int64_t max_range) {
  return DenseRangeOf(ExtentOf<T>(column), max_range);
}

constexpr int64_t kSlotsAhead = 1024;

// Asks for the row `ahead` rows after `row`, which may lie past the column's end: the address
// is only a hint, no load reads it.
template <typename T>
void PrefetchRow(const T* row, int64_t ahead) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(row) +
                                                   static_cast<uintptr_t>(ahead) * sizeof(T)));
}

// out[i] = map(key i - min) for `n` keys that are all integers in [min, min + size), valid or
// not; a null key (by `validity` from bit `offset`, when given, or NaN) maps slot `size`, and
// sets `any_null`. `written` is the OR of the out values. False when some valid key is not such
// an integer. No branch per row: a float is checked by adding 2^52, which leaves an integer
// below 2^52 in the low bits.
template <typename T, typename Map>
bool SlotsInRange(const T* values, const uint8_t* validity, int64_t offset, int64_t n, int64_t min, int64_t size,
                  Map&& map, int32_t* out, bool& any_null, int32_t& written) {
  constexpr double kShift = 0x1p52;
  constexpr int64_t kExact = int64_t{1} << 52;
  if constexpr (std::is_floating_point_v<T>) {
    // Within 2^52 every integer of the range and its difference from min are exact doubles.
    if (min < -kExact || min > kExact - size) return false;
  }
  const auto end = static_cast<uint64_t>(size);
  const auto umin = static_cast<uint64_t>(min);
  const auto dmin = static_cast<double>(min);
  uint64_t outside = 0;
  uint64_t nulls = 0;
  const auto slot_of = [&](T v, uint64_t valid) {
    uint64_t slot = 0;
    uint64_t in = 0;
    if constexpr (std::is_floating_point_v<T>) {
      const auto d = static_cast<double>(v);
      const double shifted = (d - dmin) + kShift;
      slot = std::bit_cast<uint64_t>(shifted) - std::bit_cast<uint64_t>(kShift);
      in = (slot < end) & (((shifted - kShift) + dmin) == d);
      valid &= static_cast<uint64_t>(d == d);
    } else {
      slot = static_cast<uint64_t>(static_cast<int64_t>(v)) - umin;
      in = slot < end;
    }
    outside |= valid & (in ^ 1);
    nulls |= valid ^ 1;
    return map((valid & in) != 0 ? slot : end);
  };
  int32_t all = 0;
  if (validity == nullptr) {
    for (int64_t i = 0; i < n; ++i) {
      // The keys kSlotsAhead rows on are asked for now: the hardware alone streams them too
      // late.
      if (i % 8 == 0) PrefetchRow(values + i, kSlotsAhead);
      all |= out[i] = slot_of(values[i], 1);
    }
  } else {
    ForEachValidityWord(validity, offset, n, [&](int64_t first, int64_t count, uint64_t bits) {
      for (int64_t j = 0; j < count; ++j) all |= out[first + j] = slot_of(values[first + j], (bits >> j) & 1);
    });
  }
  any_null = nulls != 0;
  written = all;
  return outside == 0;
}

// Keys whose range DenseRangeOf found, to ids in order of first appearance; a null or NaN row
// gets -1. Every key must lie in the range.
template <typename T, typename Id>
class DenseKeyGrouper {
 public:
  explicit DenseKeyGrouper(FixedRange range)
      : min_(range.min), slots_(static_cast<size_t>(range.size) + 1, Id{-1}) {}
  // A grouper whose range Cover widens as keys come.
  DenseKeyGrouper() = default;

  // Widens the range to the keys of `extent`, keeping the ids given; false when the range would
  // hold more than `max_range` values or some key has a fraction.
  bool Cover(const KeyExtent<T>& extent, int64_t max_range) {
    if (extent.fraction) return false;
    if (!(extent.lo <= extent.hi)) return true;
    auto lo = static_cast<int64_t>(extent.lo);
    auto hi = static_cast<int64_t>(extent.hi);
    const int64_t size = range_size();
    if (size > 0) {
      const int64_t top = min_ + size - 1;
      if (lo >= min_ && hi <= top) return true;
      lo = std::min(lo, min_);
      hi = std::max(hi, top);
    }
    const auto range = MakeFixedRange<int64_t>(lo, hi);
    if (!range || range->size > max_range) return false;
    std::vector<Id> slots(static_cast<size_t>(range->size) + 1, Id{-1});
    if (size > 0) std::copy(slots_.begin(), slots_.begin() + size, slots.begin() + (min_ - lo));
    slots_ = std::move(slots);
    min_ = lo;
    return true;
  }

  arrow::Status Group(const arrow::ArrayData& chunk, Id* ids) {
    const T* values = chunk.GetValues<T>(1);
    Id* slots = slots_.data();
    const auto find = [&](int64_t i, T v) {
      if constexpr (std::is_floating_point_v<T>) {
        if (ARROW_PREDICT_FALSE(IsNaN(v))) {
          ids[i] = Null();
          return;
        }
      }
      Id& id = slots[static_cast<int64_t>(v) - min_];
      if (ARROW_PREDICT_FALSE(id < 0)) {
        id = static_cast<Id>(keys_.size());
        keys_.push_back(v);
      }
      ids[i] = id;
    };
    const uint8_t* validity = NullBitmap(chunk);
    if (validity == nullptr) {
      for (int64_t i = 0; i < chunk.length; ++i) find(i, values[i]);
      return arrow::Status::OK();
    }
    if constexpr (std::is_floating_point_v<T>) {
      // A null row read as NaN, a missing key as well.
      const T nan = std::numeric_limits<T>::quiet_NaN();
      for (int64_t i = 0; i < chunk.length; ++i) {
        find(i, bit_util::GetBit(validity, chunk.offset + i) ? values[i] : nan);
      }
      return arrow::Status::OK();
    }
    // Null rows between the runs of valid ones.
    int64_t next = 0;
    arrow::internal::VisitSetBitRunsVoid(validity, chunk.offset, chunk.length, [&](int64_t begin, int64_t length) {
      if (begin > next) ids[next] = Null();
      std::fill(ids + next, ids + begin, Id{-1});
      for (int64_t i = begin; i < begin + length; ++i) find(i, values[i]);
      next = begin + length;
    });
    if (chunk.length > next) ids[next] = Null();
    std::fill(ids + next, ids + chunk.length, Id{-1});
    return arrow::Status::OK();
  }

  // Groups `n` keys when every valid one is an integer in the range covered so far, with no
  // pass of their own to find their extent: ids[i] is row i's group, or `null_id` (>= 0, no
  // group's) when the row is null (by `validity` from bit `offset`, when given) or NaN. False,
  // with nothing changed, when some key is not covered.
  bool GroupCovered(const T* values, const uint8_t* validity, int64_t offset, int64_t n, Id null_id, Id* ids) {
    static_assert(std::is_same_v<Id, int32_t>);
    const int64_t size = range_size();
    if (size == 0) return false;
    // Slot `size` stands for the null rows; its entry gives null_id.
    Id* slots = slots_.data();
    slots[size] = null_id;
    bool any_null = false;
    int32_t written = 0;
    // Most blocks meet no new key: their slots give the ids at once.
    if (!SlotsInRange(values, validity, offset, n, min_, size, [slots](uint64_t slot) { return slots[slot]; }, ids,
                      any_null, written)) {
      slots[size] = Id{-1};
      return false;
    }
    if (written >= 0) {
      slots[size] = Id{-1};
      if (any_null && null_rank_ < 0) null_rank_ = size_of_keys();
      return true;
    }
    // Some key is new: the slots first, then the ids in order of the rows.
    SlotsInRange(values, validity, offset, n, min_, size, [](uint64_t slot) { return static_cast<int32_t>(slot); },
                 ids, any_null, written);
    int64_t scanned = 0;  // rows up to which no null is met, while the null key has no rank
    for (int64_t i = 0; i < n; ++i) {
      Id& id = slots[ids[i]];
      if (ARROW_PREDICT_FALSE(id < 0)) {
        if (any_null && null_rank_ < 0) {
          if (std::find(ids + scanned, ids + i, null_id) != ids + i) null_rank_ = size_of_keys();
          scanned = i;
        }
        id = static_cast<Id>(keys_.size());
        keys_.push_back(values[i]);
      }
      ids[i] = id;
    }
    slots[size] = Id{-1};
    if (any_null && null_rank_ < 0) null_rank_ = size_of_keys();
    return true;
  }

  int64_t size() const { return static_cast<int64_t>(keys_.size()); }
  bool has_null() const { return null_rank_ >= 0; }
  int64_t null_rank() const { return null_rank_; }
  void Reserve(int64_t) {}
  // The keys the range covers; slots_ holds one entry more, which no key takes.
  int64_t range_size() const { return slots_.empty() ? 0 : static_cast<int64_t>(slots_.size()) - 1; }

  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(bool append_null) {
    return NumericKeyArray(keys_, append_null);
  }

 private:
  Id Null() {
    if (null_rank_ < 0) null_rank_ = size_of_keys();
    return -1;
  }

  int64_t size_of_keys() const { return static_cast<int64_t>(keys_.size()); }

  int64_t min_ = 0;
  std::vector<Id> slots_;
  std::vector<T> keys_;
  int64_t null_rank_ = -1;
};

// One numeric key by hash, or through a dense table when its keys allow one. Tables larger
// than the rows cost more to clear than they save.
template <typename T>
arrow::Result<KeyGroups> GroupNumericKey(const arrow::ChunkedArray& column, bool dropna) {
  const int64_t rows = column.length();
  const auto range = DenseRangeOf<T>(column, std::min(kMaxDenseRange, std::max<int64_t>(rows, 1024)));
  if (range && rows <= INT32_MAX) {
    DenseKeyGrouper<T, int32_t> grouper(*range);
    return GroupByHash<int32_t>(grouper, column, dropna);
  }
  return GroupByHashWithIds<NumericKeyGrouper<T, int32_t>, NumericKeyGrouper<T, int64_t>>(column, dropna);
}

// ---------------------------------------------------------------------------------------
// Runs of equal adjacent keys (a sorted key column). A missing row gets -1.

template <typename T, typename Id>
arrow::Result<KeyGroups> GroupByRuns(const arrow::ChunkedArray& column, bool dropna) {
  const int64_t n = column.length();
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(n));
  Id* out = MutableIds<Id>(ids);
  std::vector<T> keys;
  int64_t null_rank = -1;
  T previous{};
  for (const auto& chunk : column.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    const T* values = data.GetValues<T>(1);
    const uint8_t* validity = NullBitmap(data);
    for (int64_t i = 0; i < data.length; ++i) {
      const T v = values[i];
      if ((validity != nullptr && !bit_util::GetBit(validity, data.offset + i)) || IsNaN(v)) {
        if (null_rank < 0) null_rank = static_cast<int64_t>(keys.size());
        out[i] = -1;
        continue;
      }
      if (keys.empty() || !(v == previous)) {
        keys.push_back(v);
        previous = v;
      }
      out[i] = static_cast<Id>(keys.size() - 1);
    }
    out += data.length;
  }
  const bool has_null = null_rank >= 0;
  const bool append_null = !dropna && has_null;
  ARROW_ASSIGN_OR_RAISE(auto key_array, NumericKeyArray(keys, append_null));
  return SingleKeyGroups(std::move(key_array), IdArray<Id>(std::move(ids), n), has_null,
                         append_null, null_rank);
}

// ---------------------------------------------------------------------------------------
// Two numeric keys. A null or NaN component is missing: with `dropna` the row gets -1,
// else the component is a key value of its own, (null, 5) and (3, 5) different groups.

template <typename A, typename B>
class DoubleKeyGrouper {
 public:
  DoubleKeyGrouper(bool has_nulls, bool dropna) : has_nulls_(has_nulls), dropna_(dropna) {}

  arrow::Status create(int64_t* ids, const arrow::ArrayData& key0, const arrow::ArrayData& key1,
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

// Both columns share one chunk layout.
template <typename A, typename B>
arrow::Result<KeyGroups> groupingDoubleKeys(const arrow::ChunkedArray& k0, const arrow::ChunkedArray& k1,
                                            bool dropna) {
  const int64_t n = k0.length();
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<int64_t>(n));
  DoubleKeyGrouper<A, B> grouper(HasMissing<A>(k0) || HasMissing<B>(k1), dropna);
  int64_t* out = MutableIds<int64_t>(ids);
  for (int c = 0; c < k0.num_chunks(); ++c) {
    const auto& chunk0 = *k0.chunk(c)->data();
    ARROW_RETURN_NOT_OK(grouper.create(out, chunk0, *k1.chunk(c)->data(), chunk0.length));
    out += chunk0.length;
  }
  KeyGroups groups;
  ARROW_ASSIGN_OR_RAISE(groups.keys, grouper.finishBuilder());
  groups.grouper.ids = IdArray<int64_t>(std::move(ids), n);
  groups.grouper.num_groups = groups.keys[0]->length;
  groups.grouper.has_null = grouper.droppedNullRow;
  return groups;
}

// ---------------------------------------------------------------------------------------
// One key column.

// The hint's range for key 0, if there is one.
std::optional<std::pair<int64_t, int64_t>> HintRange(const GroupByAggregateHint& hint) {
  const auto it = hint.key_ranges.find(0);
  if (it == hint.key_ranges.end()) return std::nullopt;
  return std::make_pair(std::get<0>(it->second), std::get<1>(it->second));
}

template <typename T>
arrow::Result<KeyGroups> GroupIntegerKey(const arrow::ChunkedArray& column,
                                         const GroupByAggregateOptions& options,
                                         const GroupByAggregateHint& hint) {
  const auto range = HintRange(hint);
  if (options.key_grouping_mode == kFixedRange) {
    if (!range) return arrow::Status::Invalid("fixed-range grouping needs a key range");
    const auto fixed = MakeFixedRange<T>(range->first, range->second);
    if (!fixed) return arrow::Status::Invalid("the fixed key range cannot hold the keys");
    if (fixed->size <= INT32_MAX - 2) return GroupByFixedRange<T, int32_t>(column, *fixed, options.dropna);
    return GroupByFixedRange<T, int64_t>(column, *fixed, options.dropna);
  }
  return GroupNumericKey<T>(column, options.dropna);
}

template <typename Builder>
arrow::Result<KeyGroups> GroupBinaryKey(const arrow::ChunkedArray& column, bool dropna) {
  const int64_t longest = LongestKey<Builder>(column);
  if (longest <= static_cast<int64_t>(WordKey::kMaxBytes)) {
    return GroupByHashWithIds<ShortKeyGrouper<Builder, int32_t, WordKey>, ShortKeyGrouper<Builder, int64_t, WordKey>>(
        column, dropna);
  }
  if (longest <= static_cast<int64_t>(ShortKey::kMaxBytes)) {
    return GroupByHashWithIds<ShortKeyGrouper<Builder, int32_t>, ShortKeyGrouper<Builder, int64_t>>(column, dropna);
  }
  return GroupByHashWithIds<BinaryKeyGrouper<Builder, int32_t>, BinaryKeyGrouper<Builder, int64_t>>(column, dropna);
}

template <typename T>
arrow::Result<KeyGroups> GroupSortedKey(const arrow::ChunkedArray& column, bool dropna) {
  if (column.length() <= INT32_MAX) return GroupByRuns<T, int32_t>(column, dropna);
  return GroupByRuns<T, int64_t>(column, dropna);
}

arrow::Result<KeyGroups> GroupOneKey(const arrow::ChunkedArray& column,
                                     const GroupByAggregateOptions& options,
                                     const GroupByAggregateHint& hint) {
  const arrow::DataType& type = *column.type();
  const bool dropna = options.dropna;
  std::optional<KeyGroups> out;
  if (hint.keys_sorted && options.key_grouping_mode != kFixedRange && IsNumericKey(type)) {
    ARROW_RETURN_NOT_OK(VisitNumericKey(type, [&](auto tag) -> arrow::Status {
      ARROW_ASSIGN_OR_RAISE(out, GroupSortedKey<typename decltype(tag)::CType>(column, dropna));
      return arrow::Status::OK();
    }));
    return std::move(*out);
  }
  if (type.id() == arrow::Type::STRING) return GroupBinaryKey<arrow::StringBuilder>(column, dropna);
  if (IsFixedSizeKey(type)) return GroupBinaryKey<arrow::FixedSizeBinaryBuilder>(column, dropna);
  return VisitType<SignedNumericTypes32Or64>(
      type,
      [&](auto tag) -> arrow::Result<KeyGroups> {
        using T = typename decltype(tag)::CType;
        // Integer keys may be grouped by fixed range; float keys are hashed.
        if constexpr (std::is_integral_v<T>) {
          return GroupIntegerKey<T>(column, options, hint);
        } else {
          return GroupNumericKey<T>(column, dropna);
        }
      },
      [&]() -> arrow::Result<KeyGroups> {
        return arrow::Status::NotImplemented("GroupingKeysVisitor: not implemented for ", type.ToString());
      });
}

// ---------------------------------------------------------------------------------------
// Orders and gathers.

std::vector<cp::SortOrder> Ascending(size_t n) { return std::vector<cp::SortOrder>(n, cp::SortOrder::Ascending); }

// A uint64 array of the positions in `order`.
arrow::Result<std::shared_ptr<arrow::Array>> PositionArray(const std::vector<uint64_t>& order) {
  const auto n = static_cast<int64_t>(order.size());
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(uint64_t)), EngineMemoryPool()));
  if (n > 0) std::memcpy(buffer->mutable_data(), order.data(), order.size() * sizeof(uint64_t));
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::uint64(), n, {nullptr, std::move(buffer)}, 0));
}

// Whether `keys` is one utf8 key column whose keys all fit a ShortKey.
bool IsShortStringKey(const KeyArrays& keys) {
  return keys.size() == 1 && keys[0]->type->id() == arrow::Type::STRING &&
         FitsShortKeys<arrow::StringBuilder>(arrow::ChunkedArray(arrow::MakeArray(keys[0])));
}

// The order of one utf8 key of ShortKeys, the null group last: the keys sorted as pairs of
// numbers, where a string sort compares bytes through the offsets.
arrow::Result<std::shared_ptr<arrow::Array>> ShortStringOrder(const arrow::ArrayData& keys) {
  struct Entry {
    std::pair<uint64_t, uint64_t> order;
    uint64_t group;
  };
  const KeyBytes<arrow::StringBuilder> values(keys);
  const uint8_t* validity = NullBitmap(keys);
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(keys.length));
  std::vector<uint64_t> nulls;
  for (int64_t g = 0; g < keys.length; ++g) {
    if (validity != nullptr && !bit_util::GetBit(validity, keys.offset + g)) {
      nulls.push_back(static_cast<uint64_t>(g));
    } else {
      entries.push_back({ShortKey::Of(values[g], values.end).ByteOrder(), static_cast<uint64_t>(g)});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return std::tie(a.order, a.group) < std::tie(b.order, b.group); });
  std::vector<uint64_t> order;
  order.reserve(static_cast<size_t>(keys.length));
  for (const auto& entry : entries) order.push_back(entry.group);
  order.insert(order.end(), nulls.begin(), nulls.end());
  return PositionArray(order);
}

// The order of the groups by their keys: lexicographic over the keys, each ascending with
// its nulls last. All group orders of the engine come from here.
arrow::Result<std::shared_ptr<arrow::Array>> GroupOrder(const KeyArrays& keys,
                                                        const GroupByAggregateOptions& options) {
  if (IsShortStringKey(keys)) return ShortStringOrder(*keys[0]);
  ChunkedArrays columns;
  for (const auto& key : keys) {
    auto plain = key->Copy();
    plain->child_data.clear();
    columns.push_back(std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(plain)));
  }
  // Few groups sort faster than pool tasks start.
  const bool parallel = options.parallel && !keys.empty() && keys[0]->length > (1 << 20);
  SortOptions sort_options;
  sort_options.nullPlacement = 1;
  sort_options.mode = 0;
  sort_options.parallel = parallel;
  sort_options.splitByOptions.argSplitOptions.parallel = parallel;
  sort_options.splitByOptions.argSplitOptions.histogramOptions.parallel = parallel;
  return SortIndices(columns, Ascending(columns.size()), &sort_options);
}

arrow::Status TakeAll(arrow::ArrayVector& arrays, const std::shared_ptr<arrow::Array>& indices) {
  for (auto& array : arrays) {
    ARROW_ASSIGN_OR_RAISE(array, TakeArray(array, indices));
  }
  return arrow::Status::OK();
}

// The positions 0 .. n - 1 with the last one moved to `rank`.
arrow::Result<std::shared_ptr<arrow::Array>> NullGroupAt(int64_t n, int64_t rank) {
  std::vector<int64_t> order;
  order.reserve(static_cast<size_t>(n));
  for (int64_t g = 0; g < rank; ++g) order.push_back(g);
  order.push_back(n - 1);
  for (int64_t g = rank; g < n - 1; ++g) order.push_back(g);
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int64(), n, {nullptr, arrow::Buffer::FromVector(std::move(order))}, 0));
}

// ---------------------------------------------------------------------------------------
// Key-slice merge.

// Per slice, its groups' global ids: one buffer of `Id` per slice.
template <typename Id>
arrow::Result<std::vector<std::shared_ptr<arrow::Buffer>>> AllocateSliceIds(
    const std::vector<KeyArrays>& slices) {
  std::vector<std::shared_ptr<arrow::Buffer>> buffers;
  for (const auto& slice : slices) {
    ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(slice[0]->length));
    buffers.push_back(std::move(ids));
  }
  return buffers;
}

bool HasNullGroup(const arrow::ArrayData& keys) { return keys.GetNullCount() > 0; }

// Orders the merged groups by key: the keys gathered, every slice's ids renumbered.
arrow::Status SortMerged(MergedKeys& merged, const std::vector<KeyArrays>& slices,
                         const std::vector<std::shared_ptr<arrow::Buffer>>& ids,
                         const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto order, GroupOrder(merged.keys, options));
  const auto* positions = order->data()->GetValues<uint64_t>(1);
  const int64_t n = order->length();
  std::vector<int64_t> rank(static_cast<size_t>(n));
  for (int64_t p = 0; p < n; ++p) rank[positions[p]] = p;
  for (size_t s = 0; s < slices.size(); ++s) {
    int64_t* slice_ids = MutableIds<int64_t>(ids[s]);
    for (int64_t j = 0; j < slices[s][0]->length; ++j) slice_ids[j] = rank[static_cast<size_t>(slice_ids[j])];
  }
  for (auto& key : merged.keys) {
    ARROW_ASSIGN_OR_RAISE(auto taken, TakeArray(arrow::MakeArray(key), order));
    key = taken->data();
  }
  merged.null_rank = -1;
  return arrow::Status::OK();
}

template <typename Id>
void SetGroupers(MergedKeys& merged, const std::vector<KeyArrays>& slices,
                 std::vector<std::shared_ptr<arrow::Buffer>> ids) {
  const int64_t num_groups = merged.keys[0]->length;
  for (size_t s = 0; s < slices.size(); ++s) {
    TargetGrouper grouper;
    grouper.ids = IdArray<Id>(std::move(ids[s]), slices[s][0]->length);
    grouper.num_groups = num_groups;
    merged.groupers.push_back(std::move(grouper));
  }
}

// One key by hash: every slice's non-null keys through one grouper; every slice's null
// group to the global null group, the last.
template <typename Grouper>
arrow::Result<MergedKeys> MergeHashed(Grouper& grouper, const std::vector<KeyArrays>& slices,
                                      const std::vector<int64_t>& null_ranks,
                                      const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateSliceIds<int64_t>(slices));
  // Every slice's groups are among the global ones: room for the largest slice at once.
  int64_t largest = 0;
  for (const auto& slice : slices) largest = std::max(largest, slice[0]->length);
  grouper.Reserve(largest);
  MergedKeys merged;
  bool any_null = false;
  for (size_t s = 0; s < slices.size(); ++s) {
    const auto& keys = slices[s][0];
    const bool null_group = HasNullGroup(*keys);
    const int64_t n = keys->length - (null_group ? 1 : 0);
    int64_t* out = MutableIds<int64_t>(ids[s]);
    // The first null row of the input lies in the first slice with a null group, after
    // that slice's first null_rank groups.
    int64_t split = n;
    const bool first_null = null_group && !any_null && s < null_ranks.size() && null_ranks[s] >= 0;
    if (first_null) split = std::min(null_ranks[s], n);
    ARROW_RETURN_NOT_OK(grouper.Group(*keys->Slice(0, split), out));
    if (first_null) merged.null_rank = grouper.size();
    ARROW_RETURN_NOT_OK(grouper.Group(*keys->Slice(split, n - split), out + split));
    any_null |= null_group;
  }
  ARROW_ASSIGN_OR_RAISE(auto key_array, grouper.Finish(any_null));
  merged.keys = {std::move(key_array)};
  const int64_t num_groups = merged.keys[0]->length;
  for (size_t s = 0; s < slices.size(); ++s) {
    if (HasNullGroup(*slices[s][0])) MutableIds<int64_t>(ids[s])[slices[s][0]->length - 1] = num_groups - 1;
  }
  if (!any_null) merged.null_rank = -1;
  if (options.sort) ARROW_RETURN_NOT_OK(SortMerged(merged, slices, ids, options));
  SetGroupers<int64_t>(merged, slices, std::move(ids));
  return merged;
}

// One utf8 key of ShortKeys under `sort`. One table of all groups outgrows the caches when
// the groups are many, and one thread would run every slice's keys through it. Here every
// slice deals its keys into hash parts; one task per part merges the part's keys with a
// table of its own and orders them; a key's rank is its place in its part plus the keys of
// the other parts below it; every slice's ids become ranks.
arrow::Result<MergedKeys> MergeShortStringsSorted(const std::shared_ptr<arrow::DataType>& type,
                                                  const std::vector<KeyArrays>& slices) {
  constexpr int kPartBits = 4;
  constexpr size_t kParts = size_t{1} << kPartBits;
  using Order = std::pair<uint64_t, uint64_t>;
  // A hash of its own: the parts' tables slot keys by ShortKeyTable's.
  const auto part_of = [](const ShortKey& key) {
    return static_cast<uint8_t>(((key.lo ^ (key.hi * 0xff51afd7ed558ccdull)) * 0xc4ceb9fe1a85ec53ull) >>
                                (64 - kPartBits));
  };
  const auto valid_groups = [&](size_t s) { return slices[s][0]->length - (HasNullGroup(*slices[s][0]) ? 1 : 0); };
  const auto slice_count = static_cast<int>(slices.size());
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateSliceIds<int64_t>(slices));

  // Per slice: each group's part, and per part its keys, then their local ids there.
  struct Dealt {
    std::vector<uint8_t> parts;
    std::vector<ShortKey> keys[kParts];
    std::vector<int32_t> locals[kParts];
  };
  std::vector<Dealt> dealt(slices.size());
  ARROW_RETURN_NOT_OK(ParallelFor(slice_count, [&](int s) -> arrow::Status {
    const auto n = valid_groups(static_cast<size_t>(s));
    const KeyBytes<arrow::StringBuilder> values(*slices[static_cast<size_t>(s)][0]);
    Dealt& out = dealt[static_cast<size_t>(s)];
    out.parts.resize(static_cast<size_t>(n));
    for (auto& keys : out.keys) keys.reserve(static_cast<size_t>(n) / kParts * 5 / 4);
    for (int64_t j = 0; j < n; ++j) {
      const ShortKey key = ShortKey::Of(values[j], values.end);
      const uint8_t p = part_of(key);
      out.parts[static_cast<size_t>(j)] = p;
      out.keys[p].push_back(key);
    }
    return arrow::Status::OK();
  }));

  // Per part: its distinct keys by local id, and their byte orders ascending with the ids.
  std::vector<std::vector<ShortKey>> part_keys(kParts);
  std::vector<std::vector<std::pair<Order, int32_t>>> part_sorted(kParts);
  ARROW_RETURN_NOT_OK(ParallelFor(static_cast<int>(kParts), [&](int p) -> arrow::Status {
    ShortKeyTable<int32_t> table;
    auto& keys = part_keys[static_cast<size_t>(p)];
    for (auto& slice : dealt) {
      const auto& dealt_keys = slice.keys[p];
      auto& locals = slice.locals[p];
      locals.resize(dealt_keys.size());
      for (size_t k = 0; k < dealt_keys.size(); ++k) {
        locals[k] = table.FindOrAppend(dealt_keys[k]);
        if (locals[k] == static_cast<int32_t>(keys.size())) keys.push_back(dealt_keys[k]);
      }
    }
    auto& sorted = part_sorted[static_cast<size_t>(p)];
    sorted.reserve(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) sorted.push_back({keys[k].ByteOrder(), static_cast<int32_t>(k)});
    std::sort(sorted.begin(), sorted.end());
    return arrow::Status::OK();
  }));

  // Ranks: a key's place in its part plus, for every other part, the keys there below it
  // (no key lies in two parts), counted by walking both orders once.
  std::vector<std::vector<int64_t>> ranks(kParts);
  int64_t num_keys = 0;
  for (const auto& keys : part_keys) num_keys += static_cast<int64_t>(keys.size());
  std::vector<ShortKey> ordered(static_cast<size_t>(num_keys));
  ARROW_RETURN_NOT_OK(ParallelFor(static_cast<int>(kParts), [&](int p) -> arrow::Status {
    const auto& mine = part_sorted[static_cast<size_t>(p)];
    std::vector<int64_t> below(mine.size());
    for (size_t k = 0; k < mine.size(); ++k) below[k] = static_cast<int64_t>(k);
    for (size_t q = 0; q < kParts; ++q) {
      if (q == static_cast<size_t>(p)) continue;
      const auto& theirs = part_sorted[q];
      size_t c = 0;
      for (size_t k = 0; k < mine.size(); ++k) {
        while (c < theirs.size() && theirs[c].first < mine[k].first) ++c;
        below[k] += static_cast<int64_t>(c);
      }
    }
    auto& rank = ranks[static_cast<size_t>(p)];
    rank.resize(mine.size());
    for (size_t k = 0; k < mine.size(); ++k) {
      const auto local = static_cast<size_t>(mine[k].second);
      rank[local] = below[k];
      ordered[static_cast<size_t>(below[k])] = part_keys[static_cast<size_t>(p)][local];
    }
    return arrow::Status::OK();
  }));

  bool any_null = false;
  for (const auto& slice : slices) any_null |= HasNullGroup(*slice[0]);
  MergedKeys merged;
  ARROW_ASSIGN_OR_RAISE(auto key_array, KeyArrayOf<arrow::StringBuilder>(type, ordered, any_null));
  merged.keys = {std::move(key_array)};

  const int64_t null_group = num_keys;
  ARROW_RETURN_NOT_OK(ParallelFor(slice_count, [&](int s) -> arrow::Status {
    const Dealt& slice = dealt[static_cast<size_t>(s)];
    int64_t* out = MutableIds<int64_t>(ids[static_cast<size_t>(s)]);
    size_t next[kParts] = {};
    for (size_t j = 0; j < slice.parts.size(); ++j) {
      const uint8_t p = slice.parts[j];
      out[j] = ranks[p][static_cast<size_t>(slice.locals[p][next[p]++])];
    }
    if (static_cast<int64_t>(slice.parts.size()) < slices[static_cast<size_t>(s)][0]->length) {
      out[slice.parts.size()] = null_group;
    }
    return arrow::Status::OK();
  }));
  SetGroupers<int64_t>(merged, slices, std::move(ids));
  return merged;
}

// One numeric key: the slices' keys through a dense table when their range allows one.
template <typename T>
arrow::Result<MergedKeys> MergeNumeric(const std::vector<KeyArrays>& slices, const std::vector<int64_t>& null_ranks,
                                       const GroupByAggregateOptions& options) {
  arrow::ArrayVector arrays;
  for (const auto& slice : slices) arrays.push_back(arrow::MakeArray(slice[0]));
  if (const auto range = DenseRangeOf<T>(arrow::ChunkedArray(std::move(arrays), TypeOf<T>()), kMaxDenseRange)) {
    DenseKeyGrouper<T, int64_t> grouper(*range);
    return MergeHashed(grouper, slices, null_ranks, options);
  }
  NumericKeyGrouper<T, int64_t> grouper;
  return MergeHashed(grouper, slices, null_ranks, options);
}

// One key by fixed range: the global key array spans the range, its used flags the union
// of the slices'.
template <typename T>
arrow::Result<MergedKeys> MergeFixedRange(const std::vector<KeyArrays>& slices,
                                          const GroupByAggregateHint& hint) {
  const auto hinted = HintRange(hint);
  if (!hinted) return arrow::Status::Invalid("fixed-range grouping needs a key range");
  const auto range = MakeFixedRange<T>(hinted->first, hinted->second);
  if (!range) return arrow::Status::Invalid("the fixed key range cannot hold the keys");
  ARROW_ASSIGN_OR_RAISE(auto builder, FixedRangeKeyBuilder::Make(*range));
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateSliceIds<T>(slices));
  bool any_null = false;
  uint8_t* used = builder.used->mutable_data();
  for (size_t s = 0; s < slices.size(); ++s) {
    const arrow::ArrayData& keys = *slices[s][0];
    if (keys.child_data.empty() || keys.child_data[0]->length != keys.length) {
      return arrow::Status::Invalid("a fixed-range key array without its used flags");
    }
    const bool null_group = HasNullGroup(keys);
    any_null |= null_group;
    const int64_t n = keys.length - (null_group ? 1 : 0);
    const T* values = keys.GetValues<T>(1);
    const arrow::ArrayData& flags = *keys.child_data[0];
    T* out = MutableIds<T>(ids[s]);
    for (int64_t j = 0; j < n; ++j) {
      const auto id = static_cast<uint64_t>(static_cast<int64_t>(values[j]) - range->min);
      if (id >= static_cast<uint64_t>(range->size)) {
        return arrow::Status::Invalid("a key lies outside the fixed key range");
      }
      out[j] = static_cast<T>(id);
      if (bit_util::GetBit(flags.buffers[1]->data(), flags.offset + j)) {
        bit_util::SetBit(used, static_cast<int64_t>(id));
      }
    }
  }
  MergedKeys merged;
  ARROW_ASSIGN_OR_RAISE(auto key_array, builder.template Finish<T>(any_null));
  merged.keys = {std::move(key_array)};
  const int64_t num_groups = merged.keys[0]->length;
  for (size_t s = 0; s < slices.size(); ++s) {
    if (HasNullGroup(*slices[s][0])) MutableIds<T>(ids[s])[slices[s][0]->length - 1] = static_cast<T>(num_groups - 1);
  }
  SetGroupers<T>(merged, slices, std::move(ids));
  return merged;
}

template <typename A, typename B>
arrow::Result<MergedKeys> mergeDoubleKeySlices(const std::vector<KeyArrays>& slices,
                                               const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateSliceIds<int64_t>(slices));
  bool has_nulls = false;
  for (const auto& slice : slices) has_nulls |= HasNullGroup(*slice[0]) || HasNullGroup(*slice[1]);
  DoubleKeyGrouper<A, B> grouper(has_nulls, options.dropna);
  for (size_t s = 0; s < slices.size(); ++s) {
    ARROW_RETURN_NOT_OK(grouper.create(MutableIds<int64_t>(ids[s]), *slices[s][0], *slices[s][1],
                                       slices[s][0]->length));
  }
  MergedKeys merged;
  ARROW_ASSIGN_OR_RAISE(merged.keys, grouper.finishBuilder());
  if (options.sort) ARROW_RETURN_NOT_OK(SortMerged(merged, slices, ids, options));
  SetGroupers<int64_t>(merged, slices, std::move(ids));
  return merged;
}

// ---------------------------------------------------------------------------------------
// The driver.

struct AggregateFunction {
  const std::string& name;
  const FunctionOptionsPtr& options;
};

struct Aggregation {
  std::shared_ptr<arrow::ChunkedArray> values;
  AggregateFunction function;
};

struct AggregationResult {
  KeyGroups groups;
  KeyArrays states;
};

struct AggregationSliceResults {
  explicit AggregationSliceResults(int count)
      : slice_groups(static_cast<size_t>(count)), slice_states(static_cast<size_t>(count)) {}
  std::vector<KeyGroups> slice_groups;
  std::vector<KeyArrays> slice_states;
};

using GroupResult = std::pair<arrow::ArrayVector, arrow::ArrayVector>;

// ---------------------------------------------------------------------------------------
// One pass for one dense key with sums and means: every block of rows is grouped into slots
// held in cache and folded at once into every aggregate, so no id array goes through memory
// and each value column is read once. The states are the kernels' own (float sums with their
// exact errors, float_sum.h), so merge and finalize are unchanged.

constexpr int64_t kFusedBlock = 2048;
constexpr int64_t kFusedCellBytes = int64_t{1} << 19;
constexpr int64_t kFusedSlicesPerThread = 4;

// One block of rows grouped into slots: row i of the block belongs to slots[i]; rows of slot
// `trash` are dropped. `live`: the slots 0 .. live - 1 of groups met so far; `null_slot` the
// null key's. `key_counts`, when given, holds every slot's rows in the block (trash's too).
struct FusedBlock {
  int64_t begin = 0;  // the block's first row in its chunk
  int64_t n = 0;
  const int32_t* slots = nullptr;
  int32_t trash = 0;
  int64_t live = 0;
  int64_t null_slot = 0;
  const int64_t* key_counts = nullptr;
};

// Per-slot cells of a slice: `groups` slots for the groups, then the null key's, then trash.
// Grown to `to` group slots, the null key's cell moves along; trash starts empty.
template <typename Cell>
void GrowSlots(std::vector<Cell>& cells, int64_t groups, int64_t to) {
  if (cells.empty()) return;
  const auto from = static_cast<size_t>(groups);
  const Cell null_cell = cells[from];
  cells[from] = Cell{};
  cells[from + 1] = Cell{};
  cells.resize(static_cast<size_t>(to) + 2);
  cells[static_cast<size_t>(to)] = null_cell;
}

// The rows a fold asks for ahead of the row it adds: its work per row leaves the loads too
// few in flight for the hardware to stream the columns in time.
constexpr int64_t kFoldAhead = 1024;

// fold(slot, value) for the rows of a block: a NaN row or one without a group folds into
// `trash`, a slot no result reads; null rows are skipped by validity words, with no test per
// row (a select into `trash` would chain their updates of one slot).
template <typename T, typename Fold>
void FoldBlock(const arrow::ArrayData& chunk, const FusedBlock& block, Fold&& fold) {
  const int64_t begin = block.begin;
  const int64_t n = block.n;
  const int32_t* slots = block.slots;
  const int32_t trash = block.trash;
  const T* values = chunk.GetValues<T>(1) + begin;
  const auto fold_row = [&](int64_t i) {
    const T v = values[i];
    if constexpr (std::is_floating_point_v<T>) {
      fold(v == v ? slots[i] : trash, v);
    } else {
      fold(slots[i], v);
    }
  };
  const uint8_t* validity = NullBitmap(chunk);
  if (validity == nullptr) {
    for (int64_t i = 0; i < n; ++i) {
      if (i % 8 == 0) PrefetchRow(values + i, kFoldAhead);  // as in FoldKeyRowSums
      fold_row(i);
    }
    return;
  }
  ForEachValidityWord(validity, chunk.offset + begin, n, [&](int64_t first, int64_t count, uint64_t bits) {
    if (bits == AllValidWord(count)) {
      for (int64_t i = first; i < first + count; ++i) fold_row(i);
    } else {
      ForEachSetBit(bits, [&](int64_t j) { fold_row(first + j); });
    }
  });
}

// A buffer of `groups` (+ 1 with a null slot) entries gathered from per-slot `values`.
template <typename Out, typename In, typename Get>
arrow::Result<std::shared_ptr<arrow::Buffer>> GatherSlots(int64_t groups, int64_t null_slot, const In* in, Get&& get) {
  const int64_t n = groups + (null_slot >= 0 ? 1 : 0);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(Out)), EngineMemoryPool()));
  Out* out = reinterpret_cast<Out*>(buffer->mutable_data());
  for (int64_t g = 0; g < groups; ++g) out[g] = get(in[g]);
  if (null_slot >= 0) out[groups] = get(in[null_slot]);
  return buffer;
}

// The sum and count of one slot's integers in one block.
struct IntPartial {
  int64_t sum = 0;
  int64_t count = 0;
};

// Whether `v` lies beyond 2^52 from zero (nonzero then), as a mask to OR over many values.
// 2048 values within 2^52 sum within int64, and every one of them is a double exactly.
template <typename T>
uint64_t BeyondInt64Sum(T v) {
  static_assert(kFusedBlock <= 2048, "2048 values within 2^52 of zero sum within int64");
  if constexpr (sizeof(T) > 4) {
    return (static_cast<uint64_t>(static_cast<int64_t>(v)) + (uint64_t{1} << 52)) >> 53;
  } else {
    return 0;
  }
}

// An int64 column of a block that misses no value, whose per-slot sums FoldKeyRowSums folds:
// its values from the block's first row, the partials to fill, and where to note whether some
// value lies beyond 2^52 from zero (see BeyondInt64Sum).
struct KeyRowInts {
  const int64_t* values = nullptr;
  IntPartial* partials = nullptr;
  uint64_t* beyond = nullptr;
};

// A float column of a block whose values FoldKeyRowSums adds to per-slot float sums: its
// values from the block's first row, its validity (null when no value misses) from bit
// `offset`, the sums, and the per-slot counts of its missing values (nulls and NaN) in the
// block to fill, or null where none are wanted.
template <typename T>
struct KeyRowFloats {
  const T* values = nullptr;
  const uint8_t* validity = nullptr;
  int64_t offset = 0;
  FloatSum* sums = nullptr;
  int64_t* missing = nullptr;
};

constexpr int64_t kFusedBlockWords = kFusedBlock / 64;

// The valid rows of a block of `n` rows of a float column, 64 to a word.
template <typename T>
void ValidWords(const KeyRowFloats<T>& column, int64_t n, uint64_t* words) {
  if (column.validity == nullptr) {
    std::fill_n(words, kFusedBlockWords, ~uint64_t{0});
  } else {
    arrow::internal::CopyBitmap(column.validity, column.offset, n, reinterpret_cast<uint8_t*>(words), 0);
  }
}

// Per-slot sums of KI int64 and KD float columns of a block over every row of the key: a
// missing float (null or NaN) adds 0 (its bits masked, no branch) and counts itself, walking
// the bits of the missing rows of each 64, which are few. Each row's slot is read once for
// all columns, and the row counted in `counts` when given.
template <typename T, int KI, int KD>
void FoldKeyRowSums(const KeyRowInts* ints, const KeyRowFloats<T>* floats, const FusedBlock& block,
                    int64_t* counts) {
  uint64_t valid[KD > 0 ? KD : 1][kFusedBlockWords];
  for (int k = 0; k < KD; ++k) ValidWords(floats[k], block.n, valid[k]);
  uint64_t beyond[KI > 0 ? KI : 1] = {};
  const int32_t* slots = block.slots;
  for (int64_t first = 0; first < block.n; first += 64) {
    const int64_t count = std::min<int64_t>(64, block.n - first);
    uint64_t bits[KD > 0 ? KD : 1];
    uint64_t missing[KD > 0 ? KD : 1] = {};
    for (int k = 0; k < KD; ++k) bits[k] = valid[k][first / 64];
    // The columns' rows kFoldAhead on are asked for now.
    for (int64_t line = 0; line < 64; line += 8) {
      for (int k = 0; k < KI; ++k) PrefetchRow(ints[k].values + first + line, kFoldAhead);
      for (int k = 0; k < KD; ++k) PrefetchRow(floats[k].values + first + line, kFoldAhead);
    }
    for (int64_t i = first; i < first + count; ++i) {
      const int32_t slot = slots[i];
      if (counts != nullptr) ++counts[slot];
      for (int k = 0; k < KI; ++k) {
        ints[k].partials[slot].sum += ints[k].values[i];
        beyond[k] |= BeyondInt64Sum(ints[k].values[i]);
      }
      const int64_t j = i - first;
      for (int k = 0; k < KD; ++k) {
        const auto v = static_cast<double>(floats[k].values[i]);
        const uint64_t keep = ((bits[k] >> j) & 1) & static_cast<uint64_t>(v == v);
        missing[k] |= (keep ^ 1) << j;
        floats[k].sums[slot].AddKept(std::bit_cast<double>(std::bit_cast<uint64_t>(v) & (uint64_t{0} - keep)),
                                     keep != 0);
      }
    }
    for (int k = 0; k < KD; ++k) {
      if (floats[k].missing == nullptr) continue;
      ForEachSetBit(missing[k], [&](int64_t j) { ++floats[k].missing[slots[first + j]]; });
    }
  }
  for (int k = 0; k < KI; ++k) *ints[k].beyond = beyond[k];
}

// FoldKeyRowSums over int64 and T columns, up to two and three at a time.
template <typename T, int KI>
void FoldKeyRowSumsOf(const KeyRowInts* ints, const KeyRowFloats<T>* floats, size_t kd, const FusedBlock& block,
                      int64_t* counts) {
  switch (kd) {
    case 0: return FoldKeyRowSums<T, KI, 0>(ints, floats, block, counts);
    case 1: return FoldKeyRowSums<T, KI, 1>(ints, floats, block, counts);
    case 2: return FoldKeyRowSums<T, KI, 2>(ints, floats, block, counts);
    default: return FoldKeyRowSums<T, KI, 3>(ints, floats, block, counts);
  }
}

template <typename T>
void FoldKeyRowSums(const std::vector<KeyRowInts>& ints, const std::vector<KeyRowFloats<T>>& floats,
                    const FusedBlock& block, int64_t* counts) {
  size_t i = 0, d = 0;
  while (i < ints.size() || d < floats.size()) {
    const size_t ki = std::min<size_t>(2, ints.size() - i), kd = std::min<size_t>(3, floats.size() - d);
    switch (ki) {
      case 0: FoldKeyRowSumsOf<T, 0>(ints.data() + i, floats.data() + d, kd, block, counts); break;
      case 1: FoldKeyRowSumsOf<T, 1>(ints.data() + i, floats.data() + d, kd, block, counts); break;
      default: FoldKeyRowSumsOf<T, 2>(ints.data() + i, floats.data() + d, kd, block, counts); break;
    }
    i += ki;
    d += kd;
    counts = nullptr;
  }
}

// The fold of one aggregate over the blocks of a slice.
class FusedAggregate {
 public:
  virtual ~FusedAggregate() = default;
  virtual void Fold(const arrow::ArrayData& chunk, const FusedBlock& block) = 0;
  // The columns whose per-slot sums of the block's values the caller folds before Fold
  // (FoldKeyRowSums, with other columns at once, the key's rows counted in the block's
  // `key_counts`); none when Fold folds them itself. An int64 column joins when it misses no
  // value, a float column always.
  virtual std::optional<KeyRowInts> KeyRowIntSums(const arrow::ArrayData&, const FusedBlock&) { return std::nullopt; }
  virtual std::optional<KeyRowFloats<double>> KeyRowDoubleSums(const arrow::ArrayData&, const FusedBlock&) {
    return std::nullopt;
  }
  virtual std::optional<KeyRowFloats<float>> KeyRowFloatSums(const arrow::ArrayData&, const FusedBlock&) {
    return std::nullopt;
  }
  // From `from` group slots to `to`, between blocks (see GrowSlots).
  virtual void Grow(int64_t from, int64_t to) = 0;
  // The state of `groups` groups: slot g for group g < `groups`, then the slot `null_slot` when
  // it is >= 0.
  virtual arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(int64_t groups, int64_t null_slot) = 0;
};

// Per-slot int64 sums of a block of integers whose rows are the key's: false, with the sums to
// be dropped, when some value lies beyond 2^52 from zero, where kFusedBlock of them could
// pass int64. The test joins the loop: no pass of its own.
template <typename T>
bool FoldInt64Sums(const T* values, const FusedBlock& block, IntPartial* sums) {
  const int32_t* slots = block.slots;
  const int64_t n = block.n;
  uint64_t beyond = 0;
  for (int64_t i = 0; i < n; ++i) {
    sums[slots[i]].sum += static_cast<int64_t>(values[i]);
    beyond |= BeyondInt64Sum(values[i]);
  }
  return beyond == 0;
}

// The per-slot float sums of a sum or mean of floats: FoldKeyRowSums adds a block's values
// when the caller joins them (`folded` set then), FoldBlock otherwise.
template <typename T>
struct FusedFloatSums {
  explicit FusedFloatSums(int64_t slots) : sums(static_cast<size_t>(slots)) {}

  KeyRowFloats<T> KeyRow(const arrow::ArrayData& chunk, const FusedBlock& block, int64_t* missing) {
    folded = true;
    return {chunk.GetValues<T>(1) + block.begin, NullBitmap(chunk), chunk.offset + block.begin, sums.data(), missing};
  }

  template <typename KeyRowT>
  std::optional<KeyRowFloats<KeyRowT>> KeyRowOf(const arrow::ArrayData& chunk, const FusedBlock& block,
                                                int64_t* missing) {
    if constexpr (std::is_same_v<T, KeyRowT>) {
      if (block.key_counts != nullptr) return KeyRow(chunk, block, missing);
    }
    return std::nullopt;
  }

  // The state buffers of the sums: double sums, double errors.
  arrow::Result<std::pair<std::shared_ptr<arrow::Buffer>, std::shared_ptr<arrow::Buffer>>> Finish(int64_t groups,
                                                                                                 int64_t null_slot) {
    ARROW_ASSIGN_OR_RAISE(auto values, GatherSlots<double>(groups, null_slot, sums.data(),
                                                           [](const FloatSum& c) { return c.sum; }));
    ARROW_ASSIGN_OR_RAISE(auto errors, GatherSlots<double>(groups, null_slot, sums.data(),
                                                           [](const FloatSum& c) { return c.error; }));
    return std::make_pair(std::move(values), std::move(errors));
  }

  std::vector<FloatSum> sums;
  bool folded = false;
};

template <typename T>
class FusedSum : public FusedAggregate {
 public:
  explicit FusedSum(int64_t slots) : cells_(static_cast<size_t>(slots)) {}

  void Fold(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_integral_v<T>) {
      int64_t* cells = cells_.data();
      FoldBlock<T>(chunk, block, [cells](int32_t slot, T v) {
        cells[slot] = static_cast<int64_t>(static_cast<uint64_t>(cells[slot]) +
                                           static_cast<uint64_t>(static_cast<int64_t>(v)));
      });
    } else {
      if (cells_.folded) {
        cells_.folded = false;
        return;
      }
      FloatSum* sums = cells_.sums.data();
      FoldBlock<T>(chunk, block, [sums](int32_t slot, T v) { sums[slot].Add(static_cast<double>(v)); });
    }
  }

  std::optional<KeyRowFloats<double>> KeyRowDoubleSums(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_integral_v<T>) return std::nullopt;
    else return cells_.template KeyRowOf<double>(chunk, block, nullptr);
  }

  std::optional<KeyRowFloats<float>> KeyRowFloatSums(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_integral_v<T>) return std::nullopt;
    else return cells_.template KeyRowOf<float>(chunk, block, nullptr);
  }

  void Grow(int64_t from, int64_t to) override {
    if constexpr (std::is_integral_v<T>) {
      GrowSlots(cells_, from, to);
    } else {
      GrowSlots(cells_.sums, from, to);
    }
  }

  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(int64_t groups, int64_t null_slot) override {
    const int64_t n = groups + (null_slot >= 0 ? 1 : 0);
    if constexpr (std::is_integral_v<T>) {
      ARROW_ASSIGN_OR_RAISE(auto sums, GatherSlots<int64_t>(groups, null_slot, cells_.data(), [](int64_t c) { return c; }));
      return arrow::ArrayData::Make(arrow::int64(), n, {nullptr, std::move(sums)}, 0);
    } else {
      ARROW_ASSIGN_OR_RAISE(auto buffers, cells_.Finish(groups, null_slot));
      return arrow::ArrayData::Make(TypeOf<T>(), n, {nullptr, std::move(buffers.first), std::move(buffers.second)}, 0);
    }
  }

 private:
  // Integers wrap in int64; floats sum in double with their errors, whatever their type.
  std::conditional_t<std::is_integral_v<T>, std::vector<int64_t>, FusedFloatSums<T>> cells_;
};

template <typename T>
class FusedMean : public FusedAggregate {
 public:
  explicit FusedMean(int64_t slots)
      : counts_(static_cast<size_t>(slots)),
        missing_(std::is_integral_v<T> ? 0 : static_cast<size_t>(slots)),
        exact_(std::is_integral_v<T> ? static_cast<size_t>(slots) : 0),
        int_partials_(std::is_integral_v<T> ? static_cast<size_t>(slots) : 0),
        sums_(slots) {}

  void Fold(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    int64_t* counts = counts_.data();
    FloatSum* sums = sums_.sums.data();
    if constexpr (std::is_integral_v<T>) {
      // A slot counts the key's rows when the block's counts serve and no value is missing;
      // the rows add only their values.
      const T* values = chunk.GetValues<T>(1) + block.begin;
      const bool key_rows = block.key_counts != nullptr && NullBitmap(chunk) == nullptr;
      // Per-slot int64 sums of the block, unless some value could carry one past int64 or is
      // no double exactly.
      IntPartial* p = int_partials_.data();
      bool fits = false;
      if (folded_) {
        // The caller has folded them (KeyRowIntSums).
        fits = beyond_ == 0;
        folded_ = false;
      } else if (key_rows) {
        fits = FoldInt64Sums(values, block, p);
      } else {
        uint64_t beyond = 0;
        FoldBlock<T>(chunk, block, [p, &beyond](int32_t slot, T v) {
          p[slot].sum += static_cast<int64_t>(v);
          ++p[slot].count;
          beyond |= BeyondInt64Sum(v);
        });
        fits = beyond == 0;
      }
      __int128* exact = exact_.data();
      const auto drain = [&](int64_t s) {
        if (fits) {
          exact[s] += p[s].sum;
          counts[s] += key_rows ? block.key_counts[s] : p[s].count;
        }
        p[s] = IntPartial{};
      };
      for (int64_t s = 0; s < block.live; ++s) drain(s);
      drain(block.null_slot);
      p[block.trash] = IntPartial{};
      if (fits) return;
      // Values beyond 2^52 become doubles one by one, as pandas converts them.
      FoldBlock<T>(chunk, block, [counts, sums](int32_t slot, T v) {
        ++counts[slot];
        sums[slot].Add(static_cast<double>(v));
      });
    } else {
      if (sums_.folded) {
        // The caller has added them (KeyRowFloatSums): the key's rows less the missing values.
        sums_.folded = false;
        int64_t* missing = missing_.data();
        const auto drain = [&](int64_t s) {
          counts[s] += block.key_counts[s] - missing[s];
          missing[s] = 0;
        };
        for (int64_t s = 0; s < block.live; ++s) drain(s);
        drain(block.null_slot);
        missing[block.trash] = 0;
        return;
      }
      FoldBlock<T>(chunk, block, [counts, sums](int32_t slot, T v) {
        ++counts[slot];
        sums[slot].Add(static_cast<double>(v));
      });
    }
  }

  std::optional<KeyRowInts> KeyRowIntSums(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_same_v<T, int64_t>) {
      if (block.key_counts != nullptr && NullBitmap(chunk) == nullptr) {
        folded_ = true;
        return KeyRowInts{chunk.GetValues<int64_t>(1) + block.begin, int_partials_.data(), &beyond_};
      }
    }
    return std::nullopt;
  }

  std::optional<KeyRowFloats<double>> KeyRowDoubleSums(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_integral_v<T>) return std::nullopt;
    else return sums_.template KeyRowOf<double>(chunk, block, missing_.data());
  }

  std::optional<KeyRowFloats<float>> KeyRowFloatSums(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_integral_v<T>) return std::nullopt;
    else return sums_.template KeyRowOf<float>(chunk, block, missing_.data());
  }

  void Grow(int64_t from, int64_t to) override {
    GrowSlots(counts_, from, to);
    GrowSlots(missing_, from, to);
    GrowSlots(exact_, from, to);
    GrowSlots(int_partials_, from, to);
    GrowSlots(sums_.sums, from, to);
  }

  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(int64_t groups, int64_t null_slot) override {
    if constexpr (std::is_integral_v<T>) {
      // The exact part as two doubles that hold it whole (|exact| < 2^106), then the rest.
      for (size_t s = 0; s < exact_.size(); ++s) {
        const auto high = static_cast<double>(exact_[s]);
        const auto low = static_cast<double>(exact_[s] - static_cast<__int128>(high));
        FloatSum sum;
        sum.Add(high);
        sum.Add(low);
        sum.Merge(sums_.sums[s]);
        sums_.sums[s] = sum;
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto buffers, sums_.Finish(groups, null_slot));
    ARROW_ASSIGN_OR_RAISE(auto counts, GatherSlots<int64_t>(groups, null_slot, counts_.data(), [](int64_t c) { return c; }));
    const int64_t n = groups + (null_slot >= 0 ? 1 : 0);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity,
                          arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
    const int64_t* count = reinterpret_cast<const int64_t*>(counts->data());
    for (int64_t g = 0; g < n; ++g) {
      if (count[g] > 0) bit_util::SetBit(validity->mutable_data(), g);
    }
    const auto type = std::is_same_v<T, float> ? arrow::float32() : arrow::float64();
    return arrow::ArrayData::Make(
        type, n, {std::move(validity), std::move(buffers.first), std::move(counts), std::move(buffers.second)},
        arrow::kUnknownNullCount);
  }

 private:
  std::vector<int64_t> counts_;
  std::vector<int64_t> missing_;  // floats: per-slot missing values of one joined block
  // Integers: the blocks of values within 2^52 summed exactly (128 bits cannot overflow),
  // which is cheaper than float steps and, their values being doubles exactly, the same sum;
  // the other blocks' values go to the float sums, as doubles.
  std::vector<__int128> exact_;
  std::vector<IntPartial> int_partials_;  // integers: per-slot sums of one block
  FusedFloatSums<T> sums_;
  // Set when the caller folded this block's integer sums into the partials, noting in beyond_
  // whether some value lay beyond 2^52 from zero.
  bool folded_ = false;
  uint64_t beyond_ = 0;
};

template <typename T>
std::unique_ptr<FusedAggregate> MakeFused(const std::string& name, int64_t slots) {
  if (name == "hash_sum") return std::make_unique<FusedSum<T>>(slots);
  return std::make_unique<FusedMean<T>>(slots);
}

std::unique_ptr<FusedAggregate> MakeFused(const std::string& name, const arrow::DataType& type, int64_t slots) {
  return VisitType<SignedNumericTypes32Or64>(
      type, [&](auto tag) { return MakeFused<typename decltype(tag)::CType>(name, slots); },
      [] { return nullptr; });
}

// Whether the chunks of `a` and `b` have the same lengths.
bool SameChunks(const arrow::ChunkedArray& a, const arrow::ChunkedArray& b) {
  if (a.num_chunks() != b.num_chunks()) return false;
  for (int c = 0; c < a.num_chunks(); ++c) {
    if (a.chunk(c)->length() != b.chunk(c)->length()) return false;
  }
  return true;
}

// Whether the fused pass serves a slice: one numeric key grouped by hash, sums and means
// without options over numeric columns chunked as the key, compensated float sums.
bool FusedApplies(const ChunkedArrays& keys, const std::vector<Aggregation>& aggregations,
                  const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  if (keys.size() != 1 || !IsNumericKey(*keys[0]->type()) || hint.keys_sorted || options.key_grouping_mode != kHash ||
      options.sum_mode != GroupByAggregateOptions::CompensatedSum || aggregations.empty() ||
      keys[0]->length() > INT32_MAX) {
    return false;
  }
  for (const auto& aggregation : aggregations) {
    const auto& name = aggregation.function.name;
    if ((name != "hash_sum" && name != "hash_mean") || aggregation.function.options != nullptr ||
        !IsNumericKey(*aggregation.values->type()) || !SameChunks(*keys[0], *aggregation.values)) {
      return false;
    }
  }
  return true;
}

// The slots the fused pass keeps for `aggregates` aggregates: their cells together stay in
// cache.
int64_t MaxFusedSlots(size_t aggregates) {
  return kFusedCellBytes / (32 * static_cast<int64_t>(std::max<size_t>(aggregates, 1)));
}

// Whether the first block of a key the fused pass serves spans few enough values for it: the
// slices are then cut finer, as their merge is cheap and a slow thread holds up less.
bool LooksFused(const arrow::ChunkedArray& key, size_t aggregates) {
  if (key.num_chunks() == 0) return false;
  bool dense = false;
  const auto visited = VisitNumericKey(*key.type(), [&](auto tag) -> arrow::Status {
    using T = typename decltype(tag)::CType;
    const auto& chunk = key.chunk(0)->data();
    const auto extent = ExtentOf<T>(*chunk->Slice(0, std::min(kFusedBlock, chunk->length)));
    dense = DenseRangeOf(extent, MaxFusedSlots(aggregates)).has_value();
    return arrow::Status::OK();
  });
  return visited.ok() && dense;
}

// Whether the first rows of one string key hold few distinct values of at most 15 bytes: the
// slices are then cut finer, as for the fused pass.
bool LooksLikeFewStringsAtStart(const ChunkedArrays& keys) {
  constexpr int64_t kRows = 4096;
  constexpr int64_t kFew = 256;
  if (keys.size() != 1 || keys[0]->type()->id() != arrow::Type::STRING || keys[0]->num_chunks() == 0) return false;
  const auto& chunk = static_cast<const arrow::StringArray&>(*keys[0]->chunk(0));
  if (chunk.length() < kRows) return false;
  ShortKeyTable<int32_t> seen;
  int32_t distinct = 0;
  const auto head = chunk.Slice(0, kRows);
  const bool fits = ForEachShortKey(
      static_cast<const arrow::StringArray&>(*head),
      [&](int64_t, std::string_view, const ShortKey& key) {
        if (seen.FindOrAppend(key) == distinct) ++distinct;
      },
      [](int64_t) {});
  return fits && distinct <= kFew;
}

// The fused pass over a slice whose key is dense; none when it is not.
template <typename T>
arrow::Result<std::optional<AggregationResult>> FusedSlice(const arrow::ChunkedArray& key,
                                                          const std::vector<Aggregation>& aggregations,
                                                          bool dropna) {
  const int64_t rows = key.length();
  // The aggregates' cells together stay in cache (the rows hit them at random), else one
  // aggregate at a time is faster.
  const int64_t max_slots = std::min(MaxFusedSlots(aggregations.size()), std::max<int64_t>(rows, 1024));
  // Slots for the groups in order of first appearance, as many as the key's range so far
  // holds, then one for the null key, then the trash slot. The range grows block by block: the
  // key is read once, and the cells stay as small as its values allow.
  int64_t capacity = 0;
  std::vector<std::unique_ptr<FusedAggregate>> folds;
  for (const auto& aggregation : aggregations) {
    folds.push_back(MakeFused(aggregation.function.name, *aggregation.values->type(), capacity + 2));
  }
  std::vector<int64_t> key_counts(static_cast<size_t>(capacity + 2));
  std::vector<KeyRowInts> joint_ints;
  std::vector<KeyRowFloats<double>> joint_doubles;
  std::vector<KeyRowFloats<float>> joint_floats;
  const auto grow = [&](int64_t range) {
    if (range <= capacity) return;
    const int64_t to = std::min(max_slots, std::max(range, 2 * capacity));
    for (auto& fold : folds) fold->Grow(capacity, to);
    key_counts.resize(static_cast<size_t>(to + 2));
    capacity = to;
  };
  DenseKeyGrouper<T, int32_t> grouper;
  int32_t slots[kFusedBlock];
  for (int c = 0; c < key.num_chunks(); ++c) {
    const auto& chunk = key.chunk(c)->data();
    const uint8_t* validity = NullBitmap(*chunk);
    // The key's rows per slot are counted once per block when two or more means may share
    // them: means of floats, and means of integers that miss none.
    // The key's rows per slot are counted in one joint pass over the columns that join it:
    // floats, and int64 means that miss no value.
    const bool count_keys = std::any_of(aggregations.begin(), aggregations.end(), [c](const Aggregation& a) {
      const auto& values = *a.values->chunk(c)->data();
      return is_floating(values.type->id()) ||
             (a.function.name == "hash_mean" && values.type->id() == arrow::Type::INT64 && NullBitmap(values) == nullptr);
    });
    for (int64_t begin = 0; begin < chunk->length; begin += kFusedBlock) {
      const int64_t n = std::min(kFusedBlock, chunk->length - begin);
      const auto null_id = [&] { return static_cast<int32_t>(dropna ? capacity + 1 : capacity); };
      // Keys within the range met so far need no extent.
      const T* keys = chunk->GetValues<T>(1) + begin;
      if (!grouper.GroupCovered(keys, validity, chunk->offset + begin, n, null_id(), slots)) {
        const auto rows = chunk->Slice(begin, n);
        if (!grouper.Cover(ExtentOf<T>(*rows), max_slots)) return std::nullopt;
        grow(grouper.range_size());
        ARROW_RETURN_NOT_OK(grouper.Group(*rows, slots));
        const int32_t null_slot_id = null_id();
        for (int64_t i = 0; i < n; ++i) slots[i] = slots[i] < 0 ? null_slot_id : slots[i];
      }
      const int64_t null_slot = capacity;
      const FusedBlock block{begin, n, slots, static_cast<int32_t>(null_slot + 1), grouper.size(), null_slot,
                             count_keys ? key_counts.data() : nullptr};
      if (count_keys) {
        std::fill(key_counts.begin(), key_counts.begin() + block.live, 0);
        key_counts[static_cast<size_t>(null_slot)] = 0;
        key_counts[static_cast<size_t>(block.trash)] = 0;
        joint_ints.clear();
        joint_doubles.clear();
        joint_floats.clear();
        for (size_t j = 0; j < folds.size(); ++j) {
          const auto& values = *aggregations[j].values->chunk(c)->data();
          if (auto ints = folds[j]->KeyRowIntSums(values, block)) {
            joint_ints.push_back(*ints);
          } else if (auto doubles = folds[j]->KeyRowDoubleSums(values, block)) {
            joint_doubles.push_back(*doubles);
          } else if (auto floats = folds[j]->KeyRowFloatSums(values, block)) {
            joint_floats.push_back(*floats);
          }
        }
        // The rows per slot are counted in the first joint pass, when there is one.
        int64_t* counts = key_counts.data();
        if (!joint_ints.empty() || !joint_doubles.empty()) {
          FoldKeyRowSums(joint_ints, joint_doubles, block, std::exchange(counts, nullptr));
        }
        if (!joint_floats.empty()) FoldKeyRowSums({}, joint_floats, block, std::exchange(counts, nullptr));
        if (counts != nullptr) {
          for (int64_t i = 0; i < n; ++i) ++counts[slots[i]];
        }
      }
      for (size_t j = 0; j < folds.size(); ++j) folds[j]->Fold(*aggregations[j].values->chunk(c)->data(), block);
    }
  }
  const int64_t null_slot = capacity;
  const bool append_null = !dropna && grouper.has_null();
  ARROW_ASSIGN_OR_RAISE(auto key_array, grouper.Finish(append_null));
  AggregationResult result;
  for (auto& fold : folds) {
    ARROW_ASSIGN_OR_RAISE(auto state, fold->Finish(grouper.size(), append_null ? null_slot : -1));
    result.states.push_back(std::move(state));
  }
  result.groups.grouper.num_groups = key_array->length;
  result.groups.grouper.has_null = grouper.has_null();
  result.groups.null_rank = append_null ? grouper.null_rank() : -1;
  result.groups.keys = {std::move(key_array)};
  return result;
}

arrow::Result<AggregationResult> aggOneSlice(const ChunkedArrays& keys,
                                             const std::vector<Aggregation>& aggregations,
                                             const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint) {
  if (FusedApplies(keys, aggregations, options, hint)) {
    ARROW_ASSIGN_OR_RAISE(auto fused, VisitNumericKey(*keys[0]->type(), [&](auto tag) {
      return FusedSlice<typename decltype(tag)::CType>(*keys[0], aggregations, options.dropna);
    }));
    if (fused) return std::move(*fused);
  }
  AggregationResult result;
  ARROW_ASSIGN_OR_RAISE(result.groups, groupingKeys(keys, options, hint));
  for (const auto& aggregation : aggregations) {
    ARROW_ASSIGN_OR_RAISE(auto state,
                          aggregateTargetSlice(aggregation.values, result.groups.grouper,
                                               aggregation.function.name, aggregation.function.options,
                                               options));
    result.states.push_back(std::move(state));
  }
  return result;
}

ChunkedArrays SliceColumns(const ChunkedArrays& columns, int64_t offset, int64_t length) {
  ChunkedArrays sliced;
  for (const auto& column : columns) sliced.push_back(column->Slice(offset, length));
  return sliced;
}

std::vector<Aggregation> SliceAggregations(const std::vector<Aggregation>& aggregations,
                                           int64_t offset, int64_t length) {
  std::vector<Aggregation> sliced;
  for (const auto& aggregation : aggregations) {
    sliced.push_back({aggregation.values->Slice(offset, length), aggregation.function});
  }
  return sliced;
}

// GroupAndAggregatePerSlice: each slice grouped and aggregated by one task.
arrow::Result<AggregationSliceResults> aggSlice(int count, const std::vector<int64_t>& boundaries,
                                                const ChunkedArrays& keys,
                                                const std::vector<Aggregation>& aggregations,
                                                const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint) {
  AggregationSliceResults results(count);
  ARROW_RETURN_NOT_OK(OptionalParallelFor(options.parallel, count, [&](int i) -> arrow::Status {
    const int64_t offset = boundaries[static_cast<size_t>(i)];
    const int64_t length = boundaries[static_cast<size_t>(i) + 1] - offset;
    ARROW_ASSIGN_OR_RAISE(auto result, aggOneSlice(SliceColumns(keys, offset, length),
                                                   SliceAggregations(aggregations, offset, length),
                                                   options, hint));
    results.slice_groups[static_cast<size_t>(i)] = std::move(result.groups);
    results.slice_states[static_cast<size_t>(i)] = std::move(result.states);
    return arrow::Status::OK();
  }));
  return results;
}

// AggregationsAsTasks: the slices grouped by one task each, then one task per (slice,
// aggregation).
arrow::Result<AggregationSliceResults> aggSliceSeparation(
    int count, const std::vector<int64_t>& boundaries, const ChunkedArrays& keys,
    const std::vector<Aggregation>& aggregations, const GroupByAggregateOptions& options,
    const GroupByAggregateHint& hint) {
  AggregationSliceResults results(count);
  const int m = static_cast<int>(aggregations.size());
  for (auto& states : results.slice_states) states.resize(static_cast<size_t>(m));
  auto slice_of = [&](int s) {
    const int64_t offset = boundaries[static_cast<size_t>(s)];
    return std::make_pair(offset, boundaries[static_cast<size_t>(s) + 1] - offset);
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(options.parallel, count, [&](int s) -> arrow::Status {
    const auto [offset, length] = slice_of(s);
    ARROW_ASSIGN_OR_RAISE(results.slice_groups[static_cast<size_t>(s)],
                          groupingKeys(SliceColumns(keys, offset, length), options, hint));
    return arrow::Status::OK();
  }));
  ARROW_RETURN_NOT_OK(OptionalParallelFor(options.parallel, count * m, [&](int t) -> arrow::Status {
    const int s = t / m;
    const int a = t % m;
    const auto [offset, length] = slice_of(s);
    const Aggregation& aggregation = aggregations[static_cast<size_t>(a)];
    ARROW_ASSIGN_OR_RAISE(
        results.slice_states[static_cast<size_t>(s)][static_cast<size_t>(a)],
        aggregateTargetSlice(aggregation.values->Slice(offset, length),
                             results.slice_groups[static_cast<size_t>(s)].grouper, aggregation.function.name,
                             aggregation.function.options, options));
    return arrow::Status::OK();
  }));
  return results;
}

arrow::Result<AggregationSliceResults> aggregateSlices(const ChunkedArrays& keys,
                                                       const std::vector<Aggregation>& aggregations,
                                                       int capacity, const GroupByAggregateOptions& options,
                                                       const GroupByAggregateHint& hint) {
  ZUNA_LOG(4) << "aggregate\n";
  int64_t slices_per_thread = options.slices_per_thread;
  if (options.slice_mode == GroupByAggregateOptions::GroupAndAggregatePerSlice &&
      ((FusedApplies(keys, aggregations, options, hint) && LooksFused(*keys[0], aggregations.size())) ||
       LooksLikeFewStringsAtStart(keys))) {
    slices_per_thread = std::max<int64_t>(slices_per_thread, kFusedSlicesPerThread);
  }
  const auto boundaries = SliceBoundaries(keys[0]->length(), capacity, slices_per_thread);
  const auto count = static_cast<int64_t>(boundaries.size()) - 1;
  if (count * std::max<int64_t>(1, static_cast<int64_t>(aggregations.size())) > INT_MAX) {
    return arrow::Status::Invalid("too many slices: ", count);
  }
  ARROW_ASSIGN_OR_RAISE(const auto slice_mode, ToSliceMode(options.slice_mode));
  if (slice_mode == GroupByAggregateOptions::AggregationsAsTasks) {
    return aggSliceSeparation(static_cast<int>(count), boundaries, keys, aggregations, options, hint);
  }
  return aggSlice(static_cast<int>(count), boundaries, keys, aggregations, options, hint);
}

arrow::Result<std::shared_ptr<arrow::ArrayData>> finalize(const std::shared_ptr<arrow::ArrayData>& state,
                                                          const AggregateFunction& function,
                                                          const GroupByAggregateOptions& options) {
  auto kernel = FindGroupByKernel(function.name, state->type);
  if (kernel == nullptr) return arrow::Status::NotImplemented("finalizer not found: ", function.name);
  if (!kernel->finalize) return state;
  return kernel->finalize(state, options);
}

// With fixed-range grouping: drops the groups that no row holds, by the key's used flags.
arrow::Status filterFixedRangeKeyResult(KeyArrays& keys, arrow::ArrayVector& results) {
  const auto& key = keys[0];
  if (key->child_data.empty()) return arrow::Status::Invalid("a fixed-range key array without its used flags");
  ARROW_ASSIGN_OR_RAISE(auto indices,
                        cp::internal::GetTakeIndices(arrow::ArraySpan(*key->child_data[0]),
                                                     cp::FilterOptions::DROP, EngineMemoryPool()));
  auto index_array = arrow::MakeArray(indices);
  auto plain = key->Copy();
  plain->child_data.clear();
  ARROW_ASSIGN_OR_RAISE(auto taken, TakeArray(arrow::MakeArray(plain), index_array));
  keys[0] = taken->data();
  return TakeAll(results, index_array);
}

arrow::ArrayVector MakeArrays(const KeyArrays& data) {
  arrow::ArrayVector arrays;
  for (const auto& d : data) arrays.push_back(arrow::MakeArray(d));
  return arrays;
}

// Moves the null group from last to its place of first appearance: pandas' order without
// `sort` and with nulls kept.
arrow::Status PlaceNullGroup(GroupResult& result, int64_t null_rank) {
  if (null_rank < 0 || result.first.empty()) return arrow::Status::OK();
  const int64_t n = result.first[0]->length();
  if (null_rank >= n - 1) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto order, NullGroupAt(n, null_rank));
  ARROW_RETURN_NOT_OK(TakeAll(result.first, order));
  return TakeAll(result.second, order);
}

arrow::Result<GroupResult> mergeSlices(std::vector<KeyGroups>& slice_groups,
                                       const std::vector<KeyArrays>& slice_states,
                                       const std::vector<Aggregation>& aggregations,
                                       const GroupByAggregateOptions& options,
                                       const GroupByAggregateHint& hint) {
  ZUNA_LOG(4) << "merge\n";
  std::vector<KeyArrays> slice_keys;
  std::vector<int64_t> null_ranks;
  for (auto& groups : slice_groups) {
    slice_keys.push_back(std::move(groups.keys));
    null_ranks.push_back(groups.null_rank);
  }
  ARROW_ASSIGN_OR_RAISE(auto merged, mergeKeySlices(slice_keys, null_ranks, options, hint));
  slice_keys.clear();
  arrow::ArrayVector results(aggregations.size());
  ARROW_RETURN_NOT_OK(OptionalParallelFor(
      options.parallel, static_cast<int>(aggregations.size()), [&](int j) -> arrow::Status {
        const Aggregation& aggregation = aggregations[static_cast<size_t>(j)];
        std::vector<ArrayMapping> mappings;
        for (size_t s = 0; s < slice_states.size(); ++s) {
          mappings.push_back({slice_states[s][static_cast<size_t>(j)], merged.groupers[s]});
        }
        auto kernel = FindGroupByKernel(aggregation.function.name, mappings[0].values->type);
        if (kernel == nullptr) {
          return arrow::Status::NotImplemented("merger not found: ", aggregation.function.name);
        }
        ARROW_ASSIGN_OR_RAISE(auto state, kernel->merge(mappings, static_cast<size_t>(merged.groupers[0].num_groups),
                                                        options));
        ARROW_ASSIGN_OR_RAISE(state, finalize(state, aggregation.function, options));
        results[static_cast<size_t>(j)] = arrow::MakeArray(state);
        return arrow::Status::OK();
      }));
  if (options.key_grouping_mode == kFixedRange) {
    ARROW_RETURN_NOT_OK(filterFixedRangeKeyResult(merged.keys, results));
  }
  GroupResult result{MakeArrays(merged.keys), std::move(results)};
  if (!options.sort && !options.dropna) ARROW_RETURN_NOT_OK(PlaceNullGroup(result, merged.null_rank));
  return result;
}

arrow::Result<GroupResult> OneSlicePath(const ChunkedArrays& keys, const std::vector<Aggregation>& aggregations,
                                        const GroupByAggregateOptions& options,
                                        const GroupByAggregateHint& hint) {
  ARROW_ASSIGN_OR_RAISE(auto aggregated, aggOneSlice(keys, aggregations, options, hint));
  arrow::ArrayVector results;
  for (size_t j = 0; j < aggregations.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto state, finalize(aggregated.states[j], aggregations[j].function, options));
    results.push_back(arrow::MakeArray(state));
  }
  KeyArrays& key_data = aggregated.groups.keys;
  const bool fixed_range = options.key_grouping_mode == kFixedRange;
  if (fixed_range) ARROW_RETURN_NOT_OK(filterFixedRangeKeyResult(key_data, results));
  GroupResult result{MakeArrays(key_data), std::move(results)};
  if (options.sort && !fixed_range) {
    ARROW_ASSIGN_OR_RAISE(auto order, GroupOrder(key_data, options));
    ARROW_RETURN_NOT_OK(TakeAll(result.first, order));
    ARROW_RETURN_NOT_OK(TakeAll(result.second, order));
  } else if (!options.sort && !options.dropna && !fixed_range) {
    ARROW_RETURN_NOT_OK(PlaceNullGroup(result, aggregated.groups.null_rank));
  }
  return result;
}

// The smallest and largest non-null value of an integer column, if it has one.
template <typename T>
std::optional<std::pair<int64_t, int64_t>> MinMax(const arrow::ChunkedArray& column) {
  T lo = std::numeric_limits<T>::max();
  T hi = std::numeric_limits<T>::min();
  bool any = false;
  for (const auto& chunk : column.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    const T* values = data.GetValues<T>(1);
    const uint8_t* validity = NullBitmap(data);
    for (int64_t i = 0; i < data.length; ++i) {
      if (validity != nullptr && !bit_util::GetBit(validity, data.offset + i)) continue;
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return std::make_pair(static_cast<int64_t>(lo), static_cast<int64_t>(hi));
}

template <typename T>
bool KeysFitRange(const arrow::ChunkedArray& column, int64_t min, int64_t max) {
  if (!MakeFixedRange<T>(min, max)) return false;
  const auto extremes = MinMax<T>(column);
  return !extremes || (extremes->first >= min && extremes->second <= max);
}

// The key grouping mode to run: fixed range when there is one int32 or int64 key, the
// hint knows its range (or the caller asked for it) and every key lies in the range; hash
// grouping otherwise.
arrow::Result<int32_t> ResolveKeyGroupingMode(const ChunkedArrays& keys,
                                              const GroupByAggregateOptions& options,
                                              const GroupByAggregateHint& hint) {
  const bool asked = options.key_grouping_mode == kFixedRange;
  const auto it = hint.key_ranges.find(0);
  // Fixed-range groups come in key order: a known range serves only under `sort`; without
  // it hashing keeps the order of first appearance.
  const bool known = it != hint.key_ranges.end() && std::get<2>(it->second) && options.sort;
  if (keys.size() != 1 || !(asked || known)) return asked ? kHash : options.key_grouping_mode;
  const auto type = keys[0]->type()->id();
  if (type != arrow::Type::INT32 && type != arrow::Type::INT64) return kHash;
  if (it == hint.key_ranges.end()) return arrow::Status::Invalid("fixed-range grouping needs a key range");
  const int64_t min = std::get<0>(it->second);
  const int64_t max = std::get<1>(it->second);
  const bool fits = type == arrow::Type::INT32 ? KeysFitRange<int32_t>(*keys[0], min, max)
                                               : KeysFitRange<int64_t>(*keys[0], min, max);
  return fits ? kFixedRange : kHash;
}

// A request checked and made ready for the engine: the aggregations over their value
// columns, the options with the key grouping resolved, the keys in one chunk layout.
struct Request {
  std::vector<Aggregation> aggregations;
  GroupByAggregateOptions options;
  ChunkedArrays keys;
};

arrow::Result<Request> Prepare(const ChunkedArrays& values, const ChunkedArrays& keys,
                               const std::vector<cp::Aggregate>& aggregates, const GroupByAggregateOptions& options,
                               const GroupByAggregateHint& hint) {
  std::vector<int> targets;
  for (const auto& aggregate : aggregates) {
    ARROW_ASSIGN_OR_RAISE(auto target, AggregateTarget(aggregate, values.size()));
    targets.push_back(target);
  }
  if (!IsGroupByZunaAvailable(values, keys, aggregates, options)) {
    return arrow::Status::NotImplemented("groupby zuna is not available");
  }
  if (keys.empty()) return arrow::Status::NotImplemented("MultiKey is disabled");
  Request request;
  for (size_t j = 0; j < aggregates.size(); ++j) {
    ARROW_RETURN_NOT_OK(checkFunctionOptionsType(aggregates[j].function, aggregates[j].options));
    const auto& column = values[static_cast<size_t>(targets[j])];
    if (column->length() != keys[0]->length()) {
      return arrow::Status::Invalid("value and key columns differ in length");
    }
    request.aggregations.push_back({column, {aggregates[j].function, aggregates[j].options}});
  }
  if (options.slices_per_thread < 1) return arrow::Status::Invalid("slices_per_thread must be at least 1");

  request.options = options;
  // A pool thread never waits on other pool tasks.
  if (arrow::GetCpuThreadPoolCapacity() == 1 || arrow::internal::GetCpuThreadPool()->OwnsThisThread()) {
    request.options.parallel = false;
  }
  ARROW_ASSIGN_OR_RAISE(request.options.key_grouping_mode, ResolveKeyGroupingMode(keys, request.options, hint));
  ARROW_ASSIGN_OR_RAISE(request.keys, RechunkChunkedArraysConsistently(keys, 0, false, false));
  return request;
}

arrow::Result<GroupResult> GroupByAggregateZunaImpl(const ChunkedArrays& values, const ChunkedArrays& keys,
                                                    const std::vector<cp::Aggregate>& aggregates,
                                                    const GroupByAggregateOptions& options,
                                                    const GroupByAggregateHint& hint) {
  if (options.parallel) {
    ZUNA_LOG(4) << "GroupByAggregateZuna_\n";
  }
  ARROW_ASSIGN_OR_RAISE(auto request, Prepare(values, keys, aggregates, options, hint));
  const auto& copy = request.options;
  if (!copy.parallel || request.keys[0]->length() == 0) {
    return OneSlicePath(request.keys, request.aggregations, copy, hint);
  }
  ARROW_ASSIGN_OR_RAISE(auto sliced, aggregateSlices(request.keys, request.aggregations,
                                                     arrow::GetCpuThreadPoolCapacity(), copy, hint));
  return mergeSlices(sliced.slice_groups, sliced.slice_states, request.aggregations, copy, hint);
}

// The key check of the availability test.
arrow::Status CheckKeys(const ChunkedArrays& keys, const GroupByAggregateOptions& options) {
  if (keys.size() == 1 && options.allow_binary_key) {
    const auto id = keys[0]->type()->id();
    if (id == arrow::Type::STRING || id == arrow::Type::FIXED_SIZE_BINARY) return arrow::Status::OK();
  }
  if (keys.size() > 2) return arrow::Status::NotImplemented("MultiKey is disabled");
  for (const auto& key : keys) {
    if (!IsNumericKey(*key->type())) {
      return arrow::Status::NotImplemented("Unsupported key data type: ", key->type()->ToString());
    }
  }
  return arrow::Status::OK();
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool IsGroupByZunaAvailable(const ChunkedArrays& values, const ChunkedArrays& keys,
                            const std::vector<cp::Aggregate>& aggregates,
                            const GroupByAggregateOptions& options) {
  const auto key_check = CheckKeys(keys, options);
  if (!key_check.ok()) {
    if (options.parallel) {
      ZUNA_LOG(4) << "IsGroupByZunaAvailable" << " checkKey failed: " << key_check.message() << "\n";
    }
    return false;
  }
  for (const auto& aggregate : aggregates) {
    const auto target = AggregateTarget(aggregate, values.size());
    if (!target.ok()) return false;
    const auto& type = values[static_cast<size_t>(*target)]->type();
    if (FindGroupByKernel(aggregate.function, type) == nullptr) {
      if (options.parallel) {
        ZUNA_LOG(4) << "IsGroupByZunaAvailable" << " kernel not found for " << aggregate.function
                    << " with " << type->ToString() << "\n";
      }
      return false;
    }
    if (aggregate.options != nullptr && aggregate.function != "hash_count" &&
        aggregate.function != "hash_stddev" && aggregate.function != "hash_variance") {
      return false;
    }
  }
  return true;
}

arrow::Status checkFunctionOptionsType(const std::string& function,
                                       const FunctionOptionsPtr& function_options) {
  if (function_options == nullptr) return arrow::Status::OK();
  if (function == "hash_count") {
    if (dynamic_cast<const cp::CountOptions*>(function_options.get()) == nullptr) {
      return arrow::Status::Invalid("FunctionOption is not CountOptions");
    }
  } else if (function == "hash_stddev" || function == "hash_variance") {
    if (dynamic_cast<const cp::VarianceOptions*>(function_options.get()) == nullptr) {
      return arrow::Status::Invalid("FunctionOption is not VarianceOptions");
    }
    if (!function_options->Equals(cp::VarianceOptions(1, true, 0))) {
      return arrow::Status::NotImplemented("Unsupported VarianceOptions");
    }
  }
  return arrow::Status::OK();
}

arrow::Result<int> AggregateTarget(const cp::Aggregate& aggregate, size_t num_values) {
  if (aggregate.target.size() != 1 || aggregate.target[0].field_path() == nullptr ||
      aggregate.target[0].field_path()->indices().size() != 1) {
    return arrow::Status::Invalid("Aggregate.target must name one value column by position");
  }
  const int target = aggregate.target[0].field_path()->indices()[0];
  if (target < 0 || static_cast<size_t>(target) >= num_values) {
    return arrow::Status::Invalid("Aggregate.target is out of range");
  }
  return target;
}

bool HasDenseKeyRange(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t max_range) {
  bool dense = false;
  const auto visited = VisitNumericKey(*column->type(), [&](auto tag) -> arrow::Status {
    using T = typename decltype(tag)::CType;
    const bool threads = !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
    const RowSlices slices = MakeRowSlices(column->length(), threads);
    std::vector<KeyExtent<T>> extents(static_cast<size_t>(slices.count));
    ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, threads, [&](int s, int64_t begin, int64_t end) {
      extents[static_cast<size_t>(s)] = ExtentOf<T>(*column->Slice(begin, end - begin));
      return arrow::Status::OK();
    }));
    KeyExtent<T> all;
    for (const auto& extent : extents) all.Add(extent);
    dense = DenseRangeOf(all, max_range).has_value();
    return arrow::Status::OK();
  });
  return visited.ok() && dense;
}

std::vector<int64_t> SliceBoundaries(int64_t rows, int capacity, int64_t slices_per_thread) {
  const int64_t c = std::max(capacity, 1);
  const int64_t f = std::max<int64_t>(slices_per_thread, 1);
  const int64_t count = (f <= rows / c) ? c * f : std::min(c, rows);
  std::vector<int64_t> boundaries{0};
  if (count <= 0) return boundaries;
  const int64_t q = rows / count;
  const int64_t r = rows % count;
  for (int64_t i = 0; i < count; ++i) boundaries.push_back(boundaries.back() + q + (i < r ? 1 : 0));
  return boundaries;
}

arrow::Result<KeyGroups> groupingKeys(const ChunkedArrays& keys, const GroupByAggregateOptions& options,
                                      const GroupByAggregateHint& hint) {
  if (keys.size() == 1) return GroupOneKey(*keys[0], options, hint);
  if (keys.size() != 2) return arrow::Status::NotImplemented("MultiKey is disabled");
  const auto& type0 = *keys[0]->type();
  const auto& type1 = *keys[1]->type();
  if (!IsNumericKey(type0) || !IsNumericKey(type1)) return UnsupportedPair(type0, type1);
  ARROW_ASSIGN_OR_RAISE(auto aligned, RechunkChunkedArraysConsistently(keys, 0, false, false));
  return VisitNumericKey(type0, [&](auto a) {
    return VisitNumericKey(type1, [&](auto b) {
      using A = typename decltype(a)::CType;
      using B = typename decltype(b)::CType;
      return groupingDoubleKeys<A, B>(*aligned[0], *aligned[1], options.dropna);
    });
  });
}

arrow::Result<MergedKeys> mergeKeySlices(const std::vector<KeyArrays>& slice_keys,
                                         const std::vector<int64_t>& null_ranks,
                                         const GroupByAggregateOptions& options,
                                         const GroupByAggregateHint& hint) {
  if (slice_keys.empty()) return arrow::Status::Invalid("mergeKeySlices: no slice to merge");
  const size_t num_keys = slice_keys[0].size();
  for (const auto& slice : slice_keys) {
    bool same = slice.size() == num_keys;
    for (size_t k = 0; same && k < num_keys; ++k) {
      same = slice[k] != nullptr && slice[k]->type->Equals(*slice_keys[0][k]->type) &&
             slice[k]->length == slice[0]->length;
    }
    if (!same) return arrow::Status::Invalid("mergeKeySlices: slices with different keys");
  }
  if (num_keys == 2) {
    const auto& type0 = *slice_keys[0][0]->type;
    const auto& type1 = *slice_keys[0][1]->type;
    if (!IsNumericKey(type0) || !IsNumericKey(type1)) return UnsupportedPair(type0, type1);
    return VisitNumericKey(type0, [&](auto a) {
      return VisitNumericKey(type1, [&](auto b) {
        using A = typename decltype(a)::CType;
        using B = typename decltype(b)::CType;
        return mergeDoubleKeySlices<A, B>(slice_keys, options);
      });
    });
  }
  if (num_keys != 1) return arrow::Status::NotImplemented("MultiKey is disabled");
  const auto& type = slice_keys[0][0]->type;
  const bool fixed_range = options.key_grouping_mode == kFixedRange;
  switch (type->id()) {
    case arrow::Type::STRING: {
      arrow::ArrayVector arrays;
      for (const auto& slice : slice_keys) arrays.push_back(arrow::MakeArray(slice[0]));
      if (FitsShortKeys<arrow::StringBuilder>(arrow::ChunkedArray(std::move(arrays), type))) {
        // Few keys merge faster on this thread than the parallel merge's tasks start.
        constexpr int64_t kFewKeys = int64_t{1} << 15;
        int64_t keys = 0;
        for (const auto& slice : slice_keys) keys += slice[0]->length;
        if (options.sort && keys > kFewKeys) return MergeShortStringsSorted(type, slice_keys);
        ShortKeyGrouper<arrow::StringBuilder, int64_t> grouper(type);
        return MergeHashed(grouper, slice_keys, null_ranks, options);
      }
      BinaryKeyGrouper<arrow::StringBuilder, int64_t> grouper(type);
      return MergeHashed(grouper, slice_keys, null_ranks, options);
    }
    default:
      break;
  }
  if (IsFixedSizeKey(*type)) {
    BinaryKeyGrouper<arrow::FixedSizeBinaryBuilder, int64_t> grouper(type);
    return MergeHashed(grouper, slice_keys, null_ranks, options);
  }
  return VisitType<SignedNumericTypes32Or64>(
      *type,
      [&](auto tag) -> arrow::Result<MergedKeys> {
        using T = typename decltype(tag)::CType;
        if constexpr (std::is_integral_v<T>) {
          if (fixed_range) return MergeFixedRange<T>(slice_keys, hint);
        }
        return MergeNumeric<T>(slice_keys, null_ranks, options);
      },
      [&]() -> arrow::Result<MergedKeys> {
        return arrow::Status::NotImplemented("MergeKeySlicesVisitor: not implemented for ", type->ToString());
      });
}

arrow::Result<std::shared_ptr<arrow::Array>> TakeArray(const std::shared_ptr<arrow::Array>& values,
                                                       const std::shared_ptr<arrow::Array>& indices) {
  cp::ExecContext ctx(EngineMemoryPool());
  ctx.set_use_threads(false);
  const auto take_options = cp::TakeOptions::NoBoundsCheck();
  ARROW_ASSIGN_OR_RAISE(auto taken, zuna::CallFunction("array_take", {values, indices}, &take_options, &ctx));
  return taken.make_array();
}

arrow::Result<std::shared_ptr<arrow::ArrayData>> aggregateTargetSlice(
    const std::shared_ptr<arrow::ChunkedArray>& values, const TargetGrouper& grouper,
    const std::string& function, const FunctionOptionsPtr& function_options,
    const GroupByAggregateOptions& options) {
  const auto& type = values->type();
  if (type->id() == arrow::Type::STRING && !options.allow_binary_key) {
    return arrow::Status::NotImplemented("Aggregator not found: ", function);
  }
  auto kernel = FindGroupByKernel(function, type);
  if (kernel == nullptr) return arrow::Status::NotImplemented("Aggregator not found: ", function);
  std::vector<ArrayMapping> mappings;
  int64_t offset = 0;
  for (const auto& chunk : values->chunks()) {
    TargetGrouper sliced = grouper;
    sliced.ids = grouper.ids->Slice(offset, chunk->length());
    mappings.push_back({chunk->data(), std::move(sliced)});
    offset += chunk->length();
  }
  if (mappings.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(type, EngineMemoryPool()));
    mappings.push_back({empty->data(), grouper});
  }
  return kernel->aggregate(mappings, function_options, options);
}

arrow::Result<std::pair<arrow::ArrayVector, arrow::ArrayVector>> GroupByAggregateZuna_(
    const ChunkedArrays& values, const ChunkedArrays& keys, const std::vector<cp::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  return CatchOutOfMemory([&] { return GroupByAggregateZunaImpl(values, keys, aggregates, options, hint); });
}

arrow::Result<ZunaPartial> GroupByAggregateZunaPartial_(const ChunkedArrays& values, const ChunkedArrays& keys,
                                                        const std::vector<cp::Aggregate>& aggregates,
                                                        const GroupByAggregateOptions& options,
                                                        const GroupByAggregateHint& hint) {
  return CatchOutOfMemory([&]() -> arrow::Result<ZunaPartial> {
    GroupByAggregateOptions serial = options;
    serial.parallel = false;
    ARROW_ASSIGN_OR_RAISE(auto request, Prepare(values, keys, aggregates, serial, hint));
    ARROW_ASSIGN_OR_RAISE(auto aggregated, aggOneSlice(request.keys, request.aggregations, request.options, hint));
    // The merge reads the keys and states only: the row-sized ids go now.
    return ZunaPartial{std::move(aggregated.groups.keys), aggregated.groups.null_rank, std::move(aggregated.states),
                       request.options.key_grouping_mode};
  });
}

arrow::Result<std::pair<arrow::ArrayVector, arrow::ArrayVector>> MergeZunaPartials_(
    std::vector<ZunaPartial> partials, const std::vector<cp::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  if (partials.empty()) return arrow::Status::Invalid("MergeZunaPartials_: no partial to merge");
  GroupByAggregateOptions merge = options;
  merge.parallel = false;
  merge.key_grouping_mode = partials[0].key_grouping_mode;
  std::vector<Aggregation> aggregations;
  for (const auto& aggregate : aggregates) aggregations.push_back({nullptr, {aggregate.function, aggregate.options}});
  std::vector<KeyGroups> groups;
  std::vector<KeyArrays> states;
  for (auto& partial : partials) {
    if (partial.key_grouping_mode != merge.key_grouping_mode || partial.states.size() != aggregates.size()) {
      return arrow::Status::Invalid("MergeZunaPartials_: partials of different groupings");
    }
    KeyGroups g;
    g.keys = std::move(partial.keys);
    g.null_rank = partial.null_rank;
    groups.push_back(std::move(g));
    states.push_back(std::move(partial.states));
  }
  partials.clear();
  return CatchOutOfMemory([&] { return mergeSlices(groups, states, aggregations, merge, hint); });
}

}  // namespace zuna::internal
