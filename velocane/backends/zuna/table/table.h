// The backend's dataframe: an immutable table of named data columns and named index columns,
// the names of its column index, the multi-level row-index flag and the row count. A series is
// a table with one data column. Tables are made through `Make`, never changed afterwards, and
// share every unchanged column with the table they were derived from.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/metadata.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"

namespace zunabe {

class ZunaTable {
 public:
  using Columns = std::vector<std::shared_ptr<Column>>;

  // Stores its arguments unchanged; use `Make`.
  ZunaTable(Columns data_columns, Columns index_columns,
            std::shared_ptr<velocane::ColumnName> column_index_names, int64_t num_rows,
            bool is_multi_level_row_index);

  // A negative `num_rows` becomes the length of the first index column, else of the first data
  // column, else 0. No index columns give the default index (0, num_rows, 1); two or more make
  // the row index multi-level. Every column must have `num_rows` rows (asserted in debug builds).
  static std::shared_ptr<ZunaTable> Make(
      Columns data_columns, Columns index_columns,
      const std::shared_ptr<velocane::ColumnName>& column_index_names,
      bool is_multi_level_row_index, int64_t num_rows);
  // The default range index.
  static std::shared_ptr<ZunaTable> Make(
      Columns data_columns, const std::shared_ptr<velocane::ColumnName>& column_index_names,
      bool is_multi_level_row_index, int64_t num_rows);
  // The default range index and column-index names of as many None levels as the first data
  // column's name has (single-level None without data columns).
  static std::shared_ptr<ZunaTable> Make(Columns data_columns);
  // No data columns, no rows; the index is the empty range or an empty null-typed column; the
  // column-index names have `num_levels` None levels.
  static arrow::Result<std::shared_ptr<ZunaTable>> MakeEmpty(bool range_index, int num_levels);
  // An empty series of `type` named `name` (null: None) over an empty range index or an empty
  // index column of `index_type`.
  static arrow::Result<std::shared_ptr<ZunaTable>> MakeEmpty(
      const std::shared_ptr<arrow::DataType>& type, bool range_index,
      const std::shared_ptr<arrow::DataType>& index_type,
      std::shared_ptr<velocane::ColumnName> name);

  // The default range index (0, num_rows, 1) named None; the flag cleared.
  std::shared_ptr<ZunaTable> DropIndexColumns() const;
  // No rows or no data columns.
  bool IsEmpty() const { return num_rows == 0 || data_columns.empty(); }
  // A text dump of at most `max_rows` rows (negative: all).
  std::string ToString(int64_t max_rows) const;
  // Data columns, then index columns; range columns materialise.
  arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AllColumnsAsChunkedArray() const;
  // New values for every column, in the order of `AllColumnsAsChunkedArray`, under the same
  // names. Invalid unless there is one array per column and all have one length.
  arrow::Result<std::shared_ptr<ZunaTable>> WithChunkedArrays(
      const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays) const;
  // The first `data_columns.size()` columns become the data columns, the rest the index
  // columns (none: the default index). Invalid unless there are enough columns and all have
  // one length.
  arrow::Result<std::shared_ptr<ZunaTable>> WithAllColumns(const Columns& columns) const;
  // These index columns, names, flag and row count over `columns`.
  std::shared_ptr<ZunaTable> WithDataColumns(Columns columns) const;

  const Columns data_columns;
  const Columns index_columns;
  const std::shared_ptr<velocane::ColumnName> column_index_names;
  const bool is_multi_level_row_index;
  const int64_t num_rows;
};

// The payload of a table's async value; copies share the table.
struct TableHandle {
  std::shared_ptr<ZunaTable> table;
};

// The table an async value holds once it is ready (through indirections), or null for a
// value that is not ready, is an error or holds something else.
std::shared_ptr<ZunaTable> TableOfValue(runa::AsyncValue* value);

// `table` with `flag` set to `value` on a copy of each data and index column `picks` (one whose
// flag is not yet `value`); `table` itself where it picks none. Columns shared with other
// tables are never changed.
std::shared_ptr<ZunaTable> WithFlaggedColumns(const std::shared_ptr<ZunaTable>& table, bool Column::*flag,
                                              const std::function<bool(const Column&)>& picks, bool value = true);

// The table's metadata for the compiler; the name objects are shared.
std::shared_ptr<velocane::Metadata> MakeMetadata(const std::shared_ptr<ZunaTable>& table);
// The same with the dtype facts of every data column (dtype, unit, timezone, null count,
// ordered categorical).
arrow::Result<std::shared_ptr<velocane::Metadata>> MakeMetadataWithColumnFacts(
    const std::shared_ptr<ZunaTable>& table);

// One index column that is the range (0, num_rows, 1).
arrow::Result<bool> HasDefaultIndex(const std::shared_ptr<ZunaTable>& table);

// Fewer than two tables, or every table's index equal to the first's.
arrow::Result<bool> CheckIndexByPosition(const std::vector<std::shared_ptr<ZunaTable>>& tables);

// Both tables have one index column with equal values.
arrow::Result<bool> CheckSingleIndexColumn(const std::shared_ptr<ZunaTable>& a,
                                           const std::shared_ptr<ZunaTable>& b);

// The arrays at `positions`, in their order; Invalid for a position outside the vector.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> SelectChunkedArrayVector(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays,
    const std::vector<int>& positions);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_H_
