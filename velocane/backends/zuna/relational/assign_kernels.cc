// Whole columns set from scalars or from the data columns of another table.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <arrow/compute/api.h>

#include "velocane/backends/zuna/join/align.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/lib/scalar.h"
#include "velocane/backends/zuna/relational/table_kernels.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/rows/scatter.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe::kernels {
namespace {

using velocane::ColumnName;

arrow::Status KeyCountMismatch() {
  return arrow::Status::Invalid("ValueError: Columns must be same length as key");
}

bool HasMultiLevelLabels(const ColumnVector& columns) {
  return !columns.empty() && !columns.front()->name->IsSingleLevel();
}

// A single-level label holding a tuple, as the multi-level label of its members.
std::shared_ptr<ColumnName> UnpackTuple(const std::shared_ptr<ColumnName>& key) {
  if (key->IsSingleLevel() && key->LevelCount() == 1 && key->levels().values.front().index() == 1) {
    return key->ToMultiLevel();
  }
  return key;
}

// `key` fitted to the labels of `columns`, new levels holding the empty string.
arrow::Result<std::shared_ptr<ColumnName>> NewLabel(const ColumnVector& columns,
                                                    const std::shared_ptr<ColumnName>& key) {
  return AlignColumnName(columns, key, velocane::MakeScalar("", true));
}

// Value column i under key i: an existing column keeps its label, a new one is appended.
// Later keys see the columns added for earlier ones.
arrow::Status AddOrUpdateColumns(ColumnVector& columns, const NameVector& keys,
                                 const ColumnVector& values) {
  const bool multi = HasMultiLevelLabels(columns);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::vector<int> found = FindColumnIndicesByName(columns, keys[i]);
    if (!found.empty()) {
      for (int position : found) columns[position] = values[i]->Rename(columns[position]->name);
      continue;
    }
    const std::shared_ptr<ColumnName> key = multi ? UnpackTuple(keys[i]) : keys[i];
    ARROW_ASSIGN_OR_RAISE(auto label, NewLabel(columns, key));
    columns.push_back(values[i]->Rename(std::move(label)));
  }
  return arrow::Status::OK();
}

arrow::Result<std::shared_ptr<ZunaTable>> AssignScalar(const std::shared_ptr<ZunaTable>& table,
                                                       const NameVector& keys,
                                                       const std::vector<std::shared_ptr<velocane::Scalar>>& values) {
  // New columns take the chunk layout of the first data column, else one chunk of the rows.
  std::shared_ptr<arrow::ChunkedArray> layout;
  if (!table->data_columns.empty()) {
    ARROW_ASSIGN_OR_RAISE(layout, table->data_columns.front()->ToChunkedArray());
  }
  std::vector<std::shared_ptr<arrow::ChunkedArray>> arrays;
  arrays.reserve(values.size());
  for (const auto& value : values) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
    scalar = zuna::NaNToNull(scalar);
    arrow::Result<std::shared_ptr<arrow::ChunkedArray>> array =
        layout != nullptr ? zuna::MakeChunkedArrayFromScalar(*scalar, layout, true)
                          : zuna::MakeChunkedArrayFromScalar(*scalar, table->num_rows);
    ARROW_RETURN_NOT_OK(array.status());
    arrays.push_back(*std::move(array));
  }
  if (values.size() != keys.size() && values.size() != 1) return KeyCountMismatch();
  // One column per value, shared by every key that receives it.
  ColumnVector value_columns;
  value_columns.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    value_columns.push_back(ChunkedArrayColumn::Make(arrays[values.size() == 1 ? 0 : i]));
  }
  ColumnVector columns = table->data_columns;
  ARROW_RETURN_NOT_OK(AddOrUpdateColumns(columns, keys, value_columns));
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

arrow::Status DuplicateLabels() {
  return arrow::Status::Invalid("ValueError: cannot reindex on an axis with duplicate labels");
}

// The values' labels as row positions of a table whose index is the default range of
// `length` rows: a value whose label is null, negative or not below `length` has no row.
arrow::Result<ColumnVector> ScatterByLabel(const std::shared_ptr<ZunaTable>& values,
                                           int64_t length) {
  ARROW_ASSIGN_OR_RAISE(auto labels, values->index_columns.front()->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum placeable,
                        zuna::CallFunction("greater_equal", {labels, arrow::Datum(int64_t{0})}));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = {labels};
  for (const auto& column : values->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto data, column->ToChunkedArray());
    columns.push_back(std::move(data));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum below, zuna::CallFunction("less", {labels, arrow::Datum(length)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum inside, zuna::CallFunction("and", {placeable, below}));
  // (the labels are unique: each one inside reaches its own row)
  const int64_t reached = zuna::GetMaskVectorTrueCount(inside);
  // Scatter takes only non-negative positions: the other values are dropped first.
  const zuna::FilterOptions keep_placeable{.return_positions = false, .use_threads = true, .allow_null_mask = true};
  ARROW_ASSIGN_OR_RAISE(columns, zuna::FilterColumns(columns, placeable.chunked_array(), &keep_placeable));
  ColumnVector scattered;
  for (size_t i = 0; i < values->data_columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto placed, zuna::Scatter(columns[i + 1], columns.front(), length));
    // The values keep their dtype; the rows no value reaches are pandas' NaN of a reindexing.
    const Column& source = *values->data_columns[i];
    const bool new_missing = reached < length;
    const bool kept_missing = placed->null_count() > length - reached;
    scattered.push_back(WithNewMissingOf(source, std::move(placed), new_missing, kept_missing));
  }
  return scattered;
}

