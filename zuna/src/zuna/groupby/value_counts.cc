/*
 * Counts how often each distinct value, or combination of values, occurs in one or more Arrow
 * columns, and returns the key columns followed by a count column. A lone boolean column whose
 * result is to be sorted is counted from its bitmaps; other input goes through a hash group-by and
 * then a column sort. Both paths put the counts last, which the final normalizing step relies on
 * when it replaces that column with float64 shares.
 */
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/value_counts.h"

#include <algorithm>
#include <array>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api_aggregate.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zuna {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using arrow::compute::SortOrder;

// One key of a boolean column: its value (true, false or null), count and tie rank.
struct BoolKey {
  std::shared_ptr<arrow::Scalar> key;
  int64_t count;
  // Breaks ties between equal counts, lower first whichever way the counts are sorted. The ranks
  // of the keys present differ, so the unstable std::sort still gives one fixed order.
  int64_t rank;
};

// The first row of each boolean key, -1 where it does not occur: [true, false, null].
std::array<int64_t, 3> FirstRows(const arrow::ChunkedArray& column, bool want_true, bool want_false, bool want_null) {
  std::array<int64_t, 3> first = {-1, -1, -1};
  // Counts the keys still to be found, so the scan stops at the last first appearance instead of
  // reading the whole column.
  int missing = int{want_true} + int{want_false} + int{want_null};
  int64_t base = 0;
  for (const auto& chunk : column.chunks()) {
    const auto& values = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < values.length() && missing > 0; ++i) {
      const int slot = values.IsNull(i) ? 2 : values.Value(i) ? 0 : 1;
      // A key not asked for must not lower `missing`. With nulls dropped and rows null, true,
      // false, `missing` starts at 2; counting the null would end the scan before false is found.
      const bool wanted = slot == 0 ? want_true : slot == 1 ? want_false : want_null;
      if (wanted && first[static_cast<size_t>(slot)] < 0) {
        // `base` turns the chunk's index into a row of the column: after a chunk of 3 rows, index
        // 1 of the next one is row 4.
        first[static_cast<size_t>(slot)] = base + i;
        --missing;
      }
    }
    if (missing == 0) break;
    base += values.length();
  }
  return first;
}

// A boolean column sorted by count, from its true, false and null counts without hashing.
// Equal counts keep first-appearance order with `preserve_order` (pandas' Series), key
// order (false, true, null) otherwise.
arrow::Result<ChunkedArrayVector> BoolColumnValueCounts(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                        const ValueCountsOptions& o) {
  ZUNA_LOG(4) << "BoolColumnValueCounts: Begin\n";
  const int64_t nulls = column->null_count();
  int64_t trues = 0;
  for (const auto& chunk : column->chunks()) trues += static_cast<const arrow::BooleanArray&>(*chunk).true_count();
  // What is neither null nor true is false: 10 rows with 2 nulls and 5 trues leave 3 falses.
  const int64_t falses = column->length() - nulls - trues;
  const bool with_null = !o.dropna && nulls > 0;
  // Slots are true, false, null as in FirstRows, so these ranks put false first, then true, then
  // null.
  std::array<int64_t, 3> rank = {1, 0, 2};
  if (o.preserve_order) rank = FirstRows(*column, trues > 0, falses > 0, with_null);
  std::vector<BoolKey> keys;
  if (trues > 0) keys.push_back({std::make_shared<arrow::BooleanScalar>(true), trues, rank[0]});
  if (falses > 0) keys.push_back({std::make_shared<arrow::BooleanScalar>(false), falses, rank[1]});
  if (with_null) keys.push_back({arrow::MakeNullScalar(arrow::boolean()), nulls, rank[2]});
  std::sort(keys.begin(), keys.end(), [&](const BoolKey& a, const BoolKey& b) {
    if (a.count != b.count) return o.ascending ? a.count < b.count : a.count > b.count;
    return a.rank < b.rank;
  });
  arrow::BooleanBuilder key_builder(EngineMemoryPool());
  arrow::Int64Builder count_builder(EngineMemoryPool());
  for (const auto& key : keys) {
    ARROW_RETURN_NOT_OK(key_builder.AppendScalar(*key.key));
    ARROW_RETURN_NOT_OK(count_builder.Append(key.count));
  }
  ARROW_ASSIGN_OR_RAISE(auto key_array, key_builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto count_array, count_builder.Finish());
  ZUNA_LOG(4) << "BoolColumnValueCounts: Finish\n";
  return ChunkedArrayVector{std::make_shared<arrow::ChunkedArray>(std::move(key_array)),
                            std::make_shared<arrow::ChunkedArray>(std::move(count_array))};
}

