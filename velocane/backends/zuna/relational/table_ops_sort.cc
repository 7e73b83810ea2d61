// Sorting rows by value columns or by the row index.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <arrow/compute/api_vector.h>

#include "velocane/backends/zuna/table/arrow_result.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/join/object_keys.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/index_freq.h"
#include "velocane/backends/zuna/table/tracing.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zunabe {
namespace {

using velocane::Scalar;

std::string Flag(bool value) { return value ? "1" : "0"; }

// The trace scope name of a sort.
std::string SortScopeName(const char* name, const std::shared_ptr<ZunaTable>& table, bool na_pos,
                          bool is_series, bool ignore_index) {
  return tracing::internal::KernelParams(name, {{"shape", tracing::Shape(table)},
                                                {"dtypes", tracing::DataTypes(table)},
                                                {"na_pos", Flag(na_pos)},
                                                {"is_series", Flag(is_series)},
                                                {"ignore_index", Flag(ignore_index)}});
}

arrow::Status SeriesColumnCount(const ZunaTable& table) {
  if (table.data_columns.size() == 1) return arrow::Status::OK();
  return arrow::Status::Invalid("ValueError: SortValues: When Series, the length of data columns must be 1.");
}

// The table of the sorted columns: a fresh default index with `ignore_index` (the columns
// are then the data columns alone), else the data columns followed by the index columns.
arrow::Result<std::shared_ptr<ZunaTable>> SortedTable(const ZunaTable& table, ColumnVector sorted,
                                                      bool ignore_index) {
  if (ignore_index) {
    return ZunaTable::Make(std::move(sorted), table.column_index_names, false, table.num_rows);
  }
  return table.WithAllColumns(sorted);
}

// The Python type pandas names for a value of `scalar`'s kind.
std::string PythonTypeName(const Scalar& scalar) {
  if (!scalar.is_valid) return "NoneType";
  switch (scalar.type()) {
    case Scalar::Type::String: return "str";
    case Scalar::Type::F32:
    case Scalar::Type::F64: return "float";
    case Scalar::Type::Binary: return "bytes";
    case Scalar::Type::Timestamp: return "Timestamp";
    case Scalar::Type::Duration: return "Timedelta";
    default: return scalar.TypeName();
  }
}

// An ascending flag: a bool, or an int as pandas accepts it.
arrow::Result<bool> AscendingFlag(const std::shared_ptr<Scalar>& scalar) {
  if (scalar != nullptr && scalar->is_valid) {
    if (scalar->type() == Scalar::Type::Bool) return static_cast<const velocane::BoolScalar&>(*scalar).value;
    if (scalar->type() == Scalar::Type::I64) return static_cast<const velocane::I64Scalar&>(*scalar).value != 0;
  }
  return arrow::Status::Invalid("ValueError: For argument \"ascending\" expected type bool, received type ",
                                scalar == nullptr ? std::string("NoneType") : PythonTypeName(*scalar), ".");
}

// The sort key of `values`: pandas sorts a mixed column as Python objects (object_keys.h).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SortKey(std::shared_ptr<arrow::ChunkedArray> values,
                                                            bool ascending) {
  if (!IsMixedValues(*values->type())) return values;
  return internal::ObjectSortKeys(*values, ascending);
}

