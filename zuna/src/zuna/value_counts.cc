/*
 * Counts equal key rows by way of group numbers: MakeGroupIds numbers the rows and supplies one
 * key row per group, the counts are tallied by number, and a permutation of the groups fixes the
 * output order. Keys and counts both go through that same permutation, which keeps them aligned.
 */
#include "zuna/src/zuna/value_counts.h"

#include <algorithm>
#include <numeric>

#include <arrow/builder.h>

#include "zuna/src/zuna/group_ids.h"
#include "zuna/src/zuna/take.h"

namespace zuna {

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ValueCounts(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ValueCountsOptions* options) {
  const ValueCountsOptions defaults;
  const ValueCountsOptions& o = options ? *options : defaults;
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, MakeGroupIds(columns, o.dropna, !o.preserve_order));
  std::vector<int64_t> counts(groups.num_groups, 0);
  const auto& ids = *groups.ids;
  for (int64_t row = 0; row < ids.length(); ++row) {
    // A row without a valid id belongs to no group and is not counted.
    if (ids.IsValid(row)) ++counts[ids.Value(row)];
  }
  std::vector<int64_t> order(groups.num_groups);
  std::iota(order.begin(), order.end(), 0);
  if (o.sort) {
    // Equal counts keep their key order descending, and come reversed ascending (pandas).
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
      return counts[static_cast<size_t>(a)] > counts[static_cast<size_t>(b)];
    });
    // For counts 2, 1, 2 the descending order is groups 0, 2, 1, and reversing it gives 1, 2, 0,
    // so ties swap as well.
    if (o.ascending) std::reverse(order.begin(), order.end());
  }
  arrow::Int64Builder positions;
  ARROW_RETURN_NOT_OK(positions.AppendValues(order));
  ARROW_ASSIGN_OR_RAISE(auto position_array, positions.Finish());
  ARROW_ASSIGN_OR_RAISE(auto result,
                        internal::Take(groups.keys, std::make_shared<arrow::ChunkedArray>(position_array),
                                       o.use_threads, false, false, false));
  std::shared_ptr<arrow::Array> values;
  if (o.normalize) {
    // The total covers counted rows only, so skipped rows do not lower the proportions.
    const double total = static_cast<double>(std::accumulate(counts.begin(), counts.end(), int64_t{0}));
    arrow::DoubleBuilder builder;
    for (int64_t g : order) ARROW_RETURN_NOT_OK(builder.Append(static_cast<double>(counts[static_cast<size_t>(g)]) / total));
    ARROW_ASSIGN_OR_RAISE(values, builder.Finish());
  } else {
    arrow::Int64Builder builder;
    for (int64_t g : order) ARROW_RETURN_NOT_OK(builder.Append(counts[static_cast<size_t>(g)]));
    ARROW_ASSIGN_OR_RAISE(values, builder.Finish());
  }
  result.push_back(std::make_shared<arrow::ChunkedArray>(std::move(values)));
  return result;
}

}  // namespace zuna
