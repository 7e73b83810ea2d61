// The sorted merge of a dictionary column's chunk dictionaries and the index transposition,
// templates over the index type and the value type. dict_unify_int*.cc instantiate the merge
// once per index type, so that its 32 value-and-index variants compile in parallel.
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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <queue>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/array_dict.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna::internal::sorted_merge {

inline arrow::Status TooLong(const arrow::DataType& index_type) {
  return arrow::Status::Invalid("unified dictionary does not fit the index type ",
                                index_type.ToString());
}

// ---- Values of one dictionary, and their order ----

template <typename ArrowType, typename Enable = void>
struct Values;

template <typename ArrowType>
struct Values<ArrowType, arrow::enable_if_number<ArrowType>> {
  using Value = typename ArrowType::c_type;
  using Builder = arrow::NumericBuilder<ArrowType>;

  explicit Values(const arrow::Array& array) : values(array.data()->GetValues<Value>(1)) {}
  Value operator[](int64_t j) const { return values[j]; }

  static bool Less(Value a, Value b) { return a < b || (IsNaN(b) && !IsNaN(a)); }
  static bool Equal(Value a, Value b) { return a == b || (IsNaN(a) && IsNaN(b)); }
  // NaN sorts last: a NaN pivot would cut nothing off.
  static bool Pivotable(Value v) { return !IsNaN(v); }
  static arrow::Status Append(Builder& builder, Value v) {
    builder.UnsafeAppend(v);
    return arrow::Status::OK();
  }

  const Value* values;
};

template <typename ArrowType>
struct Values<ArrowType, arrow::enable_if_base_binary<ArrowType>> {
  using Value = std::string_view;
  using Builder = typename arrow::TypeTraits<ArrowType>::BuilderType;
  using Offset = typename ArrowType::offset_type;

  explicit Values(const arrow::Array& array)
      : offsets(array.data()->GetValues<Offset>(1)),
        data(array.data()->GetValues<char>(2, /*absolute_offset=*/0)) {}
  Value operator[](int64_t j) const {
    return Value(data + offsets[j], static_cast<size_t>(offsets[j + 1] - offsets[j]));
  }

  // std::string_view compares bytes as unsigned char.
  static bool Less(Value a, Value b) { return a < b; }
  static bool Equal(Value a, Value b) { return a == b; }
  static bool Pivotable(Value) { return true; }
  static arrow::Status Append(Builder& builder, Value v) {
    return builder.Append(v.data(), static_cast<Offset>(v.size()));
  }

  const Offset* offsets;
  const char* data;
};

// ---- The merge ----

using MergeResult = std::pair<std::shared_ptr<arrow::Array>, std::vector<std::shared_ptr<arrow::Buffer>>>;

// One chunk dictionary sorted: its non-null entries as (value, dictionary position),
// ascending, equal values in position order; the transpose map to fill, its null entries
// already -1; and the piece-local position of every sorted entry, written by the merge.
template <typename V, typename I>
struct SortedDictionary {
  std::vector<std::pair<typename V::Value, int64_t>> entries;
  std::shared_ptr<arrow::ResizableBuffer> map;
  std::vector<I> local;
};

// The dictionary sort task: values are read once and sorted directly (no indirect reads).
template <typename V, typename I>
arrow::Status SortDictionary(const arrow::Array& dictionary, SortedDictionary<V, I>& sorted) {
  const int64_t length = dictionary.length();
  ARROW_ASSIGN_OR_RAISE(sorted.map, AllocateResizableBufferWithoutZeroPadding(
                                        length * static_cast<int64_t>(sizeof(I))));
  I* map = sorted.map->template mutable_data_as<I>();
  const V values(dictionary);
  auto& entries = sorted.entries;
  entries.reserve(static_cast<size_t>(length - dictionary.null_count()));
  if (dictionary.null_count() == 0) {
    for (int64_t j = 0; j < length; ++j) entries.emplace_back(values[j], j);
  } else {
    for (int64_t j = 0; j < length; ++j) {
      if (dictionary.IsValid(j)) {
        entries.emplace_back(values[j], j);
      } else {
        map[j] = -1;
      }
    }
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (V::Less(a.first, b.first)) return true;
    if (V::Less(b.first, a.first)) return false;
    return a.second < b.second;
  });
  sorted.local.resize(entries.size());
  return arrow::Status::OK();
}

