// The name of the index of a merge of one index level against another, as pandas' Index.join
// gives it: the name depends on the road pandas takes (empty sides, unique and monotonic keys).
#pragma once

#include <memory>

#include <arrow/acero/options.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe::internal {

// The index levels' names and the values the join meets (masked rows left out).
arrow::Result<std::shared_ptr<velocane::ColumnName>> IndexJoinName(
    const std::shared_ptr<velocane::ColumnName>& l, const std::shared_ptr<arrow::ChunkedArray>& left_values,
    const std::shared_ptr<velocane::ColumnName>& r, const std::shared_ptr<arrow::ChunkedArray>& right_values,
    arrow::acero::JoinType how);

}  // namespace zunabe::internal
