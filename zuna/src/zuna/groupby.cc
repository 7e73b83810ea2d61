/*
 * Groups rows by key columns and aggregates value columns in two stages: MakeGroupIds gives rows a
 * group id, null for a row left out, and AggregateGroups computes one result row per group. Group
 * g must stand at row g everywhere, in the medians, in the reordered Acero output and in the keys,
 * since nothing else ties them together. GroupByAggregate puts the keys before the results,
 * GroupBySize only counts ids, and GroupByTransform spreads the results back over the input rows.
 * ResolveGroupByAlgorithm and get_unique_elements stand apart: one picks an algorithm from options
 * and keys, the other lists distinct values.
 */
#include "zuna/src/zuna/groupby.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <arrow/api.h>
#include <arrow/acero/exec_plan.h>
#include <arrow/acero/options.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/argsplit.h"
#include "zuna/src/zuna/cardinality.h"
#include "zuna/src/zuna/group_ids.h"
#include "zuna/src/zuna/groupby_zuna.h"
#include "zuna/src/zuna/logging.h"

namespace zuna {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_unique_elements(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool sort) {
  namespace cp = arrow::compute;
  // An empty column gives an empty float64 column whatever its own type.
  if (column->length() == 0) {
    return arrow::ChunkedArray::MakeEmpty(arrow::float64());
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum distinct, cp::CallFunction("unique", {column}));
  std::shared_ptr<arrow::Array> values = distinct.make_array();
  if (values->type_id() == arrow::Type::DICTIONARY) {
    // "unique" keeps the dictionary whole; the values the rows use are its decoded entries.
    const auto& dict_type = static_cast<const arrow::DictionaryType&>(*values->type());
    ARROW_ASSIGN_OR_RAISE(values, cp::Cast(*values, dict_type.value_type()));
  }
  // Booleans are sorted even when no sort is asked, so false precedes true whichever row came
  // first; a null goes last.
  if (sort || values->type_id() == arrow::Type::BOOL) {
    cp::ArraySortOptions options(cp::SortOrder::Ascending, cp::NullPlacement::AtEnd);
    ARROW_ASSIGN_OR_RAISE(auto indices, cp::SortIndices(*values, options));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(values, indices));
    values = taken.make_array();
  }
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(values)});
}

namespace {

namespace cp = arrow::compute;

// Arrow's functions of these names only estimate; AggregateGroups sends them to ExactMedian
// instead, which sorts the values of each group.
bool IsExact(const std::string& name) {
  return name == "hash_approximate_median" || name == "hash_tdigest";
}

// The 0.5 quantile of every group's non-null values: the mean of the two middle values for a
// median, linear interpolation for a quantile (pandas computes them that way).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ExactMedian(
    const std::shared_ptr<arrow::ChunkedArray>& values, const GroupIds& groups, const GroupRows& rows,
    bool as_quantile) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(values, arrow::float64()));
  std::shared_ptr<arrow::ChunkedArray> doubles = cast.chunked_array();
  // `rows.rows` holds positions in the whole column, so the chunks must be one array before they
  // are looked up.
  ARROW_ASSIGN_OR_RAISE(auto flat, OneChunk(doubles));
  const auto& column = static_cast<const arrow::DoubleArray&>(*flat);
  arrow::DoubleBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(groups.num_groups));
  std::vector<double> group_values;
  for (uint32_t g = 0; g < groups.num_groups; ++g) {
    group_values.clear();
    // The rows of group g lie from offsets[g] up to offsets[g + 1], so `offsets` needs one entry
    // more than there are groups.
    for (int64_t i = rows.offsets[g]; i < rows.offsets[g + 1]; ++i) {
      const int64_t row = rows.rows[static_cast<size_t>(i)];
      // NaN is dropped like a null, and must be: it compares false with everything, which breaks
      // the ordering std::sort requires.
      if (column.IsValid(row) && !std::isnan(column.Value(row))) group_values.push_back(column.Value(row));
    }
    const size_t n = group_values.size();
    if (n == 0) {
      builder.UnsafeAppendNull();
      continue;
    }
    std::sort(group_values.begin(), group_values.end());
    // The only middle for an odd count, the lower of the two for an even one: n = 5 gives 2, n = 4
    // gives 1, paired with 2.
    const size_t middle = (n - 1) / 2;
    if (n % 2 == 1) {
      builder.UnsafeAppend(group_values[middle]);
    } else if (as_quantile) {
      const double low = group_values[middle];
      // Both formulas give 2.5 for 2 and 3, but they can round differently in the last digit, so
      // they are not interchangeable.
      builder.UnsafeAppend(low + (group_values[middle + 1] - low) * 0.5);
    } else {
      builder.UnsafeAppend((group_values[middle] + group_values[middle + 1]) / 2);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto medians, builder.Finish());
  if (!as_quantile) return std::make_shared<arrow::ChunkedArray>(medians);
  // A quantile comes wrapped as a list of one, the shape Arrow's hash_tdigest gives for a single
  // quantile; a group without values is then a list holding null, not a null list.
  ARROW_ASSIGN_OR_RAISE(auto lists, arrow::FixedSizeListArray::FromArrays(medians, 1));
  return std::make_shared<arrow::ChunkedArray>(lists);
}

