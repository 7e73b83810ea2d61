// Unpivoting a table from wide to long form (pandas' melt).
#ifndef VELOCANE_BACKENDS_ZUNA_MELT_H_
#define VELOCANE_BACKENDS_ZUNA_MELT_H_

#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/result.h>
#include <arrow/type.h>

#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/scalar.h"

namespace zunabe {

// melt: the identifier columns (the index first, unless `ignore_index`) repeated once per value
// column, a variable column of the value columns' labels and one value column of their values
// in a common type. `value_vars` None melts every data column that is not an identifier. Types
// of the variable and value columns when nothing is melted are `empty_variable_type` and
// `empty_value_type`. A `value_name` that labels a data column is a ValueError, or with the
// pandas-below-2 switch a FutureWarning line on standard error.
arrow::Result<std::shared_ptr<ZunaTable>> Melt(
    const std::shared_ptr<ZunaTable>& table,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& id_vars,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& value_vars,
    const std::shared_ptr<velocane::ColumnName>& variable_name,
    const std::shared_ptr<velocane::ColumnName>& value_name, bool ignore_index,
    const std::shared_ptr<arrow::DataType>& empty_variable_type,
    const std::shared_ptr<arrow::DataType>& empty_value_type);

// The labels as one array of their common type (float64 when there are none).
arrow::Result<std::shared_ptr<arrow::Array>> ToTypedColNames(
    const std::vector<std::shared_ptr<velocane::Scalar>>& scalars);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_MELT_H_
