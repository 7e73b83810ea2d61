/*
 * Turns one or two key columns into a group id per row and the array of each group's key.
 * groupingKeys is the entry: a single key goes to GroupOneKey, which picks runs of equal
 * neighbours, a fixed range or hashing from the key's type, the grouping mode and the sorted hint.
 * Two numeric keys are first cut into the same chunks and widened to one of four type pairs, then
 * grouped together, and the groups' keys are put back in the caller's order and types.
 * LooksLikeDenseKeyRange stands apart from that path and judges a key column from a sample of its
 * rows. Ids and keys are built afresh by each call, so calls share no state here.
 */
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"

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

#include "zuna/src/zuna/groupby/engine/aggregation.h"
#include "zuna/src/zuna/groupby/engine/dense_groupers.h"
#include "zuna/src/zuna/groupby/engine/key_pairs.h"

namespace zuna::internal::groupby_detail {
namespace {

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
        // The null group's rank is the number of distinct keys met before the first missing row;
        // later missing rows leave it alone.
        if (null_rank < 0) null_rank = static_cast<int64_t>(keys.size());
        out[i] = -1;
        continue;
      }
      // The empty test takes the first key, as `previous` starts at 0 and a leading 0 would
      // otherwise open no group. `previous` outlives missing rows, so 0, 0, null, 0, 3 gets ids 0,
      // 0, -1, 0, 1. In an unsorted column a key that came back after another one would open a
      // second group, so the sorted hint has to hold. 0.0 and -0.0 compare equal and share the
      // group of whichever came first.
      if (keys.empty() || !(v == previous)) {
        keys.push_back(v);
        previous = v;
      }
      out[i] = static_cast<Id>(keys.size() - 1);
    }
    out += data.length;
  }
  const bool has_null = null_rank >= 0;
  // With dropna the null group is left out of the keys, yet has_null still reports that missing
  // rows were met. Their ids are -1 in both cases.
  const bool append_null = !dropna && has_null;
  ARROW_ASSIGN_OR_RAISE(auto key_array, NumericKeyArray(keys, append_null));
  return SingleKeyGroups(std::move(key_array), IdArray<Id>(std::move(ids), n), has_null,
                         append_null, null_rank);
}

}  // namespace
namespace {

// Both columns share one chunk layout.
template <typename A, typename B>
arrow::Result<KeyGroups> groupingDoubleKeys(const arrow::ChunkedArray& k0, const arrow::ChunkedArray& k1,
                                            bool dropna) {
  const int64_t n = k0.length();
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<int64_t>(n));
  // Whether either column misses a value is settled over all chunks before the first one is
  // grouped, since one grouper serves them all.
  DoubleKeyGrouper<A, B> grouper(HasMissing<A>(k0) || HasMissing<B>(k1), dropna);
  int64_t* out = MutableIds<int64_t>(ids);
  // Chunk c of both columns must hold the same rows, as the length and the step of `out` come from
  // the first column alone; groupingKeys rechunks them for this.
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

// The values of `data` converted one by one to To, its validity from bit 0.
template <typename From, typename To>
arrow::Result<std::shared_ptr<arrow::ArrayData>> ConvertKeyValues(const arrow::ArrayData& data,
                                                                  std::shared_ptr<arrow::DataType> to) {
  const int64_t n = data.length;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(To)), EngineMemoryPool()));
  // GetValues already steps over the array's offset, so the converted values start at row 0 and
  // the validity has to start at bit 0 as well.
  const From* in = data.GetValues<From>(1);
  To* out = reinterpret_cast<To*>(values->mutable_data());
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<To>(in[i]);
  std::shared_ptr<arrow::Buffer> validity;
  if (const uint8_t* bits = NullBitmap(data)) {
    // At offset 0 the bitmap is shared instead of copied. At offset 3, say, bit 3 belongs to row 0
    // and sharing would shift every null by three rows.
    if (data.offset == 0) {
      validity = data.buffers[0];
    } else {
      ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(EngineMemoryPool(), bits, data.offset, n));
    }
  }
  const int64_t nulls = validity != nullptr ? data.GetNullCount() : 0;
  return arrow::ArrayData::Make(std::move(to), n, {std::move(validity), std::move(values)}, nulls);
}