// Every aggregate of every group, one row per group in id order.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AggregateGroups(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values, const GroupIds& groups,
    const std::vector<cp::Aggregate>& aggregates) {
  // Slots follow the caller's aggregates, so both computing paths can fill them in any order.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> results(aggregates.size());
  std::vector<int> targets;
  for (const auto& aggregate : aggregates) {
    // A target by name or nested path is refused: the position is used below to index `values`
    // directly.
    if (aggregate.target.size() != 1 || aggregate.target[0].field_path() == nullptr ||
        aggregate.target[0].field_path()->indices().size() != 1) {
      return arrow::Status::Invalid("Aggregate.target must name one value column by position");
    }
    const int target = aggregate.target[0].field_path()->indices()[0];
    if (target < 0 || static_cast<size_t>(target) >= values.size()) {
      return arrow::Status::Invalid("Aggregate.target is out of range");
    }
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
      // The row lists are built on the first exact quantile and reused by later ones; without one
      // they are never built.
      if (!rows_made) rows = MakeGroupRows(groups);
      rows_made = true;
      ARROW_ASSIGN_OR_RAISE(results[j], ExactMedian(values[static_cast<size_t>(targets[j])], groups, rows,
                                                    aggregates[j].function == "hash_tdigest"));
      continue;
    }
    cp::Aggregate named = aggregates[j];
    // Output columns are looked up by name, so each gets a unique one here; the caller's names may
    // repeat. hashed_positions leads back to the result slot.
    named.name = "a" + std::to_string(j);
    hashed.push_back(std::move(named));
    hashed_positions.push_back(j);
  }
  if (hashed.empty()) return results;

  // The grouped rows only (rows without a group are left out), with their id as the key.
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector columns;
  // Value column i stands at table position i, so the caller's targets stay valid; helper columns
  // must only be appended after these.
  for (size_t i = 0; i < values.size(); ++i) {
    fields.push_back(arrow::field("v" + std::to_string(i), values[i]->type()));
    columns.push_back(values[i]);
  }
  // first and last of a categorical run on its codes and take its categories back afterwards.
  std::vector<int> codes(values.size(), -1);
  std::vector<std::shared_ptr<arrow::DictionaryArray>> categoricals(values.size());
  std::vector<std::shared_ptr<arrow::DictionaryArray>> rewrap(hashed.size());
  for (size_t k = 0; k < hashed.size(); ++k) {
    auto& aggregate = hashed[k];
    const auto target = static_cast<size_t>(aggregate.target[0].field_path()->indices()[0]);
    if ((aggregate.function != "hash_first" && aggregate.function != "hash_last") ||
        values[target]->type()->id() != arrow::Type::DICTIONARY) {
      continue;
    }
    // The codes column is added once per value column, so first and last of the same column share
    // it.
    if (codes[target] < 0) {
      // Chunks may carry different dictionaries, where one code means different categories.
      // Unifying first makes the codes comparable across the joined array.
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
    // `moment` must be tested first: a hash_first retargeted above already points past the end of
    // `values`.
    if (!moment || values[target]->type()->id() != arrow::Type::BOOL) continue;
    if (counted[target] < 0) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(values[target], arrow::int64()));
      counted[target] = static_cast<int>(columns.size());
      fields.push_back(arrow::field("c" + std::to_string(target), arrow::int64()));
      columns.push_back(cast.chunked_array());
    }
    aggregate.target = {arrow::FieldRef(counted[target])};
  }
  fields.push_back(arrow::field("__group_id", arrow::uint32()));
  columns.push_back(std::make_shared<arrow::ChunkedArray>(groups.ids));
  std::shared_ptr<arrow::Table> table = arrow::Table::Make(arrow::schema(fields), columns);
  // Acero would treat a null id as one more group, and the group count check below would fail.
  if (groups.ids->null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum grouped, cp::IsValid(groups.ids));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, cp::Filter(table, grouped));
    table = kept.table();
  }
  arrow::acero::Declaration plan = arrow::acero::Declaration::Sequence({
      {"table_source", arrow::acero::TableSourceNodeOptions(table)},
      {"aggregate", arrow::acero::AggregateNodeOptions(hashed, {arrow::FieldRef("__group_id")})},
  });
  // Threads are off: hash_first and hash_last depend on the rows arriving in table order.
  ARROW_ASSIGN_OR_RAISE(auto output, arrow::acero::DeclarationToTable(std::move(plan), false));

  // Output rows put in id order.
  ARROW_ASSIGN_OR_RAISE(auto out_ids, OneChunk(output->GetColumnByName("__group_id")));
  const auto& out_id_values = static_cast<const arrow::UInt32Array&>(*out_ids);
  // Every id must appear once, or `order` below would keep zeros for missing ids and repeat the
  // first output row.
  if (out_id_values.length() != groups.num_groups) {
    return arrow::Status::Invalid("group-by aggregate produced ", out_id_values.length(), " groups, expected ",
                                  groups.num_groups);
  }
  std::vector<uint32_t> order(groups.num_groups);
  // Inverts the output order: ids 2, 0, 1 give `order` 1, 2, 0, and taking those rows yields
  // groups 0, 1, 2.
  for (int64_t r = 0; r < out_id_values.length(); ++r) order[out_id_values.Value(r)] = static_cast<uint32_t>(r);
  arrow::UInt32Builder order_builder;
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
        // The result holds plain codes; each chunk gets the unified dictionary back, and a null
        // code stays null.
        ARROW_ASSIGN_OR_RAISE(auto categorical, arrow::DictionaryArray::FromArrays(
                                                    rewrap[k]->type(), chunk, rewrap[k]->dictionary()));
        chunks.push_back(std::move(categorical));
      }
      // The type is passed along because without chunks it could not be inferred.
      ARROW_ASSIGN_OR_RAISE(result, arrow::ChunkedArray::Make(std::move(chunks), rewrap[k]->type()));
    }
    results[hashed_positions[k]] = std::move(result);
  }
  return results;
}