// The first sorted entry of `sorted` whose value is not less than `pivot`.
template <typename V, typename I>
int64_t LowerBound(const SortedDictionary<V, I>& sorted, const typename V::Value& pivot) {
  const auto& entries = sorted.entries;
  return std::partition_point(entries.begin(), entries.end(),
                              [&](const auto& e) { return V::Less(e.first, pivot); }) -
         entries.begin();
}

// Per chunk, the sorted entries [begin, end) of the values v with lower <= v < upper.
template <typename V, typename I>
std::pair<std::vector<int64_t>, std::vector<int64_t>> getPartitionBoundaryIndices(
    const std::vector<SortedDictionary<V, I>>& sorted,
    const std::optional<typename V::Value>& lower, const std::optional<typename V::Value>& upper) {
  const size_t n = sorted.size();
  std::vector<int64_t> begins(n, 0), ends(n);
  for (size_t c = 0; c < n; ++c) {
    if (lower) begins[c] = LowerBound(sorted[c], *lower);
    ends[c] = upper ? LowerBound(sorted[c], *upper) : static_cast<int64_t>(sorted[c].entries.size());
  }
  return {std::move(begins), std::move(ends)};
}

// Merges one partition: its distinct values ascending as the piece, and for every sorted
// entry of the partition its piece position. Equal values, of several chunks or of one, get
// one position; the value kept is the first in chunk order.
template <typename V, typename I>
arrow::Result<std::shared_ptr<arrow::Array>> mergePartitionPriorityQueue(
    std::vector<SortedDictionary<V, I>>& sorted, std::vector<int64_t> cursors,
    const std::vector<int64_t>& ends, const arrow::DataType& index_type) {
  using Value = typename V::Value;
  struct Entry {
    Value value;
    int chunk;
  };
  // The top is the smallest value, of the lowest chunk among equals.
  auto compare = [](const Entry& a, const Entry& b) {
    if (V::Less(b.value, a.value)) return true;
    if (V::Less(a.value, b.value)) return false;
    return a.chunk > b.chunk;
  };
  const int n = static_cast<int>(sorted.size());
  std::vector<Entry> storage;
  storage.reserve(n);
  std::priority_queue<Entry, std::vector<Entry>, decltype(compare)> heap(compare, std::move(storage));
  int64_t total = 0;
  for (int c = 0; c < n; ++c) {
    if (cursors[c] >= ends[c]) continue;
    total += ends[c] - cursors[c];
    heap.push({sorted[c].entries[cursors[c]].first, c});
  }
  typename V::Builder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(total));
  constexpr int64_t kLargest = std::numeric_limits<I>::max();
  int64_t next = 0;
  while (!heap.empty()) {
    const Entry top = heap.top();
    heap.pop();
    if (next > kLargest) return TooLong(index_type);
    ARROW_RETURN_NOT_OK(V::Append(builder, top.value));
    const I position = static_cast<I>(next++);
    int c = top.chunk;
    for (;;) {
      const auto& entries = sorted[c].entries;
      I* local = sorted[c].local.data();
      int64_t cursor = cursors[c];
      const int64_t end = ends[c];
      do {
        local[cursor++] = position;
      } while (cursor < end && V::Equal(entries[cursor].first, top.value));
      cursors[c] = cursor;
      if (cursor < end) heap.push({entries[cursor].first, c});
      if (heap.empty() || !V::Equal(heap.top().value, top.value)) break;
      c = heap.top().chunk;
      heap.pop();
    }
  }
  std::shared_ptr<arrow::Array> piece;
  ARROW_RETURN_NOT_OK(builder.Finish(&piece));
  return piece;
}

