// Positional row slices and row shifts.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "zuna/src/zuna/rows/diff.h"

namespace zunabe {

#define SLICE_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/table_ops_slice", level)

arrow::Result<std::shared_ptr<ZunaTable>> SliceTable(const std::shared_ptr<ZunaTable>& table, int64_t start,
                                                     int64_t stop, int64_t /*step*/) {
  SLICE_LOG(4) << "SliceTable" << ": start=" << start << " stop=" << stop << "\n";
  if (start < 0) {
    return arrow::Status::Invalid("IndexError: negative slice offset or length: offset=", start,
                                  " length=", stop < start ? 0 : stop - start);
  }
  // Neither a start past the rows nor a stop below the start gives a negative length.
  start = std::min(start, table->num_rows);
  stop = std::clamp(stop, start, table->num_rows);
  const int64_t length = stop - start;
  ARROW_ASSIGN_OR_RAISE(auto data, SliceColumns(table->data_columns, start, length));
  ARROW_ASSIGN_OR_RAISE(auto index, SliceColumns(table->index_columns, start, length));
  return ZunaTable::Make(std::move(data), std::move(index), table->column_index_names,
                         table->is_multi_level_row_index, -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> SliceTable(const std::shared_ptr<ZunaTable>& table, int64_t start,
                                                     const std::shared_ptr<velocane::Scalar>& stop,
                                                     int64_t step) {
  SLICE_LOG(4) << "SliceTable" << ": start=" << start << " stop=" << stop->ToString() << " step=" << step
               << " num_rows=" << table->num_rows << "\n";
  if (step != 1) return arrow::Status::NotImplemented("slice: step is not 1");
  const int64_t rows = table->num_rows;
  // Negative positions count from the end, clamped first so that nothing overflows.
  if (start < 0) start = std::max(start, -rows) + rows;
  int64_t end = rows;
  if (stop->is_valid) {
    if (stop->type() != velocane::Scalar::Type::I64) {
      return arrow::Status::NotImplemented("slice: stop must be none or int64");
    }
    end = std::min(static_cast<const velocane::I64Scalar&>(*stop).value, rows);
    if (end < 0) end = std::max(end, -rows) + rows;
  }
  return SliceTable(table, start, end, step);
}

namespace {

// A shifted column with the rows the shift empties marked as pandas fills them: an object column
// with None, a column of booleans (which becomes objects to hold them) with NaN; the shifted
// values keep their own marker. pandas itself shifts a column of Python values of several
// types, which tells each kind of missing value apart.
arrow::Result<std::shared_ptr<Column>> ShiftedColumn(const std::shared_ptr<Column>& source,
                                                     std::shared_ptr<arrow::ChunkedArray> shifted, int64_t periods) {
  if (periods == 0) return WithValuesOf(*source, std::move(shifted));
  if (HoldsPythonObjects(*source->Type())) {
    return internal::PandasSeriesCall(source, "shift", periods);
  }
  const auto id = source->Type()->id();
  const bool objects = !source->IsNullableDtype() &&
                       (source->IsObjectDtype() || arrow::is_base_binary_like(id) || id == arrow::Type::NA);
  const bool kept = shifted->null_count() > std::min(std::abs(periods), shifted->length());
  if (objects) return WithNewMissingOf(*source, std::move(shifted), true, kept, MissingMarker::kNone);
  if (id == arrow::Type::BOOL && !source->IsNullableDtype()) {
    return WithNewMissingOf(*source, std::move(shifted), true, false, MissingMarker::kNaN);
  }
  return WithValuesOf(*source, std::move(shifted));
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> Shift(const std::shared_ptr<ZunaTable>& table, int64_t periods) {
  if (table->num_rows == 0 && periods != 0) {
    // Without rows pandas still makes room for the missing value: integers as float64,
    // booleans as objects, as their shifted rows export (nullable dtypes hold it as they are).
    ColumnVector columns;
    for (auto column : table->data_columns) {
      if (column->IsNullableDtype()) {
        columns.push_back(std::move(column));
        continue;
      }
      if (arrow::is_integer(column->Type()->id())) {
        ARROW_ASSIGN_OR_RAISE(column, AsType(column, arrow::float64(), false, true));
      }
      if (column->Type()->id() == arrow::Type::BOOL) {
        ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(auto objects, MissingAsNaN(values));
        column = ChunkedArrayColumn::Make(column->name, std::move(objects));
      }
      columns.push_back(std::move(column));
    }
    return table->WithDataColumns(std::move(columns));
  }
  if (table->IsEmpty()) return table;
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(table->data_columns));
  const zuna::ShiftOptions options{.periods = periods, .use_threads = true};
  ARROW_ASSIGN_OR_RAISE(auto shifted, zuna::Shift(arrays, &options));
  ColumnVector columns;
  for (size_t i = 0; i < shifted.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, ShiftedColumn(table->data_columns[i], std::move(shifted[i]), periods));
    columns.push_back(std::move(column));
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

}  // namespace zunabe
