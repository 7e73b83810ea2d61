// The sorted merge of a dictionary column's chunk dictionaries (dict_sorted_merge.cc, one
// instance per value type) and the index transposition, a template over the index type.
//
// Sorted merge: every chunk dictionary's (value, position) pairs are sorted; the value range
// is cut into partitions at pivots taken from the first chunk's sorted values; one task per
// partition merges the chunks' sorted values of its range k-way into a piece, noting each
// entry's piece-local position; once all pieces are known, one task per partition writes
// every entry's position plus the length of the pieces before it into its chunk's transpose
// map. The pieces, joined, are the unified dictionary. The order is a strict weak order
// (NaN after every number and equal to NaN, -0.0 equal to 0.0, strings by unsigned bytes),
// so equal values always fall into one partition and become one entry, the first met in
// chunk order. Null entries are left out; their map entries are -1, and the transposition
// turns the rows that point at them into nulls.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/array_dict.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/column/slice.h"
#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna::internal::sorted_merge {

inline arrow::Status TooLong(const arrow::DataType& index_type) {
  return arrow::Status::Invalid("unified dictionary does not fit the index type ",
                                index_type.ToString());
}

// The largest dictionary that indices of the integer `type` can address.
inline int64_t AddressableEntries(const arrow::DataType& type) {
  const int bits = static_cast<const arrow::FixedWidthType&>(type).bit_width();
  if (bits >= 64) return std::numeric_limits<int64_t>::max();
  return arrow::is_signed_integer(type.id()) ? int64_t{1} << (bits - 1) : int64_t{1} << bits;
}

// ---- The merge ----

// The unified dictionary, and per chunk the transpose map of its dictionary: maps[c][j] is
// the unified position of entry j, -1 for a null entry.
struct MergedDictionaries {
  std::shared_ptr<arrow::Array> dictionary;
  std::vector<std::vector<int64_t>> maps;
};

// The sorted merge of `dictionaries` (at least one, all of one of SortedUnifyValueTypes);
// a unified dictionary larger than `index_type` addresses is refused (TooLong), another
// value type too ("unexpected dictionary value type: ").
arrow::Result<MergedDictionaries> MergeSortedDictionaries(const arrow::ArrayVector& dictionaries,
                                                          bool use_threads,
                                                          const arrow::DataType& index_type);

// ---- The transposition ----

// One chunk's transpose map: entries[j] is the new index of its dictionary entry j, -1 when
// that entry was dropped.
template <typename M>
struct TransposeMap {
  const M* entries = nullptr;
  int64_t size = 0;
  bool drops = false;
};

template <typename T>
bool OutOfRange(T index, int64_t size) {
  if constexpr (std::is_signed_v<T>) {
    return index < 0 || static_cast<int64_t>(index) >= size;
  } else {
    return static_cast<uint64_t>(index) >= static_cast<uint64_t>(size);
  }
}

template <typename T>
arrow::Status IndexOutOfRange(T index, int64_t size) {
  using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
  return arrow::Status::Invalid("dictionary index ", static_cast<Wide>(index),
                                " is out of bounds for ", size, " dictionary values");
}

// `chunk` with its indices (of C type T) mapped through `map`, of `type` over `dictionary`.
// Null rows, and rows whose entry was dropped, are null slots holding 0; a valid index
// outside the map is refused.
template <typename T, typename M>
arrow::Result<std::shared_ptr<arrow::Array>> TransposeChunk(
    const arrow::ArrayData& chunk, const TransposeMap<M>& map,
    const std::shared_ptr<arrow::DataType>& type, const std::shared_ptr<arrow::Array>& dictionary) {
  const int64_t length = chunk.length;
  const int64_t offset = chunk.offset;
  const T* in = chunk.GetValues<T>(1);
  const M* entries = map.entries;
  const bool has_nulls = chunk.GetNullCount() > 0;
  const uint8_t* validity = has_nulls ? chunk.buffers[0]->data() : nullptr;
  ARROW_ASSIGN_OR_RAISE(auto values,
                        arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(T)), EngineMemoryPool()));
  T* out = values->mutable_data_as<T>();
  std::shared_ptr<arrow::Buffer> out_validity;
  uint8_t* dropped = nullptr;  // the output validity, when entries were dropped
  if (map.drops) {
    ARROW_ASSIGN_OR_RAISE(out_validity, arrow::AllocateBitmap(length, EngineMemoryPool()));
    dropped = out_validity->mutable_data();
    if (has_nulls) {
      arrow::internal::CopyBitmap(validity, offset, length, dropped, 0);
    } else {
      arrow::bit_util::SetBitsTo(dropped, 0, length, true);
    }
  } else if (has_nulls) {
    ARROW_ASSIGN_OR_RAISE(out_validity, SliceBitmapBuffer(chunk.buffers[0], offset, length));
  }

  auto gather = [&](int64_t start, int64_t run) -> arrow::Status {
    for (int64_t k = start; k < start + run; ++k) {
      const T index = in[k];
      if (ARROW_PREDICT_FALSE(OutOfRange(index, map.size))) return IndexOutOfRange(index, map.size);
      const M entry = entries[index];
      if (dropped != nullptr && entry < 0) {
        arrow::bit_util::ClearBit(dropped, k);
        out[k] = 0;
      } else {
        out[k] = static_cast<T>(entry);
      }
    }
    return arrow::Status::OK();
  };
  if (!has_nulls) {
    ARROW_RETURN_NOT_OK(gather(0, length));
  } else {
    std::memset(out, 0, static_cast<size_t>(length) * sizeof(T));
    ARROW_RETURN_NOT_OK(arrow::internal::VisitSetBitRuns(validity, offset, length, gather));
  }
  const auto& index_type = static_cast<const arrow::DictionaryType&>(*type).index_type();
  auto indices = arrow::ArrayData::Make(index_type, length, {std::move(out_validity), std::move(values)},
                                        arrow::kUnknownNullCount, 0);
  return std::make_shared<arrow::DictionaryArray>(type, arrow::MakeArray(std::move(indices)),
                                                  dictionary);
}

// Every chunk of `chunks` (indices of C type T) transposed through its map (maps[k], or
// maps[0] for every chunk when there is one map), one task per chunk.
template <typename T, typename M>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> transposeDictionaries(
    const arrow::ArrayVector& chunks, const std::vector<TransposeMap<M>>& maps,
    const std::shared_ptr<arrow::Array>& dictionary, const std::shared_ptr<arrow::DataType>& type,
    bool use_threads) {
  const int n = static_cast<int>(chunks.size());
  arrow::ArrayVector out(n);
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads && n > 1, n, [&](int k) -> arrow::Status {
    const auto& map = maps.size() == 1 ? maps[0] : maps[k];
    ARROW_ASSIGN_OR_RAISE(out[k], (TransposeChunk<T, M>(*chunks[k]->data(), map, type, dictionary)));
    return arrow::Status::OK();
  }));
  return arrow::ChunkedArray::Make(std::move(out), type);
}

}  // namespace zuna::internal::sorted_merge