// The value table's data columns laid on the table's rows by index label, as pandas
// reindexes them.
arrow::Result<ColumnVector> AlignValues(const std::shared_ptr<ZunaTable>& table,
                                        const std::shared_ptr<ZunaTable>& values) {
  if (values->index_columns.size() == 1) {
    ARROW_ASSIGN_OR_RAISE(bool unique, values->index_columns.front()->is_unique());
    if (!unique) return DuplicateLabels();
  }
  const auto* range = table->index_columns.size() == 1
                          ? dynamic_cast<const RangeColumn*>(table->index_columns.front().get())
                          : nullptr;
  if (range != nullptr && range->range.start == 0 && range->range.step == 1 &&
      values->index_columns.size() == 1 &&
      values->index_columns.front()->Type()->id() == arrow::Type::INT64) {
    return ScatterByLabel(values, range->Length());
  }
  if (table->index_columns.size() == 1 && values->index_columns.size() == 1 &&
      !zuna::ReduceDataTypes({table->index_columns.front()->Type(),
                              values->index_columns.front()->Type()})
           .ok()) {
    // Labels of unrelated types: no value has a row.
    ColumnVector nulls;
    for (const auto& column : values->data_columns) {
      ARROW_ASSIGN_OR_RAISE(auto none, NullsLike(*column, table->num_rows));
      nulls.push_back(std::move(none));
    }
    return nulls;
  }
  return AlignColumns(table->index_columns, values->index_columns, values->data_columns);
}

arrow::Result<std::shared_ptr<ZunaTable>> SetItem(const std::shared_ptr<ZunaTable>& table,
                                                  const NameVector& keys,
                                                  const std::shared_ptr<ZunaTable>& values,
                                                  bool ignore_index) {
  if (keys.size() == 1 && values->data_columns.size() > 1) {
    const std::optional<std::string> text = StringLabel(keys.front());
    return arrow::Status::Invalid("ValueError: Cannot set a DataFrame with multiple columns to the single column ",
                                  text.has_value() ? *text : keys.front()->ToString());
  }
  if (keys.size() != values->data_columns.size()) return KeyCountMismatch();
  if (table->num_rows == 0) {
    // The table takes the values' rows and index.
    ColumnVector columns;
    for (const auto& column : table->data_columns) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, NullsLike(*column, values->num_rows));
      columns.push_back(std::move(nulls));
    }
    ARROW_RETURN_NOT_OK(AddOrUpdateColumns(columns, keys, values->data_columns));
    return ZunaTable::Make(std::move(columns), values->index_columns, table->column_index_names,
                           values->is_multi_level_row_index, -1);
  }
  ColumnVector value_columns;
  if (ignore_index) {
    if (values->num_rows != table->num_rows) {
      return arrow::Status::Invalid("ValueError: Length of values (", values->num_rows,
                                    ") does not match length of index (", table->num_rows, ")");
    }
    value_columns = values->data_columns;
  } else {
    ARROW_ASSIGN_OR_RAISE(bool same_index, CheckIndexByPosition({table, values}));
    if (same_index) {
      value_columns = values->data_columns;
    } else {
      KERNEL_LOG(4) << "reindex" << "\n";
      ARROW_ASSIGN_OR_RAISE(value_columns, AlignValues(table, values));
    }
  }
  ColumnVector columns = table->data_columns;
  ARROW_RETURN_NOT_OK(AddOrUpdateColumns(columns, keys, value_columns));
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

}  // namespace

TableResult assign_scalar(const TableHandle& table, const NameList& keys, const ScalarList& values) {
  if (arrow::Status status = CheckTable(table); !status.ok()) return TranslateError(status);
  auto assigned = TableOrError(AssignScalar(table.table, keys.values, values.values), {table});
  if (assigned) assigned->first.table = WithNewColumnsOfNumpyStorage(*table.table, assigned->first.table);
  return assigned;
}

TableResult setitem(const TableHandle& table, const NameList& keys, const TableHandle& values,
                    Flag ignore_index) {
  return RunTableKernel(
      "setitem", table, [&](const std::shared_ptr<ZunaTable>& t) -> arrow::Result<std::shared_ptr<ZunaTable>> {
        ARROW_RETURN_NOT_OK(CheckTable(values));
        return SetItem(t, keys.values, values.table, ignore_index.get());
      });
}

}  // namespace zunabe::kernels
