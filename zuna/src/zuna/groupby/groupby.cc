/*
 * Groups rows by key columns and answers the group keys followed by one column per aggregate. A
 * request passes down a middleware chain that rewrites keys and values into forms the engines
 * group well, and links that changed something turn it back on the result. The chain also settles
 * the algorithm; GroupByAggregateCore then checks the input, answers requests without groups
 * itself, casts targets and runs the whole or the split path on Acero or the own engine.
 * Aggregates name values by position, so helper columns are appended behind the given ones to keep
 * those positions valid.
 */
#include "zuna/src/zuna/groupby/groupby.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>

#include <arrow/api.h>
#include <arrow/acero/exec_plan.h>
#include <arrow/acero/options.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/sort/argsplit.h"
#include "zuna/src/zuna/sort/numpy_argsort.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/rows/dropna.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/pool_wait.h"
#include "zuna/src/zuna/sort/sort.h"
#include "zuna/src/zuna/sort/splitby.h"
#include "zuna/src/zuna/common/repeated_columns.h"
#include "zuna/src/zuna/groupby/cardinality.h"
#include "zuna/src/zuna/groupby/group_ids.h"
#include "zuna/src/zuna/groupby/groupby_kernels.h"
#include "zuna/src/zuna/groupby/groupby_middleware.h"
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"
#include "zuna/src/zuna/groupby/packed_string_keys.h"
#include "zuna/src/zuna/groupby/split_in_runs.h"
#include "zuna/src/zuna/common/logging.h"

namespace zuna {

namespace {

// false, true and null in order of first appearance, or in that order with `sort`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UniqueBooleans(const arrow::ChunkedArray& column, bool sort) {
  // first[0] false, first[1] true, first[2] null: the first row holding it, or -1.
  int64_t first[3] = {-1, -1, -1};
  // Counts the rows of the chunks already passed, so that first[] holds positions in the whole
  // column and chunks can be compared.
  int64_t row = 0;
  for (const auto& chunk : column.chunks()) {
    const auto& values = static_cast<const arrow::BooleanArray&>(*chunk);
    // Scanning stops as soon as false, true and null have all been met; later chunks then only add
    // their length to `row`.
    for (int64_t i = 0; i < values.length() && (first[0] < 0 || first[1] < 0 || first[2] < 0); ++i) {
      const int kind = values.IsNull(i) ? 2 : values.Value(i) ? 1 : 0;
      if (first[kind] < 0) first[kind] = row + i;
    }
    row += values.length();
  }
  // Kinds are collected as false, true, null, which is already the sorted order. For the column
  // null, true, true, first is {-1, 1, 0} and kinds is {1, 2}: with `sort` the answer is true,
  // null, and without it the reorder by first row gives null, true.
  std::vector<int> kinds;
  for (int kind = 0; kind < 3; ++kind) {
    if (first[kind] >= 0) kinds.push_back(kind);
  }
  if (!sort) std::sort(kinds.begin(), kinds.end(), [&](int a, int b) { return first[a] < first[b]; });
  arrow::BooleanBuilder builder(EngineMemoryPool());
  for (int kind : kinds) {
    ARROW_RETURN_NOT_OK(kind == 2 ? builder.AppendNull() : builder.Append(kind == 1));
  }
  ARROW_ASSIGN_OR_RAISE(auto values, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(values));
}

}  // namespace

// Groups the column by itself with no aggregates and returns the key column as a single chunk.
// Nulls count as one distinct value because dropna is off. Booleans take a direct scan instead of
// a group-by, and a categorical answers in its value type, not as a categorical.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_unique_elements(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool sort) {
  std::shared_ptr<arrow::ChunkedArray> values = column;
  if (values->type()->id() == arrow::Type::DICTIONARY) {
    // The entries the rows use, as values: decoded, then as any other column.
    const auto& dict_type = static_cast<const arrow::DictionaryType&>(*values->type());
    arrow::compute::ExecContext context(EngineMemoryPool());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded,
                          arrow::compute::Cast(values, dict_type.value_type(),
                                               arrow::compute::CastOptions::Safe(), &context));
    values = decoded.chunked_array();
  }
  // Comes after the decoding, so that an empty categorical also answers in its value type.
  if (values->length() == 0) return arrow::ChunkedArray::MakeEmpty(values->type(), EngineMemoryPool());
  if (values->type()->id() == arrow::Type::BOOL) return UniqueBooleans(*values, sort);
  GroupByAggregateOptions options;
  options.dropna = false;
  options.sort = sort;
  ARROW_ASSIGN_OR_RAISE(auto grouped, GroupByAggregate({values}, {values}, {}, &options));
  ARROW_ASSIGN_OR_RAISE(auto distinct, OneChunk(grouped[0]));
  return std::make_shared<arrow::ChunkedArray>(std::move(distinct));
}

namespace {

namespace cp = arrow::compute;

// The key of no groups: an empty chunk of the key itself, so that a categorical keeps its
// categories.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> EmptyKeyOf(const std::shared_ptr<arrow::ChunkedArray>& key) {
  // Without a chunk there is no dictionary to carry over, so the type alone has to do. Otherwise a
  // zero-length slice of the first chunk still refers to that chunk's dictionary.
  if (key->num_chunks() == 0) return arrow::ChunkedArray::MakeEmpty(key->type(), EngineMemoryPool());
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{key->chunk(0)->Slice(0, 0)}, key->type());
}

// Names the two aggregates that ExactMedian answers from sorted values, whatever their names say
// about approximation. hash_tdigest is the quantile form and hash_approximate_median the median
// form.
bool IsExact(const std::string& name) {
  return name == "hash_approximate_median" || name == "hash_tdigest";
}

// Which zero NumPy's argsort of a group's values (row order, NaN where missing) puts at
// position `at`: pandas' group quantile takes the value there, and tied zeros of both signs fall
// as NumPy's sort for this CPU leaves them.
double ZeroNumPyPlaces(const std::vector<double>& in_rows, size_t at) {
  // NumPy sorts NaN behind all numbers, so a position counted among the non-NaN values is the same
  // position in this order over all the group's rows.
  const std::vector<int64_t> order = NumPyArgsort(in_rows.data(), static_cast<int64_t>(in_rows.size()));
  return in_rows[static_cast<size_t>(order[at])];
}

