// The kernels that touch Python objects or files: tables in from pandas and out to pandas and
// NumPy, casts by pandas dtype names, texts to timestamps and timestamps to texts (each with a
// pandas fallback), and the CSV (with a pandas fallback), JSON, Parquet and Feather readers.
//
// Column data crosses to and from pyarrow as Arrow tables whose fields are named
// "__dummy_column_name__<position>"; the real labels, the column-index names and the index
// structure travel beside the data in a `velocane::Metadata`. Every kernel runs on the thread
// that called `execute`, which holds the interpreter lock throughout; only the Parquet readers
// (while they read) and the exports to pandas (while they code string columns) release it, and
// touch no Python object meanwhile. A Python exception that a
// kernel does not handle becomes its error through `PythonErrorToKernelError` (python_error.h),
// so the bridge raises that same exception.
#ifndef VELOCANE_BACKENDS_ZUNA_PYTHON_KERNELS_H_
#define VELOCANE_BACKENDS_ZUNA_PYTHON_KERNELS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/table.h>

#include "llvm/Support/Error.h"
#include "velocane/backends/zuna/pandas/pybind11_declarations.h"
#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/options.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "zuna/src/zuna/io/csv.h"

namespace zunabe {

// Adds the Python and file kernels, in the order of the backend's kernel table: "velocane.cast",
// "velocane.extract_as_formatted", "velocane.from_pandas.frame.metadata", the three CSV readers,
// "velocane.read_json", "velocane.strftime", "velocane.to_datetime",
// "velocane.to_pandas.frame.metadata", "velocane.to_numpy", "velocane.to_frame",
// "velocane.unique", then the three Parquet and the three Feather readers.
void RegisterPythonKernels(vevo::KernelRegistry& registry);

// ---- pandas interchange ------------------------------------------------------------------

// "velocane.from_pandas.frame.metadata": `obj` through pyarrow.Table.from_pandas, labelled by
// `md`. The data columns come first, one per data column of `md`, then one column per index
// entry of `md` with a non-negative position (that position); an entry with a negative
// position is a range index without a column. A mismatch between `md` and the converted table
// is refused with a "ValueError: " text.
llvm::Expected<TableHandle> from_pandas_frame_metadata(const pybind11::object& obj,
                                                       const velocane::Metadata& md);

// "velocane.to_pandas.frame.metadata": the DataFrame of the data columns followed by the
// materialised index columns (range indexes get none), placeholder-labelled with a default
// RangeIndex; the table's metadata with one index entry per index column (position -1 and the
// range for a range index, else the column's position in the frame); a new chain.
llvm::Expected<std::tuple<pybind11::object, std::shared_ptr<velocane::Metadata>, runa::Chain>>
to_pandas_frame_metadata(const TableHandle& table);

// Each column's values ready for pyarrow: a dictionary column much shorter than its largest
// chunk dictionary (largest / `dictionary_rebuild_ratio` > length) gets a dictionary of only
// the values that occur.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> createDataColumnsForToPandas(
    const std::vector<std::shared_ptr<Column>>& columns);

// A placeholder-labelled DataFrame of `columns` (at least one, all of one length); a missing
// string is None, as pyarrow gives it (the frame export gives NaN).
arrow::Result<pybind11::object> to_pandas_columns(
    const std::vector<std::shared_ptr<Column>>& columns);

// The columns of pyarrow.Table.from_pandas(obj), index columns that pyarrow adds included,
// placeholder-named. A Python failure is kept for the bridge to raise (python_error.h).
arrow::Result<std::vector<std::shared_ptr<ChunkedArrayColumn>>> from_pandas_columns(
    const pybind11::object& obj);

