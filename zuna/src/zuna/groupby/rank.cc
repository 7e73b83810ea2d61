/*
 * Ranks each value column by sorting instead of looking up groups row by row. The rows are sorted
 * by keys and then value, numbered 1 to n, and the start offset of their group is subtracted,
 * which gives the "first" rank. The other methods derive their ranks from that one by aggregating
 * over ties. The input positions travel through the sort, and a second sort on them puts the ranks
 * back in row order. Only then are rows nulled, because the masks for missing keys and missing
 * values are in input order.
 */
#include "zuna/src/zuna/groupby/rank.h"

#include <cstdint>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/group_rows.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/rows/repeat.h"
#include "zuna/src/zuna/rows/row_nullity.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zuna {

using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

namespace {

namespace cp = arrow::compute;

// Rank sorts: keys ascending, the value as asked, nulls (and NaN) where na_option puts them.
struct RankSort {
  // One order per key column, then the value's order last, matching sort keys built as the keys
  // followed by the value.
  std::vector<cp::SortOrder> orders;
  // Used for the rank sort and copied for the sort back to row order.
  SortOptions options;
};

// One null placement serves keys and value alike, so "top" also moves the null-key group to the
// front, and GroupByFirstRank has to list its group sizes in that order. "keep" sorts like
// "bottom": missing values come after the others of their group, so they do not raise the ranks of
// present values before they are masked.
RankSort MakeRankSort(size_t num_keys, bool ascending, const std::string& na_option, bool use_threads) {
  RankSort sort;
  sort.orders.assign(num_keys, cp::SortOrder::Ascending);
  sort.orders.push_back(ascending ? cp::SortOrder::Ascending : cp::SortOrder::Descending);
  sort.options.nullPlacement = na_option == "top" ? 0 : 1;
  sort.options.parallel = use_threads;
  sort.options.splitByOptions.splitByNextKey = true;
  return sort;
}

// The 1-based position of every sorted row within its group, and the group start offsets.
// `keys` are the unsorted keys: the group sizes come in the order the rank sort lays the
// groups out (ascending keys, the null-key group last, or first under "top").
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByFirstRank(const Columns& keys,
                                                                     const std::shared_ptr<arrow::ChunkedArray>& positions,
                                                                     std::vector<int64_t>& starts,
                                                                     std::vector<int64_t>& sizes,
                                                                     const std::string& na_option, bool use_threads) {
  GroupByAggregateOptions options;
  // Rows with a null key are in the sorted data too, so their groups must be counted. Leaving them
  // out would shift the starts of later groups and fail the length check below.
  options.dropna = false;
  // Under "top" the groups are sorted below with nulls first, so ordering them here would be
  // wasted work.
  options.sort = na_option != "top";
  ARROW_ASSIGN_OR_RAISE(auto grouped, GroupBySize(keys, &options));
  // The result holds the key columns first, so the size column sits just after them.
  std::shared_ptr<arrow::ChunkedArray> size_column = grouped[keys.size()];
  if (na_option == "top") {
    const Columns group_keys(grouped.begin(), grouped.begin() + static_cast<std::ptrdiff_t>(keys.size()));
    SortOptions sort_options;
    sort_options.nullPlacement = 0;
    sort_options.parallel = use_threads;
    ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns({size_column}, group_keys,
                                                   std::vector<cp::SortOrder>(keys.size(), cp::SortOrder::Ascending),
                                                   &sort_options));
    size_column = sorted[0];
  }
  ARROW_ASSIGN_OR_RAISE(auto whole, Concatenate(size_column->chunks(), use_threads));
  // The raw read below relies on the sizes being int64 without nulls.
  const auto& typed = static_cast<const arrow::Int64Array&>(*whole);
  sizes.assign(typed.raw_values(), typed.raw_values() + typed.length());
  starts.clear();
  int64_t start = 0;
  // Running sums of the sizes: groups of 3 and 2 rows start at 0 and 3, and the final sum 5 must
  // equal the row count.
  for (int64_t size : sizes) {
    starts.push_back(start);
    start += size;
  }
  if (start != positions->length()) return arrow::Status::Invalid("group sizes do not cover the rows");
  ARROW_ASSIGN_OR_RAISE(auto start_column, MakeChunkedArray(starts));
  ARROW_ASSIGN_OR_RAISE(auto size_counts, MakeChunkedArray(sizes));
  RepeatOptions repeat_options;
  repeat_options.use_threads = use_threads;
  // Starts 0 and 3 repeated 3 and 2 times give 0, 0, 0, 3, 3. Subtracted from positions 1 to 5
  // they leave 1, 2, 3, 1, 2.
  ARROW_ASSIGN_OR_RAISE(auto repeated, Repeat({start_column}, size_counts, &repeat_options));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum first, zuna::CallFunction("subtract", {positions, repeated[0]}));
  return first.chunked_array();
}