// The 0.5 quantile of every group's non-null values: the mean of the two middle values for a
// median, linear interpolation for a quantile (pandas computes them that way).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ExactMedian(
    const std::shared_ptr<arrow::ChunkedArray>& values, const GroupIds& groups, const GroupRows& rows,
    bool as_quantile) {
  // Integers beyond 2^53 round to the nearest double, as pandas computes them.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(values, cp::CastOptions::Unsafe(arrow::float64())));
  std::shared_ptr<arrow::ChunkedArray> doubles = cast.chunked_array();
  // GroupRows holds row numbers of the whole column, so the values must lie in one chunk to be
  // read by them.
  ARROW_ASSIGN_OR_RAISE(auto flat, OneChunk(doubles));
  const auto& column = static_cast<const arrow::DoubleArray&>(*flat);
  arrow::DoubleBuilder builder(EngineMemoryPool());
  // One slot per group is reserved, and each pass of the loop below appends exactly once; the
  // unsafe appends depend on both.
  ARROW_RETURN_NOT_OK(builder.Reserve(groups.num_groups));
  std::vector<double> group_values, in_rows;
  for (uint32_t g = 0; g < groups.num_groups; ++g) {
    group_values.clear();
    in_rows.clear();
    // std::sort treats -0.0 and 0.0 as equal and may leave them in either order. These flags
    // record whether both signs occur, the one case in which the sorted array can't tell which
    // zero belongs in the middle.
    bool negative_zero = false, positive_zero = false;
    for (int64_t i = rows.offsets[g]; i < rows.offsets[g + 1]; ++i) {
      const int64_t row = rows.rows[static_cast<size_t>(i)];
      // A null and a NaN in the data are treated alike: both stay in in_rows, to keep the row
      // order for NumPy's sort, and neither reaches group_values.
      const double value = column.IsValid(row) ? column.Value(row) : std::numeric_limits<double>::quiet_NaN();
      in_rows.push_back(value);
      if (std::isnan(value)) continue;
      group_values.push_back(value);
      negative_zero |= value == 0.0 && std::signbit(value);
      positive_zero |= value == 0.0 && !std::signbit(value);
    }
    const size_t n = group_values.size();
    // A group without any usable value answers null. This also keeps n - 1 below from wrapping
    // around, as n is unsigned.
    if (n == 0) {
      builder.UnsafeAppendNull();
      continue;
    }
    std::sort(group_values.begin(), group_values.end());
    // The lower middle position: 2 for five values and 1 for four. For 1, 2, 4, 10 the two middle
    // values are 2 and 4, and both even-length formulas below give 3.
    const size_t middle = (n - 1) / 2;
    if (n % 2 == 1) {
      const double value = group_values[middle];
      const bool tied_zeros = as_quantile && value == 0.0 && negative_zero && positive_zero;
      builder.UnsafeAppend(tied_zeros ? ZeroNumPyPlaces(in_rows, middle) : value);
    } else if (as_quantile) {
      // The two even-length formulas are not interchangeable. With both middle values infinite,
      // the interpolation computes inf - inf and answers NaN, while the median's sum divided by 2
      // stays infinite. Finite values can also differ in the last rounding.
      const double low = group_values[middle];
      builder.UnsafeAppend(low + (group_values[middle + 1] - low) * 0.5);
    } else {
      builder.UnsafeAppend((group_values[middle] + group_values[middle + 1]) / 2);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto medians, builder.Finish());
  if (!as_quantile) return std::make_shared<arrow::ChunkedArray>(medians);
  // A quantile answers a list of length 1 per group. A group without values becomes a list holding
  // a null, not a null list.
  ARROW_ASSIGN_OR_RAISE(auto lists, arrow::FixedSizeListArray::FromArrays(medians, 1));
  return std::make_shared<arrow::ChunkedArray>(lists);
}

// Every aggregate of every group, one row per group in id order.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AggregateGroups(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values, const GroupIds& groups,
    const std::vector<cp::Aggregate>& aggregates) {
  // Each aggregate takes one of three routes: ExactMedian, the own kernels by group id, or a
  // shared Acero node at the end. Results are sized up front so that a route can write slot j
  // directly, and the answer keeps the order of the request whichever route finishes first.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> results(aggregates.size());
  std::vector<int> targets;
  for (const auto& aggregate : aggregates) {
    if (aggregate.target.size() != 1 || aggregate.target[0].field_path() == nullptr ||
        aggregate.target[0].field_path()->indices().size() != 1) {
      return arrow::Status::Invalid("Aggregate.target must name one value column by position");
    }
    const int target = aggregate.target[0].field_path()->indices()[0];
    if (target < 0 || static_cast<size_t>(target) >= values.size()) {
      return arrow::Status::Invalid("Aggregate.target is out of range");
    }
    // Group ids and values are matched by row number alone, so a difference in length would pair
    // values with the wrong groups.
    if (values[static_cast<size_t>(target)]->length() != groups.ids->length()) {
      return arrow::Status::Invalid("value and key columns differ in length");
    }
    targets.push_back(target);
  }

  // The exact quantiles here; every other aggregate through one Acero aggregate node.
  std::vector<cp::Aggregate> hashed;
  std::vector<size_t> hashed_positions;
  GroupRows rows;
  bool rows_made = false;
  for (size_t j = 0; j < aggregates.size(); ++j) {
    if (IsExact(aggregates[j].function)) {
      // The list of rows by group is built for the first exact quantile and shared by the later
      // ones; a request without any never pays for it.
      if (!rows_made) rows = MakeGroupRows(groups);
      rows_made = true;
      ARROW_ASSIGN_OR_RAISE(results[j], ExactMedian(values[static_cast<size_t>(targets[j])], groups, rows,
                                                    aggregates[j].function == "hash_tdigest"));
      continue;
    }
    const auto& column = values[static_cast<size_t>(targets[j])];
    if (internal::OwnKernelAnswers(aggregates[j], *column->type())) {
      ARROW_ASSIGN_OR_RAISE(auto result, internal::AggregateByGroupIds(aggregates[j].function, column, groups.ids,
                                                                       groups.num_groups));
      results[j] = std::make_shared<arrow::ChunkedArray>(std::move(result));
      continue;
    }
    cp::Aggregate named = aggregates[j];
    // The name carries the position in the full request, so it stays unique and the output column
    // can be found by name, wherever Acero places it.
    named.name = "a" + std::to_string(j);
    // pandas: the sum of a group without values is 0, its product 1.
    if ((named.function == "hash_sum" || named.function == "hash_product") && named.options == nullptr) {
      // These options skip nulls and set min_count to 0. With Arrow's default min_count of 1, a
      // group of nulls would answer null. Options given by the caller are left as they are.
      named.options = std::make_shared<cp::ScalarAggregateOptions>(true, 0);
    }
    hashed.push_back(std::move(named));
    // Remembers where the k-th hashed aggregate belongs in the request. If aggregates 0 and 2 go
    // to Acero and 1 is a median, this holds {0, 2}.
    hashed_positions.push_back(j);
  }
  if (hashed.empty()) return results;

  // The grouped rows only (rows without a group are left out), with their id as the key.
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector columns;
  // The values keep their positions 0 to n - 1 in the table, so the aggregates' targets remain
  // right without translation. Code columns, integer copies and the group id are appended after
  // them.
  for (size_t i = 0; i < values.size(); ++i) {
    fields.push_back(arrow::field("v" + std::to_string(i), values[i]->type()));
    columns.push_back(values[i]);
  }
  // first and last of a categorical, and min and max of an ordered one, run on its codes (in
  // category order) and take its categories back afterwards.
  std::vector<int> codes(values.size(), -1);
  std::vector<std::shared_ptr<arrow::DictionaryArray>> categoricals(values.size());
  std::vector<std::shared_ptr<arrow::DictionaryArray>> rewrap(hashed.size());
  for (size_t k = 0; k < hashed.size(); ++k) {
    auto& aggregate = hashed[k];
    const auto target = static_cast<size_t>(aggregate.target[0].field_path()->indices()[0]);
    if (!internal::RunsOnCodes(aggregate.function, *values[target]->type())) continue;
    if (codes[target] < 0) {
      // Chunks may carry different dictionaries. With {a, b} in one and {b, c} in the next, code 0
      // would mean a in the first and b in the second, so the dictionaries are unified before
      // codes of different chunks are compared.
      ARROW_ASSIGN_OR_RAISE(auto unified, arrow::DictionaryUnifier::UnifyChunkedArray(values[target]));
      ARROW_ASSIGN_OR_RAISE(auto whole, OneChunk(unified));
      categoricals[target] = std::static_pointer_cast<arrow::DictionaryArray>(whole);
      codes[target] = static_cast<int>(columns.size());
      fields.push_back(arrow::field("d" + std::to_string(target), categoricals[target]->indices()->type()));
      columns.push_back(std::make_shared<arrow::ChunkedArray>(categoricals[target]->indices()));
    }
    aggregate.target = {arrow::FieldRef(codes[target])};
    rewrap[k] = categoricals[target];
  }
  // Moments over a boolean column read it as 0 and 1, as pandas does; Arrow has no such kernel.
  std::vector<int> counted(values.size(), -1);
  for (auto& aggregate : hashed) {
    const bool moment = aggregate.function == "hash_stddev" || aggregate.function == "hash_variance" ||
                        aggregate.function == "hash_skew" || aggregate.function == "hash_kurtosis";
    const auto target = static_cast<size_t>(aggregate.target[0].field_path()->indices()[0]);
    // `moment` has to be tested first: an aggregate moved to a code column now has a target beyond
    // the end of `values`, and the short circuit keeps it from being looked up there.
    if (!moment || values[target]->type()->id() != arrow::Type::BOOL) continue;
    if (counted[target] < 0) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(values[target], arrow::int64()));
      counted[target] = static_cast<int>(columns.size());
      fields.push_back(arrow::field("c" + std::to_string(target), arrow::int64()));
      columns.push_back(cast.chunked_array());
    }
    // Later moments over the same boolean column reuse the integer copy. Other aggregates of that
    // column go on reading the booleans.
    aggregate.target = {arrow::FieldRef(counted[target])};
  }
  fields.push_back(arrow::field("__group_id", arrow::uint32()));
  columns.push_back(std::make_shared<arrow::ChunkedArray>(groups.ids));
  std::shared_ptr<arrow::Table> table = arrow::Table::Make(arrow::schema(fields), columns);
  // A null id marks a row that belongs to no group. The filter runs on the whole table so that
  // values, helper columns and ids lose the same rows; left in, those rows would form an extra
  // group with a null key.
  if (groups.ids->null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum grouped, cp::IsValid(groups.ids));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, cp::Filter(table, grouped));
    table = kept.table();
  }
  arrow::acero::Declaration plan = arrow::acero::Declaration::Sequence({
      {"table_source", arrow::acero::TableSourceNodeOptions(table)},
      {"aggregate", arrow::acero::AggregateNodeOptions(hashed, {arrow::FieldRef("__group_id")})},
  });
  // The plan runs without threads, which keeps the rows in input order for aggregates such as
  // first and last.
  ARROW_ASSIGN_OR_RAISE(auto output,
                        arrow::acero::DeclarationToTable(std::move(plan), false, EngineMemoryPool()));

  // Output rows put in id order.
  ARROW_ASSIGN_OR_RAISE(auto out_ids, OneChunk(output->GetColumnByName("__group_id")));
  const auto& out_id_values = static_cast<const arrow::UInt32Array&>(*out_ids);
  // Must hold before `order` is filled: an id that never came out would leave its entry at 0 and
  // silently repeat output row 0 for that group.
  if (out_id_values.length() != groups.num_groups) {
    return arrow::Status::Invalid("group-by aggregate produced ", out_id_values.length(), " groups, expected ",
                                  groups.num_groups);
  }
  std::vector<uint32_t> order(groups.num_groups);
  // Inverts the output order. If Acero emits the ids 2, 0, 1, then order becomes {1, 2, 0}, and
  // taking rows 1, 2, 0 yields the groups 0, 1, 2.
  for (int64_t r = 0; r < out_id_values.length(); ++r) order[out_id_values.Value(r)] = static_cast<uint32_t>(r);
  arrow::UInt32Builder order_builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(order_builder.AppendValues(order));
  ARROW_ASSIGN_OR_RAISE(auto indices, order_builder.Finish());
  for (size_t k = 0; k < hashed.size(); ++k) {
    auto column = output->GetColumnByName(hashed[k].name);
    if (column == nullptr) return arrow::Status::Invalid("group-by aggregate lost column ", hashed[k].name);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(column, indices));
    std::shared_ptr<arrow::ChunkedArray> result = taken.chunked_array();
    if (rewrap[k] != nullptr) {
      arrow::ArrayVector chunks;
      for (const auto& chunk : result->chunks()) {
        // The result holds codes into the unified dictionary, so that dictionary is attached to
        // each chunk, not the one of the given column.
        ARROW_ASSIGN_OR_RAISE(auto categorical, arrow::DictionaryArray::FromArrays(
                                                    rewrap[k]->type(), chunk, rewrap[k]->dictionary()));
        chunks.push_back(std::move(categorical));
      }
      ARROW_ASSIGN_OR_RAISE(result, arrow::ChunkedArray::Make(std::move(chunks), rewrap[k]->type()));
    }
    results[hashed_positions[k]] = std::move(result);
  }
  return results;
}

GroupByAggregateOptions OptionsOrDefault(const GroupByAggregateOptions* options) {
  return options != nullptr ? *options : GroupByAggregateOptions{};
}

using ColumnList = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using Aggregates = std::vector<cp::Aggregate>;
using Algo = GroupByAggregateOptions::Algo;

// Reads the position without any test, so the aggregate must already have passed checkInput.
int TargetOf(const cp::Aggregate& aggregate) { return aggregate.target[0].field_path()->indices()[0]; }

// Code that may run inside a pool task keeps its own work on the calling thread.
bool UseThreads() { return !arrow::internal::GetCpuThreadPool()->OwnsThisThread(); }

