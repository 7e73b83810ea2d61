// pandas' where: keep each value where a boolean condition holds and take other's value where it
// does not, with pandas' alignment of condition and other on the row index and its result dtypes.
#ifndef VELOCANE_BACKENDS_ZUNA_WHERE_H_
#define VELOCANE_BACKENDS_ZUNA_WHERE_H_

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/scalar.h"

namespace zunabe {

// `data` where `condition` is true, else `other` (a scalar of kind Null: a null of the data's
// type), named like `data`. A null condition entry gives a null.
arrow::Result<std::shared_ptr<Column>> WhereKernel(const std::shared_ptr<Column>& data,
                                                   const std::shared_ptr<Column>& condition,
                                                   const std::shared_ptr<Column>& other);
arrow::Result<std::shared_ptr<Column>> WhereKernel(const std::shared_ptr<Column>& data,
                                                   const std::shared_ptr<Column>& condition,
                                                   const std::shared_ptr<velocane::Scalar>& other);

// The table's values where the condition (aligned on the row index; a missing label or a null
// counts as false) holds, else `other`. A condition column is paired with each data column by
// label, or applied to all with `cond_is_series`; a data column without condition column takes
// other whole. `axis` is None or 0.
arrow::Result<std::shared_ptr<ZunaTable>> WhereScalar(const std::shared_ptr<ZunaTable>& table,
                                                      const std::shared_ptr<ZunaTable>& condition,
                                                      const std::shared_ptr<velocane::Scalar>& other,
                                                      const std::shared_ptr<velocane::Scalar>& axis,
                                                      bool cond_is_series);
// The same with other a table aligned on the row index: its columns pair with the data columns
// by label (axis None; a missing column gives nulls) or by position (axis 0; one column serves
// every data column).
arrow::Result<std::shared_ptr<ZunaTable>> WhereTable(const std::shared_ptr<ZunaTable>& table,
                                                     const std::shared_ptr<ZunaTable>& condition,
                                                     const std::shared_ptr<ZunaTable>& other,
                                                     const std::shared_ptr<velocane::Scalar>& axis,
                                                     bool cond_is_series);

namespace internal {

// The choice between data and other with pandas' result dtypes. `condition` is a boolean
// chunked array as long as `data`, or a boolean scalar; `other` a chunked array as long as
// `data`, or an Arrow scalar.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WhereIfElse(const arrow::Datum& data,
                                                                const arrow::Datum& condition,
                                                                const arrow::Datum& other);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_WHERE_H_