// The rank of every sorted row under "average", "min", "max" (the mean, least or greatest
// first rank of its ties) or "dense" (the number of distinct values up to it in its group).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByAggRank(const std::shared_ptr<arrow::ChunkedArray>& first,
                                                                   const std::shared_ptr<arrow::ChunkedArray>& value,
                                                                   const std::vector<int64_t>& sizes,
                                                                   const std::string& method, bool use_threads) {
  // Ties are the rows of one group with one value: a transform over (group, value) keys.
  std::vector<int64_t> numbers(sizes.size());
  // A group's number stands for all its keys, so ties are found with one integer column beside the
  // value however many keys there are.
  for (size_t g = 0; g < sizes.size(); ++g) numbers[g] = static_cast<int64_t>(g);
  ARROW_ASSIGN_OR_RAISE(auto number_column, MakeChunkedArray(numbers));
  ARROW_ASSIGN_OR_RAISE(auto size_counts, MakeChunkedArray(sizes));
  RepeatOptions repeat_options;
  repeat_options.use_threads = use_threads;
  ARROW_ASSIGN_OR_RAISE(auto group_of_row, Repeat({number_column}, size_counts, &repeat_options));
  // "dense" takes hash_min as well, since it needs the least first rank of each tie to see where a
  // new value begins.
  const std::string function = method == "average" ? "hash_mean" : method == "max" ? "hash_max" : "hash_min";
  GroupByAggregateOptions options;
  // Missing values must form a tie group of their own, or they would have no rank under "top" and
  // "bottom".
  options.dropna = false;
  options.sort = false;
  // For first ranks 1, 2, 3 over values 10, 10, 20, "average" gives 1.5, 1.5, 3, "min" gives 1, 1,
  // 3 and "max" gives 2, 2, 3.
  ARROW_ASSIGN_OR_RAISE(auto ranks, GroupByTransform({first}, {group_of_row[0], value},
                                                     {{function, nullptr, arrow::FieldRef(0), ""}}, &options));
  if (method != "dense") return ranks[0];
  // A tie group starts where its least first rank is the row's own.
  ARROW_ASSIGN_OR_RAISE(auto least, Concatenate(ranks[0]->chunks(), use_threads));
  // Both columns are joined into one array each, so that a single row index reads them side by
  // side whatever their chunks.
  ARROW_ASSIGN_OR_RAISE(auto own, Concatenate(first->chunks(), use_threads));
  const int64_t* least_rank = static_cast<const arrow::Int64Array&>(*least).raw_values();
  const int64_t* own_rank = static_cast<const arrow::Int64Array&>(*own).raw_values();
  std::vector<int64_t> dense(static_cast<size_t>(own->length()));
  size_t row = 0;
  for (int64_t size : sizes) {
    // The level restarts with each group. Least ranks 1, 1, 3 against own ranks 1, 2, 3 match at
    // the first and third row, giving levels 1, 1, 2.
    int64_t level = 0;
    for (int64_t i = 0; i < size; ++i, ++row) {
      if (least_rank[row] == own_rank[row]) ++level;
      dense[row] = level;
    }
  }
  return MakeChunkedArray(dense);
}

// `positions` serves twice: unsorted it numbers the rows as they lie after the sort, and sorted it
// tells which input row each of them was. The mask and `value` stay in input order throughout.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByRankSingle(
    const std::shared_ptr<arrow::ChunkedArray>& value, const std::shared_ptr<arrow::ChunkedArray>& positions,
    const std::shared_ptr<arrow::ChunkedArray>& null_key_mask, const Columns& keys, const std::string& method,
    const std::string& na_option, bool ascending, const std::shared_ptr<arrow::DataType>& out_type,
    bool use_threads) {
  const RankSort sort = MakeRankSort(keys.size(), ascending, na_option, use_threads);
  Columns sort_keys = keys;
  sort_keys.push_back(value);
  // Under "first", tied rows are ranked in the order this sort leaves them.
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns({positions, value}, sort_keys, sort.orders, &sort.options));
  std::vector<int64_t> starts;
  std::vector<int64_t> sizes;
  ARROW_ASSIGN_OR_RAISE(auto rank, GroupByFirstRank(keys, positions, starts, sizes, na_option, use_threads));
  if (method != "first") {
    ARROW_ASSIGN_OR_RAISE(rank, GroupByAggRank(rank, sorted[1], sizes, method, use_threads));
  }
  // Only type ids are compared. The "first" ranks are int64, so the default float64 output needs
  // this cast.
  if (rank->type()->id() != out_type->id()) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, CastTo(rank, out_type, true, use_threads));
    rank = cast.chunked_array();
  }
  // Back to row order: the sorted positions are the input rows, ascending without nulls.
  SortOptions restore = sort.options;
  // Values 30, 10, 20 in one group sort to positions 2, 3, 1 with ranks 1, 2, 3. Ordering the
  // ranks by position gives 3, 1, 2, one per input row.
  ARROW_ASSIGN_OR_RAISE(auto restored, SortColumns({rank}, {sorted[0]}, {cp::SortOrder::Ascending}, &restore));
  rank = restored[0];

  cp::ExecContext ctx(EngineMemoryPool());
  ctx.set_use_threads(use_threads);
  arrow::Datum mask;
  if (null_key_mask != nullptr) mask = null_key_mask;
  if (na_option == "keep") {
    // A NaN value counts as missing, just as a null does.
    const cp::NullOptions nan_is_null(true);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {value}, &nan_is_null, &ctx));
    // With both masks, a row loses its rank if either its key or its value is missing.
    if (mask.is_value()) {
      ARROW_ASSIGN_OR_RAISE(mask, zuna::CallFunction("or", {mask, missing}, nullptr, &ctx));
    } else {
      mask = missing;
    }
  }
  // With no mask set, every row keeps its rank.
  if (!mask.is_value()) return rank;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum masked, zuna::CallFunction("if_else", {mask, arrow::MakeNullScalar(out_type), rank},
                                                                 nullptr, &ctx));
  return masked.chunked_array();
}

}  // namespace

