// Table operations of the relational kernels.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_OPS_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_OPS_H_

#include <memory>
#include <vector>

#include <arrow/result.h>

#include "velocane/backends/zuna/table.h"
#include "velocane/lib/column_name.h"

namespace zunabe {

// One frame of the first data column of every table, column i named names[i], over the union
// of the tables' indexes (pandas' DataFrame of a dict of series). No tables give an empty
// frame whose index is an empty range with `pandas2`, else an empty null-typed column.
arrow::Result<std::shared_ptr<ZunaTable>> CreateTableFromColumns(
    const std::vector<std::shared_ptr<ZunaTable>>& tables,
    const std::vector<std::shared_ptr<velocane::ColumnName>>& names, bool pandas2);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_OPS_H_