template <typename ArrowType, typename I>
arrow::Result<MergeResult> mergeSortedDictionariesImpl(const arrow::ArrayVector& dictionaries,
                                                       bool use_threads,
                                                       const arrow::DataType& index_type) {
  using V = Values<ArrowType>;
  using Value = typename V::Value;
  const int n = static_cast<int>(dictionaries.size());
  std::vector<SortedDictionary<V, I>> sorted(n);
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads && n > 1, n, [&](int c) {
    return SortDictionary(*dictionaries[c], sorted[c]);
  }));

  // Pivots from the first chunk's sorted values, NaN excluded (it sorts last).
  const int target = use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  const auto& first = sorted[0].entries;
  auto pivotable = static_cast<int64_t>(first.size());
  while (pivotable > 0 && !V::Pivotable(first[pivotable - 1].first)) --pivotable;
  const int64_t step = (pivotable + target - 1) / target;
  std::vector<Value> pivots;
  for (int64_t x = step; step > 0 && x < pivotable; x += step) pivots.push_back(first[x].first);
  const int partitions = static_cast<int>(pivots.size()) + 1;
  const bool parallel = use_threads && partitions > 1;

  std::vector<std::shared_ptr<arrow::Array>> pieces(partitions);
  std::vector<std::vector<int64_t>> partition_begins(partitions), partition_ends(partitions);
  ARROW_RETURN_NOT_OK(OptionalParallelFor(parallel, partitions, [&](int p) -> arrow::Status {
    std::optional<Value> lower, upper;
    if (p > 0) lower = pivots[p - 1];
    if (p + 1 < partitions) upper = pivots[p];
    auto [begins, ends] = getPartitionBoundaryIndices(sorted, lower, upper);
    ARROW_ASSIGN_OR_RAISE(pieces[p], mergePartitionPriorityQueue(sorted, begins, ends, index_type));
    partition_begins[p] = std::move(begins);
    partition_ends[p] = std::move(ends);
    return arrow::Status::OK();
  }));

  // Checked before any position is written: every shifted position must fit I.
  std::vector<int64_t> offsets(partitions, 0);
  int64_t total = 0;
  for (int p = 0; p < partitions; ++p) {
    offsets[p] = total;
    total += pieces[p]->length();
  }
  if (total - 1 > static_cast<int64_t>(std::numeric_limits<I>::max())) return TooLong(index_type);
  // Every entry's unified position, the pieces before its partition counted, into the maps.
  ARROW_RETURN_NOT_OK(OptionalParallelFor(parallel, partitions, [&](int p) -> arrow::Status {
    const I offset = static_cast<I>(offsets[p]);
    for (int c = 0; c < n; ++c) {
      I* map = sorted[c].map->template mutable_data_as<I>();
      const auto& entries = sorted[c].entries;
      const I* local = sorted[c].local.data();
      for (int64_t x = partition_begins[p][c]; x < partition_ends[p][c]; ++x) {
        map[entries[x].second] = static_cast<I>(local[x] + offset);
      }
    }
    return arrow::Status::OK();
  }));

  ARROW_ASSIGN_OR_RAISE(auto unified, zuna::Concatenate(pieces, use_threads));
  std::vector<std::shared_ptr<arrow::Buffer>> maps(n);
  for (int c = 0; c < n; ++c) maps[c] = std::move(sorted[c].map);
  return MergeResult{std::move(unified), std::move(maps)};
}

template <typename I>
arrow::Result<MergeResult> mergeSortedDictionaries(const arrow::ArrayVector& dictionaries,
                                                   bool use_threads,
                                                   const arrow::DataType& index_type) {
  const auto& type = dictionaries[0]->type();
  return VisitType<SortedUnifyValueTypes>(
      *type,
      [&](auto tag) {
        using ArrowType = typename decltype(tag)::ArrowType;
        return mergeSortedDictionariesImpl<ArrowType, I>(dictionaries, use_threads, index_type);
      },
      [&] { return arrow::Status::Invalid("unexpected dictionary value type: ", type->ToString()); });
}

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

namespace zuna::internal {

template <typename IndexType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryZunaImple(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool ordered, bool use_threads) {
  using I = typename IndexType::c_type;
  const int n = column->num_chunks();
  const auto chunks = DynamicCastArrayVector<arrow::DictionaryArray>(column->chunks());
  arrow::ArrayVector dictionaries(n);
  for (int k = 0; k < n; ++k) dictionaries[k] = chunks[k]->dictionary();

  const auto& index_type = static_cast<const arrow::DictionaryType&>(*column->type()).index_type();
  ARROW_ASSIGN_OR_RAISE(auto merged,
                        sorted_merge::mergeSortedDictionaries<I>(dictionaries, use_threads, *index_type));
  auto& [unified, map_buffers] = merged;
  std::vector<sorted_merge::TransposeMap<I>> maps(n);
  for (int k = 0; k < n; ++k) {
    maps[k].entries = map_buffers[k]->template data_as<I>();
    maps[k].size = dictionaries[k]->length();
    maps[k].drops = dictionaries[k]->null_count() > 0;
  }
  auto type = arrow::dictionary(index_type, unified->type(), ordered);
  return sorted_merge::transposeDictionaries<I, I>(column->chunks(), maps, unified, type, use_threads);
}

}  // namespace zuna::internal
