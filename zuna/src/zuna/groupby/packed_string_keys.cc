#include "zuna/src/zuna/groupby/packed_string_keys.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <numeric>
#include <string_view>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/column/slice.h"
#include "zuna/src/zuna/common/flat_hash_map.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/groupby/short_key.h"
#include "zuna/src/zuna/groupby/string_codes.h"

namespace zuna::internal {
namespace {

namespace bit_util = arrow::bit_util;

// The distinct values of a coded key ascending, and per code its rank; the null code ranks
// last.
struct RankedKey {
  std::shared_ptr<arrow::Array> dictionary;
  std::vector<int32_t> ranks;  // distinct + 1 entries
};

template <typename Builder>
arrow::Result<RankedKey> Rank(const StringCodes& coded, const std::shared_ptr<arrow::DataType>& type) {
  const size_t n = coded.distinct.size();
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // string_view compares bytes unsigned: UTF-8 byte order is code point order.
  std::sort(order.begin(), order.end(),
            [&](int32_t a, int32_t b) { return coded.distinct[static_cast<size_t>(a)] < coded.distinct[static_cast<size_t>(b)]; });
  RankedKey ranked;
  ranked.ranks.resize(n + 1);
  Builder builder(type, EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(n)));
  int64_t bytes = 0;
  for (const auto& value : coded.distinct) bytes += static_cast<int64_t>(value.size());
  ARROW_RETURN_NOT_OK(builder.ReserveData(bytes));
  for (size_t r = 0; r < n; ++r) {
    ranked.ranks[static_cast<size_t>(order[r])] = static_cast<int32_t>(r);
    builder.UnsafeAppend(coded.distinct[static_cast<size_t>(order[r])]);
  }
  ranked.ranks[n] = static_cast<int32_t>(n);
  ARROW_ASSIGN_OR_RAISE(ranked.dictionary, builder.Finish());
  return ranked;
}

// packed[row] = sum of ranks[k][codes[k][row]] * strides[k]; a row with a null key is null
// under `dropna`.
template <typename P>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Pack(const std::vector<StringCodes>& coded,
                                                        const std::vector<RankedKey>& ranked,
                                                        const std::vector<int64_t>& strides, int64_t rows,
                                                        bool dropna, bool use_threads) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(P)), EngineMemoryPool()));
  std::shared_ptr<arrow::Buffer> validity;
  bool any_null = false;
  if (dropna) {
    for (const auto& key : coded) {
      const auto null_code = static_cast<int32_t>(key.distinct.size());
      any_null |= std::find(key.codes.begin(), key.codes.end(), null_code) != key.codes.end();
    }
  }
  if (any_null) {
    ARROW_ASSIGN_OR_RAISE(validity, arrow::AllocateBitmap(rows, EngineMemoryPool()));
  }
  P* out = reinterpret_cast<P*>(values->mutable_data());
  uint8_t* valid = any_null ? validity->mutable_data() : nullptr;
  // Slices of whole validity bytes, so that no two tasks write one byte.
  const RowSlices slices = MakeRowSlices(rows, use_threads);
  RowSlices aligned = slices;
  aligned.length = bit_util::RoundUp(slices.length, 8);
  aligned.count = static_cast<int>(bit_util::CeilDiv(rows, std::max<int64_t>(aligned.length, 1)));
  ARROW_RETURN_NOT_OK(ForEachRowSlice(aligned, use_threads, [&](int, int64_t begin, int64_t end) {
    std::fill(out + begin, out + end, P{0});
    for (size_t k = 0; k < coded.size(); ++k) {
      const int32_t* codes = coded[k].codes.data();
      const int32_t* ranks = ranked[k].ranks.data();
      const auto stride = static_cast<P>(strides[k]);
      for (int64_t row = begin; row < end; ++row) out[row] += static_cast<P>(ranks[codes[row]]) * stride;
    }
    if (valid != nullptr) {
      for (int64_t row = begin; row < end; ++row) {
        bool present = true;
        for (const auto& key : coded) present &= key.codes[static_cast<size_t>(row)] != static_cast<int32_t>(key.distinct.size());
        bit_util::SetBitTo(valid, row, present);
      }
    }
    return arrow::Status::OK();
  }));
  auto data = arrow::ArrayData::Make(arrow::CTypeTraits<P>::type_singleton(), rows, {validity, values},
                                     any_null ? arrow::kUnknownNullCount : 0);
  return std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(std::move(data)));
}

