// A column of pandas' object dtype that holds values of two types (numbers beside texts): a
// sparse union of the column's own values and the values put in some of its rows. The export
// to pandas turns it into an object array of Python values; other operations refuse it.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_OBJECT_COLUMN_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_OBJECT_COLUMN_H_

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zunabe {

// Row i of `others` (a scalar, or a column as long as `values`) where `take_other` is true, of
// `values` elsewhere; a missing mask entry takes `values`. The two types differ.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedValues(
    const std::shared_ptr<arrow::ChunkedArray>& values, const arrow::Datum& take_other,
    const arrow::Datum& others);

bool IsMixedValues(const arrow::DataType& type);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_OBJECT_COLUMN_H_