// ---------------------------------------------------------------------------------------
// `columns` reordered by the ascending values of `order`.
arrow::Result<ColumnList> SortByColumn(const ColumnList& columns, const std::shared_ptr<arrow::ChunkedArray>& order,
                                       bool parallel) {
  // The sort, the argsplit inside it and the histogram inside that have separate parallel flags.
  // All three are set, or an inner step could use the pool although the caller asked for the
  // calling thread.
  SortOptions sort_options;
  sort_options.parallel = parallel;
  sort_options.splitByOptions.argSplitOptions.parallel = parallel;
  sort_options.splitByOptions.argSplitOptions.histogramOptions.parallel = parallel;
  // The callers pass the first row number of each group. A row belongs to one group, so these
  // numbers are distinct and the order has no ties to settle.
  ARROW_ASSIGN_OR_RAISE(auto indices, internal::SortIndices({order}, {cp::SortOrder::Ascending}, &sort_options));
  ColumnList sorted;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(column, indices));
    sorted.push_back(taken.chunked_array());
  }
  return sorted;
}

// Whether Acero's own grouping of the keys serves the request as pandas would: keys it
// groups by value (NaN turned null and -0.0 into 0.0 first), aggregates whose answers need nothing of ours.
bool AceroGroupsAlike(const ColumnList& values, const ColumnList& keys, const Aggregates& aggregates) {
  // One unsuitable key or aggregate turns the whole request away, since GroupByTable makes a
  // single plan for all of them. GroupByAggregateArrow_ then goes by group ids instead.
  for (const auto& key : keys) {
    const auto id = key->type()->id();
    if (id == arrow::Type::NA || id == arrow::Type::DICTIONARY) return false;
  }
  static const std::set<std::string> kServed = {"hash_sum",  "hash_mean",  "hash_min",    "hash_max",
                                                "hash_count", "hash_first", "hash_last", "hash_stddev",
                                                "hash_variance", "hash_any", "hash_all"};
  for (const auto& aggregate : aggregates) {
    const auto id = values[static_cast<size_t>(TargetOf(aggregate))]->type()->id();
    const auto& type = *values[static_cast<size_t>(TargetOf(aggregate))]->type();
    if (internal::OwnKernelAnswers(aggregate, type)) return false;
    // Functions outside the list are refused as well, so a new aggregate takes the group-id route
    // until it is added here. Boolean deviations are refused because AggregateGroups reads them
    // through an integer copy, which this path does not make.
    if (kServed.count(aggregate.function) == 0 || id == arrow::Type::NA || id == arrow::Type::DICTIONARY ||
        (id == arrow::Type::BOOL && (aggregate.function == "hash_stddev" || aggregate.function == "hash_variance"))) {
      return false;
    }
  }
  return true;
}

// Acero's table group-by, then pandas' order (`sort`: by key, nulls last; otherwise first
// appearance, by a hidden minimum row number: Acero keeps no order) and null rule
// (`dropna`: groups with a null key dropped).
arrow::Result<ColumnList> GroupByTable(const ColumnList& values, const ColumnList& keys,
                                       const Aggregates& aggregates, const GroupByAggregateOptions& options) {
  const bool threads = options.parallel && UseThreads();
  // Two flags are kept apart: a single first or last makes the plan run on the calling thread,
  // while the sorts and the null drop afterwards still follow `threads`.
  bool use_threads = threads;
  for (const auto& aggregate : aggregates) {
    // These depend on the row order.
    use_threads &= aggregate.function != "hash_first" && aggregate.function != "hash_last";
  }
  ColumnList columns = values;
  Aggregates named;
  for (size_t j = 0; j < aggregates.size(); ++j) {
    cp::Aggregate aggregate = aggregates[j];
    aggregate.name = "a" + std::to_string(j);
    // pandas: the sum of a group without values is 0.
    if (aggregate.function == "hash_sum" && aggregate.options == nullptr) {
      aggregate.options = std::make_shared<cp::ScalarAggregateOptions>(true, 0);
    }
    named.push_back(std::move(aggregate));
  }
  const bool by_first_row = !options.sort;
  // The smallest row number of a group is the row where it first appears. It travels as one more
  // aggregate and is removed again before the result is returned.
  if (by_first_row) {
    ARROW_ASSIGN_OR_RAISE(auto rows, MakeChunkedArrayIota(keys[0], 0, threads));
    // columns.size() is read before the row numbers are pushed, so it names the very column that
    // is added two lines below.
    named.emplace_back("hash_min", nullptr, arrow::FieldRef(arrow::FieldPath({static_cast<int>(columns.size())})),
                       "first_row");
    columns.push_back(std::move(rows));
  }
  // Taken after the hidden row numbers went in. With two values, two keys and no sort, the values
  // sit at 0 and 1, the row numbers at 2 and the keys at 3 and 4, which are later found as
  // _dummy_3 and _dummy_4.
  const size_t num_values = columns.size();
  std::vector<arrow::FieldRef> key_refs;
  for (size_t k = 0; k < keys.size(); ++k) {
    ARROW_ASSIGN_OR_RAISE(auto key, KeyOfValues(keys[k]));
    key_refs.emplace_back(arrow::FieldPath({static_cast<int>(num_values + k)}));
    columns.push_back(std::move(key));
  }
  arrow::FieldVector fields;
  for (size_t i = 0; i < columns.size(); ++i) {
    fields.push_back(arrow::field("_dummy_" + std::to_string(i), columns[i]->type()));
  }
  auto table = arrow::Table::Make(arrow::schema(std::move(fields)), columns);
  arrow::acero::Declaration plan = arrow::acero::Declaration::Sequence({
      {"table_source", arrow::acero::TableSourceNodeOptions(table)},
      {"aggregate", arrow::acero::AggregateNodeOptions(named, key_refs)},
  });
  if (options.parallel) {
    ZUNA_LOG(4) << "GroupByAggregateArrow_: call arrow\n";
  }
  arrow::Result<std::shared_ptr<arrow::Table>> planned;
  {
    // The inner braces end the waiting scope as soon as the plan is done, before its result is
    // looked at.
    const internal::PoolWaitScope waiting;  // the plan's tasks run on the pool
    planned = arrow::acero::DeclarationToTable(std::move(plan), use_threads, EngineMemoryPool());
  }
  ARROW_ASSIGN_OR_RAISE(auto output, std::move(planned));
  if (options.parallel) {
    ZUNA_LOG(4) << "GroupByAggregateArrow_: return from arrow\n";
  }
  // Columns are fetched by name, not position: keys first, then aggregates in request order. The
  // hidden row number was added last, so result.back() below is that column whenever it exists.
  ColumnList result;
  for (size_t k = 0; k < keys.size(); ++k) {
    auto column = output->GetColumnByName("_dummy_" + std::to_string(num_values + k));
    if (column == nullptr) return arrow::Status::Invalid("group-by lost key column ", k);
    result.push_back(std::move(column));
  }
  for (const auto& aggregate : named) {
    auto column = output->GetColumnByName(aggregate.name);
    if (column == nullptr) return arrow::Status::Invalid("group-by lost column ", aggregate.name);
    result.push_back(std::move(column));
  }
  // A separate list of the keys, made before `result` is overwritten by the sort that uses both.
  const ColumnList result_keys(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(keys.size()));
  if (options.sort) {
    SortOptions sort_options;
    sort_options.nullPlacement = 1;
    sort_options.parallel = threads;
    sort_options.splitByOptions.argSplitOptions.parallel = threads;
    sort_options.splitByOptions.argSplitOptions.histogramOptions.parallel = threads;
    ARROW_ASSIGN_OR_RAISE(result, SortColumns(result, result_keys,
                                              std::vector<cp::SortOrder>(keys.size(), cp::SortOrder::Ascending),
                                              &sort_options));
  } else if (by_first_row) {
    auto first_rows = result.back();
    // Removed before the reorder, so that it is neither moved along nor handed to the caller.
    result.pop_back();
    ARROW_ASSIGN_OR_RAISE(result, SortByColumn(result, first_rows, threads));
  }
  if (options.dropna) {
    DropnaOptions dropna;
    // Nulls are dropped after the grouping, when there is one row per group instead of one per
    // input row. Only keys that do hold a null go into the subset, and thresh equal to its size
    // keeps a group only if all of them are set. With nulls in the second key alone, the subset is
    // {1} and thresh is 1.
    for (size_t k = 0; k < keys.size(); ++k) {
      if (result[k]->null_count() > 0) dropna.subset.push_back(static_cast<int32_t>(k));
    }
    dropna.thresh = static_cast<int32_t>(dropna.subset.size());
    dropna.use_threads = threads;
    if (!dropna.subset.empty()) {
      ARROW_ASSIGN_OR_RAISE(result, Dropna(result, &dropna));
    }
  }
  return result;
}

// The Arrow path: Acero's table group-by where it serves; otherwise group ids of the keys
// (pandas' order and null rules), then the aggregates through Acero.
arrow::Result<ColumnList> GroupByAggregateArrow_(const ColumnList& values, const ColumnList& keys,
                                                 const Aggregates& aggregates,
                                                 const GroupByAggregateOptions& options) {
  if (options.parallel) {
    ZUNA_LOG(4) << "GroupByAggregateArrow_\n";
  }
  if (AceroGroupsAlike(values, keys, aggregates)) return GroupByTable(values, keys, aggregates, options);
  // MakeGroupIds already applies the null rule and the order to groups.keys, and AggregateGroups
  // answers in id order, so keys and aggregates can be joined side by side without a sort.
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, MakeGroupIds(keys, options.dropna, options.sort));
  ARROW_ASSIGN_OR_RAISE(auto aggregated, AggregateGroups(values, groups, aggregates));
  ColumnList result = groups.keys;
  result.insert(result.end(), aggregated.begin(), aggregated.end());
  return result;
}

ColumnList ChunkedOf(const arrow::ArrayVector& arrays) {
  ColumnList columns;
  for (const auto& array : arrays) columns.push_back(std::make_shared<arrow::ChunkedArray>(array));
  return columns;
}

// ---------------------------------------------------------------------------------------
// The split paths: the rows range-partitioned by one key, every partition grouped on its
// own (no group spans two partitions), the partition results concatenated. Without `sort`
// the groups are put in order of first appearance by a hidden minimum row number.