// ---------------------------------------------------------------------------------------

}  // namespace

// An int32 key beside a double becomes int64, so the pair is grouped as (int64, double). Float and
// double both take the default branch, whatever the other key is. So would a string type, which is
// why groupingKeys turns away keys that are not numeric before it asks.
std::shared_ptr<arrow::DataType> PairKeyType(const arrow::DataType& own, const arrow::DataType& other) {
  switch (own.id()) {
    case arrow::Type::INT32:
      return other.id() == arrow::Type::INT32 ? arrow::int32() : arrow::int64();
    case arrow::Type::INT64:
      return arrow::int64();
    default:
      return arrow::float64();
  }
}

// Conversions stay within integers or within floats. An int64 to double step is refused like any
// other pair, and beyond 2^53 it could merge distinct keys.
arrow::Result<std::shared_ptr<arrow::ArrayData>> KeyValuesAs(const std::shared_ptr<arrow::ArrayData>& data,
                                                             const std::shared_ptr<arrow::DataType>& to) {
  using arrow::Type;
  const Type::type from = data->type->id();
  if (from == to->id()) return data;
  if (from == Type::INT32 && to->id() == Type::INT64) return ConvertKeyValues<int32_t, int64_t>(*data, to);
  if (from == Type::INT64 && to->id() == Type::INT32) return ConvertKeyValues<int64_t, int32_t>(*data, to);
  if (from == Type::FLOAT && to->id() == Type::DOUBLE) return ConvertKeyValues<float, double>(*data, to);
  if (from == Type::DOUBLE && to->id() == Type::FLOAT) return ConvertKeyValues<double, float>(*data, to);
  return UnsupportedPair(*data->type, *to);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KeyValuesAs(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                                const std::shared_ptr<arrow::DataType>& to) {
  if (column->type()->Equals(*to)) return column;
  arrow::ArrayVector chunks;
  for (const auto& chunk : column->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto converted, KeyValuesAs(chunk->data(), to));
    chunks.push_back(arrow::MakeArray(std::move(converted)));
  }
  // The type is passed explicitly because a column without chunks has none to take it from.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), to);
}

// One key column.

// The hint's range for key 0, if there is one.
std::optional<std::pair<int64_t, int64_t>> HintRange(const GroupByAggregateHint& hint) {
  const auto it = hint.key_ranges.find(0);
  if (it == hint.key_ranges.end()) return std::nullopt;
  return std::make_pair(std::get<0>(it->second), std::get<1>(it->second));
}

namespace {

// The hint's range counts only in fixed-range mode, where a missing range or one that cannot hold
// the keys is an error, with no fallback to hashing. A range of up to 2147483645 values gets int32
// ids, a larger one int64.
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

// The longest key of the column decides how all of its keys are held: one key over a limit moves
// the whole column on to the next grouper. The length must therefore be known before the first row
// is grouped.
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
  // There are at most as many groups as rows, so with INT32_MAX rows the highest id is 2147483646
  // and still fits int32.
  if (column.length() <= INT32_MAX) return GroupByRuns<T, int32_t>(column, dropna);
  return GroupByRuns<T, int64_t>(column, dropna);
}