GroupByAggregateOptions OptionsOrDefault(const GroupByAggregateOptions* options) {
  return options != nullptr ? *options : GroupByAggregateOptions{};
}

}  // namespace

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByAggregate(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions* options) {
  if (keys.empty()) return arrow::Status::Invalid("no key given");
  const GroupByAggregateOptions opts = OptionsOrDefault(options);
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, MakeGroupIds(keys, opts.dropna, opts.sort));
  ARROW_ASSIGN_OR_RAISE(auto aggregated, AggregateGroups(values, groups, aggregates));
  // Keys come first, one row per group, then the aggregates in the order asked; both are in id
  // order, so the rows line up.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> result = groups.keys;
  result.insert(result.end(), aggregated.begin(), aggregated.end());
  return result;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupBySize(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const GroupByAggregateOptions* options) {
  if (keys.empty()) return arrow::Status::Invalid("no key given");
  const GroupByAggregateOptions opts = OptionsOrDefault(options);
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, MakeGroupIds(keys, opts.dropna, opts.sort));
  std::vector<int64_t> counts(groups.num_groups, 0);
  for (int64_t row = 0; row < groups.ids->length(); ++row) {
    // A row without a group has a null id and is not counted.
    if (groups.ids->IsValid(row)) ++counts[groups.ids->Value(row)];
  }
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(counts));
  ARROW_ASSIGN_OR_RAISE(auto sizes, builder.Finish());
  std::vector<std::shared_ptr<arrow::ChunkedArray>> result = groups.keys;
  result.push_back(std::make_shared<arrow::ChunkedArray>(sizes));
  return result;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByTransform(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions* options) {
  if (keys.empty()) return arrow::Status::Invalid("no key given");
  const GroupByAggregateOptions opts = OptionsOrDefault(options);
  // The group order does not show in a transform.
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, MakeGroupIds(keys, opts.dropna, false));
  ARROW_ASSIGN_OR_RAISE(auto aggregated, AggregateGroups(values, groups, aggregates));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> result;
  for (const auto& column : aggregated) {
    // The group id of each row is the row to take: results 10, 20 with ids 0, 1, null, 0 give 10,
    // 20, null, 10. Rows without a group thus become null and the input length is kept.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum broadcast, cp::Take(column, groups.ids));
    result.push_back(broadcast.chunked_array());
  }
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
      // An algorithm named outright is returned without asking whether it can handle the input;
      // Auto and NoCardinalityEstimate go on below.
      return options.algo;
    default:
      break;
  }
  const bool zuna = IsGroupByZunaAvailable(values, keys, aggregates, options);
  ZUNA_LOG(4) << "ResolveGroupByAlgorithm" << " canUseZuna=" << (zuna ? 1 : 0) << "\n";
  if (options.algo == Algo::Auto) {
    const auto splittable = FindSplittableArrays(keys);
    // For a sorted result the first splittable entry must be 0; any will do otherwise.
    const bool split = !splittable.empty() && (!options.sort || splittable[0] == 0);
    ZUNA_LOG(4) << "ResolveGroupByAlgorithm" << " canUseSplit=" << (split ? 1 : 0) << "\n";
    // The estimate is read last, so it runs only for Auto and only where a split is possible; if
    // it says no, the choice falls to the unsplit algorithms.
    if (split && cardinality_estimate(keys)) return zuna ? Algo::SplitAndZuna : Algo::SplitAndArrow;
  }
  return zuna ? Algo::Zuna : Algo::Arrow;
}

}  // namespace internal
}  // namespace zuna