// Per packed value, the code of one key: (p / stride) % radix, null for the null code or a
// null p.
template <typename P>
arrow::Result<std::shared_ptr<arrow::Array>> KeyCodes(const arrow::ChunkedArray& packed, int64_t stride,
                                                      int64_t radix) {
  arrow::Int32Builder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(packed.length()));
  for (const auto& chunk : packed.chunks()) {
    const auto& array = static_cast<const arrow::NumericArray<typename arrow::CTypeTraits<P>::ArrowType>&>(*chunk);
    for (int64_t i = 0; i < array.length(); ++i) {
      const int64_t code = array.IsNull(i) ? radix - 1 : (static_cast<int64_t>(array.Value(i)) / stride) % radix;
      if (code < 0 || code >= radix - 1) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(static_cast<int32_t>(code));
      }
    }
  }
  return builder.Finish();
}

// Row slices of whole validity bytes, so that no two tasks write one byte; several per
// thread, so that a thread held up by the machine delays the pass less.
RowSlices ByteAlignedSlices(int64_t rows, bool use_threads) {
  constexpr int kSlicesPerThread = 4;
  RowSlices slices = MakeRowSlices(rows, use_threads);
  if (use_threads) {
    slices.count *= kSlicesPerThread;
    slices.length = rows / slices.count + (rows % slices.count != 0 ? 1 : 0);
  }
  slices.length = bit_util::RoundUp(slices.length, 8);
  slices.count = static_cast<int>(bit_util::CeilDiv(rows, std::max<int64_t>(slices.length, 1)));
  return slices;
}

// The distinct values of `values` ascending, and the dictionary of them.
template <typename Builder>
arrow::Result<std::shared_ptr<arrow::Array>> SortedDictionary(std::vector<std::string_view>& values,
                                                              const std::shared_ptr<arrow::DataType>& type) {
  // string_view compares bytes unsigned: UTF-8 byte order is code point order.
  std::sort(values.begin(), values.end());
  Builder builder(type, EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(values.size())));
  int64_t bytes = 0;
  for (const auto& value : values) bytes += static_cast<int64_t>(value.size());
  ARROW_RETURN_NOT_OK(builder.ReserveData(bytes));
  for (const auto& value : values) builder.UnsafeAppend(value);
  return builder.Finish();
}

