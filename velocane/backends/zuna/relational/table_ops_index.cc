// set_index and reset_index: moving columns between the data and the row index.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/group_ids.h"

namespace zunabe {
namespace {

using velocane::ColumnName;
using velocane::Scalar;

// No two rows equal over all the columns together, as pandas' Index.is_unique: null keys of
// several columns equal each other, a mixed column's values compare as Python's.
arrow::Result<bool> is_unique(const ColumnVector& columns) {
  if (columns.empty()) return true;
  const bool mixed = std::any_of(columns.begin(), columns.end(),
                                 [](const auto& column) { return IsMixedValues(*column->Type()); });
  if (columns.size() == 1 && !mixed) return columns.front()->is_unique();
  ARROW_ASSIGN_OR_RAISE(auto arrays, DistinctKeyArrays(columns));
  ARROW_ASSIGN_OR_RAISE(zuna::GroupIds groups, zuna::MakeGroupIds(arrays, /*dropna=*/false, /*sort=*/false));
  return static_cast<int64_t>(groups.num_groups) == arrays.front()->length();
}

arrow::Status VerifyIntegrity(const ColumnVector& index, bool verify_integrity) {
  if (!verify_integrity) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(bool unique, is_unique(index));
  return unique ? arrow::Status::OK() : arrow::Status::Invalid("ValueError: Index has duplicate keys");
}

ColumnVector NewIndex(const std::shared_ptr<ZunaTable>& table, const ColumnVector& added, bool append) {
  return append ? ConcatColumnVectors(table->index_columns, added) : added;
}

// The scalar of a name's first level: null for None, an error for a tuple level.
arrow::Result<std::shared_ptr<Scalar>> FirstLevel(const ColumnName& name) {
  if (name.LevelCount() == 0) return std::shared_ptr<Scalar>();
  const auto* scalar = std::get_if<std::shared_ptr<Scalar>>(&name.levels().values.front());
  if (scalar == nullptr) return arrow::Status::Invalid("ValueError: reset_index: tuple index names are not supported");
  if (*scalar == nullptr || !(*scalar)->is_valid) return std::shared_ptr<Scalar>();
  return *scalar;
}

// An index level as the column reset_index makes of it: a level of objects takes the dtype
// pandas infers from its values (numbers, booleans without a missing value, times and
// durations leave the objects; integers beside a missing value or a float become floats);
// dates, values of several other kinds, and levels without a present value stay objects.
arrow::Result<std::shared_ptr<Column>> LevelAsColumn(const Column& level) {
  ARROW_ASSIGN_OR_RAISE(auto values, level.ToChunkedArray());
  if (IsMixedValues(*values->type())) {
    // (integers beside floats are floats)
    ARROW_ASSIGN_OR_RAISE(auto floats, MixedNumbersAsFloat64(*values));
    if (floats == nullptr) return WithValuesOf(level, std::move(values));
    return ChunkedArrayColumn::Make(level.name, std::move(floats));
  }
  const auto id = values->type()->id();
  const bool missing = values->null_count() > 0;
  const bool stays = !level.IsObjectDtype() || values->null_count() == values->length() ||
                     id == arrow::Type::DATE32 || id == arrow::Type::DATE64 || (id == arrow::Type::BOOL && missing);
  if (stays) return WithValuesOf(level, std::move(values));
  if (arrow::is_integer(id) && missing) {
    ARROW_ASSIGN_OR_RAISE(values, zuna::CastChunkedArray(values, arrow::float64()));
  }
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
    // (pandas infers times and durations of objects in nanoseconds; past their range they stay
    // objects)
    const auto ns = id == arrow::Type::TIMESTAMP
                        ? arrow::timestamp(arrow::TimeUnit::NANO,
                                           static_cast<const arrow::TimestampType&>(*values->type()).timezone())
                        : arrow::duration(arrow::TimeUnit::NANO);
    const auto checked = arrow::compute::CastOptions::Safe(ns);
    arrow::Result<arrow::Datum> in_ns = zuna::CallFunction("cast", {values}, &checked);
    if (!in_ns.ok()) return WithValuesOf(level, std::move(values));
    values = in_ns->chunked_array();
  }
  return ChunkedArrayColumn::Make(level.name, std::move(values));
}

bool HasColumnNamed(const ColumnVector& columns, const std::shared_ptr<ColumnName>& name) {
  return !FindColumnsByName(columns, name, true).empty();
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> SetIndex(const std::shared_ptr<ZunaTable>& table,
                                                   const std::vector<std::shared_ptr<Scalar>>& keys, bool as_axis,
                                                   bool drop, bool append, bool verify_integrity,
                                                   const std::shared_ptr<ZunaTable>& arrays,
                                                   const std::vector<std::shared_ptr<ColumnName>>& names) {
  if (arrays != nullptr) {
    if (!(as_axis && table->data_columns.empty()) && arrays->num_rows != table->num_rows) {
      return arrow::Status::Invalid("ValueError: Length mismatch: Expected ", table->num_rows,
                                    " rows, received array of length ", arrays->num_rows);
    }
    ColumnVector added = arrays->data_columns;
    ARROW_RETURN_NOT_OK(VerifyIntegrity(added, verify_integrity));
    if (!names.empty()) {
      if (names.size() != added.size()) {
        return arrow::Status::Invalid("ValueError: Length mismatch: Expected ", added.size(), " columns, received ",
                                      names.size());
      }
      for (size_t i = 0; i < added.size(); ++i) added[i] = added[i]->Rename(names[i]);
    }
    ColumnVector index = NewIndex(table, added, append);
    const bool multi = index.size() > 1;
    return ZunaTable::Make(table->data_columns, std::move(index), table->column_index_names, multi, -1);
  }
  if (keys.empty() && !append) return arrow::Status::Invalid("ValueError: Must pass non-zero number of levels/codes");
  // pandas names every key that selects no column.
  std::vector<std::shared_ptr<ColumnName>> missing;
  for (const auto& key : keys) {
    auto name = ColumnName::Single(key);
    if (FindColumnIndicesByName(table->data_columns, name).empty()) missing.push_back(std::move(name));
  }
  if (!missing.empty()) return arrow::Status::Invalid("KeyError: None of ", LabelListRepr(missing), " are in the columns");
  ColumnVector added;
  std::vector<bool> selected(table->data_columns.size(), false);
  // Whether every level comes from a label that several columns carry (no column of values).
  const bool only_repeated = !append && std::all_of(keys.begin(), keys.end(), [&](const auto& key) {
    return FindColumnIndicesByName(table->data_columns, ColumnName::Single(key)).size() > 1;
  });
  for (const auto& key : keys) {
    auto name = ColumnName::Single(key);
    const std::vector<int> found = FindColumnIndicesByName(table->data_columns, name);
    if (found.size() > 1) {
      if (!append && keys.size() == 1) return arrow::Status::Invalid("ValueError: Index data must be 1-dimensional");
      // Among several levels, pandas reads a label that several columns carry as the list of
      // their labels: one level value per column, which must be one per row.
      if (static_cast<int64_t>(found.size()) != table->num_rows) {
        if (only_repeated) {
          return arrow::Status::Invalid("ValueError: Length mismatch: Expected axis has ", table->num_rows,
                                        " elements, new values have ", found.size(), " elements");
        }
        return arrow::Status::Invalid("ValueError: setting an array element with a sequence.");
      }
      ARROW_ASSIGN_OR_RAISE(auto label, ToArrow(key));
      ARROW_ASSIGN_OR_RAISE(auto labels, zuna::MakeChunkedArrayFromScalar(*label, table->num_rows));
      added.push_back(ChunkedArrayColumn::Make(name, std::move(labels)));
    } else {
      added.push_back(table->data_columns[static_cast<size_t>(found.front())]->Rename(name));
    }
    for (int position : found) selected[static_cast<size_t>(position)] = true;
  }
  ARROW_RETURN_NOT_OK(VerifyIntegrity(added, verify_integrity));
  ColumnVector index = NewIndex(table, added, append);
  ColumnVector data;
  for (size_t i = 0; i < table->data_columns.size(); ++i) {
    if (!drop || !selected[i]) data.push_back(table->data_columns[i]);
  }
  const bool multi = index.size() > 1;
  return ZunaTable::Make(std::move(data), std::move(index), table->column_index_names, multi, table->num_rows);
}

arrow::Result<std::shared_ptr<ZunaTable>> ResetIndexNoDrop(const std::shared_ptr<ZunaTable>& table,
                                                           bool allow_duplicates, bool is_series) {
  const ColumnVector all = ConcatColumnVectors(table->data_columns, table->index_columns);
  ColumnVector output;
  const size_t levels = table->index_columns.size();
  for (size_t i = 0; i < levels; ++i) {
    const auto& column = table->index_columns[i];
    ARROW_ASSIGN_OR_RAISE(auto first, FirstLevel(*column->name));
    std::shared_ptr<ColumnName> name = column->name;
    bool generated = false;
    if (first == nullptr) {
      // pandas: "index" for a single level, unless a column is already named so.
      // (a label of several levels whose first is "index" counts, as pandas' `"index" in df`)
      const bool plain = levels == 1 && FindColumnsByName(table->data_columns, ColumnName::Single("index"), false).empty();
      name = ColumnName::Single(plain ? std::string("index") : "level_" + std::to_string(i));
      generated = true;
    }
    if (!allow_duplicates) {
      const bool clash = generated ? HasColumnNamed(table->data_columns, name)
                                   : FindColumnsByName(all, name, false).size() > 1;
      if (clash) return arrow::Status::Invalid("ValueError: cannot insert ", LabelStr(*name),
                                               ", already exists");
    }
    // (the level's dtype and the marker of its missing labels come along)
    ARROW_ASSIGN_OR_RAISE(auto values, LevelAsColumn(*column));
    output.push_back(values->Rename(std::move(name)));
  }
  const size_t from_index = output.size();
  bool series_unnamed = false;
  if (is_series) {
    if (table->data_columns.size() != 1) {
      return arrow::Status::Invalid("ValueError: Series must be a single column of data.");
    }
    const auto& column = table->data_columns.front();
    ARROW_ASSIGN_OR_RAISE(auto first, FirstLevel(*column->name));
    series_unnamed = first == nullptr;
    output.push_back(series_unnamed ? column->Rename(ColumnName::Single(std::make_shared<velocane::I32Scalar>(0)))
                                    : column);
  } else {
    output.insert(output.end(), table->data_columns.begin(), table->data_columns.end());
  }
  if (!table->data_columns.empty()) {
    const auto empty = std::make_shared<velocane::StringScalar>(std::string());
    const size_t aligned = from_index + (series_unnamed ? 1 : 0);
    for (size_t i = 0; i < aligned; ++i) {
      ARROW_ASSIGN_OR_RAISE(auto name, AlignColumnName(table->data_columns, output[i]->name, empty));
      output[i] = output[i]->Rename(std::move(name));
    }
  }
  return ZunaTable::Make(std::move(output), table->column_index_names, false, table->num_rows);
}

arrow::Result<std::shared_ptr<ZunaTable>> ResetIndex(const std::shared_ptr<ZunaTable>& table, bool allow_duplicates,
                                                     bool drop, bool is_series) {
  if (drop) return table->DropIndexColumns();
  return ResetIndexNoDrop(table, allow_duplicates, is_series);
}

}  // namespace zunabe
