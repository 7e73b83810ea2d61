// Table operations of the relational kernels.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_OPS_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_OPS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/scalar.h"
#include "zuna/src/zuna/rows/filter.h"

namespace zunabe {

// One frame of the first data column of every table, column i named names[i], over the union
// of the tables' indexes (pandas' DataFrame of a dict of series). No tables give an empty
// frame whose index is an empty range with `pandas2`, else an empty null-typed column.
arrow::Result<std::shared_ptr<ZunaTable>> CreateTableFromColumns(
    const std::vector<std::shared_ptr<ZunaTable>>& tables,
    const std::vector<std::shared_ptr<velocane::ColumnName>>& names, bool pandas2);

// ---- Row filtering ----

// df[mask]: the rows of `table` where the one-column `mask` table is true, the mask laid on
// the table's rows by index label, or by position with `no_align`. A default index becomes
// the int64 positions of the kept rows.
arrow::Result<std::shared_ptr<ZunaTable>> Filter(const std::shared_ptr<ZunaTable>& table,
                                                 const std::shared_ptr<ZunaTable>& mask, bool no_align);
// The mask column of `Filter`, one entry per row of `table`, after its checks.
arrow::Result<std::shared_ptr<Column>> GetFilterMaskColumn(const std::shared_ptr<ZunaTable>& table,
                                                           const std::shared_ptr<ZunaTable>& mask,
                                                           bool no_align);
// The rows (data and index) of `table` where `mask` is true. With `return_positions` only the
// data columns are filtered and the kept positions become the index (for a default index).
arrow::Result<std::shared_ptr<ZunaTable>> FilterHelper(const std::shared_ptr<ZunaTable>& table,
                                                       const std::shared_ptr<arrow::ChunkedArray>& mask,
                                                       const zuna::FilterOptions* options);

// ---- Slicing and shifting ----

// Rows [start, stop) without copying (`step` is not read). A negative start is an IndexError;
// a start past the rows is clamped and a stop below the start gives zero rows.
arrow::Result<std::shared_ptr<ZunaTable>> SliceTable(const std::shared_ptr<ZunaTable>& table, int64_t start,
                                                     int64_t stop, int64_t step);
// iloc[start:stop]: negative positions count from the end; a null `stop` is the end. Only step
// 1 and an int64 (or null) stop are supported.
arrow::Result<std::shared_ptr<ZunaTable>> SliceTable(const std::shared_ptr<ZunaTable>& table, int64_t start,
                                                     const std::shared_ptr<velocane::Scalar>& stop,
                                                     int64_t step);
// The data columns moved by `periods` rows, vacated rows null; the index stays.
arrow::Result<std::shared_ptr<ZunaTable>> Shift(const std::shared_ptr<ZunaTable>& table, int64_t periods);

// ---- Sorting ----

// sort_values by the labelled columns (an index level too, unless `ignore_index`), stably;
// `na_pos` true puts null keys last. A series sorts by its one data column (no keys).
arrow::Result<std::shared_ptr<ZunaTable>> SortValues(const std::shared_ptr<ZunaTable>& table,
                                                     const std::vector<std::shared_ptr<velocane::ColumnName>>& keys,
                                                     const std::vector<bool>& ascending, bool na_pos,
                                                     bool is_series, bool ignore_index);
// sort_index by every index level, or by the first levels that an ascending list covers.
arrow::Result<std::shared_ptr<ZunaTable>> SortIndex(
    const std::shared_ptr<ZunaTable>& table,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::Scalar>>& ascending, bool na_pos,
    bool is_series, bool ignore_index);

// ---- Dropping by label ----

// drop(index=labels): the rows whose index labels (on the first levels) `labels`' index holds.
arrow::Result<std::shared_ptr<ZunaTable>> DropRows(const std::shared_ptr<ZunaTable>& table,
                                                   const std::shared_ptr<ZunaTable>& labels);
// drop(columns=names); `level` is -1 or 0.
arrow::Result<std::shared_ptr<ZunaTable>> DropColumns(
    const std::shared_ptr<ZunaTable>& table,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& names, int32_t level);

// ---- Missing values ----

// dropna: rows (axis 0) or columns (axis 1) with nulls dropped by `is_any` or `thresh`.
arrow::Result<std::shared_ptr<ZunaTable>> Dropna(const std::shared_ptr<ZunaTable>& table,
                                                 const std::vector<std::shared_ptr<velocane::ColumnName>>& subset,
                                                 const std::shared_ptr<velocane::Scalar>& axis, bool is_any,
                                                 int32_t thresh, bool ignore_index);

// ---- Reshaping and row statistics ----

// explode: the named list columns (a series' one column when `names` is empty) give one row
// per element, the other columns and the index repeating; `ignore_index` renumbers the rows.
arrow::Result<std::shared_ptr<ZunaTable>> ExplodeTable(const std::shared_ptr<ZunaTable>& table,
                                                       const std::vector<std::shared_ptr<velocane::ColumnName>>& names,
                                                       bool ignore_index);
// corr: the Pearson matrix of the data columns (only the numeric ones with `numeric_only`),
// labelled by their names on both axes. Any other method is NotImplemented.
arrow::Result<std::shared_ptr<ZunaTable>> CorrTable(const std::shared_ptr<ZunaTable>& table,
                                                    const std::string& method, uint32_t min_periods,
                                                    bool numeric_only);
// Columns as pandas reads them as floats to correlate them: a categorical as its values, times
// and durations as their counts (naive NaT as NumPy's smallest count), texts by float(); the
// first text float() refuses fails with Python's ValueError.
// `arrow_dtypes[i]`: the column of arrays[i] is held as pd.ArrowDtype, whose missing times and
// durations stay missing (pandas' floats of its values), where NumPy's keep NaT as the smallest count.
arrow::Status AsNumbersForCorrelation(ChunkedArrayVector& arrays, const std::vector<bool>& arrow_dtypes = {});
// Object columns of several kinds as the floats of their values (float() of each).
arrow::Status MixedValuesAsFloats(ColumnVector& columns);
// diff: every data column minus itself `periods` rows earlier; int8 and int16 give float32,
// other integers float64, as pandas. The index stays.
arrow::Result<std::shared_ptr<ZunaTable>> Diff(const std::shared_ptr<ZunaTable>& table, int64_t periods);
// rolling(window, min_periods).<func>(): every data column aggregated over its trailing
// windows as float64, the index kept. `funcs` must hold exactly one name (NotImplemented
// "size of aggregate functions is not 1"); a negative `min_periods` means the window.
arrow::Result<std::shared_ptr<ZunaTable>> RollingAggregate(const std::shared_ptr<ZunaTable>& table, int64_t window,
                                                           int64_t min_periods, std::vector<std::string> funcs);

// ---- Duplicate rows ----

// The key arrays by which pandas tells rows of `key_columns` apart: a mixed column's values
// compared as Python compares them (1, 1.0 and True alike); one key column's missing values
// told apart by their marker (None, NaN, NA, NaT), as in a Series or an Index.
arrow::Result<ChunkedArrayVector> DistinctKeyArrays(const ColumnVector& key_columns);
// duplicated: one boolean column named None over the table's index, true for the rows whose
// keys (the `subset` columns, or all) repeat another row's under `keep` ("first", "last",
// "none"). An empty table gives an empty series over an empty range with `pandas2`.
arrow::Result<std::shared_ptr<ZunaTable>> Duplicated(const std::shared_ptr<ZunaTable>& table,
                                                     const std::vector<std::shared_ptr<velocane::ColumnName>>& subset,
                                                     const std::string& keep, bool pandas2);
// drop_duplicates: the rows that are not duplicates, in order; a default index keeps the
// kept rows' positions, `ignore_index` gives 0..k-1.
arrow::Result<std::shared_ptr<ZunaTable>> DropDuplicates(
    const std::shared_ptr<ZunaTable>& table, const std::vector<std::shared_ptr<velocane::ColumnName>>& subset,
    const std::string& keep, bool ignore_index);

// ---- Membership ----

// isin with a list: every data cell replaced by whether the list holds a value equal to it as
// pandas compares them (numbers by value across types, none equal to a text or a time; a
// missing cell found by its kind's missing value). A list of only booleans, or only times of
// the other kind, is a TypeError for a column of times, as in pandas.
arrow::Result<std::shared_ptr<ZunaTable>> IsIn(const std::shared_ptr<ZunaTable>& table,
                                               const std::vector<std::shared_ptr<velocane::Scalar>>& values);
// isin with a series: the values of the one data column of `values`.
arrow::Result<std::shared_ptr<ZunaTable>> IsIn(const std::shared_ptr<ZunaTable>& table,
                                               const std::shared_ptr<ZunaTable>& values);
// The scalars as one array of the first valid scalar's type.
arrow::Result<std::shared_ptr<arrow::Array>> makeArray(const std::vector<std::shared_ptr<velocane::Scalar>>& values);

// ---- Row index ----

// set_index: the data columns labelled by `keys` (or, when `arrays` is not null, its data
// columns named by `names`) become the row index, after the current one with `append`.
arrow::Result<std::shared_ptr<ZunaTable>> SetIndex(const std::shared_ptr<ZunaTable>& table,
                                                   const std::vector<std::shared_ptr<velocane::Scalar>>& keys,
                                                   bool as_axis, bool drop, bool append, bool verify_integrity,
                                                   const std::shared_ptr<ZunaTable>& arrays,
                                                   const std::vector<std::shared_ptr<velocane::ColumnName>>& names);
// reset_index: the index dropped, or its levels made the leading data columns with pandas'
// names; the default range index either way.
arrow::Result<std::shared_ptr<ZunaTable>> ResetIndex(const std::shared_ptr<ZunaTable>& table, bool allow_duplicates,
                                                     bool drop, bool is_series);
arrow::Result<std::shared_ptr<ZunaTable>> ResetIndexNoDrop(const std::shared_ptr<ZunaTable>& table,
                                                           bool allow_duplicates, bool is_series);

// ---- Value counts ----

// value_counts: one column of counts (or proportions) named `name` (null: pandas below 2
// naming) over the distinct values or rows as index.
arrow::Result<std::shared_ptr<ZunaTable>> ValueCounts(const std::shared_ptr<ZunaTable>& table, bool sort,
                                                      bool ascending, bool dropna, bool normalize, bool is_series,
                                                      const std::shared_ptr<velocane::ColumnName>& name);

// ---- Repeat ----

// Every row repeated by one count scalar, or by one count per row (several scalars).
arrow::Result<std::shared_ptr<ZunaTable>> Repeat(const std::shared_ptr<ZunaTable>& table,
                                                 const std::vector<std::shared_ptr<velocane::Scalar>>& counts);
// Every row repeated by the count in the one data column of `counts`.
arrow::Result<std::shared_ptr<ZunaTable>> Repeat(const std::shared_ptr<ZunaTable>& table,
                                                 const std::shared_ptr<ZunaTable>& counts);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_OPS_H_
