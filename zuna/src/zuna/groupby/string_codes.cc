#include "zuna/src/zuna/groupby/string_codes.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <arrow/array.h>

#include "zuna/src/zuna/groupby/cardinality.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna::internal {
namespace {

// A value with its hash, computed once per row: tables grow and merge without reading the
// texts again.
struct Key {
  std::string_view value;
  size_t hash;
};
struct KeyHash {
  size_t operator()(const Key& key) const { return key.hash; }
};
struct KeyEqual {
  bool operator()(const Key& a, const Key& b) const {
    return a.hash == b.hash && a.value == b.value;
  }
};
using Table = absl::flat_hash_map<Key, int32_t, KeyHash, KeyEqual>;

size_t HashOf(std::string_view value) { return std::hash<std::string_view>{}(value); }

// The partition of a hash: its top bits, which the tables' slot positions do not use.
int Partition(size_t hash, int partitions) {
  return static_cast<int>((hash >> 40) % static_cast<size_t>(partitions));
}

// fn(row, value) for every valid row of [begin, end), rows counted from the column's start.
template <typename ArrayType, typename Fn>
void ForEachValue(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t begin, int64_t end,
                  Fn&& fn) {
  const auto rows = SliceChunkedArray(column, begin, end - begin);
  int64_t row = begin;
  for (const auto& chunk : rows->chunks()) {
    const auto& array = static_cast<const ArrayType&>(*chunk);
    const bool nullable = array.null_count() > 0;
    for (int64_t i = 0; i < array.length(); ++i) {
      if (!nullable || array.IsValid(i)) fn(row + i, array.GetView(i));
    }
    row += array.length();
  }
}

// The partitions' values and counts one after another in `out`; `offsets[p]` is where
// partition p starts.
std::vector<int32_t> Concatenate(std::vector<std::vector<std::string_view>>& merged,
                                 std::vector<std::vector<int32_t>>& counts, StringCodes& out) {
  std::vector<int32_t> offsets(merged.size());
  size_t total = 0;
  for (size_t p = 0; p < merged.size(); ++p) {
    offsets[p] = static_cast<int32_t>(total);
    total += merged[p].size();
  }
  out.distinct.reserve(total);
  out.counts.reserve(total);
  for (size_t p = 0; p < merged.size(); ++p) {
    out.distinct.insert(out.distinct.end(), merged[p].begin(), merged[p].end());
    out.counts.insert(out.counts.end(), counts[p].begin(), counts[p].end());
    std::vector<std::string_view>().swap(merged[p]);
    std::vector<int32_t>().swap(counts[p]);
  }
  return offsets;
}

// Few distinct values: each row slice codes its rows against a small table of its own, then
// each partition merges the slices' values of its hashes. Codes are -1 for null until the end.
template <typename ArrayType>
arrow::Status EncodeBySlices(const std::shared_ptr<arrow::ChunkedArray>& column,
                             bool use_threads, StringCodes& out) {
  const RowSlices slices = MakeRowSlices(column->length(), use_threads);
  const int partitions = slices.count;
  int32_t* codes = out.codes.data();
  // The distinct values each slice met, in order of first appearance, and their rows.
  std::vector<std::vector<Key>> seen(slices.count);
  std::vector<std::vector<int32_t>> seen_counts(slices.count);
  ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    std::fill(codes + begin, codes + end, -1);
    Table table;
    auto& slice = seen[s];
    auto& slice_counts = seen_counts[s];
    ForEachValue<ArrayType>(column, begin, end, [&](int64_t row, std::string_view value) {
      const Key key{value, HashOf(value)};
      auto [it, inserted] = table.try_emplace(key, static_cast<int32_t>(slice.size()));
      if (inserted) {
        slice.push_back(key);
        slice_counts.push_back(0);
      }
      ++slice_counts[it->second];
      codes[row] = it->second;
    });
    return arrow::Status::OK();
  }));

  // `global[s][k]`: the position of slice s's k-th value within its partition.
  std::vector<std::vector<int32_t>> global(slices.count);
  for (int s = 0; s < slices.count; ++s) global[s].resize(seen[s].size());
  std::vector<std::vector<std::string_view>> merged(partitions);
  std::vector<std::vector<int32_t>> merged_counts(partitions);
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, partitions, [&](int p) -> arrow::Status {
    Table table;
    auto& values = merged[p];
    auto& counts = merged_counts[p];
    for (int s = 0; s < slices.count; ++s) {
      const auto& slice = seen[s];
      for (size_t k = 0; k < slice.size(); ++k) {
        if (Partition(slice[k].hash, partitions) != p) continue;
        auto [it, inserted] = table.try_emplace(slice[k], static_cast<int32_t>(values.size()));
        if (inserted) {
          values.push_back(slice[k].value);
          counts.push_back(0);
        }
        counts[it->second] += seen_counts[s][k];
        global[s][k] = it->second;
      }
    }
    return arrow::Status::OK();
  }));

  const std::vector<int32_t> offsets = Concatenate(merged, merged_counts, out);
  const auto null_code = static_cast<int32_t>(out.distinct.size());
  return ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    auto& positions = global[s];
    for (size_t k = 0; k < positions.size(); ++k) {
      positions[k] += offsets[Partition(seen[s][k].hash, partitions)];
    }
    for (int64_t row = begin; row < end; ++row) {
      codes[row] = codes[row] < 0 ? null_code : positions[codes[row]];
    }
    return arrow::Status::OK();
  });
}

