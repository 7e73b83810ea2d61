// value_counts: how often each distinct value of a series, or row of a frame, occurs.
#include <utility>

#include "velocane/backends/zuna/column_vector.h"
#include "velocane/backends/zuna/table_ops.h"
#include "zuna/src/zuna/value_counts.h"

namespace zunabe {

// Counts through zuna::ValueCounts, which gives the distinct values column by column and the
// counts as the last column. The values become the index of the result and the counts its single
// data column, int64, or float64 when normalized.
arrow::Result<std::shared_ptr<ZunaTable>> ValueCounts(const std::shared_ptr<ZunaTable>& table, bool sort,
                                                      bool ascending, bool dropna, bool normalize, bool is_series,
                                                      const std::shared_ptr<velocane::ColumnName>& name) {
  const auto count_type = normalize ? arrow::float64() : arrow::int64();
  // Comes before the check on the number of columns, so an empty series is not refused for having
  // several. Its index takes the type of the first column; a frame's index is int64.
  if (table->IsEmpty()) {
    std::shared_ptr<arrow::DataType> index_type = arrow::int64();
    if (is_series && !table->data_columns.empty()) {
      ARROW_ASSIGN_OR_RAISE(auto values, table->data_columns.front()->ToChunkedArray());
      index_type = values->type();
    }
    return ZunaTable::MakeEmpty(count_type, false, index_type, name);
  }
  if (is_series && table->data_columns.size() != 1) {
    return arrow::Status::Invalid("value_counts: Series with multiple data columns!");
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(table->data_columns));
  const zuna::ValueCountsOptions options{.sort = sort,
                                         .ascending = ascending,
                                         .dropna = dropna,
                                         .normalize = normalize,
                                         .preserve_order = is_series,
                                         .use_threads = true};
  ARROW_ASSIGN_OR_RAISE(auto counted, zuna::ValueCounts(arrays, &options));
  // The counts must be taken off the back first, so that `counted` holds just the index columns
  // below.
  auto counts = counted.back();
  counted.pop_back();
  ColumnVector index;
  std::shared_ptr<velocane::ColumnName> count_name = name != nullptr ? name : velocane::ColumnName::None();
  if (!is_series) {
    index = ToColumnVector(counted, table->data_columns);
  } else if (name != nullptr) {
    index = ToColumnVector(counted, table->data_columns);
  } else {
    // Without a name the label moves from index to counts: a series "a" gives an unnamed index and
    // counts labelled "a". With the name "count" the index stays "a" and the counts are labelled
    // "count".
    index = {ChunkedArrayColumn::Make(velocane::ColumnName::None(), counted.front())};
    count_name = table->data_columns.front()->name;
  }
  // The column axis must have as many levels as the label of the counts, which may be a
  // multi-level one.
  auto column_index_names =
      velocane::ColumnName::MakeDefaultColumnNames(count_name->LevelCount(), !count_name->IsSingleLevel());
  return ZunaTable::Make({ChunkedArrayColumn::Make(count_name, std::move(counts))}, std::move(index),
                         column_index_names, !is_series, -1);
}

}  // namespace zunabe
