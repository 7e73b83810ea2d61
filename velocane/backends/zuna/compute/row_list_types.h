// The dtype and values of a list of row reductions (`df.agg(["sum", "mean"], axis=1)`) as
// pandas builds them: it reduces each row to a Series of the names' scalars, whose dtype it
// infers from those scalars (int64 and float64 scalars give float64, a boolean or NA beside
// anything else gives objects, ...), puts the rows' Series side by side and transposes them
// back, which gives every result column the common dtype of the rows' Series. A row whose
// Series is numeric keeps its values in that dtype inside an object result (a count 2 beside
// a mean 1.5 is the float 2.0).
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_ROW_LIST_TYPES_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_ROW_LIST_TYPES_H_

#include <memory>
#include <vector>

#include <arrow/status.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// `columns`: one reduction per name, each as long as the frame, as the single names give them
// (a union for a row of Python objects). `missing_is_na`: the rows are Series of one nullable
// dtype, whose missing reductions are pandas' NA (elsewhere a missing number is NaN). A column
// held as objects gives its missing values by its marker.
arrow::Status AsListOfRowSeries(std::vector<std::shared_ptr<Column>>& columns, bool missing_is_na);

// The same inference for one Series of scalars (`df.agg(["sum", "mean"])` along the columns, one
// Series per column): `column` holds a column's reductions, one per name, and becomes the
// Series pandas infers from them (texts, numbers and booleans as for a row; Timestamps and
// Timedeltas in nanoseconds, or objects beyond that range; NaT alone datetime64[ns]).
// `missing_is_na`: the column is of a nullable dtype, whose missing reductions are NA.
arrow::Status AsSeriesOfScalars(std::shared_ptr<Column>& column, bool missing_is_na);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_ROW_LIST_TYPES_H_