// The plain split: every partition moved at once, then grouped on its own. Per output column,
// one column per partition.
arrow::Result<std::vector<ColumnList>> LocalGroupBys(const ColumnList& all_values, const ColumnList& keys,
                                                     const Aggregates& all_aggregates,
                                                     const std::vector<size_t>& splittable,
                                                     const GroupByAggregateOptions& options,
                                                     const GroupByAggregateHint& hint) {
  // Inside a pool thread this turns false and the partitions run one after another, so a task
  // never waits for others on its own pool.
  const bool parallel = options.parallel && UseThreads();
  const size_t k = keys.size();
  ZUNA_LOG(4) << "GroupByAggregateSplit: SplitBy\n";
  ARROW_ASSIGN_OR_RAISE(const auto split, internal::SplitByKey(keys, all_values, splittable, options));
  GroupByAggregateHint partition_hint = hint;
  // Sortedness is known for the split key alone. With a second key the rows of a partition may
  // still be out of order, so the hint is passed on for a single key only.
  if (split.sorted && k == 1) partition_hint.keys_sorted = true;
  const auto& partitions = split.partitions;
  const size_t num_outputs = k + all_aggregates.size();
  // Indexed by output column, then by partition. A task writes index i and nothing else, so the
  // tasks share no element, and the partitions keep their order however the tasks finish.
  std::vector<ColumnList> slots(num_outputs, ColumnList(partitions.size()));

  ZUNA_LOG(4) << "GroupByAggregateSplit: Local GroupBy\n";
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(
      parallel, static_cast<int>(partitions.size()), [&](int i) -> arrow::Status {
        const GroupByAggregateOptions local = internal::PartOptions(options);
        // The split moved a column given twice just once. This restores the full list, so that the
        // first k columns are the keys and the rest line up with the positions the aggregates
        // name.
        ARROW_ASSIGN_OR_RAISE(auto full, internal::ReduplicateChunkedArrays(partitions[static_cast<size_t>(i)],
                                                                            split.index_map));
        const ColumnList local_keys(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(k));
        const ColumnList local_values(full.begin() + static_cast<std::ptrdiff_t>(k), full.end());
        ColumnList result;
        if (options.algo == Algo::SplitAndZuna) {
          // Every partition gets the shared hint narrowed to its own range of the split key, which
          // the Arrow branch below has no use for.
          const GroupByAggregateHint local_hint =
              internal::PartitionHint(partition_hint, split.ranges, static_cast<size_t>(i), split.key);
          ARROW_ASSIGN_OR_RAISE(auto arrays, internal::GroupByAggregateZuna_(local_values, local_keys, all_aggregates,
                                                                            local, local_hint));
          result = ChunkedOf(arrays.first);
          const auto aggregated = ChunkedOf(arrays.second);
          result.insert(result.end(), aggregated.begin(), aggregated.end());
        } else {
          ARROW_ASSIGN_OR_RAISE(result, GroupByAggregateArrow_(local_values, local_keys, all_aggregates, local));
        }
        for (size_t c = 0; c < num_outputs; ++c) slots[c][static_cast<size_t>(i)] = std::move(result[c]);
        return arrow::Status::OK();
      }));
  ZUNA_LOG(4) << "GroupByAggregateSplit: Local GroupBy finished\n";
  return slots;
}

// The whole input grouped at once, by the own engine or Arrow's as the split would group its
// parts.
arrow::Result<ColumnList> GroupByAggregateWhole(const ColumnList& values, const ColumnList& keys,
                                                const Aggregates& aggregates, const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint) {
  // A split algorithm can arrive here too, because GroupByAggregateSplit falls back to this
  // function for a string key with nulls. Such a request stays with the engine its split would
  // have used.
  if (options.algo == Algo::SplitAndArrow || options.algo == Algo::Arrow) {
    return GroupByAggregateArrow_(values, keys, aggregates, options);
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, internal::GroupByAggregateZuna_(values, keys, aggregates, options, hint));
  ColumnList result = ChunkedOf(arrays.first);
  const auto aggregated = ChunkedOf(arrays.second);
  result.insert(result.end(), aggregated.begin(), aggregated.end());
  return result;
}

// Cuts the rows by one key, groups the parts and joins their results. Three ways lead through: in
// runs, for the own engine; the whole input at once, where a string key with nulls can't be cut
// otherwise; or LocalGroupBys. The first and the last fill `slots`, from which the shared code at
// the end builds the output.
arrow::Result<ColumnList> GroupByAggregateSplit(const ColumnList& values, const ColumnList& keys,
                                                const Aggregates& aggregates, const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint) {
  ZUNA_LOG(4) << "GroupByAggregateSplit\n";
  // A string key with nulls is cut only by the split in runs; where that does not serve, the
  // whole input is grouped at once.
  const bool nullable_text = internal::IsStringKeyWithNulls(keys);
  std::vector<size_t> splittable = {0};
  if (!nullable_text) {
    // Where no key can be split, the error goes back to the caller; a split algorithm chosen
    // explicitly is not exchanged for another one.
    ARROW_ASSIGN_OR_RAISE(splittable, internal::SplittableKeys(keys, options.sort));
  }
  const bool parallel = options.parallel && UseThreads();
  ColumnList all_values = values;
  Aggregates all_aggregates = aggregates;
  const bool by_first_row = !options.sort;
  if (by_first_row) {
    ARROW_ASSIGN_OR_RAISE(auto rows, MakeChunkedArrayIota(keys[0], 0, parallel));
    // The position is read before the row numbers are appended. The given values keep their
    // places, and the hidden aggregate becomes the last output column.
    const int rows_position = static_cast<int>(all_values.size());
    all_aggregates.emplace_back("hash_min", nullptr, arrow::FieldRef(arrow::FieldPath({rows_position})), "");
    all_values.push_back(std::move(rows));
  }
  const size_t k = keys.size();
  const size_t num_outputs = k + all_aggregates.size();
  std::vector<ColumnList> slots(num_outputs);
  // A large input moves into its partitions a run of rows at a time.
  std::optional<std::vector<ColumnList>> in_runs;
  if (options.algo == Algo::SplitAndZuna) {
    ARROW_ASSIGN_OR_RAISE(in_runs, internal::GroupByAggregateSplitInRuns(all_values, keys, all_aggregates, splittable,
                                                                          options, hint));
  }
  if (in_runs) {
    // The split in runs answers partition by partition, whereas `slots` is arranged by output
    // column, so the result is transposed here.
    for (auto& result : *in_runs) {
      for (size_t c = 0; c < num_outputs; ++c) slots[c].push_back(std::move(result[c]));
    }
  } else if (nullable_text) {
    // Passes the original values and aggregates, without the hidden row number: nothing is joined
    // on this way, so no column would be left to order by or to remove.
    return GroupByAggregateWhole(values, keys, aggregates, options, hint);
  } else {
    ARROW_ASSIGN_OR_RAISE(slots, LocalGroupBys(all_values, keys, all_aggregates, splittable, options, hint));
  }

  // The loop below takes each column's type from its first part, so at least one part has to
  // exist.
  if (slots[0].empty()) return arrow::Status::Invalid("GroupByAggregateSplit: the split gave no partition");
  ColumnList output;
  for (size_t c = 0; c < num_outputs; ++c) {
    arrow::ArrayVector chunks;
    // The chunks are strung together in partition order without copying their data. With `sort` no
    // reorder follows, so the order of the partitions is the order of the output.
    for (const auto& slot : slots[c]) chunks.insert(chunks.end(), slot->chunks().begin(), slot->chunks().end());
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(chunks), slots[c][0]->type()));
    output.push_back(std::move(column));
  }
  // Partitions whose groups first appear at rows {4, 0} and {2} are joined as 4, 0, 2, and this
  // reorder makes it 0, 2, 4.
  if (by_first_row) {
    auto first_rows = output.back();
    output.pop_back();
    ARROW_ASSIGN_OR_RAISE(output, SortByColumn(output, first_rows, parallel));
  }
  return output;
}

// ---------------------------------------------------------------------------------------
// The aggregate core.


}  // namespace

namespace internal {

// Refuses what the later steps take for granted: at least one key, one common length, and
// aggregates that each name one existing value by position. TargetOf and the indexing by its
// result may be used once this has passed.
arrow::Status checkInput(const ColumnList& values, const ColumnList& keys, const Aggregates& aggregates) {
  if (keys.empty()) return arrow::Status::Invalid("no key given");
  const int64_t length = keys[0]->length();
  for (const auto* list : {&keys, &values}) {
    for (const auto& column : *list) {
      if (column->length() != length) {
        return arrow::Status::Invalid("number of length of data array is different from that of key length");
      }
    }
  }
  for (const auto& aggregate : aggregates) {
    // Has to come before the reference to the indices is taken, since target[0] and its path may
    // not exist.
    if (aggregate.target.empty() || aggregate.target[0].field_path() == nullptr) {
      return arrow::Status::Invalid("Aggregate.target is not FieldPath");
    }
    const auto& indices = aggregate.target[0].field_path()->indices();
    if (aggregate.target.size() != 1 || indices.size() != 1) {
      return arrow::Status::Invalid("Aggregate.target is not a valid index");
    }
    if (indices[0] < 0 || static_cast<size_t>(indices[0]) >= values.size()) {
      return arrow::Status::Invalid("Aggregate.target is out of range");
    }
  }
  return arrow::Status::OK();
}


// Points aggregates whose engines need another input type at a cast copy. The copies go behind the
// given values, so aggregates left alone keep their targets. For a boolean column 0 as the only
// value, hash_sum adds an int64 copy at 1, hash_mean an int32 copy at 2, and a following
// hash_variance reuses 2.
arrow::Result<std::pair<ColumnList, Aggregates>> CastTargets(const ColumnList& values,
                                                             const Aggregates& aggregates) {
  ColumnList extended = values;
  Aggregates rewritten = aggregates;
  // Keyed by source column and wanted type, so that aggregates with the same need share one copy.
  std::map<std::pair<int, arrow::Type::type>, int> copies;
  for (auto& aggregate : rewritten) {
    const int target = TargetOf(aggregate);
    const bool boolean = values[static_cast<size_t>(target)]->type()->id() == arrow::Type::BOOL;
    const std::string& name = aggregate.function;
    std::shared_ptr<arrow::DataType> type;
    if (boolean && name == "hash_sum") {
      type = arrow::int64();
    } else if (boolean && (name == "hash_mean" || name == "hash_stddev" || name == "hash_variance" ||
                           name == "hash_tdigest" || name == "hash_approximate_median")) {
      type = arrow::int32();
    } else if (!boolean && (name == "hash_any" || name == "hash_all")) {
      // any and all over other types run on truth values, so the column is cast to boolean once
      // for both of them.
      type = arrow::boolean();
    }
    if (type == nullptr) continue;
    // The size before the push is the position the new copy will take. If the pair is already
    // known, nothing is inserted and it->second leads to the earlier copy.
    auto [it, inserted] = copies.try_emplace({target, type->id()}, static_cast<int>(extended.size()));
    if (inserted) {
      ARROW_ASSIGN_OR_RAISE(auto cast, CastChunkedArray(values[static_cast<size_t>(target)], type));
      extended.push_back(std::move(cast));
      ZUNA_LOG(4) << "zuna::CastTargets: cast targets[" << target << "] to [" << it->second << "] "
                  << type->ToString() << "\n";
    }
    aggregate.target = {arrow::FieldRef(arrow::FieldPath({it->second}))};
  }
  return std::make_pair(std::move(extended), std::move(rewritten));
}

}  // namespace internal