// Groups the rows by all columns, then sorts the groups. The sort keys are the count if `sort` is
// set, followed by the first row of each group with `preserve_order`, or by the key columns in
// ascending order without it.
arrow::Result<ChunkedArrayVector> MultiColumnValueCounts(const ChunkedArrayVector& columns,
                                                         const ValueCountsOptions& o) {
  ZUNA_LOG(4) << "MultiColumnValueCounts(preserve_order: " << int{o.preserve_order} << "): Begin\n";
  GroupByAggregateOptions grouping;
  grouping.dropna = o.dropna;
  const bool any_null = std::any_of(columns.begin(), columns.end(),
                                    [](const auto& column) { return column->null_count() > 0; });
  std::shared_ptr<arrow::compute::FunctionOptions> count_all;
  // hash_count skips nulls by default, and without `preserve_order` the counted column is itself a
  // key, so its null group would get 0. Without nulls both modes agree and the default will do.
  if (any_null) count_all = std::make_shared<arrow::compute::CountOptions>(arrow::compute::CountOptions::ALL);
  const arrow::compute::Aggregate count("hash_count", count_all, arrow::FieldRef(0), "");
  const SortOrder by_count = o.ascending ? SortOrder::Ascending : SortOrder::Descending;
  ChunkedArrayVector result, sort_keys;
  std::vector<SortOrder> orders;
  if (o.preserve_order) {
    ARROW_ASSIGN_OR_RAISE(auto row_numbers, MakeChunkedArrayIota(columns.front(), 0, o.use_threads));
    // The smallest row number in a group is its first appearance. It is requested after the count,
    // so it comes back as the last column.
    ARROW_ASSIGN_OR_RAISE(result, GroupByAggregate({row_numbers}, columns,
                                                   {count, arrow::compute::Aggregate("hash_min", nullptr, arrow::FieldRef(0), "")},
                                                   &grouping));
    auto first_rows = result.back();
    // The first rows serve only as a sort key. Removing them leaves the count last, where the next
    // lines and the caller expect it.
    result.pop_back();
    if (o.sort) {
      sort_keys.push_back(result.back());
      orders.push_back(by_count);
    }
    sort_keys.push_back(std::move(first_rows));
    orders.push_back(SortOrder::Ascending);
  } else {
    ARROW_ASSIGN_OR_RAISE(result, GroupByAggregate({columns.front()}, columns, {count}, &grouping));
    if (o.sort) {
      sort_keys.push_back(result.back());
      orders.push_back(by_count);
    }
    // Stops before the last column, the count, so that only key columns break ties.
    for (size_t k = 0; k + 1 < result.size(); ++k) {
      sort_keys.push_back(result[k]);
      orders.push_back(SortOrder::Ascending);
    }
  }
  ARROW_ASSIGN_OR_RAISE(result, SortColumns(result, sort_keys, orders, nullptr));
  ZUNA_LOG(4) << "MultiColumnValueCounts(preserve_order: " << int{o.preserve_order} << "): Finish\n";
  return result;
}

// The counts as float64 shares of the counts shown (pandas divides by their sum).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Normalize(const arrow::ChunkedArray& counts) {
  // The sum covers only the groups returned, so dropped nulls do not weigh in: counts 3 and 1 give
  // 0.75 and 0.25 however many nulls were left out. With no groups the total stays 0, but nothing
  // is divided.
  int64_t total = 0;
  for (const auto& chunk : counts.chunks()) {
    const auto& values = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i) total += values.Value(i);
  }
  arrow::DoubleBuilder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(counts.length()));
  for (const auto& chunk : counts.chunks()) {
    const auto& values = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i) {
      builder.UnsafeAppend(static_cast<double>(values.Value(i)) / static_cast<double>(total));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto shares, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(shares));
}

}  // namespace

// Null `options` means the defaults. The boolean shortcut requires `sort` because it orders by
// count unconditionally; an unsorted request takes the general path, and an empty `columns` is
// refused there.
arrow::Result<ChunkedArrayVector> ValueCounts(const ChunkedArrayVector& columns, const ValueCountsOptions* options) {
  static const ValueCountsOptions kDefaults;
  const ValueCountsOptions& o = options != nullptr ? *options : kDefaults;
  ChunkedArrayVector result;
  if (columns.size() == 1 && columns.front()->type()->id() == arrow::Type::BOOL && o.sort) {
    ARROW_ASSIGN_OR_RAISE(result, BoolColumnValueCounts(columns.front(), o));
  } else {
    if (columns.empty()) return arrow::Status::Invalid("columns is empty");
    ARROW_ASSIGN_OR_RAISE(result, MultiColumnValueCounts(columns, o));
  }
  if (o.normalize) {
    ARROW_ASSIGN_OR_RAISE(result.back(), Normalize(*result.back()));
  }
  return result;
}

}  // namespace zuna
