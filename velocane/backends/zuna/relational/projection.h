// Selecting a table's data columns by label, as pandas' df[label] and df[[labels]].
#ifndef VELOCANE_BACKENDS_ZUNA_PROJECTION_H_
#define VELOCANE_BACKENDS_ZUNA_PROJECTION_H_

#include <memory>

#include <arrow/result.h>

#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"

namespace zunabe {

// The data columns that `selector` picks, renamed as the projection plan says, over the
// table's own index and row count. A label that matches nothing is skipped with `intersect`,
// else a KeyError worded as pandas words it.
arrow::Result<std::shared_ptr<ZunaTable>> ProjectColumns(
    const std::shared_ptr<ZunaTable>& table,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& selector,
    bool intersect);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PROJECTION_H_
