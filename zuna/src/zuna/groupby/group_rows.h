// The rows of every group as the group-by operations that aggregate nothing walk them: the
// list of each group's row numbers, or each group's size and each row's group.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array/array_primitive.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "zuna/src/zuna/groupby/groupby.h"

namespace zuna::internal {

// The refusal of an operation given no key column.
inline constexpr const char* kNoGroupKeys = "GroupBy keys must not be empty!";

// The groups of `keys` (cut into one chunk per pool thread at least) followed by the list of
// every group's row numbers, ascending.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ListGroupRows(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, bool dropna, bool sort,
    GroupByAggregateOptions::Algo algo);

// Every group's size, every row's group and, when `dropna` applies to some null key, which
// groups hold a null key: the grouper group-by's answer for a walk over the rows.
struct RowGroups {
  std::vector<int64_t> sizes;
  std::shared_ptr<arrow::UInt32Array> ids;
  std::vector<uint8_t> null_key;  // empty, or one flag per group
  bool dropped(uint32_t g) const { return !null_key.empty() && null_key[g] != 0; }
};

// The groups of `given_keys` (one chunk layout, shared with `target`) by the grouper group-by;
// `caller` names the operation in the log lines.
arrow::Result<RowGroups> GroupRowsByGrouper(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& given_keys,
                                            const std::shared_ptr<arrow::ChunkedArray>& target, bool dropna,
                                            bool use_threads, const char* caller);

}  // namespace zuna::internal