namespace {

// The type an aggregate answers for a value column of `type` without rows.
std::shared_ptr<arrow::DataType> EmptyAggregateType(const std::string& name,
                                                    const std::shared_ptr<arrow::DataType>& type) {
  // Means, deviations and medians of integers and booleans are float64; other types keep their own
  // here, so a float32 column has a float32 mean.
  const bool exact = arrow::is_integer(type->id()) || type->id() == arrow::Type::BOOL;
  if (name == "hash_count" || name == "hash_count_all" || name == "hash_count_distinct") return arrow::int64();
  if (name == "hash_sum" && type->id() == arrow::Type::BOOL) return arrow::int64();
  if (name == "hash_mean" || name == "hash_stddev" || name == "hash_variance" ||
      name == "hash_approximate_median") {
    return exact ? arrow::float64() : type;
  }
  // Quantiles of numbers are float64, of float32 ones and of categories of numbers too.
  if (name == "hash_tdigest") {
    // A categorical is judged by the type of its categories, so categories of integers also give a
    // list of float64.
    const auto& values = type->id() == arrow::Type::DICTIONARY
                             ? static_cast<const arrow::DictionaryType&>(*type).value_type()
                             : type;
    const bool number = arrow::is_integer(values->id()) || arrow::is_floating(values->id()) ||
                        values->id() == arrow::Type::BOOL;
    return arrow::fixed_size_list(number ? arrow::float64() : type, 1);
  }
  if (name == "hash_any" || name == "hash_all") return arrow::boolean();
  if (name == "hash_list") return arrow::list(type);
  // Whatever was not named above, such as min, max, first and last, answers in the type of the
  // column.
  return type;
}

arrow::Result<ColumnList> GroupByAggregateCore(ColumnList values, ColumnList keys, const Aggregates& aggregates,
                                               const GroupByAggregateOptions& options,
                                               const GroupByAggregateHint& hint) {
  // Runs before everything else, as the steps below index keys[0] and the aggregates' targets
  // without testing them.
  ARROW_RETURN_NOT_OK(internal::checkInput(values, keys, aggregates));
  bool empty = keys[0]->length() == 0;
  // A key of null type is null in every row, so under dropna each row is dropped and the result
  // has no groups, although the input has rows.
  for (const auto& key : keys) empty |= options.dropna && key->type()->id() == arrow::Type::NA;
  if (empty) {
    ColumnList result;
    for (const auto& key : keys) {
      ARROW_ASSIGN_OR_RAISE(auto column, EmptyKeyOf(key));
      result.push_back(std::move(column));
    }
    for (const auto& aggregate : aggregates) {
      const auto& value = values[static_cast<size_t>(TargetOf(aggregate))];
      const auto type = EmptyAggregateType(aggregate.function, value->type());
      // Applies where the aggregate answers the categorical type itself, as first or min do. A
      // count of the same column is int64 and takes the ordinary empty column below.
      if (type->id() == arrow::Type::DICTIONARY && value->num_chunks() > 0 && type->Equals(*value->type())) {
        // A categorical keeps its categories without rows too.
        result.push_back(std::make_shared<arrow::ChunkedArray>(value->chunk(0)->Slice(0, 0)));
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::MakeEmpty(type, EngineMemoryPool()));
      result.push_back(std::move(column));
    }
    return result;
  }
  ARROW_ASSIGN_OR_RAISE(auto cast, internal::CastTargets(values, aggregates));
  auto& [extended, rewritten] = cast;
  // Takes the values and aggregates as CastTargets left them, so it must follow that step. The
  // options it returns, not the given ones, decide the path below.
  const auto run = internal::WithRowOrderSums(extended, rewritten, keys[0]->length(), options);
  switch (run.algo) {
    case Algo::SplitAndZuna:
    case Algo::SplitAndArrow:
      return GroupByAggregateSplit(extended, keys, rewritten, run, hint);
    case Algo::Zuna:
    case Algo::Arrow:
      return GroupByAggregateWhole(extended, keys, rewritten, run, hint);
    // Auto and NoCardinalityEstimate have to be resolved earlier in the chain by
    // WithResolveGroupByAlgorithm; reaching this point with either of them is an error.
    default:
      return arrow::Status::Invalid("why are you here?");
  }
}

// ---------------------------------------------------------------------------------------
// The middleware chain: each link changes the request on the way down and undoes the
// change on the result.

using internal::GroupByAggregateMiddleware;

// The end of the chain. It has no next link and ignores the transform flag: the answer is always
// keys followed by aggregates.
class GroupByAggregateMiddlewareLast : public GroupByAggregateMiddleware {
 public:
  arrow::Result<ColumnList> operator()(ColumnList values, ColumnList keys, const Aggregates& aggregates,
                                       const GroupByAggregateOptions& options, const GroupByAggregateHint& hint,
                                       bool /*transform*/) const override {
    return GroupByAggregateCore(std::move(values), std::move(keys), aggregates, options, hint);
  }
};

// Dates and times of day are not included, so columns of those types pass through the time link
// unchanged.
bool IsTimeType(const arrow::DataType& type) {
  return type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::DURATION;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CastColumn(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                               const std::shared_ptr<arrow::DataType>& type) {
  ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(column, type, false, UseThreads()));
  return cast.chunked_array();
}

arrow::Result<ColumnList> WithConvertingDictionary(ColumnList values, ColumnList keys, const Aggregates& aggregates,
                                                   const GroupByAggregateOptions& options,
                                                   const GroupByAggregateHint& hint, bool transform,
                                                   const GroupByAggregateMiddleware& next) {
  ZUNA_LOG(4) << "WithConvertingDictionary\n";
  const bool threads = UseThreads();
  // After this every chunk of a column shares one dictionary, so equal codes mean equal categories
  // and the codes can stand in for them, both as keys and when the dictionary is put back at the
  // end.
  ARROW_ASSIGN_OR_RAISE(values, UnifyDictionaryChunkedArrays(std::move(values), nullptr, threads));
  ARROW_ASSIGN_OR_RAISE(keys, UnifyDictionaryChunkedArrays(std::move(keys), nullptr, threads));
  ARROW_ASSIGN_OR_RAISE(auto records, internal::ConvertDictionaryArraysToIndices(keys));
  if (records.empty()) return next(std::move(values), std::move(keys), aggregates, options, hint, transform);
  GroupByAggregateHint converted = hint;
  for (const auto& record : records) {
    const int64_t length = record.dictionary == nullptr ? 0 : record.dictionary->length();
    // The codes run from 0 to one less than the number of categories, so the range is known
    // without reading a row: three categories give {0, 2, true}. An empty or absent dictionary
    // gives {0, -1, true}, which contains no code.
    converted.key_ranges[record.position] = {0, length - 1, true};
    // Narrow indices (pandas' int8 codes) widened, so that the own engine takes them.
    auto& indices = keys[static_cast<size_t>(record.position)];
    const auto id = indices->type()->id();
    if (id == arrow::Type::INT8 || id == arrow::Type::INT16 || id == arrow::Type::UINT8 ||
        id == arrow::Type::UINT16) {
      ARROW_ASSIGN_OR_RAISE(indices, CastColumn(indices, arrow::int32()));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto result,
                        next(std::move(values), std::move(keys), aggregates, options, converted, transform));
  // With transform the result has no key columns in front, so there is nothing to turn back.
  if (transform) return result;
  for (const auto& record : records) {
    auto& column = result[static_cast<size_t>(record.position)];
    // Keys widened to int32 on the way down are cast back first, because the dictionary type fixes
    // the type of its indices. An int8 categorical therefore comes back as int8.
    if (!column->type()->Equals(*record.type->index_type())) {
      ARROW_ASSIGN_OR_RAISE(column, CastColumn(column, record.type->index_type()));
    }
    ARROW_ASSIGN_OR_RAISE(column, internal::RevertToDictionaryChunkedArray(column, record.type, record.dictionary));
  }
  return result;
}

// An aggregate result of a time-typed value column back in time terms.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RevertTimeResult(std::shared_ptr<arrow::ChunkedArray> column,
                                                                     const std::string& name,
                                                                     const std::shared_ptr<arrow::DataType>& type) {
  // (a variance of times, in squared ticks, has no time type)
  if (name == "hash_count" || name == "hash_count_all" || name == "hash_any" || name == "hash_all" ||
      name == "hash_count_distinct" || name == "hash_variance") {
    // Counts and truth values are no times either, so these results go back exactly as they were
    // computed.
    return column;
  }
  std::shared_ptr<arrow::DataType> target = type;
  // A deviation of timestamps is a span, not a moment, so it comes back as a duration in the same
  // unit. A duration column keeps its own type for it.
  if (name == "hash_stddev" && type->id() == arrow::Type::TIMESTAMP) {
    target = arrow::duration(static_cast<const arrow::TimestampType&>(*type).unit());
  }
  const auto id = column->type()->id();
  if (id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST || id == arrow::Type::FIXED_SIZE_LIST) {
    // The list's values go back, not the list as a whole.
    const auto& list_type = static_cast<const arrow::BaseListType&>(*column->type());
    // Keeps the kind of list, and the length of a fixed-size one, while exchanging the value type.
    // A quantile thus stays a list of one.
    auto rebuild = [&](const std::shared_ptr<arrow::DataType>& value_type) -> std::shared_ptr<arrow::DataType> {
      if (id == arrow::Type::LIST) return arrow::list(value_type);
      if (id == arrow::Type::LARGE_LIST) return arrow::large_list(value_type);
      return arrow::fixed_size_list(value_type, static_cast<const arrow::FixedSizeListType&>(list_type).list_size());
    };
    // Floating ticks take two casts, first to int64 and then to the time type, as Arrow turns
    // integer counts and not floats into times. Results that are already integers skip the first
    // one.
    if (arrow::is_floating(list_type.value_type()->id())) {
      ARROW_ASSIGN_OR_RAISE(column, CastColumn(column, rebuild(arrow::int64())));
    }
    return CastColumn(column, rebuild(target));
  }
  if (arrow::is_floating(id)) {
    ARROW_ASSIGN_OR_RAISE(column, CastColumn(column, arrow::int64()));
  }
  return CastColumn(column, target);
}

// Time counts as float64 in one pass: NaT as -2**63 where `nat_is_value`, else missing
// together with every count that rounds to it.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TicksAsFloat(const arrow::ChunkedArray& counts, bool nat_is_value) {
  // Minus 2**63 is the smallest int64 and a power of two, so a double holds it exactly and the
  // comparison with it below is exact.
  constexpr double kNaT = -9223372036854775808.0;
  arrow::ArrayVector chunks;
  for (const auto& chunk : counts.chunks()) {
    const auto& ints = static_cast<const arrow::Int64Array&>(*chunk);
    const int64_t n = ints.length();
    ARROW_ASSIGN_OR_RAISE(auto values, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(double))));
    ARROW_ASSIGN_OR_RAISE(auto validity, arrow::AllocateBitmap(n));
    auto* out = reinterpret_cast<double*>(values->mutable_data());
    uint8_t* bits = validity->mutable_data();
    const int64_t* in = ints.raw_values();
    int64_t nulls = 0;
    for (int64_t i = 0; i < n; ++i) {
      const bool valid = ints.IsValid(i);
      // A null also gets kNaT as its stored value, so the output buffer holds no undefined number
      // under a cleared bit.
      const double tick = valid ? static_cast<double>(in[i]) : kNaT;
      // The test is made on the rounded double. The count -9223372036854775807 is one above NaT
      // but rounds to -2**63, so it is left out as well. With nat_is_value all rows are kept, the
      // nulls included.
      const bool kept = nat_is_value || tick != kNaT;
      out[i] = tick;
      arrow::bit_util::SetBitTo(bits, i, kept);
      nulls += !kept;
    }
    // The bitmap is attached only if some row is missing; otherwise the array is built without one
    // and counts as fully valid.
    chunks.push_back(std::make_shared<arrow::DoubleArray>(n, std::move(values), nulls > 0 ? std::move(validity) : nullptr,
                                                          nulls));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::float64());
}