// Many distinct values: every row is hashed once and coded in the one table of its hash's
// partition, so no value is inserted twice.
template <typename ArrayType>
arrow::Status EncodeByPartitions(const std::shared_ptr<arrow::ChunkedArray>& column,
                                 bool use_threads, StringCodes& out) {
  const int64_t rows = column->length();
  const RowSlices slices = MakeRowSlices(rows, use_threads);
  const int partitions = slices.count;
  int32_t* codes = out.codes.data();
  // Each task writes only codes of its own rows: -1 for every row first, then a valid row's
  // position within its partition.
  std::vector<size_t> hashes(rows);
  ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, use_threads, [&](int, int64_t begin, int64_t end) {
    std::fill(codes + begin, codes + end, -1);
    ForEachValue<ArrayType>(column, begin, end, [&](int64_t row, std::string_view value) {
      hashes[row] = HashOf(value);
    });
    return arrow::Status::OK();
  }));

  std::vector<std::vector<std::string_view>> merged(partitions);
  std::vector<std::vector<int32_t>> merged_counts(partitions);
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, partitions, [&](int p) -> arrow::Status {
    Table table;
    auto& values = merged[p];
    auto& counts = merged_counts[p];
    ForEachValue<ArrayType>(column, 0, rows, [&](int64_t row, std::string_view value) {
      if (Partition(hashes[row], partitions) != p) return;
      auto [it, inserted] =
          table.try_emplace(Key{value, hashes[row]}, static_cast<int32_t>(values.size()));
      if (inserted) {
        values.push_back(value);
        counts.push_back(0);
      }
      ++counts[it->second];
      codes[row] = it->second;
    });
    return arrow::Status::OK();
  }));

  const std::vector<int32_t> offsets = Concatenate(merged, merged_counts, out);
  const auto null_code = static_cast<int32_t>(out.distinct.size());
  return ForEachRowSlice(slices, use_threads, [&](int, int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row) {
      codes[row] = codes[row] < 0 ? null_code
                                  : offsets[Partition(hashes[row], partitions)] + codes[row];
    }
    return arrow::Status::OK();
  });
}

template <typename ArrayType>
arrow::Status Encode(const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads,
                     StringCodes& out) {
  out.codes.resize(column->length());
  if (use_threads && cardinality_estimate({column})) {
    return EncodeByPartitions<ArrayType>(column, use_threads, out);
  }
  return EncodeBySlices<ArrayType>(column, use_threads, out);
}

}  // namespace

arrow::Result<StringCodes> EncodeStrings(const std::shared_ptr<arrow::ChunkedArray>& column,
                                         bool use_threads) {
  // Null rows take the code after the last value, so the rows themselves must fit.
  if (column->length() > std::numeric_limits<int32_t>::max()) {
    return arrow::Status::Invalid("EncodeStrings: ", column->length(),
                                  " rows exceed the int32 codes");
  }
  StringCodes out;
  switch (column->type()->id()) {
    case arrow::Type::STRING:
      ARROW_RETURN_NOT_OK(Encode<arrow::StringArray>(column, use_threads, out));
      break;
    case arrow::Type::LARGE_STRING:
      ARROW_RETURN_NOT_OK(Encode<arrow::LargeStringArray>(column, use_threads, out));
      break;
    default:
      return arrow::Status::TypeError("EncodeStrings: a utf8 or large_utf8 column expected, got ",
                                      column->type()->ToString());
  }
  return out;
}

}  // namespace zuna::internal
