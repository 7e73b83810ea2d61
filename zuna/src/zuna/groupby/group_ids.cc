/*
 * Turns key columns into one dense group id per row, and from those ids lists the rows of each
 * group. MakeGroupIds brings every key column to a single array, drops rows with a null key if
 * asked, lets Arrow's Grouper number what remains, then renumbers by first appearance or by key
 * order. The ids are finally spread back over the input rows, with nulls at the dropped ones.
 * MakeGroupRows takes that result and lays the rows out by a counting sort.
 */
#include "zuna/src/zuna/groupby/group_ids.h"

#include <limits>
#include <numeric>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/row/grouper.h>

#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zuna {

namespace cp = arrow::compute;

arrow::Result<std::shared_ptr<arrow::Array>> OneChunk(const std::shared_ptr<arrow::ChunkedArray>& column) {
  // A single chunk is handed back as it is, without a copy. No chunks is a case of its own because
  // Concatenate refuses an empty list.
  if (column->num_chunks() == 1) return column->chunk(0);
  if (column->num_chunks() == 0) return arrow::MakeEmptyArray(column->type(), EngineMemoryPool());
  return arrow::Concatenate(column->chunks(), EngineMemoryPool());
}

arrow::Result<GroupIds> MakeGroupIds(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                                     bool dropna, bool sort) {
  if (keys.empty()) return arrow::Status::Invalid("no key given");
  const int64_t length = keys[0]->length();
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  for (const auto& key : keys) {
    if (key->length() != length) return arrow::Status::Invalid("key columns differ in length");
    ARROW_ASSIGN_OR_RAISE(auto by_value, KeyOfValues(key));
    ARROW_ASSIGN_OR_RAISE(auto array, OneChunk(by_value));
    arrays.push_back(std::move(array));
  }

  // Rows whose key is null are left out with dropna; `kept` maps grouped rows to input rows.
  std::shared_ptr<arrow::BooleanArray> valid;
  // `valid` stays null when no key holds a null; the filter is then skipped and the last loop
  // gives every row an id.
  if (dropna) {
    for (const auto& array : arrays) {
      if (array->null_count() == 0) continue;
      ARROW_ASSIGN_OR_RAISE(arrow::Datum is_valid, cp::IsValid(array));
      if (valid == nullptr) {
        valid = std::static_pointer_cast<arrow::BooleanArray>(is_valid.make_array());
      } else {
        // A row stays only if all its keys are present. IsValid yields no nulls itself, so a plain
        // And is enough.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum both, cp::And(valid, is_valid));
        valid = std::static_pointer_cast<arrow::BooleanArray>(both.make_array());
      }
    }
    if (valid != nullptr) {
      for (auto& array : arrays) {
        // One mask filters every column, so the arrays stay aligned and equally long, as the batch
        // below requires.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, cp::Filter(array, valid));
        array = kept.make_array();
      }
    }
  }
  const int64_t grouped_length = arrays[0]->length();

  std::vector<arrow::TypeHolder> types;
  std::vector<arrow::Datum> values;
  for (const auto& array : arrays) {
    types.emplace_back(array->type());
    values.emplace_back(array);
  }
  ARROW_ASSIGN_OR_RAISE(auto grouper, cp::Grouper::Make(types));
  cp::ExecBatch batch(values, grouped_length);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum id_datum, grouper->Consume(cp::ExecSpan(batch)));
  auto grouped_ids = std::static_pointer_cast<arrow::UInt32Array>(id_datum.make_array());
  ARROW_ASSIGN_OR_RAISE(cp::ExecBatch uniques, grouper->GetUniques());
  const uint32_t num_groups = grouper->num_groups();

  // The grouper's ids need not follow first appearance: renumber them so that they do.
  constexpr uint32_t kUnseen = std::numeric_limits<uint32_t>::max();
  // `rank` maps a grouper id to its place by appearance, and `appearance` is the inverse. Grouper
  // ids 2, 0, 2, 1 give appearance [2, 0, 1] and rank [1, 2, 0].
  std::vector<uint32_t> rank(num_groups, kUnseen);
  std::vector<uint32_t> appearance;
  appearance.reserve(num_groups);
  for (int64_t row = 0; row < grouped_ids->length(); ++row) {
    const uint32_t id = grouped_ids->Value(row);
    if (rank[id] != kUnseen) continue;
    rank[id] = static_cast<uint32_t>(appearance.size());
    appearance.push_back(id);
  }
  arrow::UInt32Builder appearance_builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(appearance_builder.AppendValues(appearance));
  ARROW_ASSIGN_OR_RAISE(auto appearance_order, appearance_builder.Finish());

  GroupIds result;
  result.num_groups = num_groups;
  for (const auto& unique : uniques.values) {
    // The uniques come in grouper id order; taking them by appearance makes row k describe group
    // k.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(unique.make_array(), appearance_order));
    result.keys.push_back(std::make_shared<arrow::ChunkedArray>(taken.make_array()));
  }

  // Ids renumbered in key order when asked: the group first seen k-th gets position[k].
  if (sort && num_groups > 1) {
    std::vector<uint32_t> position(num_groups);
    // The numbers 0 to num_groups - 1 travel as the sorted column, so the result tells which group
    // lands at each place.
    std::iota(position.begin(), position.end(), 0u);
    arrow::UInt32Builder order_builder(EngineMemoryPool());
    ARROW_RETURN_NOT_OK(order_builder.AppendValues(position));
    ARROW_ASSIGN_OR_RAISE(auto order, order_builder.Finish());
    std::vector<cp::SortOrder> orders(result.keys.size(), cp::SortOrder::Ascending);
    SortOptions options;
    options.parallel = false;
    ARROW_ASSIGN_OR_RAISE(
        auto sorted, SortColumns({std::make_shared<arrow::ChunkedArray>(order)}, result.keys, orders,
                                 &options));
    ARROW_ASSIGN_OR_RAISE(auto permutation, OneChunk(sorted[0]));
    const auto& positions = static_cast<const arrow::UInt32Array&>(*permutation);
    // Inverts the permutation: [2, 0, 1] sends group 2 to 0, group 0 to 1 and group 1 to 2. `rank`
    // then leads from grouper id straight to key order.
    for (uint32_t k = 0; k < num_groups; ++k) position[positions.Value(k)] = k;
    for (auto& r : rank) r = position[r];
    for (auto& key : result.keys) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(key, permutation));
      key = taken.chunked_array();
    }
  }

  // One id per input row, null for rows left out.
  arrow::UInt32Builder builder(EngineMemoryPool());
  // The unchecked appends below rely on this room for all input rows.
  ARROW_RETURN_NOT_OK(builder.Reserve(length));
  // Counts grouped rows only: with validity 1, 0, 1, the second grouped id belongs to input row 2.
  int64_t next = 0;
  for (int64_t row = 0; row < length; ++row) {
    if (valid != nullptr && !valid->Value(row)) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(rank[grouped_ids->Value(next++)]);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto ids, builder.Finish());
  result.ids = std::static_pointer_cast<arrow::UInt32Array>(ids);
  return result;
}

GroupRows MakeGroupRows(const GroupIds& groups) {
  GroupRows result;
  // Counts go one slot up so that the running sum yields starts. Ids 1, 0, null, 1 in two groups
  // count as [0, 1, 2], sum to [0, 1, 3] and give rows [1, 0, 3].
  result.offsets.assign(static_cast<size_t>(groups.num_groups) + 1, 0);
  const auto& ids = *groups.ids;
  for (int64_t row = 0; row < ids.length(); ++row) {
    if (ids.IsValid(row)) ++result.offsets[ids.Value(row) + 1];
  }
  std::partial_sum(result.offsets.begin(), result.offsets.end(), result.offsets.begin());
  result.rows.resize(static_cast<size_t>(result.offsets.back()));
  // A copy of the starts serves as write cursors, leaving `offsets` intact; the last offset is
  // only an end.
  std::vector<int64_t> next(result.offsets.begin(), result.offsets.end() - 1);
  for (int64_t row = 0; row < ids.length(); ++row) {
    if (ids.IsValid(row)) result.rows[static_cast<size_t>(next[ids.Value(row)]++)] = row;
  }
  return result;
}

}  // namespace zuna