// How pandas hands a column of times to its group-by kernels, aggregate by aggregate: the
// counts as float64 for means and standard deviations (NaT left out, and every count that
// rounds to it), and for medians with NaT as its count -2**63 (pandas does not leave it out
// there, nor for any and all, where NaT is a count other than 0); int64 counts for the rest. A
// standard error's count (a count with options beside a moment, see MakeAggregates of the
// backend) counts what the moments take.
enum class TimeForm { kTicks, kTicksWithNaT, kMomentFloats, kMedianFloats };

bool IsTimeMoment(const std::string& name) {
  return name == "hash_mean" || name == "hash_stddev" || name == "hash_variance";
}

// Picks the form from the function name and, for a count, from its company: without options, or on
// a column that no moment reads, a count stays on the plain int64 ticks.
TimeForm TimeFormOf(const cp::Aggregate& aggregate, bool beside_moments) {
  const auto& name = aggregate.function;
  if (IsTimeMoment(name)) return TimeForm::kMomentFloats;
  if (name == "hash_approximate_median") return TimeForm::kMedianFloats;
  if (name == "hash_any" || name == "hash_all") return TimeForm::kTicksWithNaT;
  if (name == "hash_count" && aggregate.options != nullptr && beside_moments) return TimeForm::kMomentFloats;
  return TimeForm::kTicks;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TimesInForm(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                                TimeForm form) {
  ARROW_ASSIGN_OR_RAISE(auto counts, CastColumn(column, arrow::int64()));
  if (form == TimeForm::kTicks) return counts;
  if (form == TimeForm::kTicksWithNaT) {
    // The filled rows are no longer null, so any and all take them into account. When CastTargets
    // makes the column boolean, the smallest int64 is not 0 and reads as true.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum filled,
                          cp::CallFunction("coalesce", {counts, arrow::Datum(std::numeric_limits<int64_t>::min())}));
    return filled.chunked_array();
  }
  // Both floating forms come from the same pass and differ only in whether NaT counts as a value.
  return TicksAsFloat(*counts, /*nat_is_value=*/form == TimeForm::kMedianFloats);
}

// The single value column an aggregate names, or nullopt (checkInput refuses it later).
std::optional<size_t> TargetIndex(const cp::Aggregate& aggregate, size_t num_values) {
  if (aggregate.target.size() != 1 || aggregate.target[0].field_path() == nullptr ||
      aggregate.target[0].field_path()->indices().size() != 1) {
    return std::nullopt;
  }
  const int index = aggregate.target[0].field_path()->indices()[0];
  if (index < 0 || static_cast<size_t>(index) >= num_values) return std::nullopt;
  return static_cast<size_t>(index);
}

// pandas' means and deviations of times, in its float64 steps in row order: a time's count
// has 18 to 19 digits, where a compensated sum that rounds its residue away (pandas') and one
// that keeps it differ by nanoseconds. Deviations of other options keep Arrow's kernel.
std::string TimeAggregateName(const cp::Aggregate& aggregate) {
  // Plain means no options at all, or a sample deviation: ddof 1, nulls skipped, min_count 0. A
  // deviation with ddof 0, for example, keeps its name and so its Arrow kernel.
  const bool plain = aggregate.options == nullptr || aggregate.options->Equals(cp::VarianceOptions(1, true, 0));
  const bool moment = aggregate.function == "hash_stddev" || aggregate.function == "hash_variance";
  if (aggregate.function == "hash_mean" || (moment && plain)) {
    return aggregate.function + std::string(internal::kInRowOrderSuffix);
  }
  return aggregate.function;
}

arrow::Result<ColumnList> WithConvertingTimeRelatedType(ColumnList values, ColumnList keys,
                                                        const Aggregates& aggregates,
                                                        const GroupByAggregateOptions& options,
                                                        const GroupByAggregateHint& hint, bool transform,
                                                        const GroupByAggregateMiddleware& next) {
  ZUNA_LOG(4) << "WithConvertingTimeRelatedType\n";
  // The original types are remembered by position, for keys and values apart, so that the results
  // can be turned back after the columns themselves have been replaced.
  std::map<size_t, std::shared_ptr<arrow::DataType>> key_types;
  std::map<size_t, std::shared_ptr<arrow::DataType>> value_types;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!IsTimeType(*keys[i]->type())) continue;
    key_types[i] = keys[i]->type();
    ARROW_ASSIGN_OR_RAISE(keys[i], CastColumn(keys[i], arrow::int64()));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (IsTimeType(*values[i]->type())) value_types[i] = values[i]->type();
  }
  if (key_types.empty() && value_types.empty()) {
    return next(std::move(values), std::move(keys), aggregates, options, hint, transform);
  }
  // Each time column in the form of its first aggregate; an aggregate of another form reads a
  // copy in that form, appended to the values.
  std::vector<bool> beside_moments(values.size(), false);
  for (const auto& aggregate : aggregates) {
    const auto target = TargetIndex(aggregate, values.size());
    if (target && IsTimeMoment(aggregate.function)) beside_moments[*target] = true;
  }
  // Keeps the columns as they came in. Conversions always start from these, and a slot of `values`
  // that still holds the same pointer has not been converted yet.
  const ColumnList given = values;
  std::map<std::pair<size_t, TimeForm>, size_t> converted;
  Aggregates on_counts = aggregates;
  for (auto& aggregate : on_counts) {
    const auto target = TargetIndex(aggregate, given.size());
    if (!target || value_types.count(*target) == 0) continue;
    const TimeForm form = TimeFormOf(aggregate, beside_moments[*target]);
    auto found = converted.find({*target, form});
    if (found == converted.end()) {
      ARROW_ASSIGN_OR_RAISE(auto column, TimesInForm(given[*target], form));
      // The first form takes the column's own slot, later ones are appended. For one time column,
      // hash_min puts int64 ticks in slot 0, hash_mean appends floats as slot 1, and a following
      // hash_max finds the ticks again in slot 0.
      const bool first = values[*target] == given[*target];
      const size_t position = first ? *target : values.size();
      if (first) {
        values[*target] = std::move(column);
      } else {
        values.push_back(std::move(column));
      }
      found = converted.emplace(std::make_pair(*target, form), position).first;
    }
    aggregate.target = {arrow::FieldRef(static_cast<int>(found->second))};
    // The new name goes into on_counts alone. The loop over the results reads the caller's
    // `aggregates`, where RevertTimeResult still finds names such as hash_stddev.
    if (form == TimeForm::kMomentFloats) aggregate.function = TimeAggregateName(aggregate);
  }
  for (const auto& [position, type] : value_types) {
    // (a time column no aggregate reads goes on as its counts)
    if (values[position] == given[position]) {
      ARROW_ASSIGN_OR_RAISE(values[position], CastColumn(given[position], arrow::int64()));
    }
  }
  // Read before the keys are moved into the next link, after which the vector no longer tells its
  // size.
  const size_t num_keys = keys.size();
  ARROW_ASSIGN_OR_RAISE(auto result, next(std::move(values), std::move(keys), on_counts, options, hint, transform));
  if (!transform) {
    for (const auto& [position, type] : key_types) {
      ARROW_ASSIGN_OR_RAISE(result[position], CastColumn(result[position], type));
    }
  }
  // Aggregates begin behind the keys, except with transform, where no keys are returned and they
  // start at 0.
  const size_t base = transform ? 0 : num_keys;
  for (size_t i = 0; i < aggregates.size(); ++i) {
    const auto target = TargetIndex(aggregates[i], given.size());
    const auto found = target ? value_types.find(*target) : value_types.end();
    // Results of columns that were not times stay as they are, and so does any position the result
    // does not have.
    if (found == value_types.end() || base + i >= result.size()) continue;
    ARROW_ASSIGN_OR_RAISE(result[base + i], RevertTimeResult(result[base + i], aggregates[i].function, found->second));
  }
  return result;
}

