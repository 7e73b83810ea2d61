// The pandas DataFrame of Arrow columns, assembled once, each column a block of its own.
//
// Every column takes the road of its type. Numbers are copied in parallel into a new NumPy
// array of their own type (integers with nulls as float64 with NaN, as pyarrow gives them,
// unless the column is of a nullable dtype);
// utf8 and large_utf8 become object arrays of one str per distinct value (text_objects.h);
// every other type is converted by pyarrow's to_pandas. All work that needs no interpreter
// lock, the copies and the coding of texts, runs on the CPU pool with the lock released
// before any object of a column is made. The frame is then built from the columns' blocks,
// so no columns are copied together into a two-dimensional block.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_PANDAS_FRAME_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_PANDAS_FRAME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <pybind11/pybind11.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

struct PandasFrameOptions {
  // A missing string as NaN, pandas' marker in object columns, rather than None (pyarrow's).
  bool nan_for_missing_strings = true;
  // Per column, the marker of its missing values where pandas holds them as objects (empty:
  // each type's own).
  std::vector<MissingMarker> missing;
  // Per column, whether pandas holds its zone as a zoneinfo.ZoneInfo (empty: none does).
  std::vector<bool> zoneinfo;
  // Per column, whether pandas holds its nullable texts in Arrow's storage (empty: none does).
  std::vector<bool> pyarrow_storage;
};

// How pandas holds a column beyond what its Arrow type says.
enum class Holding : uint8_t {
  kPlain,
  // pandas' nullable dtype of its type: integers, floats and booleans their values beside a
  // mask of the missing ones, strings the "string" dtype, NA for a missing value; a
  // categorical its categories in that dtype.
  kNullable,
  // NumPy's object dtype: numbers, booleans and times as Python values (pandas' Timestamp and
  // Timedelta), a missing value NaN for floats, NaT for times, else the frame's missing marker.
  kObjects,
  // NumPy's values held as objects (Column::numpy_scalars): numbers and booleans as NumPy scalars
  // of their type, a missing value as kObjects gives it; lists as NumPy arrays, as pyarrow's
  // to_pandas gives them.
  kNumpyValues,
};

// The frame of `columns` (each of `num_rows` rows) under `labels`, with a default RangeIndex,
// each column held as its entry of `holdings` says (an empty vector: all plain). A Python
// exception propagates as `py::error_already_set`.
arrow::Result<pybind11::object> ToPandasFrame(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const std::vector<Holding>& holdings,
    const std::vector<std::string>& labels, int64_t num_rows, const PandasFrameOptions& options);

// The values of one column as a pandas Series holds them (`Series._values`): a NumPy array for
// NumPy's dtypes, pandas' own array (Categorical, DatetimeArray, ...) for the others.
arrow::Result<pybind11::object> ToPandasValues(const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_PANDAS_FRAME_H_