arrow::Result<Columns> GroupByRank(const Columns& values, const Columns& keys, const std::string& method,
                                   const std::string& na_option, bool ascending, bool dropna,
                                   const std::shared_ptr<arrow::DataType>& output_type, bool use_threads) {
  if (keys.empty()) return arrow::Status::Invalid(internal::kNoGroupKeys);
  if (method != "average" && method != "min" && method != "max" && method != "first" && method != "dense") {
    return arrow::Status::NotImplemented("Unsupported rank method: ", method);
  }
  if (na_option != "keep" && na_option != "top" && na_option != "bottom") {
    return arrow::Status::Invalid("ValueError: na_option must be one of 'keep', 'top', or 'bottom'");
  }
  // Without a requested type the ranks are float64, which can hold the halves that "average"
  // yields.
  const std::shared_ptr<arrow::DataType> out_type = output_type != nullptr ? output_type : arrow::float64();
  ARROW_ASSIGN_OR_RAISE(auto unified_keys, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  ARROW_ASSIGN_OR_RAISE(auto unified_values, UnifyDictionaryChunkedArrays(values, nullptr, true));
  // The steps below read the first value column, so an empty list has to leave here.
  if (unified_values.empty()) return Columns{};
  // A NaN key is a missing key: dropped under dropna, else in the null-key group; -0.0 is 0.0.
  for (auto& key : unified_keys) {
    ARROW_ASSIGN_OR_RAISE(key, KeyOfValues(key));
  }
  const int64_t length = unified_keys[0]->length();
  for (const auto& column : unified_keys) {
    if (column->length() != length) return arrow::Status::Invalid("value and key columns differ in length");
  }
  for (const auto& column : unified_values) {
    if (column->length() != length) return arrow::Status::Invalid("value and key columns differ in length");
  }
  Columns result;
  // No rows still means one column per value, empty and of the output type.
  if (length == 0) {
    for (size_t i = 0; i < unified_values.size(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(out_type, EngineMemoryPool()));
      result.push_back(std::move(empty));
    }
    return result;
  }
  // Counting from 1 makes position minus group start a 1-based rank. The numbering depends only on
  // the row count, so all value columns share it.
  ARROW_ASSIGN_OR_RAISE(auto positions, MakeChunkedArrayIota(unified_values[0], 1, use_threads));
  std::shared_ptr<arrow::ChunkedArray> null_key_mask;
  // Rows with a null key are still sorted and ranked in groups of their own, and the mask nulls
  // them at the end. Without `dropna` the mask stays unset and those ranks are kept.
  if (dropna) {
    Columns with_nulls;
    for (const auto& key : unified_keys) {
      if (key->null_count() > 0) with_nulls.push_back(key);
    }
    if (!with_nulls.empty()) {
      cp::ExecContext ctx(EngineMemoryPool());
      ctx.set_use_threads(use_threads);
      // One null among several keys is enough to leave a row without a group.
      ARROW_ASSIGN_OR_RAISE(null_key_mask, HorizontalNullityAggregator(with_nulls, "any", &ctx));
    }
  }
  for (const auto& value : unified_values) {
    ARROW_ASSIGN_OR_RAISE(auto ranks, GroupByRankSingle(value, positions, null_key_mask, unified_keys, method,
                                                        na_option, ascending, out_type, use_threads));
    result.push_back(std::move(ranks));
  }
  return result;
}

}  // namespace zuna