// Two or three keys of one string type whose values all fit a ShortKey. Every row slice codes
// each key against a small table of its own and writes the row's slice-local codes, kBits
// bits per key (all ones for a null), into one word; the slices' values are then ranked
// together and the words rewritten once into packed ranks. None when some value is longer than
// a ShortKey or some slice meets more values than its bits hold.
template <typename ArrayType, typename Builder, size_t kKeys>
arrow::Result<std::optional<PackedStringKeys>> PackShortKeys(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, bool dropna, bool use_threads) {
  using Word = std::conditional_t<kKeys == 2, uint32_t, uint64_t>;
  constexpr int kBits = kKeys == 2 ? 16 : 21;
  constexpr Word kMask = (Word{1} << kBits) - 1;
  const int64_t rows = keys[0]->length();
  const RowSlices slices = ByteAlignedSlices(rows, use_threads);
  // Written by the slices' tasks only: its pages are first touched in parallel.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> local_buffer,
                        arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(Word)), EngineMemoryPool()));
  Word* local = reinterpret_cast<Word*>(local_buffer->mutable_data());
  // seen[s][k]: the values slice s met in key k, in order of first appearance.
  std::vector<std::array<std::vector<std::string_view>, kKeys>> seen(static_cast<size_t>(slices.count));
  std::vector<uint8_t> refused(static_cast<size_t>(slices.count), 0);
  std::vector<uint8_t> met_null(static_cast<size_t>(slices.count), 0);
  ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    bool any_null = false;
    // Codes key k of the slice's rows by keys of type Key; false when some value is longer
    // than a Key holds. The fields of the keys before k are kept, so that a key can be coded
    // again by a wider Key.
    const auto code = [&](auto key_tag, size_t k) {
      using Key = decltype(key_tag);
      KeyTable<Key, Word> table(/*sparse=*/true);
      auto& values = seen[static_cast<size_t>(s)][k];
      values.clear();
      Word met = 0;  // values.size(), counted apart: a new value's code is that count
      const int shift = kBits * static_cast<int>(k);
      const Word kept = static_cast<Word>((Word{1} << shift) - 1);
      Word* out = local + begin;
      const auto rows_of_key = SliceChunkedArray(keys[k], begin, end - begin);
      for (const auto& chunk : rows_of_key->chunks()) {
        const auto& array = static_cast<const ArrayType&>(*chunk);
        // (the key's place taken by value: the compiler cannot tell `out` from it)
        Word* const rows = out;
        const auto put = [rows, first_key = k == 0, kept, shift](int64_t i, Word code) {
          rows[i] = first_key ? code : static_cast<Word>((rows[i] & kept) | (code << shift));
        };
        const bool fits = ForEachShortKey<Key>(
            array,
            [&](int64_t i, std::string_view value, const Key& key) {
              const Word code = table.FindOrAppend(key);
              put(i, code);
              if (code == met) {
                values.push_back(value);
                ++met;
              }
            },
            [&](int64_t i) {
              put(i, kMask);
              any_null = true;
            });
        if (!fits) return false;
        out += array.length();
      }
      return true;
    };
    bool too_long = false;
    for (size_t k = 0; k < kKeys && !too_long; ++k) {
      // Most keys fit a word: a longer value codes the key again as ShortKeys.
      too_long = !code(WordKey{}, k) && !code(ShortKey{}, k);
      too_long |= seen[static_cast<size_t>(s)][k].size() >= kMask;
    }
    refused[static_cast<size_t>(s)] = too_long ? 1 : 0;
    met_null[static_cast<size_t>(s)] = any_null ? 1 : 0;
    return arrow::Status::OK();
  }));
  if (std::find(refused.begin(), refused.end(), 1) != refused.end()) return std::nullopt;

  // Every key's values over all slices, ranked; ranks[s][k][code] the rank of a slice-local
  // code, its last entry the null's rank.
  PackedStringKeys packed;
  std::vector<std::array<std::vector<int32_t>, kKeys>> ranks(static_cast<size_t>(slices.count));
  for (size_t k = 0; k < kKeys; ++k) {
    FlatHashMap<std::string_view, int32_t> distinct;
    std::vector<std::string_view> values;
    for (const auto& slice : seen) {
      for (const auto& value : slice[k]) {
        if (distinct.try_emplace(value, 0).second) values.push_back(value);
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto dictionary, SortedDictionary<Builder>(values, keys[k]->type()));
    for (size_t r = 0; r < values.size(); ++r) distinct[values[r]] = static_cast<int32_t>(r);
    for (size_t s = 0; s < seen.size(); ++s) {
      auto& slice_ranks = ranks[s][k];
      for (const auto& value : seen[s][k]) slice_ranks.push_back(distinct[value]);
      slice_ranks.push_back(static_cast<int32_t>(values.size()));
    }
    packed.dictionaries.push_back(std::move(dictionary));
    packed.radices.push_back(static_cast<int64_t>(values.size()) + 1);
  }
  std::array<int64_t, kKeys> strides;
  int64_t product = 1;
  for (size_t k = kKeys; k-- > 0;) {
    strides[k] = product;
    if (__builtin_mul_overflow(product, packed.radices[k], &product)) return std::nullopt;
  }

  const auto pack = [&](auto tag) -> arrow::Status {
    using P = decltype(tag);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                          arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(P)), EngineMemoryPool()));
    std::shared_ptr<arrow::Buffer> validity;
    const bool any_null = std::find(met_null.begin(), met_null.end(), 1) != met_null.end();
    if (dropna && any_null) {
      ARROW_ASSIGN_OR_RAISE(validity, arrow::AllocateBitmap(rows, EngineMemoryPool()));
    }
    P* out = reinterpret_cast<P*>(values->mutable_data());
    uint8_t* valid = validity == nullptr ? nullptr : validity->mutable_data();
    std::vector<int64_t> nulls(static_cast<size_t>(slices.count), 0);
    ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
      // A null field (all ones) lies past the slice's codes: it takes the last entry, the
      // null's rank.
      std::array<const int32_t*, kKeys> slice_ranks;
      std::array<Word, kKeys> last;
      std::array<P, kKeys> slice_strides;
      for (size_t k = 0; k < kKeys; ++k) {
        const auto& key_ranks = ranks[static_cast<size_t>(s)][k];
        slice_ranks[k] = key_ranks.data();
        last[k] = static_cast<Word>(key_ranks.size() - 1);
        slice_strides[k] = static_cast<P>(strides[k]);
      }
      const auto value_of = [&](Word word) {
        P value = 0;
        for (size_t k = 0; k < kKeys; ++k) {
          const Word code = std::min<Word>((word >> (kBits * k)) & kMask, last[k]);
          value += static_cast<P>(slice_ranks[k][code]) * slice_strides[k];
        }
        return value;
      };
      if (valid == nullptr) {
        for (int64_t row = begin; row < end; ++row) out[row] = value_of(local[row]);
        return arrow::Status::OK();
      }
      // Slices start on whole bytes: each byte of validity is gathered and written once.
      int64_t slice_nulls = 0;
      for (int64_t row = begin; row < end; row += 8) {
        const int64_t count = std::min<int64_t>(8, end - row);
        uint8_t bits = 0;
        for (int64_t j = 0; j < count; ++j) {
          const Word word = local[row + j];
          out[row + j] = value_of(word);
          bool present = true;
          for (size_t k = 0; k < kKeys; ++k) present &= ((word >> (kBits * k)) & kMask) != kMask;
          bits |= static_cast<uint8_t>(present ? 1 : 0) << j;
          slice_nulls += present ? 0 : 1;
        }
        valid[row / 8] = bits;
      }
      nulls[static_cast<size_t>(s)] = slice_nulls;
      return arrow::Status::OK();
    }));
    int64_t null_count = 0;
    for (const auto n : nulls) null_count += n;
    if (null_count == 0) validity = nullptr;
    packed.packed = std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(
        arrow::ArrayData::Make(arrow::CTypeTraits<P>::type_singleton(), rows, {validity, values}, null_count)));
    return arrow::Status::OK();
  };
  if (product - 1 <= std::numeric_limits<int32_t>::max()) {
    ARROW_RETURN_NOT_OK(pack(int32_t{}));
  } else {
    ARROW_RETURN_NOT_OK(pack(int64_t{}));
  }
  return packed;
}

}  // namespace