// Two or more string keys grouped as one packed integer key (see PackStringKeys), which
// every algorithm groups faster than strings; the groups' keys unpacked at the end.
arrow::Result<ColumnList> WithPackingStringKeys(ColumnList values, ColumnList keys, const Aggregates& aggregates,
                                                const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint, bool transform,
                                                const GroupByAggregateMiddleware& next) {
  // Needs the keys in the result to unpack them again, hence not with transform. keys[0] may be
  // read here because the size test stands before it.
  bool pack = !transform && keys.size() >= 2 && keys[0]->length() > 0;
  for (const auto& key : keys) {
    const auto id = key->type()->id();
    pack &= (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) && key->length() == keys[0]->length();
  }
  if (!pack) return next(std::move(values), std::move(keys), aggregates, options, hint, transform);
  ZUNA_LOG(4) << "WithPackingStringKeys\n";
  ARROW_ASSIGN_OR_RAISE(auto packed, internal::PackStringKeys(keys, options.dropna, UseThreads()));
  // PackStringKeys may decline the keys; the request then goes on with the strings unchanged.
  if (!packed) return next(std::move(values), std::move(keys), aggregates, options, hint, transform);
  GroupByAggregateHint packed_hint = hint;
  // Ranges are stored by key position, and position 0 now means the packed key, so a range of an
  // original key would describe the wrong column.
  packed_hint.key_ranges.clear();
  ARROW_ASSIGN_OR_RAISE(auto result,
                        next(std::move(values), {packed->packed}, aggregates, options, packed_hint, transform));
  // result[0] is the packed key and the rest are aggregates. The unpacked keys take its place in
  // front, so the caller sees the layout it asked for.
  ARROW_ASSIGN_OR_RAISE(auto unpacked, internal::UnpackStringKeys(*result[0], *packed));
  unpacked.insert(unpacked.end(), result.begin() + 1, result.end());
  return unpacked;
}

arrow::Result<ColumnList> WithResolveGroupByAlgorithm(ColumnList values, ColumnList keys,
                                                      const Aggregates& aggregates,
                                                      const GroupByAggregateOptions& options,
                                                      const GroupByAggregateHint& hint, bool transform,
                                                      const GroupByAggregateMiddleware& next) {
  // Stands after the links that change key and value types, since the choice depends on the types
  // the engines will really get, and before WithMergingFixedSizeKeys, which reads the chosen
  // algorithm.
  GroupByAggregateOptions resolved = options;
  resolved.algo = internal::ResolveGroupByAlgorithm(values, keys, aggregates, options, false);
  if (options.parallel) {
    ZUNA_LOG(4) << "GroupByAggregate: algo=" << internal::ToString(resolved.algo) << "\n";
  }
  return next(std::move(values), std::move(keys), aggregates, resolved, hint, transform);
}

// Five bytes per key: a null flag (1 for a null, so that a key's nulls order after its
// values) and the value big-endian with its sign bit flipped, so that packed keys order
// as their key tuples.
constexpr int32_t kPackedFieldWidth = 5;

// Writes one key into its five bytes of every row; `field` is the byte offset within a row of
// `width` bytes. The caller provides room for all rows and calls it once per key, so that no byte
// of a row remains unset. Only int32 is accepted, as the layout has four bytes for the value.
arrow::Status UnsafeAppendToFixedSizeBuffer(const arrow::ChunkedArray& key, uint8_t* packed, int32_t width,
                                            int32_t field, uint8_t* validity) {
  if (key.type()->id() != arrow::Type::INT32) {
    return arrow::Status::Invalid("UnsafeAppendToFixedSizeBuffer: type is not int32: ", key.type()->ToString());
  }
  int64_t row = 0;
  for (const auto& chunk : key.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    const int32_t* values = data.GetValues<int32_t>(1);
    // GetValues already adds the array's offset, but the raw bitmap does not, so the bit lookup
    // below adds data.offset itself. Without nulls the bitmap is not read at all.
    const uint8_t* valid = data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
    for (int64_t i = 0; i < data.length; ++i, ++row) {
      uint8_t* out = packed + row * width + field;
      const bool is_null = valid != nullptr && !arrow::bit_util::GetBit(valid, data.offset + i);
      // Flipping the sign bit makes byte order equal number order: -1 becomes 7FFFFFFF, 0 becomes
      // 80000000 and 1 becomes 80000001. A null writes zeros whatever lies under it, so that all
      // nulls have the same bytes and fall into one group.
      const uint32_t bits = is_null ? 0u : static_cast<uint32_t>(values[i]) ^ 0x80000000u;
      out[0] = is_null ? 1 : 0;
      out[1] = static_cast<uint8_t>(bits >> 24);
      out[2] = static_cast<uint8_t>(bits >> 16);
      out[3] = static_cast<uint8_t>(bits >> 8);
      out[4] = static_cast<uint8_t>(bits);
      // The bitmap exists only under dropna. One null key is enough to make the whole packed row
      // null, and no later key sets the bit again.
      if (is_null && validity != nullptr) arrow::bit_util::ClearBit(validity, row);
    }
  }
  return arrow::Status::OK();
}

// The inverse of UnsafeAppendToFixedSizeBuffer for one key: it reads the five bytes at the same
// offset, puts the value together from its highest byte down and flips the sign bit back.
// Reserving all rows first is what permits the unsafe appends.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnpackKey(const arrow::ChunkedArray& packed, int32_t field) {
  arrow::Int32Builder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(packed.length()));
  for (const auto& chunk : packed.chunks()) {
    const auto& keys = static_cast<const arrow::FixedSizeBinaryArray&>(*chunk);
    for (int64_t r = 0; r < keys.length(); ++r) {
      const uint8_t* in = keys.GetValue(r) + field;
      // There are two sources of null: the packed row itself, or the flag of this one key. The
      // flag matters without dropna, where the packed row is valid although a single key in it is
      // null.
      if (keys.IsNull(r) || in[0] != 0) {
        builder.UnsafeAppendNull();
        continue;
      }
      const uint32_t bits = (static_cast<uint32_t>(in[1]) << 24) | (static_cast<uint32_t>(in[2]) << 16) |
                            (static_cast<uint32_t>(in[3]) << 8) | static_cast<uint32_t>(in[4]);
      builder.UnsafeAppend(static_cast<int32_t>(bits ^ 0x80000000u));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(array));
}

