// Group ids of rows by their key columns: the shared first step of the group-by entry points.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct GroupIds {
  // One id per input row, in [0, num_groups); null where the row belongs to no group (a null
  // key with dropna).
  std::shared_ptr<arrow::UInt32Array> ids;
  uint32_t num_groups = 0;
  // The key values of every group, one row per group in id order.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> keys;
};

// Groups the rows of `keys` (at least one column, all of one length). A NaN key counts as
// null; with `dropna` rows holding a null key get no group, otherwise the null keys form
// groups of their own. Ids follow the first appearance of each group, or with `sort` the
// ascending order of the keys (categories by their order, null last).
arrow::Result<GroupIds> MakeGroupIds(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                                     bool dropna, bool sort);

// The input rows of every group, group after group in id order, rows ascending within a
// group: the rows of group g are rows[offsets[g], offsets[g + 1]).
struct GroupRows {
  std::vector<int64_t> offsets;
  std::vector<int64_t> rows;
};
GroupRows MakeGroupRows(const GroupIds& groups);

// The column as one array (an empty array of its type without chunks).
arrow::Result<std::shared_ptr<arrow::Array>> OneChunk(const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace zuna