arrow::Result<std::optional<PackedStringKeys>> PackStringKeys(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, bool dropna, bool use_threads) {
  const int64_t rows = keys.empty() ? 0 : keys[0]->length();
  for (const auto& key : keys) {
    const auto id = key->type()->id();
    if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING) {
      return arrow::Status::TypeError("PackStringKeys: a utf8 key expected, got ", key->type()->ToString());
    }
    if (key->length() != rows) return arrow::Status::Invalid("PackStringKeys: keys of different lengths");
  }
  if (keys.size() == 2 || keys.size() == 3) {
    bool one_type = true;
    for (const auto& key : keys) one_type &= key->type()->id() == arrow::Type::STRING;
    std::optional<PackedStringKeys> packed;
    if (one_type) {
      ARROW_ASSIGN_OR_RAISE(packed, keys.size() == 2
                                        ? (PackShortKeys<arrow::StringArray, arrow::StringBuilder, 2>(keys, dropna, use_threads))
                                        : (PackShortKeys<arrow::StringArray, arrow::StringBuilder, 3>(keys, dropna, use_threads)));
    }
    if (packed) return packed;
  }
  std::vector<StringCodes> coded;
  std::vector<RankedKey> ranked;
  PackedStringKeys out;
  for (const auto& key : keys) {
    ARROW_ASSIGN_OR_RAISE(auto codes, EncodeStrings(key, use_threads));
    ARROW_ASSIGN_OR_RAISE(auto ranks, key->type()->id() == arrow::Type::STRING
                                          ? Rank<arrow::StringBuilder>(codes, key->type())
                                          : Rank<arrow::LargeStringBuilder>(codes, key->type()));
    out.radices.push_back(static_cast<int64_t>(codes.distinct.size()) + 1);
    out.dictionaries.push_back(ranks.dictionary);
    coded.push_back(std::move(codes));
    ranked.push_back(std::move(ranks));
  }
  // The last key varies fastest: packed order is the tuples' order.
  std::vector<int64_t> strides(keys.size());
  int64_t product = 1;
  for (size_t k = keys.size(); k-- > 0;) {
    strides[k] = product;
    if (__builtin_mul_overflow(product, out.radices[k], &product)) return std::nullopt;
  }
  if (product - 1 <= std::numeric_limits<int32_t>::max()) {
    ARROW_ASSIGN_OR_RAISE(out.packed, Pack<int32_t>(coded, ranked, strides, rows, dropna, use_threads));
  } else {
    ARROW_ASSIGN_OR_RAISE(out.packed, Pack<int64_t>(coded, ranked, strides, rows, dropna, use_threads));
  }
  return out;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> UnpackStringKeys(
    const arrow::ChunkedArray& packed, const PackedStringKeys& keys) {
  const auto id = packed.type()->id();
  if (id != arrow::Type::INT32 && id != arrow::Type::INT64) {
    return arrow::Status::TypeError("UnpackStringKeys: an int32 or int64 key expected, got ",
                                    packed.type()->ToString());
  }
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out;
  int64_t stride = 1;
  std::vector<int64_t> strides(keys.radices.size());
  for (size_t k = keys.radices.size(); k-- > 0;) {
    strides[k] = stride;
    stride *= keys.radices[k];
  }
  for (size_t k = 0; k < keys.radices.size(); ++k) {
    ARROW_ASSIGN_OR_RAISE(auto codes, id == arrow::Type::INT32
                                          ? KeyCodes<int32_t>(packed, strides[k], keys.radices[k])
                                          : KeyCodes<int64_t>(packed, strides[k], keys.radices[k]));
    arrow::compute::ExecContext context(EngineMemoryPool());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken,
                          arrow::compute::Take(keys.dictionaries[k], codes,
                                               arrow::compute::TakeOptions::Defaults(), &context));
    out.push_back(std::make_shared<arrow::ChunkedArray>(taken.make_array()));
  }
  return out;
}

}  // namespace zuna::internal