namespace internal {

// `call` on the pandas Series of `column` (a placeholder name, the default index), its answer
// (a Series of as many rows) as a column named like `column`: pandas' own answer where a
// kernel cannot give it, as for object columns of mixed values. A Python exception is kept for
// the bridge to raise again (python_error.h). Needs the interpreter lock: never on a pool task.
arrow::Result<std::shared_ptr<Column>> OnPandasSeries(
    const std::shared_ptr<Column>& column,
    const std::function<pybind11::object(const pybind11::object& series)>& call);

// `call` on the pandas Series of two columns of one length (placeholder names, the default
// index), its answer as a column named like `left`, as OnPandasSeries.
arrow::Result<std::shared_ptr<Column>> OnPandasSeriesPair(
    const std::shared_ptr<Column>& left, const std::shared_ptr<Column>& right,
    const std::function<pybind11::object(const pybind11::object& left, const pybind11::object& right)>& call);

// The same with three columns (`first`'s length).
arrow::Result<std::shared_ptr<Column>> OnPandasSeriesTriple(
    const std::shared_ptr<Column>& first, const std::shared_ptr<Column>& second, const std::shared_ptr<Column>& third,
    const std::function<pybind11::object(const pybind11::object& first, const pybind11::object& second,
                                         const pybind11::object& third)>& call);

// `call` on the pandas Series of `column` and a mapping: the Series of `values` labelled by
// `labels` (the two of one length, any other than the column's), as OnPandasSeries.
arrow::Result<std::shared_ptr<Column>> OnPandasSeriesAndMapping(
    const std::shared_ptr<Column>& column, const std::shared_ptr<Column>& labels, const std::shared_ptr<Column>& values,
    const std::function<pybind11::object(const pybind11::object& series, const pybind11::object& mapping)>& call);

// pandas' stacking of `pieces` (pd.concat of one-column frames, or of series with `series`),
// the stacked column cut back into one piece per input, each named like its input and in the
// stacked dtype (its storage flag pandas' own). A Python exception is kept, as OnPandasSeries.
arrow::Result<std::vector<std::shared_ptr<Column>>> PandasStackedPieces(
    const std::vector<std::shared_ptr<Column>>& pieces, bool series);

// Whether pandas' stacking of `pieces` is asked of PandasStackedPieces: values of pd.ArrowDtype
// beside pieces of another dtype or storage.
bool ArrowDtypesStackedByPandas(const std::vector<std::shared_ptr<Column>>& pieces);

// The Python value of an Arrow scalar, as pyarrow gives it (None when missing). Needs the
// interpreter lock; a Python failure propagates as `py::error_already_set`.
pybind11::object PythonValueOf(const std::shared_ptr<arrow::Scalar>& scalar);

// The Arrow scalar of a Python value (NumPy's included), as pyarrow makes it; None and NaN are
// a missing float64. Needs the interpreter lock; a Python failure propagates as
// `py::error_already_set`.
std::shared_ptr<arrow::Scalar> ArrowScalarOf(const pybind11::handle& value);

// pandas' reduction `name` (ddof for std, var and sem) of one column, on its Series or, without
// `series`, on its one-column frame: pandas' answer or its exception, as for columns pandas
// reduces value by value in Python.
arrow::Result<std::shared_ptr<arrow::Scalar>> PandasReduction(const std::shared_ptr<Column>& column,
                                                              const std::string& name, int ddof, bool series);

// pandas' reduction `name` of the frame of `columns` along the columns, which it takes as one
// block where they share a dtype: one answer per column, or its exception (`ddof` that of
// var, std and sem).
arrow::Result<std::vector<std::shared_ptr<arrow::Scalar>>> PandasFrameReduction(
    const std::vector<std::shared_ptr<Column>>& columns, const std::string& name, int ddof = 1);

// pandas' row reduction `name` (agg(name, axis=1)) of the columns' frame: its answer as a column (named
// None), or its exception.
// The values of `column` as pyarrow converts pandas' objects for a file (pa.array with
// from_pandas): texts beside None and NaN become texts with missing values. Invalid (no text of
// pyarrow's) where pyarrow converts them to no one type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PyArrowValuesOf(const std::shared_ptr<Column>& column);

// pandas' inference of the kind of `column`'s values (pandas.api.types.infer_dtype, missing
// values counted): "integer", "mixed-integer", "string", "mixed", ...
arrow::Result<std::string> PandasInferredType(const std::shared_ptr<Column>& column);

// pandas' quantiles of `column` at `qs` by `interpolation` (Series.quantile), one row per
// probability: its answer or its exception (kept for the bridge to raise).
arrow::Result<std::shared_ptr<ChunkedArrayColumn>> PandasQuantiles(const std::shared_ptr<Column>& column,
                                                                   const std::vector<double>& qs,
                                                                   const std::string& interpolation);

arrow::Result<std::shared_ptr<ChunkedArrayColumn>> PandasRowReduction(const std::vector<std::shared_ptr<Column>>& columns,
                                                                      const std::string& name);

}  // namespace internal

// ---- NumPy --------------------------------------------------------------------------------

// "velocane.to_numpy": one data column as a one-dimensional array (integers with nulls as
// float64 with NaN; non-numeric types through pyarrow), several as one Fortran-ordered
// (rows, columns) array of their common type (float64 when a non-float common type meets a
// null; half floats as float32).
llvm::Expected<std::pair<pybind11::object, runa::Chain>> to_numpy(const TableHandle& table);
// "velocane.unique": the distinct values of the one data column, in order of appearance.
llvm::Expected<std::pair<pybind11::object, runa::Chain>> unique(const TableHandle& table);
// "velocane.to_frame": the one-column table labelled `name` with `to_rename`, else by its own
// label, None becoming 0.
llvm::Expected<std::pair<TableHandle, runa::Chain>> to_frame(
    const TableHandle& table, const std::shared_ptr<velocane::ColumnName>& name,
    vevo::Attribute<bool> to_rename);

