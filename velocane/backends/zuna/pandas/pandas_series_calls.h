// pandas' own answer where a kernel leaves a column to pandas: a method of the column's Series
// called in Python. Declared without pybind11, so that the kernels which fall back on pandas
// compile without its headers. Each needs the interpreter lock (the calling thread, never a pool
// task); a Python exception is kept for the bridge to raise (python_error.h), as
// `internal::OnPandasSeries` keeps it, and the answer is a column named like the first operand.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_PANDAS_SERIES_CALLS_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_PANDAS_SERIES_CALLS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/result.h>
#include <arrow/scalar.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe::internal {

// How a scalar operand reaches pandas.
enum class PandasScalarForm {
  // The value as pyarrow gives it (None when missing).
  kPyArrowValue,
  // A time or a duration as pandas' Timestamp or Timedelta of pyarrow's value (NaT when
  // missing), as pandas holds a fill; another value as pyarrow gives it.
  kFillValue,
  // A time or a duration as pandas' Timestamp or Timedelta in its unit (and zone), as pandas
  // holds an operand; another value as pyarrow gives it.
  kOperand,
};

// `series.<method>()`.
arrow::Result<std::shared_ptr<Column>> PandasSeriesCall(const std::shared_ptr<Column>& column,
                                                        const std::string& method);
// `series.astype("category")`; `refusal` as a NotImplementedError where pandas' categories are
// values of several types (numbers beside booleans, say), which no column here holds as one.
arrow::Result<std::shared_ptr<Column>> PandasAstypeCategory(const std::shared_ptr<Column>& column,
                                                            const std::string& refusal);
// `series.<method>(count)`, as for shift and diff.
arrow::Result<std::shared_ptr<Column>> PandasSeriesCall(const std::shared_ptr<Column>& column,
                                                        const std::string& method, int64_t count);
// `series.<method>(text)`, as for astype.
arrow::Result<std::shared_ptr<Column>> PandasSeriesCall(const std::shared_ptr<Column>& column,
                                                        const std::string& method, const std::string& text);
// `series.<method>(value)`, the value in `form`.
arrow::Result<std::shared_ptr<Column>> PandasSeriesCall(const std::shared_ptr<Column>& column,
                                                        const std::string& method,
                                                        const std::shared_ptr<arrow::Scalar>& value,
                                                        PandasScalarForm form);
// `left.<method>(right)`, the two Series of one length.
arrow::Result<std::shared_ptr<Column>> PandasSeriesPairCall(const std::shared_ptr<Column>& left,
                                                            const std::shared_ptr<Column>& right,
                                                            const std::string& method);

// A value of a list as pandas receives it: `value` in PandasScalarForm::kOperand, or, where
// `missing` is given, Python's missing value of that name ("None", "nan", "NaT", "NA").
struct PandasListValue {
  std::shared_ptr<arrow::Scalar> value;
  const char* missing = nullptr;
};

// `series.isin([values...])`.
arrow::Result<std::shared_ptr<Column>> PandasIsIn(const std::shared_ptr<Column>& column,
                                                  const std::vector<PandasListValue>& values);
// `series.isin(other)`, `other` the Series of `set` (of any length).
arrow::Result<std::shared_ptr<Column>> PandasIsIn(const std::shared_ptr<Column>& column,
                                                  const std::shared_ptr<Column>& set);

// `values.where(condition, other)`, `other` as pyarrow gives it.
arrow::Result<std::shared_ptr<Column>> PandasWhere(const std::shared_ptr<Column>& values,
                                                   const std::shared_ptr<Column>& condition,
                                                   const std::shared_ptr<arrow::Scalar>& other);
// `values` with `other` set where `keep` is false (`values.loc[~keep] = other`, on a copy), as
// pandas' setitem writes one value (and converts it, whether or not a row is chosen).
arrow::Result<std::shared_ptr<Column>> PandasSetWhereNot(const std::shared_ptr<Column>& values,
                                                         const std::shared_ptr<Column>& keep,
                                                         const std::shared_ptr<arrow::Scalar>& other);
// `values.where(condition, other)` with a Series `other` of the same length.
arrow::Result<std::shared_ptr<Column>> PandasWhere(const std::shared_ptr<Column>& values,
                                                   const std::shared_ptr<Column>& condition,
                                                   const std::shared_ptr<Column>& other);

// `series.replace(to_replace, value, regex=regex)`, as pandas replaces a value in a column whose
// answer no kernel gives: a missing value to find is NaN (NaT for a time, which pandas finds in
// fewer dtypes), a missing value to write None (NaT for a time), a time or a duration in its
// unit and zone. pandas' notes of deprecated dtype changes are silenced: the answer is today's.
arrow::Result<std::shared_ptr<Column>> PandasReplace(const std::shared_ptr<Column>& column,
                                                     const std::shared_ptr<arrow::Scalar>& to_replace,
                                                     const std::shared_ptr<arrow::Scalar>& value, bool regex);

// `series.map(mapping)`, the mapping the Series of `values` labelled by `keys`: pandas' answer
// where values without a key or missing ones follow rules no kernel gives (categoricals, objects
// of several kinds, missing values beside a missing key).
arrow::Result<std::shared_ptr<Column>> PandasMap(const std::shared_ptr<Column>& column,
                                                 const std::shared_ptr<Column>& keys,
                                                 const std::shared_ptr<Column>& values);

// pandas' wall clocks of zoned times: `series.dt.tz_localize(None)`.
arrow::Result<std::shared_ptr<Column>> PandasWallClocks(const std::shared_ptr<Column>& column);

// Every value by float(), missing ones as NaN (`series.to_numpy("float64", na_value=nan)`): the
// first value without a float raises its ValueError.
arrow::Result<std::shared_ptr<Column>> PandasFloats(const std::shared_ptr<Column>& column);

// NumPy's text of the values as an object array (a missing value as nan, or 0 with
// `missing_as_zero`): one row of them unless `series`, as pandas' message shows a frame's block.
// A Python failure is a TypeError of its text.
arrow::Result<std::string> ObjectArrayText(const std::vector<std::optional<std::string_view>>& texts, bool series,
                                           bool missing_as_zero);

}  // namespace zunabe::internal

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_PANDAS_SERIES_CALLS_H_
