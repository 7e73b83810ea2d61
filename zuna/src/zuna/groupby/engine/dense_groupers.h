#pragma once

#include <bit>

// Fixed-range and dense-table groupers of integer-valued keys.

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <arrow/util/macros.h>

#include "zuna/src/zuna/groupby/validity_words.h"
#include "zuna/src/zuna/groupby/engine/hash_groupers.h"

namespace zuna::internal::groupby_detail {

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

// The slot of a key in the range [min, min + end) and whether the key is an integer of the
// range (`in`); NaN is none. A float goes to int64 by truncation and back: it is an integer
// exactly when it comes back unchanged (-0.0 as 0.0 compares equal), and a NaN or a value
// beyond int64 comes back as another value. No branch.
template <typename T>
ARROW_FORCE_INLINE uint64_t SlotOfKey(T v, uint64_t umin, uint64_t end, uint64_t& in) {
  if constexpr (std::is_floating_point_v<T>) {
    const auto d = static_cast<double>(v);
#if defined(__SSE2__) && defined(__x86_64__)
    // (the instruction, unlike a C++ cast, defines NaN and values beyond int64)
    const int64_t k = _mm_cvttsd_si64(_mm_set_sd(d));
    const uint64_t exact = static_cast<uint64_t>(static_cast<double>(k) == d);
#else
    const bool fits = d >= -0x1p63 && d < 0x1p63;  // false for NaN
    const int64_t k = fits ? static_cast<int64_t>(d) : 0;
    const uint64_t exact = static_cast<uint64_t>(fits && static_cast<double>(k) == d);
#endif
    const uint64_t slot = static_cast<uint64_t>(k) - umin;
    in = (slot < end) & exact;
    return slot;
  } else {
    const uint64_t slot = static_cast<uint64_t>(static_cast<int64_t>(v)) - umin;
    in = slot < end;
    return slot;
  }
}

// `slot` where `in` is 1, else `end`: by bits, as a compiler turns a select of an index into a
// branch, which rows with and without keys in the range mixed at random mispredict.
ARROW_FORCE_INLINE uint64_t SlotOrEnd(uint64_t slot, uint64_t in, uint64_t end) {
  return end ^ ((slot ^ end) & (uint64_t{0} - in));
}

// out[j] = map(slot of key j, or `end` for a key outside the range) for a run of `count` (at
// most 64) keys, and the OR of those ids in `all`; bit j of the result is set where key j is an
// integer of the range [min, min + end) (SlotOfKey). No branch per key.
//
// With `mask` (2^k - 1 >= end), where `map` takes any slot up to it, integer keys go first
// the short way: each slot masked to the table, only the largest checked against `end` after
// the run, which is taken again the long way when some key lies outside.
template <typename T, typename Map>
ARROW_FORCE_INLINE uint64_t MapKeyRun(const T* values, int64_t count, int64_t min, uint64_t end, uint64_t mask,
                                      Map& map, int32_t* out, int32_t& all) {
  const auto umin = static_cast<uint64_t>(min);
  if constexpr (std::is_integral_v<T>) {
    if (mask != 0) {
      uint64_t largest = 0;
      int32_t ids = 0;
      for (int64_t j = 0; j < count; ++j) {
        const uint64_t slot = static_cast<uint64_t>(static_cast<int64_t>(values[j])) - umin;
        largest = slot > largest ? slot : largest;
        const int32_t id = map(slot & mask);
        out[j] = id;
        ids |= id;
      }
      if (largest < end) {
        all = ids;
        return AllValidWord(count);
      }
    }
  }
  uint64_t in_rows = 0;
  int32_t run_all = 0;
  int64_t j = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // Two doubles at a time, their slots as int32: each goes to an int32 less min and back, and is
  // a key of the range when it comes back unchanged (NaN, fractions and values beyond int32 do
  // not). The way back is exact where min lies within 2^52 of zero and the range beside it.
  constexpr int64_t kExact = int64_t{1} << 52;
  if constexpr (std::is_same_v<T, double>) {
    if (end <= static_cast<uint64_t>(INT32_MAX) && min >= -kExact && min <= kExact - static_cast<int64_t>(end)) {
      const __m128d low = _mm_set1_pd(static_cast<double>(min));
      const __m128i size = _mm_set1_epi32(static_cast<int32_t>(end));
      // slot < size unsigned, as a signed compare of both with their top bits flipped
      const __m128i flip = _mm_set1_epi32(INT32_MIN);
      const __m128i flipped_size = _mm_xor_si128(size, flip);
      for (; j + 2 <= count; j += 2) {
        const __m128d x = _mm_loadu_pd(values + j);
        const __m128i slot = _mm_cvttpd_epi32(_mm_sub_pd(x, low));
        const __m128d back = _mm_add_pd(_mm_cvtepi32_pd(slot), low);
        const __m128i same = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpeq_pd(back, x)), _MM_SHUFFLE(3, 3, 2, 0));
        const __m128i in = _mm_and_si128(same, _mm_cmplt_epi32(_mm_xor_si128(slot, flip), flipped_size));
        const __m128i index = _mm_xor_si128(size, _mm_and_si128(_mm_xor_si128(slot, size), in));
        in_rows |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(in)) & 3) << j;
        const auto pair = static_cast<uint64_t>(_mm_cvtsi128_si64(index));
        const int32_t first = map(pair & 0xFFFFFFFFu);
        const int32_t second = map(pair >> 32);
        out[j] = first;
        out[j + 1] = second;
        run_all |= first | second;
      }
    }
  }
