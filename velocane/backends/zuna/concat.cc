/*
 * Stacks tables with equal data columns and equally many index levels on top of each other.
 * ConcatTables checks the tables and gathers their column lists, then StackColumns goes through
 * the positions and StackColumn joins the pieces at each one. Columns are matched purely by
 * position, so the checks in ConcatTables must come before any stacking.
 */
#include "velocane/backends/zuna/concat.h"

#include <arrow/api.h>

#include "velocane/backends/zuna/column_vector.h"
#include "zuna/src/zuna/cast.h"
#include "zuna/src/zuna/type_reduction.h"

namespace zunabe {
namespace {

// Column `position` of every table's `columns`, cast to their common type and stacked.
arrow::Result<std::shared_ptr<Column>> StackColumn(const std::vector<ColumnVector>& pieces,
                                                   size_t position) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> arrays;
  // The common type is settled over all pieces before anything is cast, since the last piece may
  // still change it.
  std::shared_ptr<arrow::DataType> type;
  for (const ColumnVector& columns : pieces) {
    ARROW_ASSIGN_OR_RAISE(auto array, columns[position]->ToChunkedArray());
    if (type == nullptr) {
      type = array->type();
    } else {
      ARROW_ASSIGN_OR_RAISE(type, zuna::ReduceDataTypes({type, array->type()}));
    }
    arrays.push_back(std::move(array));
  }
  arrow::ArrayVector chunks;
  for (auto& array : arrays) {
    if (!array->type()->Equals(*type)) {
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, type));
    }
    // Chunks are appended in table order, which is the row order of the result; they are not
    // merged into one.
    chunks.insert(chunks.end(), array->chunks().begin(), array->chunks().end());
  }
  ARROW_ASSIGN_OR_RAISE(auto stacked, arrow::ChunkedArray::Make(std::move(chunks), type));
  // The first table names the result. For index levels this decides, as only their number is
  // compared.
  return ChunkedArrayColumn::Make(pieces[0][position]->name, std::move(stacked));
}

arrow::Result<ColumnVector> StackColumns(const std::vector<ColumnVector>& pieces) {
  ColumnVector out;
  // Reads the first piece for the column count, so the list of pieces must not be empty.
  for (size_t i = 0; i < pieces[0].size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, StackColumn(pieces, i));
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> ConcatTables(
    const std::vector<std::shared_ptr<ZunaTable>>& tables, const ConcatOptions* options) {
  if (tables.empty()) return arrow::Status::Invalid("ValueError: No objects to concatenate");
  const ConcatOptions defaults;
  const ConcatOptions& opts = options != nullptr ? *options : defaults;
  std::vector<ColumnVector> data, index;
  int64_t rows = 0;
  for (const auto& table : tables) {
    if (!EqualColumnNames(table->data_columns, tables[0]->data_columns) ||
        table->index_columns.size() != tables[0]->index_columns.size() || opts.no_align) {
      return arrow::Status::NotImplemented(
          "ConcatTables: only tables of equal columns and index levels are supported");
    }
    data.push_back(table->data_columns);
    index.push_back(table->index_columns);
    // Summed separately because a result without any columns still has to know its number of rows.
    rows += table->num_rows;
  }
  ARROW_ASSIGN_OR_RAISE(ColumnVector columns, StackColumns(data));
  ColumnVector index_columns;
  if (!opts.ignore_index && !tables[0]->index_columns.empty()) {
    ARROW_ASSIGN_OR_RAISE(index_columns, StackColumns(index));
  }
  return ZunaTable::Make(std::move(columns), std::move(index_columns),
                         tables[0]->column_index_names, tables[0]->is_multi_level_row_index,
                         rows);
}

}  // namespace zunabe
