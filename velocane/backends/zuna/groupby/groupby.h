// pandas' group-by operations on backend tables: aggregation and size, transform, head and
// tail, rank, shift and corrwith within groups.
#ifndef VELOCANE_BACKENDS_ZUNA_GROUPBY_GROUPBY_H_
#define VELOCANE_BACKENDS_ZUNA_GROUPBY_GROUPBY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "zuna/src/zuna/groupby/groupby.h"

namespace zunabe {

using GroupByNames = std::vector<std::shared_ptr<velocane::ColumnName>>;
using GroupBySelector = velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>;
using GroupByFunctions = std::vector<velocane::VectorOrScalarOf<std::string>>;

// agg, the reductions and size. `legacy_numeric_only` is the pandas-below-2 switch (nuisance
// columns of a whole-frame aggregation are dropped); `range_index_for_empty` chooses the index
// of the result of an empty function list.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByAggregate(
    const std::shared_ptr<ZunaTable>& table, const GroupByNames& keys, const GroupByFunctions& functions,
    const GroupByNames& columns, const GroupByNames& relabels, const GroupBySelector* selector,
    bool as_index, bool dropna, bool sort, bool legacy_numeric_only, bool range_index_for_empty);

// transform with an aggregation name: every row its group's aggregate, the input's index.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByTransform(
    const std::shared_ptr<ZunaTable>& table, const GroupByNames& keys, const GroupByFunctions& functions,
    const GroupByNames& columns, const GroupByNames& relabels, const GroupBySelector* selector, bool dropna,
    bool legacy_numeric_only, bool /*pandas2*/);

// head (`head`) or tail: the first or last n rows of every group, in input order.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByHeadOrTailTable(const std::shared_ptr<ZunaTable>& table,
                                                                 const GroupByNames& keys,
                                                                 const GroupBySelector* selector, int64_t n,
                                                                 bool dropna, bool head);

arrow::Result<std::shared_ptr<ZunaTable>> GroupByRank(const std::shared_ptr<ZunaTable>& table,
                                                      const GroupByNames& keys, const GroupBySelector* selector,
                                                      const std::string& method, const std::string& na_option,
                                                      bool ascending, bool dropna);

arrow::Result<std::shared_ptr<ZunaTable>> GroupByShift(const std::shared_ptr<ZunaTable>& table,
                                                       const GroupByNames& keys, const GroupBySelector* selector,
                                                       int64_t periods, bool dropna);

// The correlation of the one value column with the one-column `other` (laid on the table's
// index) within each group.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByCorrwith(const std::shared_ptr<ZunaTable>& table,
                                                          const GroupByNames& keys, const GroupBySelector* selector,
                                                          const std::shared_ptr<ZunaTable>& other, bool as_index,
                                                          bool dropna, bool sort);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_GROUPBY_GROUPBY_H_