arrow::Result<KeyGroups> GroupOneKey(const arrow::ChunkedArray& column,
                                     const GroupByAggregateOptions& options,
                                     const GroupByAggregateHint& hint) {
  const arrow::DataType& type = *column.type();
  const bool dropna = options.dropna;
  std::optional<KeyGroups> out;
  // Fixed-range mode wins over the sorted hint. A sorted float key in that mode is therefore
  // hashed below, and sorted string keys are hashed too, as the runs handle numeric types only.
  if (hint.keys_sorted && options.key_grouping_mode != kFixedRange && IsNumericKey(type)) {
    ARROW_RETURN_NOT_OK(VisitNumericKey(type, [&](auto tag) -> arrow::Status {
      ARROW_ASSIGN_OR_RAISE(out, GroupSortedKey<typename decltype(tag)::CType>(column, dropna));
      return arrow::Status::OK();
    }));
    // `out` is filled here: a failed visit has already returned its status.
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

}  // namespace

}  // namespace zuna::internal::groupby_detail

namespace zuna::internal {

using namespace groupby_detail;

bool LooksLikeDenseKeyRange(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t max_range) {
  // Runs of rows spread evenly over the column: a pass over every row would cost a good part
  // of the grouping it chooses for.
  bool dense = false;
  const auto visited = VisitNumericKey(*column->type(), [&](auto tag) -> arrow::Status {
    using T = typename decltype(tag)::CType;
    KeyExtent<T> all;
    // The sample is 64 runs of 1024 rows, so a column of up to 65536 rows is read whole. In a
    // longer one an outlying key between the runs goes unseen: the answer is a guess to choose a
    // method by, not a bound on the keys.
    for (const auto& piece : SpreadRuns(*column, 64, 1024)) {
      all.Add(ExtentOf<T>(*piece->data()));
      if (all.fraction) break;
    }
    dense = DenseRangeOf(all, max_range).has_value();
    return arrow::Status::OK();
  });
  // A key type that is not numeric makes the visit fail, which counts as not dense and raises no
  // error.
  return visited.ok() && dense;
}

arrow::Result<KeyGroups> groupingKeys(const ChunkedArrays& keys, const GroupByAggregateOptions& options,
                                      const GroupByAggregateHint& hint) {
  if (keys.size() == 1) return GroupOneKey(*keys[0], options, hint);
  if (keys.size() != 2) return arrow::Status::NotImplemented("MultiKey is disabled");
  const auto& type0 = *keys[0]->type();
  const auto& type1 = *keys[1]->type();
  if (!IsNumericKey(type0) || !IsNumericKey(type1)) return UnsupportedPair(type0, type1);
  ARROW_ASSIGN_OR_RAISE(auto aligned, RechunkChunkedArraysConsistently(keys, 0, false, false));
  // Both target types come from the caller's own types, not from a key already widened.
  // PairKeyType looks at both, and int32 stays int32 only beside another int32.
  ARROW_ASSIGN_OR_RAISE(auto key0, KeyValuesAs(aligned[0], PairKeyType(type0, type1)));
  ARROW_ASSIGN_OR_RAISE(auto key1, KeyValuesAs(aligned[1], PairKeyType(type1, type0)));
  return VisitKeyPair(*key0->type(), *key1->type(), [&](auto a, auto b, bool swap) -> arrow::Result<KeyGroups> {
    using A = typename decltype(a)::CType;
    using B = typename decltype(b)::CType;
    // Keys (double, int64) arrive with `swap` set and are grouped as (int64, double). The tie
    // holds references, so no column is copied.
    const auto& [first, second] = swap ? std::tie(key1, key0) : std::tie(key0, key1);
    ARROW_ASSIGN_OR_RAISE(auto groups, (groupingDoubleKeys<A, B>(*first, *second, options.dropna)));
    // The order is restored before the types: the loop below matches groups.keys[k] with the type
    // of keys[k], and swapped keys would be converted to each other's type or refused.
    if (swap) std::swap(groups.keys[0], groups.keys[1]);
    for (size_t k = 0; k < 2; ++k) {
      // Narrowing loses nothing here, as each value was widened from this very type: an int32 key
      // 7 grouped as int64 comes back as 7.
      ARROW_ASSIGN_OR_RAISE(groups.keys[k], KeyValuesAs(groups.keys[k], keys[k]->type()));
    }
    return groups;
  });
}

}  // namespace zuna::internal
