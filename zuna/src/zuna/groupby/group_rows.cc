/*
 * Finds which rows belong to which group without computing any value per group. ListGroupRows
 * feeds a column of row numbers through the ordinary GroupByAggregate, so order and null handling
 * come from its options. GroupRowsByGrouper asks the grouper for a count and an id per row, then
 * copies both into RowGroups. It flags groups with a null key instead of removing them, so ids
 * keep matching sizes, and it checks the ids before returning because callers use them as array
 * indices.
 */
#include "zuna/src/zuna/groupby/group_rows.h"

#include <algorithm>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/groupby_grouper.h"
#include "zuna/src/zuna/rows/row_nullity.h"

namespace zuna::internal {

namespace cp = arrow::compute;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

arrow::Result<Columns> ListGroupRows(const Columns& keys, bool dropna, bool sort, GroupByAggregateOptions::Algo algo) {
  const int capacity = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  ARROW_ASSIGN_OR_RAISE(auto rechunked, RechunkChunkedArraysConsistently(keys, capacity, false, false));
  // The row numbers are built from the rechunked key, not the given one, so values and keys enter
  // the group-by alike.
  ARROW_ASSIGN_OR_RAISE(auto rows, MakeChunkedArrayIota(rechunked[0], 0, true));
  GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = sort;
  options.algo = algo;
  return GroupByAggregate({rows}, rechunked, {{"hash_list", nullptr, arrow::FieldRef(0), ""}}, &options);
}

arrow::Result<RowGroups> GroupRowsByGrouper(const Columns& given_keys,
                                            const std::shared_ptr<arrow::ChunkedArray>& target, bool dropna,
                                            bool use_threads, const char* caller) {
  // Float keys as pandas groups them and the grouper does not: NaN is missing, -0.0 is 0.0.
  Columns keys;
  for (const auto& key : given_keys) {
    ARROW_ASSIGN_OR_RAISE(auto by_value, KeyOfValues(key));
    keys.push_back(std::move(by_value));
  }
  // Must look at the converted keys, where NaN already counts as null. When false, null_key stays
  // empty and dropped() answers false for every group.
  const bool null_keys =
      dropna && std::any_of(keys.begin(), keys.end(), [](const auto& key) { return key->null_count() > 0; });
  std::vector<arrow::Datum> key_datums(keys.begin(), keys.end());
  // CountOptions::ALL counts null targets too, so a size is the number of rows: a group with
  // targets 5 and null has size 2.
  const std::vector<cp::Aggregate> count = {
      {"hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL), arrow::FieldRef(0), ""}};
  ZUNA_LOG(4) << caller << ": GroupBySizeAndGroupID: \n";
  ARROW_ASSIGN_OR_RAISE(auto grouped, internal::ComputeGroupByAggregateAndGroupId(
                                          {target}, key_datums, count, use_threads, null_keys, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto batch, arrow::RecordBatch::FromStructArray(grouped.first.make_array()));
  RowGroups groups;
  // Column 0 holds the counts and the key columns follow, which is why the key loop below starts
  // at 1.
  const auto& sizes = static_cast<const arrow::Int64Array&>(*batch->column(0));
  groups.sizes.assign(sizes.raw_values(), sizes.raw_values() + sizes.length());
  if (null_keys) {
    ZUNA_LOG(4) << caller << ": check_nulls: \n";
    Columns group_keys;
    for (int k = 1; k < batch->num_columns(); ++k) {
      group_keys.push_back(std::make_shared<arrow::ChunkedArray>(batch->column(k)));
    }
    cp::ExecContext ctx(EngineMemoryPool());
    ctx.set_use_threads(use_threads);
    ARROW_ASSIGN_OR_RAISE(auto any_null, HorizontalNullityAggregator(group_keys, "any", &ctx));
    groups.null_key.reserve(groups.sizes.size());
    for (const auto& chunk : any_null->chunks()) {
      const auto& flags = static_cast<const arrow::BooleanArray&>(*chunk);
      for (int64_t g = 0; g < flags.length(); ++g) groups.null_key.push_back(flags.Value(g) ? 1 : 0);
    }
  }
  std::shared_ptr<arrow::Array> ids;
  // Concatenate refuses an empty list of arrays, so an input without id chunks gets an empty id
  // array.
  if (grouped.second.empty()) {
    ARROW_ASSIGN_OR_RAISE(ids, arrow::MakeEmptyArray(arrow::uint32(), EngineMemoryPool()));
  } else {
    ARROW_ASSIGN_OR_RAISE(ids, arrow::Concatenate(grouped.second, EngineMemoryPool()));
  }
  groups.ids = std::static_pointer_cast<arrow::UInt32Array>(ids);
  // The walks index per-group arrays by these ids.
  const auto num_groups = static_cast<int64_t>(groups.sizes.size());
  // Ids are widened to int64 before the comparison. With 3 groups the ids 0 to 2 pass and an id of
  // 3 fails the whole call.
  if (ids->length() != target->length() || ids->null_count() != 0 ||
      (!groups.null_key.empty() && static_cast<int64_t>(groups.null_key.size()) != num_groups) ||
      std::any_of(groups.ids->raw_values(), groups.ids->raw_values() + ids->length(),
                  [num_groups](uint32_t g) { return static_cast<int64_t>(g) >= num_groups; })) {
    return arrow::Status::Invalid("grouper group-by gave inconsistent group ids");
  }
  return groups;
}

}  // namespace zuna::internal
