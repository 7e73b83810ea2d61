// pandas' object columns that hold more than texts, imported as the mixed-value object column
// of table/object_column.h.
//
// pyarrow converts an object column to one Arrow type: it refuses values of several types
// (numbers beside texts) and integers past 64 bits. Such a column becomes a sparse union
// instead, with one member per kind of Python value: each value is kept as Python holds it,
// and the export gives every value back unchanged (None, NaN, NA and NaT stay apart). A column
// of values of one kind is left to pyarrow, so that the operations take it as a column of that
// type: numbers, booleans or times with missing values, and texts (or missing values only)
// whose missing values are all of one kind.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe::internal {

struct ObjectColumnImport {
  // The mixed-value column, a column of times or durations of one unit (which pyarrow would
  // cut to microseconds), or null for a column that pyarrow converts.
  std::shared_ptr<arrow::ChunkedArray> column;
  // The marker of the missing values of a column of one kind: None, NaN, NA or NaT as the
  // values hold them (kOfType where none is missing).
  MissingMarker missing = MissingMarker::kOfType;
  // Whether a column of numbers or booleans that pyarrow converts holds NumPy scalars of one
  // type only (Column::numpy_scalars).
  bool numpy_scalars = false;
};

// The import of a one-dimensional NumPy object array: the mixed-value column, or none for a
// column of one kind of value that pyarrow converts (above; no rows included) or when a value
// is of a kind no member holds (lists, dates: pyarrow converts such a column or refuses it).
// Complex numbers and Python's decimals are always a mixed-value column, also alone. Integers
// take an int64, uint64 or 38-digit decimal member, the narrowest that holds them all; an
// integer of more digits is refused with a NotImplemented status naming `label`. Needs the
// interpreter lock.
arrow::Result<ObjectColumnImport> ImportObjectColumn(const pybind11::handle& values, const std::string& label);

}  // namespace zunabe::internal