#endif
  for (; j < count; ++j) {
    uint64_t in = 0;
    const uint64_t slot = SlotOfKey(values[j], umin, end, in);
    in_rows |= in << j;
    const int32_t id = map(SlotOrEnd(slot, in, end));
    out[j] = id;
    run_all |= id;
  }
  all = run_all;
  return in_rows;
}

// out[i] = map(key i - min) for `n` keys that are all integers in [min, min + size), valid or
// not; a null key (by `validity` from bit `offset`, when given, or NaN) maps slot `size`, and
// sets `any_null`. `written` is the OR of the out values. False when some valid key is not such
// an integer. No branch per row.
//
// The keys are mapped by their values alone, 64 at a time, validity aside: a null row whose
// value is no key of the range (a NaN, mostly) maps slot `size` as it should, and the few others
// are set to it after their run. The rows whose keys are not in the range are then told apart
// by their bits: null, NaN without a validity, or outside (a NaN beside a validity too: the
// caller groups its rows the slower way).
//
// Without a validity, `mask` serves MapKeyRun (0: none).
template <typename T, typename Map>
bool SlotsInRange(const T* values, const uint8_t* validity, int64_t offset, int64_t n, int64_t min, int64_t size,
                  uint64_t mask, Map&& map, int32_t* out, bool& any_null, int32_t& written) {
  const auto end = static_cast<uint64_t>(size);
  uint64_t outside = 0;
  uint64_t nulls = 0;
  int32_t all = 0;
  const auto run = [&](int64_t first, int64_t count, uint64_t bits) {
    // The keys kSlotsAhead rows on are asked for now: the hardware alone streams them too late.
    for (int64_t line = 0; line < count; line += 8) PrefetchRow(values + first + line, kSlotsAhead);
    int32_t run_all = 0;
    const uint64_t in_rows =
        MapKeyRun(values + first, count, min, end, validity == nullptr ? mask : 0, map, out + first, run_all);
    if (validity == nullptr) {
      // without a validity a NaN is the missing key
      ForEachSetBit(~in_rows & AllValidWord(count), [&](int64_t j) {
        const T v = values[first + j];
        outside |= static_cast<uint64_t>(v == v);
        nulls |= static_cast<uint64_t>(v != v);
      });
      all |= run_all;
      return;
    }
    outside |= bits & ~in_rows;
    const uint64_t null_rows = ~bits & AllValidWord(count);
    nulls |= null_rows;
    const uint64_t set_null = null_rows & in_rows;
    if (set_null != 0) {
      ForEachSetBit(set_null, [&](int64_t j) { out[first + j] = map(end); });
      // The value under a null may be a slot no key has taken yet (-1): the run's ids again.
      if (run_all < 0) {
        run_all = 0;
        for (int64_t j = 0; j < count; ++j) run_all |= out[first + j];
      }
    }
    all |= run_all;
  };
  if (validity == nullptr) {
    for (int64_t first = 0; first < n; first += 64) run(first, std::min<int64_t>(64, n - first), 0);
  } else {
    ForEachValidityWord(validity, offset, n, run);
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
      : min_(range.min), range_(range.size), slots_(static_cast<size_t>(range.size) + 1, Id{-1}) {}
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
    // As many entries as the next power of two, for GroupCovered's masked slots: those past the
    // null key's entry (range->size) are never a group's.
    const auto entries = std::bit_ceil(static_cast<uint64_t>(range->size) + 1);
    std::vector<Id> slots(static_cast<size_t>(entries), Id{-1});
    if (size > 0) std::copy(slots_.begin(), slots_.begin() + size, slots.begin() + (min_ - lo));
    slots_ = std::move(slots);
    slot_mask_ = entries - 1;
    range_ = range->size;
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
    if (!SlotsInRange(values, validity, offset, n, min_, size, slot_mask_,
                      [slots](uint64_t slot) { return slots[slot]; }, ids, any_null, written)) {
      slots[size] = Id{-1};
      return false;
    }
    if (written >= 0) {
      slots[size] = Id{-1};
      if (any_null && null_rank_ < 0) null_rank_ = size_of_keys();
      return true;
    }
    // Some key is new: the slots first, then the ids in order of the rows.
    SlotsInRange(values, validity, offset, n, min_, size, slot_mask_,
                 [](uint64_t slot) { return static_cast<int32_t>(slot); }, ids, any_null, written);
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
  // The keys the range covers; slots_ holds one entry more, which no key takes (more still after
  // Cover).
  int64_t range_size() const { return range_; }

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
  int64_t range_ = 0;
  std::vector<Id> slots_;
  uint64_t slot_mask_ = 0;  // slots_.size() - 1 when a power of two (after Cover), else 0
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

}  // namespace zuna::internal::groupby_detail
