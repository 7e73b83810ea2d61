#include "velocane/backends/zuna/groupby/group_order.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/groupby/plan.h"
#include "velocane/backends/zuna/pandas/numpy_sort_order.h"
#include "velocane/backends/zuna/table/column.h"
#include "zuna/src/zuna/groupby/group_ids.h"
#include "zuna/src/zuna/groupby/groupby.h"

namespace zunabe::groupby {

namespace {

namespace cp = arrow::compute;

// A key whose distinct values pandas sorts as Python objects beside NaN (above).
bool SortedBesideNaN(const Column& key) {
  const auto id = key.Type()->id();
  return key.IsObjectDtype() && key.NullCount() > 0 &&
         (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL);
}

// Per group, the rank of its key value in pandas' order of the key's distinct values.
arrow::Result<std::vector<int64_t>> PandasRanks(const Column& source, const std::shared_ptr<arrow::ChunkedArray>& keys) {
  ARROW_ASSIGN_OR_RAISE(auto values, source.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto first_seen, zuna::get_unique_elements(values, /*sort=*/false));
  ARROW_ASSIGN_OR_RAISE(auto distinct, zuna::OneChunk(first_seen));
  if (!distinct->type()->Equals(*keys->type())) {
    ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(distinct, keys->type()));
    distinct = cast.make_array();
  }
  ARROW_ASSIGN_OR_RAISE(auto order, PythonObjectSortOrder(*distinct));
  std::vector<int64_t> rank_of(order.size());
  for (size_t j = 0; j < order.size(); ++j) rank_of.at(static_cast<size_t>(order[j])) = static_cast<int64_t>(j);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum found, cp::IndexIn(keys, cp::SetLookupOptions(distinct, /*skip_nulls=*/false)));
  std::vector<int64_t> ranks;
  ranks.reserve(static_cast<size_t>(keys->length()));
  for (const auto& chunk : found.chunked_array()->chunks()) {
    const auto& positions = static_cast<const arrow::Int32Array&>(*chunk);
    for (int64_t i = 0; i < positions.length(); ++i) {
      if (positions.IsNull(i)) return arrow::Status::Invalid("a group's key is none of the key's values");
      ranks.push_back(rank_of.at(static_cast<size_t>(positions.Value(i))));
    }
  }
  return ranks;
}

// Per group, an id that equal key values share.
arrow::Result<std::vector<int64_t>> ValueIds(const std::shared_ptr<arrow::ChunkedArray>& keys) {
  ARROW_ASSIGN_OR_RAISE(auto grouped, zuna::MakeGroupIds({keys}, /*dropna=*/false, /*sort=*/false));
  std::vector<int64_t> ids(static_cast<size_t>(grouped.ids->length()));
  for (int64_t i = 0; i < grouped.ids->length(); ++i) ids[static_cast<size_t>(i)] = grouped.ids->Value(i);
  return ids;
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasGroupOrder(const ZunaTable& table,
                                                                     const velocane::GroupByAggPlan& plan,
                                                                     const ChunkedArrayVector& groups) {
  const size_t num_keys = plan.keys.size();
  if (plan.dropna || !plan.sort || num_keys == 0) return nullptr;
  std::vector<bool> ranked(num_keys);
  for (size_t k = 0; k < num_keys; ++k) ranked[k] = SortedBesideNaN(KeySource(table, plan.keys[k]));
  if (std::none_of(ranked.begin(), ranked.end(), [](bool r) { return r; })) return nullptr;
  if (groups.size() < num_keys) return arrow::Status::Invalid("fewer group key columns than keys");
  const int64_t n = groups[0]->length();
  // Per key: pandas' rank of each group's value, or an id of the value where the engine's order
  // is pandas' own.
  std::vector<std::vector<int64_t>> codes(num_keys);
  for (size_t k = 0; k < num_keys; ++k) {
    if (groups[k]->length() != n) return arrow::Status::Invalid("group key columns differ in length");
    if (ranked[k]) {
      ARROW_ASSIGN_OR_RAISE(codes[k], PandasRanks(KeySource(table, plan.keys[k]), groups[k]));
    } else {
      ARROW_ASSIGN_OR_RAISE(codes[k], ValueIds(groups[k]));
    }
  }
  // Two groups are ordered by their first key of different values: by its rank, or, where the
  // engine's order holds, by their positions (the engine's groups of equal preceding keys stand
  // together, ordered by that key).
  std::vector<int64_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), int64_t{0});
  std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    for (size_t k = 0; k < num_keys; ++k) {
      const int64_t x = codes[k][static_cast<size_t>(a)], y = codes[k][static_cast<size_t>(b)];
      if (x != y) return ranked[k] ? x < y : a < b;
    }
    return false;
  });
  int64_t at = 0;
  if (std::all_of(order.begin(), order.end(), [&](int64_t position) { return position == at++; })) return nullptr;
  arrow::Int64Builder positions;
  ARROW_RETURN_NOT_OK(positions.AppendValues(order));
  ARROW_ASSIGN_OR_RAISE(auto array, positions.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(array));
}

arrow::Result<std::shared_ptr<ZunaTable>> TakeGroups(const std::shared_ptr<ZunaTable>& result,
                                                     const std::shared_ptr<arrow::ChunkedArray>& positions) {
  if (positions == nullptr) return result;
  const auto take = [&](const ZunaTable::Columns& columns) -> arrow::Result<ZunaTable::Columns> {
    ZunaTable::Columns taken;
    for (const auto& column : columns) {
      // (a default index keeps its labels)
      if (dynamic_cast<const RangeColumn*>(column.get()) != nullptr) {
        taken.push_back(column);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum rows, cp::Take(values, positions));
      taken.push_back(WithValuesOf(*column, rows.chunked_array()));
    }
    return taken;
  };
  ARROW_ASSIGN_OR_RAISE(auto data, take(result->data_columns));
  ARROW_ASSIGN_OR_RAISE(auto index, take(result->index_columns));
  return ZunaTable::Make(std::move(data), std::move(index), result->column_index_names,
                         result->is_multi_level_row_index, -1);
}

}  // namespace zunabe::groupby