// SortColumns, with the keys of mixed columns sorted as pandas sorts them: one key as Python
// objects, each of several keys by its codes as an ordered Categorical. Their keys go after the
// columns for the sort and are dropped after it.
arrow::Result<ColumnVector> SortWithObjectKeys(ColumnVector columns, std::vector<int> keys,
                                               const std::vector<bool>& ascending, bool na_pos) {
  const size_t count = columns.size();
  for (size_t i = 0; i < keys.size() && i < ascending.size(); ++i) {
    const auto& key = columns[static_cast<size_t>(keys[i])];
    if (!IsMixedValues(*key->Type())) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, key->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto ranks, keys.size() > 1 ? internal::ObjectCategoryKeys(*values)
                                                      : SortKey(std::move(values), ascending[i]));
    keys[i] = static_cast<int>(columns.size());
    columns.push_back(ChunkedArrayColumn::Make(std::move(ranks)));
  }
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns(columns, keys, ascending, na_pos));
  sorted.resize(count);
  return sorted;
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> SortValues(const std::shared_ptr<ZunaTable>& table,
                                                     const std::vector<std::shared_ptr<velocane::ColumnName>>& keys,
                                                     const std::vector<bool>& ascending, bool na_pos,
                                                     bool is_series, bool ignore_index) {
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [&] {
    return SortScopeName("SortValues", table, na_pos, is_series, ignore_index);
  });
  if (is_series) {
    if (ascending.size() != 1) {
      return arrow::Status::Invalid("ValueError: SortValues: When Series, the length of the order must be 1.");
    }
    ARROW_RETURN_NOT_OK(SeriesColumnCount(*table));
    if (!keys.empty()) return arrow::Status::Invalid("ValueError: SortValues: When Series, keys must be empty.");
  } else {
    if (keys.empty()) return table;
    if (ascending.size() != keys.size()) {
      return arrow::Status::Invalid("ValueError: SortValues: length mismatch among keys and orders");
    }
  }
  ColumnVector columns =
      ignore_index ? table->data_columns : ConcatColumnVectors(table->data_columns, table->index_columns);
  std::vector<int> positions;
  if (is_series) {
    positions.push_back(0);
  } else {
    const auto names = MakeColumnNameVector(columns);
    for (const auto& key : keys) {
      if (key->IsSingleLevel() && key->LevelCount() == 1) {
        const auto* scalar = std::get_if<std::shared_ptr<Scalar>>(&key->levels().values.front());
        if (scalar != nullptr && *scalar != nullptr && (*scalar)->type() == Scalar::Type::Null) {
          return arrow::Status::Invalid("KeyError: None");
        }
      }
      ARROW_ASSIGN_OR_RAISE(int position,
                            ConvertToArrowResult(velocane::FindSingleColumnIndexByName(names, key, true)));
      positions.push_back(position);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortWithObjectKeys(columns, positions, ascending, na_pos));
  ARROW_ASSIGN_OR_RAISE(auto result, SortedTable(*table, std::move(sorted), ignore_index));
  ARROW_RETURN_NOT_OK(index_freq::KeepOfSelectedRows(*table, *result));
  return result;
}

arrow::Result<std::shared_ptr<ZunaTable>> SortIndex(
    const std::shared_ptr<ZunaTable>& table,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::Scalar>>& ascending, bool na_pos,
    bool is_series, bool ignore_index) {
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [&] {
    return SortScopeName("SortIndex", table, na_pos, is_series, ignore_index);
  });
  if (is_series) {
    ARROW_RETURN_NOT_OK(SeriesColumnCount(*table));
  }
  size_t levels = table->index_columns.size();
  if (!ascending.is_scalar) levels = std::min(levels, ascending.values.size());
  if (ascending.values.empty()) return table;  // no key left to sort by
  std::vector<arrow::compute::SortOrder> orders;
  for (size_t i = 0; i < levels; ++i) {
    ARROW_ASSIGN_OR_RAISE(bool up, AscendingFlag(ascending.values[ascending.is_scalar ? 0 : i]));
    orders.push_back(up ? arrow::compute::SortOrder::Ascending : arrow::compute::SortOrder::Descending);
  }
  // pandas checks every entry, also those past the levels.
  for (size_t i = levels; !ascending.is_scalar && i < ascending.values.size(); ++i) {
    ARROW_RETURN_NOT_OK(AscendingFlag(ascending.values[i]).status());
  }
  ARROW_ASSIGN_OR_RAISE(auto keys,
                        ToChunkedArrayVector(ColumnVector(table->index_columns.begin(),
                                                          table->index_columns.begin() + static_cast<std::ptrdiff_t>(levels))));
  for (size_t i = 0; i < keys.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(keys[i], SortKey(keys[i], orders[i] == arrow::compute::SortOrder::Ascending));
  }
  const ColumnVector columns =
      ignore_index ? table->data_columns : ConcatColumnVectors(table->data_columns, table->index_columns);
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  zuna::SortOptions options;
  options.nullPlacement = na_pos ? 1 : 0;
  ARROW_ASSIGN_OR_RAISE(auto sorted, zuna::SortColumns(arrays, keys, orders, &options));
  ARROW_ASSIGN_OR_RAISE(auto result, SortedTable(*table, ToColumnVector(sorted, columns), ignore_index));
  // An index already in order keeps its DatetimeIndex freq, as pandas hands it back unchanged;
  // a freq's index is strictly monotonic, so any other sort reverses it and turns the freq round.
  const auto& level = table->index_columns.front();
  if (!ignore_index && table->index_columns.size() == 1 && !level->freq.empty()) {
    result->index_columns.front()->freq =
        sorted.back()->Equals(*keys.front()) ? level->freq : index_freq::Scaled(level->freq, -1);
  }
  return result;
}

}  // namespace zunabe
