// The rows an operation adds to a column where a value has no partner (a merge's rows of one
// side only, a map's values without a key), which pandas fills with NaN.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_UNMATCHED_ROWS_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_UNMATCHED_ROWS_H_

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// Whether pandas shows such rows as NaN among objects, which the column's own missing marker
// may not be: texts, bytes, values held as objects, missing values only, and booleans (objects
// once a value is missing).
bool FillsAsNaN(const Column& column);

// `rows`, `like`'s values taken with a null wherever `present` (as long, of any type) is null,
// in `like`'s place as pandas fills the rows without a partner: booleans become objects with
// NaN there, and objects show NaN there beside their own marker elsewhere. Integers keep their
// type with nulls, which the export gives as float64 with NaN, as pandas does.
arrow::Result<std::shared_ptr<Column>> WithUnmatchedRows(const Column& like, std::shared_ptr<arrow::ChunkedArray> rows,
                                                         const std::shared_ptr<arrow::ChunkedArray>& present);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_UNMATCHED_ROWS_H_