// ---- Parquet and Feather ------------------------------------------------------------------

// "velocane.read_parquet": the file's columns (all, or the requested single-level string
// labels together with the stored index), labelled and indexed by its "pandas" document. The
// interpreter lock is released while the file is read.
llvm::Expected<TableHandle> read_parquet(
    const std::string& path, const std::vector<std::shared_ptr<velocane::ColumnName>>& columns);
// "velocane.read_parquet_metadata": the metadata of the whole file, from its schema alone.
llvm::Expected<std::shared_ptr<velocane::Metadata>> read_parquet_metadata(
    const std::string& path, const std::vector<std::shared_ptr<velocane::ColumnName>>& columns);
// "velocane.read_parquet_with_metadata": exactly `read_parquet`.
llvm::Expected<TableHandle> read_parquet_with_metadata(
    const std::string& path, const std::vector<std::shared_ptr<velocane::ColumnName>>& columns,
    const velocane::Metadata& metadata);
// The same three for Feather files, read through pyarrow (columns=None for all); requested
// columns come without the stored index, as pandas.read_feather gives them.
llvm::Expected<TableHandle> read_feather(
    const std::string& path, const std::vector<std::shared_ptr<velocane::ColumnName>>& columns);
llvm::Expected<std::shared_ptr<velocane::Metadata>> read_feather_metadata(
    const std::string& path, const std::vector<std::shared_ptr<velocane::ColumnName>>& columns);
llvm::Expected<TableHandle> read_feather_with_metadata(
    const std::string& path, const std::vector<std::shared_ptr<velocane::ColumnName>>& columns,
    const velocane::Metadata& metadata);

// ---- casts, datetimes and JSON -------------------------------------------------------------

// "velocane.cast": pandas astype by dtype names. No names and one dtype cast every data column;
// otherwise each named data column takes the dtype at its position. Index columns are never cast.
llvm::Expected<std::pair<TableHandle, runa::Chain>> cast(
    const TableHandle& table, const std::vector<std::shared_ptr<velocane::ColumnName>>& names,
    const std::vector<std::string>& dtypes);

// "velocane.to_datetime": the one data column as nanosecond timestamps, as pandas.to_datetime
// with `format` (a null scalar: None) and `errors`. Texts are parsed natively with the given or an
// inferred format, else by pandas, whose exceptions reach the caller unchanged.
llvm::Expected<std::pair<TableHandle, runa::Chain>> to_datetime(
    const TableHandle& table, const std::shared_ptr<velocane::Scalar>& format,
    const std::string& errors);

// "velocane.strftime": the one datetime-like data column as texts, as Series.dt.strftime.
llvm::Expected<std::pair<TableHandle, runa::Chain>> strftime(const TableHandle& table,
                                                             const std::string& format,
                                                             const std::string& locale);

// "velocane.extract_as_formatted": strftime followed by astype to the one dtype; numeric dtypes
// of the common formats are computed from the date fields without text.
llvm::Expected<std::pair<TableHandle, runa::Chain>> datetime_extract_as_formatted(
    const TableHandle& table, const std::string& format, const std::string& locale,
    const std::vector<std::string>& dtypes);

// "velocane.read_json": a JSON-lines file through pyarrow, date-like columns (pandas' names) of
// epoch integers as timestamps, every timestamp in nanoseconds.
llvm::Expected<TableHandle> read_json(const std::string& path);

// ---- pandas' reading of date and duration texts ----

// The format pandas guesses for one date text (guess_datetime_format), or "None" when it finds
// none. A Python exception is captured (python_error.h) and its text is the error.
arrow::Result<std::string> infer_datetime_format(const std::string& text);

// `texts` (utf8, a column or a scalar) as timestamps in the unit of `type` (a timestamp type),
// read by Arrow's strptime in the format pandas guesses for `sample`, one of the texts; none
// when pandas guesses no format or a text does not read in it. A Python exception while
// guessing is the error.
arrow::Result<std::optional<arrow::Datum>> ParseTimestampsInGuessedFormat(const arrow::Datum& texts,
                                                                           const std::string& sample,
                                                                           const arrow::DataType& type);

// One duration text (such as "1 day") in nanoseconds, as pandas.to_timedelta reads it. A Python
// failure is kept for the bridge to raise (python_error.h).
arrow::Result<int64_t> infer_duration_ns(const std::string& text);

