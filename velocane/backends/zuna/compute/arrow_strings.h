// pandas' string dtype in Arrow's storage ("string[pyarrow]"), which answers by Arrow's functions
// where Python's storage answers by Python's operators.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_STRINGS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_STRINGS_H_

#include <arrow/type.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// Whether `column` holds texts of pandas' string dtype in Arrow's storage (not a categorical of them).
inline bool HoldsArrowStringDtype(const Column& column) {
  return column.IsNullableDtype() && column.pyarrow_storage && arrow::is_string(column.Type()->id());
}

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_STRINGS_H_
