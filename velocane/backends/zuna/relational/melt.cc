/*
 * Turns a table from wide to long form. Labels pick the identifier and value columns, the value
 * columns are brought to types that can be stacked, and zuna::Melt does the unpivoting on plain
 * Arrow arrays. Names, nullable and object flags and missing-value markers do not travel with
 * those arrays, so Melt collects them in lists and joins them to the result by position. The
 * conversions depend on their order: pandas' own stacking first, then the decoding of unlike
 * categoricals, then the mixing of types that have no common one.
 */
#include "velocane/backends/zuna/relational/melt.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include <arrow/array/concatenate.h>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/relational/concat.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/lib/column_name_compare.h"
#include "velocane/lib/metadata/join.h"
#include "velocane/lib/pandas_version.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/type_reduction.h"
#include "zuna/src/zuna/rows/melt.h"

namespace zunabe {
namespace {

using velocane::ColumnName;
using NamePtr = std::shared_ptr<ColumnName>;
using LabelList = velocane::VectorOrScalarOf<NamePtr>;
using ScalarPtr = std::shared_ptr<velocane::Scalar>;

bool IsSingleLevelScalar(const ColumnName& name) { return SingleLevelScalar(name) != nullptr; }

bool SameMeltLabel(const ColumnName& a, const ColumnName& b) { return velocane::ColumnNameEquals(a, b, -1); }

// The names of a list; a scalar None is no names and sets `is_none`, another scalar clears it.
std::vector<NamePtr> get_vector_of_column_names(const LabelList& names, bool& is_none) {
  // A list leaves `is_none` as the caller set it, so callers start it at false. An empty list
  // therefore means "no columns", while a scalar None means "not given".
  if (!names.is_scalar) return names.values;
  if (!names.values.empty() && names.values.front() != nullptr && IsNoneLabel(*names.values.front())) {
    is_none = true;
    return {};
  }
  is_none = false;
  return names.values;
}

// Each melted label becomes a cell of the variable column, so it has to be one scalar; a tuple
// label is refused.
arrow::Status CheckMeltedName(const ColumnName& name) {
  if (IsSingleLevelScalar(name)) return arrow::Status::OK();
  return arrow::Status::NotImplemented("unsupported ColumnName ", name.ToString(),
                                       "; melt supports only single-level ColumnName.");
}

// pandas 2 refuses a value name that labels a data column; before 2 it only warned.
arrow::Status CheckValueName(const std::shared_ptr<ZunaTable>& table, const NamePtr& value_name) {
  if (!velocane::_GetPdVersionUnder2()) {
    if (FindColumnsByName(table->data_columns, value_name, false).empty()) return arrow::Status::OK();
    // Reading the first level is enough, as Melt has already refused a value name that is not a
    // single-level scalar.
    return arrow::Status::Invalid("ValueError: value_name (",
                                  velocane::internal::SuffixBaseText(value_name->levels().values.front()),
                                  ") cannot match an element in the DataFrame columns.");
  }
  if (!FindColumnsByName(table, value_name, false).empty()) {
    std::cerr << "FutureWarning: This dataframe has a column name that matches the 'value_name' column name of "
                 "the resulting Dataframe. In the future this will raise an error, please set the 'value_name' "
                 "parameter of DataFrame.melt to a unique name.\n";
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> ToTypedColNames(const std::vector<ScalarPtr>& scalars) {
  std::vector<std::shared_ptr<arrow::Scalar>> converted;
  converted.reserve(scalars.size());
  for (const auto& scalar : scalars) {
    ARROW_ASSIGN_OR_RAISE(auto arrow_scalar, ToArrow(scalar));
    converted.push_back(std::move(arrow_scalar));
  }
  ARROW_ASSIGN_OR_RAISE(auto array, MakeArrayFromScalarVector(converted, arrow::float64()));
  // Melt passes the labels on as one contiguous array. A single chunk is handed out as it is,
  // several are joined.
  if (array->num_chunks() == 1) return array->chunk(0);
  return arrow::Concatenate(array->chunks());
}

namespace {

// Categorical value columns stay categorical only when they all share one categorical dtype
// (pandas stacks them so); otherwise each is melted as its values.
arrow::Status DecodeUnlikeCategoricals(ChunkedArrayVector& values) {
  const auto is_dictionary = [](const auto& column) { return column->type()->id() == arrow::Type::DICTIONARY; };
  if (std::none_of(values.begin(), values.end(), is_dictionary)) return arrow::Status::OK();
  // Starts as "every column is a dictionary", so one plain column skips the category comparison
  // and goes straight to decoding.
  bool alike = std::all_of(values.begin(), values.end(), is_dictionary);
  for (size_t i = 1; alike && i < values.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(alike, zuna::HaveEqualCategories(values.front(), values[i]));
  }
  if (alike) return arrow::Status::OK();
  // Only dictionary columns change. With a string categorical beside an int64 column, the first
  // becomes plain strings, the second stays, and MixUnlikeValues then deals with the pair.
  for (auto& column : values) {
    if (!is_dictionary(column)) continue;
    const auto& type = static_cast<const arrow::DictionaryType&>(*column->type());
    ARROW_ASSIGN_OR_RAISE(column, zuna::CastChunkedArray(column, type.value_type()));
  }
  return arrow::Status::OK();
}

// Decimals, dates and texts do not count, so one such column keeps a mix from being cast to
// numbers.
bool IsBooleanOrNumber(const arrow::DataType& type) {
  return type.id() == arrow::Type::BOOL || arrow::is_integer(type.id()) || arrow::is_floating(type.id());
}

// Value columns without a common type melt into pandas' object column, as NumPy stacks them:
// booleans beside numbers as those numbers (float64 where an integer column misses values),
// unless a nullable dtype takes part (pandas stacks its values as objects); other mixes each
// value as it is (`markers`: of each column's missing values).
arrow::Status MixUnlikeValues(ChunkedArrayVector& values, const std::vector<MissingMarker>& markers,
                              bool any_nullable) {
  if (values.empty()) return arrow::Status::OK();
  std::shared_ptr<arrow::DataType> common = values.front()->type();
  bool alike = true;
  for (const auto& column : values) {
    if (column->type()->Equals(*common)) continue;
    // Folds the column types pairwise into one. A failed reduction is the answer "no common type"
    // here, not an error to return. When the fold succeeds the columns leave with the types they
    // came with, so zuna::Melt may receive arrays of unequal types.
    auto reduced = zuna::ReduceDataTypes({common, column->type()});
    if (!reduced.ok()) {
      alike = false;
      break;
    }
    common = *std::move(reduced);
  }
  if (alike) return arrow::Status::OK();
  const auto boolean_or_number = [](const auto& column) { return IsBooleanOrNumber(*column->type()); };
  if (!any_nullable && std::all_of(values.begin(), values.end(), boolean_or_number)) {
    // Finds one number type for the whole mix, starting at int64; booleans have no say in it and
    // are cast along below. For a boolean column beside an int64 column with a missing value, the
    // null moves `number` to float64, so True becomes 1.0 next to 3.0.
    std::shared_ptr<arrow::DataType> number = arrow::int64();
    for (const auto& column : values) {
      if (column->type()->id() == arrow::Type::BOOL) continue;
      if (arrow::is_integer(column->type()->id()) && column->null_count() > 0) {
        ARROW_ASSIGN_OR_RAISE(number, zuna::ReduceDataTypes({number, arrow::float64()}));
      }
      ARROW_ASSIGN_OR_RAISE(number, zuna::ReduceDataTypes({number, column->type()}));
    }
    for (auto& column : values) {
      ARROW_ASSIGN_OR_RAISE(column, zuna::CastChunkedArray(column, number));
    }
  }
  // Reached by both kinds of mix: columns just cast to one number type still go through here,
  // because pandas holds their stacking as objects.
  ARROW_ASSIGN_OR_RAISE(values, AsOneMixedType(values, markers));
  return arrow::Status::OK();
}

}  // namespace

// With data columns A, B and C of two rows, `id_vars` [A], `value_vars` None and `ignore_index`
// set, id_columns is {A}, value_columns {B, C} and variables {"B", "C"}. The result has four rows
// and the columns A, variable and value.
arrow::Result<std::shared_ptr<ZunaTable>> Melt(const std::shared_ptr<ZunaTable>& table, const LabelList& id_vars,
                                               const LabelList& value_vars, const NamePtr& variable_name,
                                               const NamePtr& value_name, bool ignore_index,
                                               const std::shared_ptr<arrow::DataType>& empty_variable_type,
                                               const std::shared_ptr<arrow::DataType>& empty_value_type) {
  if (variable_name == nullptr || value_name == nullptr || !IsSingleLevelScalar(*variable_name) ||
      !IsSingleLevelScalar(*value_name)) {
    return arrow::Status::NotImplemented("melt supports only single-level scalar column name");
  }
  // Comes before the labels are looked up, so a clashing value name is reported ahead of missing
  // identifiers.
  ARROW_RETURN_NOT_OK(CheckValueName(table, value_name));
  bool id_is_none = false, value_is_none = false;
  const std::vector<NamePtr> id_names = get_vector_of_column_names(id_vars, id_is_none);
  const std::vector<NamePtr> value_names = get_vector_of_column_names(value_vars, value_is_none);

  ColumnVector id_columns;
  ColumnNameVector identifier_names, index_names;
  // The index levels travel as leading identifier columns, so zuna::Melt repeats them like the
  // others. The size of `index_names` later marks where to cut them off again.
  if (!ignore_index) {
    for (const auto& column : table->index_columns) {
      id_columns.push_back(column);
      index_names.push_back(column->name);
    }
  }
  // pandas names every identifier and value column the frame lacks, in the order given.
  std::string missing;
  for (const auto* names : {&id_names, &value_names}) {
    for (const NamePtr& name : *names) {
      if (!FindColumnIndicesByName(table->data_columns, name).empty()) continue;
      missing += (missing.empty() ? "" : ", ") + name->ToString();
    }
  }
  if (!missing.empty()) {
    return arrow::Status::Invalid("KeyError: The following id_vars or value_vars are not present in the DataFrame: [",
                                  missing, "]");
  }
  // A label shared by several data columns brings in all of them, and an identifier listed twice
  // is taken twice; only the value labels below are freed of duplicates.
  for (const NamePtr& name : id_names) {
    const std::vector<int> found = FindColumnIndicesByName(table->data_columns, name);
    for (int position : found) {
      id_columns.push_back(table->data_columns[static_cast<size_t>(position)]);
      identifier_names.push_back(id_columns.back()->name);
    }
  }

  ColumnVector value_columns;
  std::vector<ScalarPtr> variables;
  if (value_is_none) {
    for (const auto& column : table->data_columns) {
      // Checked before the identifier test, so a multi-level label fails the melt even on a column
      // that would only be an identifier.
      ARROW_RETURN_NOT_OK(CheckMeltedName(*column->name));
      bool identifier = false;
      for (const NamePtr& name : id_names) identifier = identifier || SameMeltLabel(*column->name, *name);
      if (!id_is_none && identifier) continue;
      value_columns.push_back(column);
      variables.push_back(SingleLevelScalar(*column->name));
    }
  } else {
    std::vector<NamePtr> handled;
    for (const NamePtr& name : value_names) {
      ARROW_RETURN_NOT_OK(CheckMeltedName(*name));
      // The lookup below returns every column of a label, so a repeated label would melt the same
      // columns again. For two columns named B and `value_vars` [B, B], the first B adds both
      // columns and the second is skipped.
      bool seen = false;
      for (const NamePtr& earlier : handled) seen = seen || SameMeltLabel(*earlier, *name);
      // pandas takes an identifier out of the frame before it melts the rest.
      for (const NamePtr& identifier : id_names) seen = seen || (!id_is_none && SameMeltLabel(*identifier, *name));
      if (seen) continue;
      handled.push_back(name);
      const std::vector<int> found = FindColumnIndicesByName(table->data_columns, name);
      for (int position : found) {
        value_columns.push_back(table->data_columns[static_cast<size_t>(position)]);
        // One label per column found, not per name asked for: `variables` and `value_columns` must
        // stay equally long, since they are paired by position.
        variables.push_back(SingleLevelScalar(*name));
      }
    }
  }

  // pandas stacks values of pd.ArrowDtype beside other dtypes by its concatenation: their common
  // dtype in Arrow's storage, objects where there is none.
  const bool stacked_by_pandas = internal::ArrowDtypesStackedByPandas(value_columns);
  if (stacked_by_pandas) {
    auto stacked = internal::PandasStackedPieces(value_columns, /*series=*/true);
    if (!stacked.ok()) return WithPyarrowErrorAsBuiltin(stacked.status());
    // Replaces the columns themselves, so the markers and flags gathered below describe the
    // stacked pieces and not the table's columns.
    value_columns = *std::move(stacked);
  }
  ARROW_ASSIGN_OR_RAISE(auto id_arrays, ToChunkedArrayVector(id_columns));
  ARROW_ASSIGN_OR_RAISE(auto value_arrays, ToChunkedArrayVector(value_columns));
  // Has to precede MixUnlikeValues, which judges by type id and would take a dictionary of numbers
  // for something other than numbers.
  ARROW_RETURN_NOT_OK(DecodeUnlikeCategoricals(value_arrays));
  std::vector<MissingMarker> value_markers;
  for (const auto& column : value_columns) value_markers.push_back(column->MissingAmongObjects());
  // Asked of the columns, because the Arrow arrays do not show whether the pandas dtype was a
  // nullable one.
  const bool any_nullable = std::any_of(value_columns.begin(), value_columns.end(),
                                       [](const auto& column) { return column->IsNullableDtype(); });
  ARROW_RETURN_NOT_OK(MixUnlikeValues(value_arrays, value_markers, any_nullable));
  ARROW_ASSIGN_OR_RAISE(auto variable_array, ToTypedColNames(variables));
  // Everything below relies on the order of the result: the identifier arrays as given, then the
  // variable column, then the values last.
  ARROW_ASSIGN_OR_RAISE(auto melted, zuna::Melt(id_arrays, value_arrays, variable_array, empty_variable_type,
                                                empty_value_type));

  NamePtr variable_label = variable_name;
  // As in pandas, an unnamed variable column takes the name of the column index, or "variable"
  // when that has none.
  if (IsNoneLabel(*variable_name)) {
    variable_label = table->column_index_names == nullptr || IsNoneLabel(*table->column_index_names)
                         ? ColumnName::Single("variable")
                         : table->column_index_names;
  }
  ColumnNameVector data_names = identifier_names;
  data_names.push_back(variable_label);
  data_names.push_back(value_name);

  // Repeated identifiers and index levels keep their nullable dtypes; the stacked values take
  // pandas' dtype of their stacking.
  std::vector<bool> nullable;
  // This list, `objects` and `markers` hold one entry per melted column in the same order. One
  // index level and two identifiers make five entries: index, two identifiers, variable, value.
  for (const auto& column : id_columns) nullable.push_back(column->IsNullableDtype());
  nullable.push_back(false);
  nullable.push_back(StacksToNullableDtype(value_columns, *melted.back()->type()));
  // Objects stay objects, and make objects of the values stacked with them.
  std::vector<bool> objects;
  for (const auto& column : id_columns) objects.push_back(column->object_dtype);
  objects.push_back(false);
  objects.push_back(AnyObjectDtype(value_columns));
  // Identifiers keep the marker of their missing values; the stacked values take theirs.
  std::vector<MissingMarker> markers;
  for (const auto& column : id_columns) markers.push_back(column->missing);
  markers.push_back(MissingMarker::kOfType);
  markers.push_back(StackedMissingMarker(value_columns));
  ColumnNameVector names = index_names;
  names.insert(names.end(), data_names.begin(), data_names.end());
  ColumnVector columns;
  // A position beyond the end of a list gets a neutral default instead of an out-of-range read.
  for (size_t i = 0; i < melted.size(); ++i) {
    columns.push_back(WithMissingMarker(
        ChunkedArrayColumn::Make(i < names.size() ? names[i] : ColumnName::None(), melted[i],
                                 i < nullable.size() && nullable[i], i < objects.size() && objects[i]),
        i < markers.size() ? markers[i] : MissingMarker::kOfType));
  }
  // Concerns the value column alone, which is last. It counts as pyarrow-backed only if every
  // stacked piece holds an ArrowDtype.
  if (stacked_by_pandas && !columns.empty()) {
    columns.back()->pyarrow_storage = std::all_of(value_columns.begin(), value_columns.end(),
                                                  [](const auto& column) { return HoldsArrowDtype(*column); });
  }
  // Taken once `columns` has stopped growing, as a push_back could invalidate the iterator. With
  // `ignore_index` there are no index names and the split is at the beginning.
  const auto split = columns.begin() + static_cast<std::ptrdiff_t>(index_names.size());
  ColumnVector data(split, columns.end());
  // pandas fills its result by name with the variable column last: an identifier or the value
  // column named like the variable column shows the variable column.
  const std::shared_ptr<Column> variable_column = data[identifier_names.size()];
  for (auto& column : data) {
    if (column->name->Equals(*variable_label, -1)) column = variable_column;
  }
  if (ignore_index) return ZunaTable::Make(std::move(data), ColumnName::None(), false, -1);
  // The index levels were repeated with the identifiers, so with two value columns each row label
  // appears twice.
  ColumnVector index(columns.begin(), split);
  return ZunaTable::Make(std::move(data), std::move(index), table->column_index_names,
                         table->is_multi_level_row_index, -1);
}

}  // namespace zunabe