arrow::Result<ColumnList> WithMergingFixedSizeKeys(ColumnList values, ColumnList keys, const Aggregates& aggregates,
                                                   const GroupByAggregateOptions& options,
                                                   const GroupByAggregateHint& hint, bool transform,
                                                   const GroupByAggregateMiddleware& next) {
  // Merging is left out for the split algorithms and for fewer than three keys. All keys have to
  // be int32, which includes the codes of categoricals that WithConvertingDictionary has widened.
  bool pack = options.algo != Algo::SplitAndZuna && options.algo != Algo::SplitAndArrow && keys.size() >= 3;
  for (const auto& key : keys) {
    pack &= key->type()->id() == arrow::Type::INT32 && key->length() == keys[0]->length();
  }
  if (!pack) return next(std::move(values), std::move(keys), aggregates, options, hint, transform);
  ZUNA_LOG(4) << "WithMergingFixedSizeKeys\n";
  const int64_t n = keys[0]->length();
  const auto num_keys = static_cast<int32_t>(keys.size());
  // Three keys make rows of 15 bytes, with the fields starting at bytes 0, 5 and 10.
  const int32_t width = kPackedFieldWidth * num_keys;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> packed,
                        arrow::AllocateBuffer(n * width, EngineMemoryPool()));
  std::shared_ptr<arrow::Buffer> validity;
  if (options.dropna) {
    ARROW_ASSIGN_OR_RAISE(validity, arrow::AllocateBitmap(n, EngineMemoryPool()));
    // All rows start as valid, and the append calls clear the bits of rows with a null key.
    // Without dropna there is no bitmap, and nulls live in the flag bytes alone.
    arrow::bit_util::SetBitsTo(validity->mutable_data(), 0, n, true);
  }
  for (int32_t j = 0; j < num_keys; ++j) {
    ARROW_RETURN_NOT_OK(UnsafeAppendToFixedSizeBuffer(*keys[static_cast<size_t>(j)], packed->mutable_data(), width,
                                                      kPackedFieldWidth * j,
                                                      validity ? validity->mutable_data() : nullptr));
  }
  // A null count of -1 tells Arrow to count the cleared bits when it needs the number. Without a
  // bitmap the count is known to be 0.
  auto packed_key = std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(
      arrow::ArrayData::Make(arrow::fixed_size_binary(width), n, {validity, packed}, validity ? -1 : 0)));
  // The packed key is an ordinary fixed-size key: no range of the original keys applies.
  GroupByAggregateHint packed_hint = hint;
  packed_hint.key_ranges.clear();
  ARROW_ASSIGN_OR_RAISE(auto result,
                        next(std::move(values), {packed_key}, aggregates, options, packed_hint, transform));
  // The packed key is not part of a transform's result, so no unpacking is due.
  if (transform) return result;
  ColumnList unpacked;
  // The fields are read back in the order they were written, which restores the position each key
  // had in the request.
  for (int32_t j = 0; j < num_keys; ++j) {
    ARROW_ASSIGN_OR_RAISE(auto key, UnpackKey(*result[0], kPackedFieldWidth * j));
    unpacked.push_back(std::move(key));
  }
  unpacked.insert(unpacked.end(), result.begin() + 1, result.end());
  return unpacked;
}

}  // namespace

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByAggregate(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions* options) {
  // Null options stand for the defaults. The options are copied, so links that change them never
  // touch the caller's object.
  const GroupByAggregateOptions opts = OptionsOrDefault(options);
  if (opts.parallel) {
    ZUNA_LOG(4) << "GroupByAggregate\n";
  }
  return internal::CatchOutOfMemory([&] {
    // A chain is built for each call and starts with an empty hint and transform off, so the
    // answer holds the keys followed by the aggregates.
    auto chain = internal::MakeGroupByMiddlewareChain(std::make_unique<GroupByAggregateMiddlewareLast>());
    return (*chain)(values, keys, aggregates, opts, GroupByAggregateHint{}, false);
  });
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupBySize(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const GroupByAggregateOptions* options) {
  if (keys.empty()) return arrow::Status::Invalid("no key given");
  // Rows are counted with CountOptions::ALL over the first key, so that null keys count too. An
  // input without rows is answered directly: an empty column per key and an empty int64 column for
  // the sizes.
  if (keys[0]->length() > 0) {
    const cp::Aggregate count("hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL),
                              arrow::FieldRef(arrow::FieldPath({0})), "");
    return GroupByAggregate({keys[0]}, keys, {count}, options);
  }
  ColumnList result;
  for (const auto& key : keys) {
    ARROW_ASSIGN_OR_RAISE(auto empty, EmptyKeyOf(key));
    result.push_back(std::move(empty));
  }
  ARROW_ASSIGN_OR_RAISE(auto sizes, arrow::ChunkedArray::MakeEmpty(arrow::int64(), EngineMemoryPool()));
  result.push_back(std::move(sizes));
  return result;
}

namespace internal {

std::string ToString(GroupByAggregateOptions::Algo algo) {
  switch (algo) {
    case GroupByAggregateOptions::NoCardinalityEstimate:
      return "NoCardinalityEstimate";
    case GroupByAggregateOptions::Zuna:
      return "Zuna";
    case GroupByAggregateOptions::Arrow:
      return "Arrow";
    case GroupByAggregateOptions::SplitAndZuna:
      return "SplitAndZuna";
    case GroupByAggregateOptions::SplitAndArrow:
      return "SplitAndArrow";
    case GroupByAggregateOptions::Auto:
      return "Auto";
  }
  return "Invalid";
}

// An algorithm named by the caller is returned as it is, without asking whether the own engine can
// serve the request. For Auto and NoCardinalityEstimate the own engine is taken where it is
// available and Arrow otherwise; Auto alone also considers a split, which needs both a key that
// can be cut and an estimate in favour of it.
GroupByAggregateOptions::Algo ResolveGroupByAlgorithm(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions& options,
    bool /*unused*/) {
  using Algo = GroupByAggregateOptions::Algo;
  ZUNA_LOG(4) << "ResolveGroupByAlgorithm" << " given algo=" << ToString(options.algo) << "\n";
  switch (options.algo) {
    case Algo::Zuna:
    case Algo::Arrow:
    case Algo::SplitAndZuna:
    case Algo::SplitAndArrow:
      return options.algo;
    default:
      break;
  }
  const bool zuna = IsGroupByZunaAvailable(values, keys, aggregates, options);
  ZUNA_LOG(4) << "ResolveGroupByAlgorithm" << " canUseZuna=" << (zuna ? 1 : 0) << "\n";
  if (options.algo == Algo::Auto) {
    const bool split = SplittableKeys(keys, options.sort).ok() || IsStringKeyWithNulls(keys);
    ZUNA_LOG(4) << "ResolveGroupByAlgorithm" << " canUseSplit=" << (split ? 1 : 0) << "\n";
    if (split && cardinality_estimate(keys)) {
      // Many groups of one small-range numeric key: the own engine's dense table beats a split.
      // Sums that round take pandas' steps in row order only within a part of the split (the
      // slices of the whole would meet in another order), and the split costs no more here.
      if (zuna && SumsInPartsAtScale(values, aggregates, keys[0]->length(), options)) return Algo::SplitAndZuna;
      constexpr int64_t kDenseRange = int64_t{1} << 18;
      // The limit is 2^18, or 262144. The shortcut holds for a single key, and without the own
      // engine the choice falls through to the split on Arrow.
      if (zuna && keys.size() == 1 && LooksLikeDenseKeyRange(keys[0], kDenseRange)) return Algo::Zuna;
      // Up to some 2^15 groups of one short string key in key order: the slices' tables stay
      // in the caches and merge in parallel, which beats moving every row into its range.
      // More groups make every slice's table a walk through memory, and its merge long.
      constexpr int64_t kSliceTableKeys = int64_t{1} << 15;
      // The limit is 2^15, or 32768 keys. Without `sort`, or with a second key, the request is
      // split instead.
      if (zuna && options.sort && keys.size() == 1 && LooksLikeFewShortStrings(*keys[0], kSliceTableKeys)) {
        return Algo::Zuna;
      }
      return zuna ? Algo::SplitAndZuna : Algo::SplitAndArrow;
    }
  }
  // Reached by NoCardinalityEstimate, and by Auto when the keys can't be split or the estimate
  // speaks against it.
  return zuna ? Algo::Zuna : Algo::Arrow;
}

}  // namespace internal
}  // namespace zuna

namespace zuna::internal {

// The outermost link runs first: dictionaries, times, string packing, the choice of algorithm,
// int32 merging, then `last`. Results come back in the opposite order. Categorical keys are int32
// codes by the time merging looks at them, so three of them can become one key, while time keys
// are int64 by then and are not merged.
std::unique_ptr<GroupByAggregateMiddleware> MakeGroupByMiddlewareChain(
    std::unique_ptr<GroupByAggregateMiddleware> last) {
  return GroupByAggregateMiddleware::Make(
      WithConvertingDictionary,
      GroupByAggregateMiddleware::Make(
          WithConvertingTimeRelatedType,
          GroupByAggregateMiddleware::Make(
              WithPackingStringKeys,
              GroupByAggregateMiddleware::Make(WithResolveGroupByAlgorithm,
                                               GroupByAggregateMiddleware::Make(WithMergingFixedSizeKeys,
                                                                                std::move(last))))));
}

std::shared_ptr<arrow::DataType> AggregateResultType(const std::string& name,
                                                     const std::shared_ptr<arrow::DataType>& type) {
  return EmptyAggregateType(name, type);
}

// Enters the Arrow path directly, without checkInput, the casts or the middleware. Lengths and
// targets must therefore be checked by the caller, and time or boolean columns arrive here in
// whatever form they were given.
arrow::Result<GroupByColumns> GroupByAggregateArrow_(const GroupByColumns& values, const GroupByColumns& keys,
                                                     const std::vector<arrow::compute::Aggregate>& aggregates,
                                                     const GroupByAggregateOptions& options) {
  return zuna::GroupByAggregateArrow_(values, keys, aggregates, options);
}

// Needs at least one splittable key. With `sort` the first one is taken, which SplittableKeys has
// made sure is key 0. Without it, the first key that the estimate favours wins: for splittable
// keys {0, 2} where only key 2 is favoured, the answer is 2. If none is, the first serves.
size_t ChooseSplitKey(const GroupByColumns& keys, const std::vector<size_t>& splittable, bool sort) {
  if (!sort && splittable.size() > 1) {
    for (const auto position : splittable) {
      if (cardinality_estimate({keys[position]})) return position;
    }
  }
  return splittable[0];
}

arrow::Result<std::vector<size_t>> SplittableKeys(const GroupByColumns& keys, bool sort) {
  std::vector<size_t> splittable = FindSplittableArrays(keys);
  if (splittable.empty()) return arrow::Status::NotImplemented("No splittable key in groupby keys");
  // Sorted output is the partitions strung together, which is in key order only if the cut follows
  // the leading key. A cut by the second key would mix up the values of the first, so this is
  // refused with a status that ResolveGroupByAlgorithm reads as "no split".
  if (sort && splittable[0] != 0) {
    return arrow::Status::NotImplemented("sort flag is true, but Key[0] is not splittable");
  }
  return splittable;
}

arrow::Result<KeySplit> SplitByKey(const GroupByColumns& keys, const GroupByColumns& values,
                                   const std::vector<size_t>& splittable, const GroupByAggregateOptions& options) {
  GroupByColumns columns = keys;
  columns.insert(columns.end(), values.begin(), values.end());
  KeySplit split;
  // A column given more than once is moved through the split once. With keys a, b and value a, the
  // reduced list is a, b and index_map is {0, 1, 0}, from which the full list is rebuilt for each
  // partition.
  const GroupByColumns reduced = RemoveDuplicatedChunkedArrays(columns, split.index_map);
  split.key = ChooseSplitKey(keys, splittable, options.sort);
  // SplitBy works on the reduced list, so the key's position is translated through index_map
  // first. One partition per pool thread is asked for, and `ranges` receives the bounds that
  // PartitionHint uses later.
  ARROW_ASSIGN_OR_RAISE(auto partitioned,
                        SplitBy({static_cast<int64_t>(split.index_map[split.key])}, reduced,
                                arrow::GetCpuThreadPoolCapacity(), &options.split_options, &split.ranges, nullptr));
  split.sorted = partitioned.first;
  split.partitions = std::move(partitioned.second);
  return split;
}

// Copies the shared hint and sets the split key's range to the bounds of partition i, so that the
// engine can size its work by the part instead of the whole. The other keys keep the ranges they
// had.
GroupByAggregateHint PartitionHint(const GroupByAggregateHint& hint, const ScalarRanges& ranges, size_t i,
                                   size_t split_key) {
  GroupByAggregateHint local = hint;
  if (ranges.empty()) return local;
  const auto& [low, high] = ranges[i];
  const auto type = low->type->id();
  // Without int32 or int64 bounds, or with a null bound, there is no usable integer range, and the
  // hint goes on unchanged.
  if ((type != arrow::Type::INT64 && type != arrow::Type::INT32) || !low->is_valid || !high->is_valid) return local;
  auto bound = [&](const arrow::Scalar& scalar) -> int64_t {
    return type == arrow::Type::INT64 ? static_cast<const arrow::Int64Scalar&>(scalar).value
                                      : static_cast<const arrow::Int32Scalar&>(scalar).value;
  };
  const auto it = local.key_ranges.find(static_cast<int64_t>(split_key));
  // The third entry is carried over from an earlier range and is false if there was none. Codes
  // known as {0, 99, true} in a partition from 25 to 49 become {25, 49, true}; a plain integer key
  // without a range gets {25, 49, false}.
  const bool known = it != local.key_ranges.end() && std::get<2>(it->second);
  local.key_ranges[static_cast<int64_t>(split_key)] = {bound(*low), bound(*high), known};
  return local;
}

}  // namespace zuna::internal
