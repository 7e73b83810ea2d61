// The sorted merge of a dictionary column's chunk dictionaries (see dict_sorted_merge.h), one
// instance per 64-bit or string value type (32-bit values merge widened). The index type is a
// value here, not a template argument: the sort and the k-way merge do not depend on it.
#include "zuna/src/zuna/compute/dict_sorted_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <queue>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/cast.h>

#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/compute/dict.h"

namespace zuna::internal::sorted_merge {
namespace {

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

// One chunk dictionary sorted: its non-null entries as (value, dictionary position),
// ascending, equal values in position order; the transpose map to fill, its null entries
// already -1; and the piece-local position of every sorted entry, written by the merge.
template <typename V>
struct SortedDictionary {
  std::vector<std::pair<typename V::Value, int64_t>> entries;
  std::vector<int64_t> map;
  std::vector<int64_t> local;
};

// The dictionary sort task: values are read once and sorted directly (no indirect reads).
template <typename V>
arrow::Status SortDictionary(const arrow::Array& dictionary, SortedDictionary<V>& sorted) {
  const int64_t length = dictionary.length();
  sorted.map.resize(static_cast<size_t>(length));
  int64_t* map = sorted.map.data();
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
template <typename V>
int64_t LowerBound(const SortedDictionary<V>& sorted, const typename V::Value& pivot) {
  const auto& entries = sorted.entries;
  return std::partition_point(entries.begin(), entries.end(),
                              [&](const auto& e) { return V::Less(e.first, pivot); }) -
         entries.begin();
}

// Per chunk, the sorted entries [begin, end) of the values v with lower <= v < upper.
template <typename V>
std::pair<std::vector<int64_t>, std::vector<int64_t>> getPartitionBoundaryIndices(
    const std::vector<SortedDictionary<V>>& sorted,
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
// one position; the value kept is the first in chunk order. More values than `index_type`
// addresses are refused.
template <typename V>
arrow::Result<std::shared_ptr<arrow::Array>> mergePartitionPriorityQueue(
    std::vector<SortedDictionary<V>>& sorted, std::vector<int64_t> cursors,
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
  const int64_t addressable = AddressableEntries(index_type);
  int64_t next = 0;
  while (!heap.empty()) {
    const Entry top = heap.top();
    heap.pop();
    if (next >= addressable) return TooLong(index_type);
    ARROW_RETURN_NOT_OK(V::Append(builder, top.value));
    const int64_t position = next++;
    int c = top.chunk;
    for (;;) {
      const auto& entries = sorted[c].entries;
      int64_t* local = sorted[c].local.data();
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

template <typename ArrowType>
arrow::Result<MergedDictionaries> mergeSortedDictionariesImpl(const arrow::ArrayVector& dictionaries,
                                                       bool use_threads,
                                                       const arrow::DataType& index_type) {
  using V = Values<ArrowType>;
  using Value = typename V::Value;
  const int n = static_cast<int>(dictionaries.size());
  std::vector<SortedDictionary<V>> sorted(n);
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

  // Checked before any position is written: every shifted position must fit the index type.
  std::vector<int64_t> offsets(partitions, 0);
  int64_t total = 0;
  for (int p = 0; p < partitions; ++p) {
    offsets[p] = total;
    total += pieces[p]->length();
  }
  if (total > AddressableEntries(index_type)) return TooLong(index_type);
  // Every entry's unified position, the pieces before its partition counted, into the maps.
  ARROW_RETURN_NOT_OK(OptionalParallelFor(parallel, partitions, [&](int p) -> arrow::Status {
    const int64_t offset = offsets[p];
    for (int c = 0; c < n; ++c) {
      int64_t* map = sorted[c].map.data();
      const auto& entries = sorted[c].entries;
      const int64_t* local = sorted[c].local.data();
      for (int64_t x = partition_begins[p][c]; x < partition_ends[p][c]; ++x) {
        map[entries[x].second] = local[x] + offset;
      }
    }
    return arrow::Status::OK();
  }));

  ARROW_ASSIGN_OR_RAISE(auto unified, zuna::Concatenate(pieces, use_threads));
  std::vector<std::vector<int64_t>> maps(n);
  for (int c = 0; c < n; ++c) maps[c] = std::move(sorted[c].map);
  return MergedDictionaries{std::move(unified), std::move(maps)};
}

// The 64-bit type whose values sort and compare as those of a narrower `type` (every int32,
// uint32 and float value is exact there), so those dictionaries merge on the wider instance;
// null for the other types.
std::shared_ptr<arrow::DataType> WideMergeType(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::INT32: return arrow::int64();
    case arrow::Type::UINT32: return arrow::uint64();
    case arrow::Type::FLOAT: return arrow::float64();
    default: return nullptr;
  }
}

arrow::Result<std::shared_ptr<arrow::Array>> CastDictionary(const std::shared_ptr<arrow::Array>& values,
                                                            const std::shared_ptr<arrow::DataType>& to) {
  arrow::compute::ExecContext context(EngineMemoryPool());
  context.set_use_threads(false);
  return arrow::compute::Cast(*values, to, arrow::compute::CastOptions::Unsafe(to), &context);
}

arrow::Result<MergedDictionaries> MergeSortedDictionariesOfType(const arrow::ArrayVector& dictionaries,
                                                                bool use_threads,
                                                                const arrow::DataType& index_type) {
  const auto& type = dictionaries[0]->type();
  return VisitType<TypeList<arrow::UInt64Type, arrow::Int64Type, arrow::DoubleType, arrow::StringType,
                            arrow::LargeStringType>>(
      *type,
      [&](auto tag) {
        using ArrowType = typename decltype(tag)::ArrowType;
        return mergeSortedDictionariesImpl<ArrowType>(dictionaries, use_threads, index_type);
      },
      [&] { return arrow::Status::Invalid("unexpected dictionary value type: ", type->ToString()); });
}

}  // namespace

arrow::Result<MergedDictionaries> MergeSortedDictionaries(const arrow::ArrayVector& dictionaries,
                                                          bool use_threads,
                                                          const arrow::DataType& index_type) {
  const auto& type = dictionaries[0]->type();
  const std::shared_ptr<arrow::DataType> wide = WideMergeType(*type);
  if (wide == nullptr) return MergeSortedDictionariesOfType(dictionaries, use_threads, index_type);
  // Widening keeps every value and its order, so the merge's order, its equal values and its
  // maps are those of the narrow values; the unified dictionary is narrowed back exactly.
  arrow::ArrayVector widened(dictionaries.size());
  for (size_t c = 0; c < dictionaries.size(); ++c) {
    ARROW_ASSIGN_OR_RAISE(widened[c], CastDictionary(dictionaries[c], wide));
  }
  ARROW_ASSIGN_OR_RAISE(MergedDictionaries merged,
                        MergeSortedDictionariesOfType(widened, use_threads, index_type));
  ARROW_ASSIGN_OR_RAISE(merged.dictionary, CastDictionary(merged.dictionary, type));
  return merged;
}

}  // namespace zuna::internal::sorted_merge
