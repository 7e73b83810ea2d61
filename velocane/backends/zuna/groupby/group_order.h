// pandas' order of sorted groups (sort=True, dropna=False) where a key holds numbers or booleans
// as objects beside a missing value. pandas sorts each key's distinct values, in order of first
// appearance and the missing one as NaN, by NumPy's argsort of Python objects; NaN is neither
// below nor above a number, so the missing group stays where that sort leaves it (first when it
// came first) and the values around it may stay unsorted. The groups then follow the keys'
// orders lexicographically. The engine sorts the missing key last.
#ifndef VELOCANE_BACKENDS_ZUNA_GROUPBY_GROUP_ORDER_H_
#define VELOCANE_BACKENDS_ZUNA_GROUPBY_GROUP_ORDER_H_

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/metadata/groupby.h"

namespace zunabe::groupby {

// The positions of the engine's sorted groups in pandas' order (above), or null where the two
// orders agree. `groups`: the groups' key columns, one per key of the plan (more are ignored).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasGroupOrder(const ZunaTable& table,
                                                                     const velocane::GroupByAggPlan& plan,
                                                                     const ChunkedArrayVector& groups);

// `result` (one row per group) with its rows at `positions`; `result` itself for null positions.
arrow::Result<std::shared_ptr<ZunaTable>> TakeGroups(const std::shared_ptr<ZunaTable>& result,
                                                     const std::shared_ptr<arrow::ChunkedArray>& positions);

}  // namespace zunabe::groupby

#endif  // VELOCANE_BACKENDS_ZUNA_GROUPBY_GROUP_ORDER_H_