// ---- CSV ---------------------------------------------------------------------------------

// "velocane.read_csv": the file read natively with pandas' rules for names and index
// columns; when the native read fails, pandas.read_csv reads it (local paths only) and its
// own exceptions reach the caller.
llvm::Expected<TableHandle> read_csv(const std::string& path,
                                     const velocane::ReadCSVOptions& options);
// "velocane.read_csv_metadata": the metadata of that table, from the schema alone when the
// native schema step succeeds.
llvm::Expected<std::shared_ptr<velocane::Metadata>> read_csv_metadata(
    const std::string& path, const velocane::ReadCSVOptions& options);
// "velocane.read_csv_with_metadata": exactly `read_csv`; the metadata serves the compiler.
llvm::Expected<TableHandle> read_csv_with_metadata(const std::string& path,
                                                   const velocane::ReadCSVOptions& options,
                                                   const velocane::Metadata& metadata);

namespace internal {

// The data columns cast: every one to `dtypes[0]` when `names` is empty and there is one dtype,
// else each column named `names[i]` to `dtypes[i]`. `skip_integer_null_check` lets nulls reach
// an integer type.
arrow::Result<std::shared_ptr<ZunaTable>> CastColumns(
    const std::shared_ptr<ZunaTable>& table,
    const std::vector<std::shared_ptr<velocane::ColumnName>>& names,
    const std::vector<std::string>& dtypes, bool skip_integer_null_check);

// One column as pandas' astype(dtype) gives it, under its name. Texts bound for a timestamp are
// parsed (with pandas as the fallback: only on the calling thread); `parallel` lets the cast
// spread over the CPU pool.
arrow::Result<std::shared_ptr<Column>> CastColumnImpl(const std::shared_ptr<Column>& column,
                                                      const std::string& dtype,
                                                      bool skip_integer_null_check, bool parallel);

// A utf8 column as timestamps of `dtype` ("datetime64[<unit>]"): read natively where its texts
// are in the ISO layouts that `format` (a string scalar or null) lets pandas read alike
// (zuna/elementwise/timestamp_text.h); otherwise pandas' Series.astype(dtype)
// (`astype_fallback`) or pandas.to_datetime(format, errors) of `original` (the column the texts
// were made of; null: the texts themselves). A Python exception is captured (python_error.h)
// and its text is the error.
arrow::Result<std::shared_ptr<Column>> string_to_datetime(
    const std::shared_ptr<Column>& column, const std::string& dtype, const std::string& errors,
    bool astype_fallback, const std::shared_ptr<velocane::Scalar>& format, bool parallel,
    const std::shared_ptr<Column>& original = nullptr);

// The kernel library's options for the Python-side record; a delimiter that is not one byte is
// "read_csv: delimiter must be single character", an unknown dtype the mapping's TypeError.
arrow::Result<zuna::ReadCSVOptions> GetZunaReadCsvOptions(const velocane::ReadCSVOptions& options);

// Infers the schema and applies pandas' rules for `names`, index positions and `usecols`:
// `options` gets the final column names and the usecols in file order, `index_positions`
// become non-negative (or filled in for unnamed leading columns). Failures lead to pandas.
arrow::Result<std::shared_ptr<arrow::Schema>> validate_inputs_and_get_schema(
    const std::string& path, zuna::ReadCSVOptions& options, std::vector<int32_t>& index_positions);

// The backend table of an Arrow table read from a file: index columns at `index_positions`
// (none: the default range index), unnamed data columns "Unnamed: <i>", all-null columns as
// float64 nulls (except the columns that `dtypes` of a CSV read names or gives a default dtype:
// they keep it, as text nulls where the column has no type); with `rename`, data columns named
// 0, 1, 2, ...
arrow::Result<std::shared_ptr<ZunaTable>> ArrowTableToZunaTable(
    const std::shared_ptr<arrow::Table>& table, const std::vector<int32_t>& index_positions,
    bool rename, const velocane::ReadCSVOptions* dtypes = nullptr);

// The metadata of the table `ArrowTableToZunaTable` makes from a table of `schema`.
arrow::Result<std::shared_ptr<velocane::Metadata>> ArrowSchemaToMetadata(
    const std::shared_ptr<arrow::Schema>& schema, const std::vector<int32_t>& index_positions);

// Whether pandas would open `path` as a URL or through fsspec instead of as a local file,
// decided by pandas' own tests on the text its reader receives. Python errors propagate as
// `pybind11::error_already_set`.
bool PandasOpensRemotely(const std::string& path);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PYTHON_KERNELS_H_
