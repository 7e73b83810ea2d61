// Reshaping and row statistics of whole tables: explode, the correlation matrix and diff.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "velocane/backends/zuna/compute/arrow_dtype_operators.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/python_float.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/tracing.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/aggregate/correlation.h"
#include "zuna/src/zuna/rows/diff.h"
#include "zuna/src/zuna/rows/explode.h"

namespace zunabe {
namespace {

using NamePtr = std::shared_ptr<velocane::ColumnName>;

// A one-level label whose value is a tuple.
bool IsTupleLabel(const velocane::ColumnName& name) {
  return name.IsSingleLevel() && name.LevelCount() == 1 && SingleLevelScalar(name) == nullptr;
}

arrow::Result<std::vector<int32_t>> ExplodeSelection(const ZunaTable& table, const std::vector<NamePtr>& names) {
  std::vector<int32_t> selection;
  if (names.empty()) {
    if (table.data_columns.size() != 1) {
      return arrow::Status::Invalid("Invalid Series with ", table.data_columns.size(), " columns");
    }
    selection.push_back(0);
    return selection;
  }
  const bool multi_level = HasMultiLevelColumnName(table.data_columns);
  for (NamePtr name : names) {
    if (multi_level && IsTupleLabel(*name)) name = name->ToMultiLevel();
    const std::vector<int> found = FindColumnIndicesByName(table.data_columns, name);
    if (found.size() > 1) return arrow::Status::Invalid("ValueError: columns must be unique");
    if (found.empty() ||
        table.data_columns[static_cast<size_t>(found.front())]->name->LevelCount() != name->LevelCount()) {
      return arrow::Status::Invalid("KeyError: ", name->ToString());
    }
    if (std::find(selection.begin(), selection.end(), found.front()) != selection.end()) {
      return arrow::Status::Invalid("ValueError: column must be unique");
    }
    selection.push_back(found.front());
  }
  return selection;
}

// The columns that enter the matrix: with `numeric_only`, numbers and booleans without nulls,
// as pandas' numeric data (durations stay out).
ColumnVector CorrelationColumns(const ZunaTable& table, bool numeric_only) {
  if (!numeric_only) return table.data_columns;
  ColumnVector chosen;
  for (const auto& column : table.data_columns) {
    // pandas' numbers by dtype: NumPy's and its nullable numbers and booleans, pd.ArrowDtype's
    // numbers (not its booleans); never objects, whatever they hold.
    const auto type = column->Type();
    if (column->IsObjectDtype() || IsMixedValues(*type)) continue;
    if (!zuna::check_is_numeric(type, /*allow_boolean=*/true, /*allow_duration=*/false)) continue;
    if (type->id() == arrow::Type::BOOL && HoldsArrowDtype(*column)) continue;
    chosen.push_back(column);
  }
  return chosen;
}

}  // namespace

// The columns as pandas reads a frame as floats: a categorical as its values, times as their
// ticks, texts and bytes through float(), column after column; the first text float() refuses fails the
// whole with Python's ValueError, whatever min_periods asks.
arrow::Status AsNumbersForCorrelation(ChunkedArrayVector& arrays, const std::vector<bool>& arrow_dtypes) {
  for (size_t i = 0; i < arrays.size(); ++i) {
    auto& array = arrays[i];
    const bool arrow_dtype = i < arrow_dtypes.size() && arrow_dtypes[i];
    if (array->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, zuna::CallFunction("dictionary_decode", {arrow::Datum(array)}));
      array = decoded.chunked_array();
      if (array->type()->id() == arrow::Type::TIMESTAMP) {
        ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::int64()));
      }
    }
    const auto id = array->type()->id();
    if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
      // NumPy's naive times and durations keep NaT as the smallest count, zoned times (objects)
      // as missing.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum counts, AsType(array, arrow::int64(), false, true));
      const bool naive = id == arrow::Type::DURATION ||
                         static_cast<const arrow::TimestampType&>(*array->type()).timezone().empty();
      if (naive && !arrow_dtype) {
        ARROW_ASSIGN_OR_RAISE(counts, zuna::CallFunction("coalesce", {counts, arrow::Datum(INT64_MIN)}));
      }
      ARROW_ASSIGN_OR_RAISE(arrow::Datum numbers, AsType(counts, arrow::float64(), false, true));
      array = numbers.chunked_array();
      continue;
    }
    if (!arrow::is_string(id) && !arrow::is_binary(id)) continue;
    ARROW_ASSIGN_OR_RAISE(TextFloats floats, TextsAsFloats(array));
    if (floats.refusal.has_value()) return floats.refusal->error;
    array = std::move(floats.values);
  }
  return arrow::Status::OK();
}

// pandas reads an object column of several kinds as floats before it correlates: every value
// by float(), missing ones as NaN; the first value without a float raises its ValueError, also
// where too few rows would leave the answer NaN.
arrow::Status MixedValuesAsFloats(ColumnVector& columns) {
  for (auto& column : columns) {
    if (!IsMixedValues(*column->Type())) continue;
    ARROW_ASSIGN_OR_RAISE(column, internal::PandasFloats(column));
  }
  return arrow::Status::OK();
}

bool IsSmallInteger(const arrow::DataType& type) {
  return type.id() == arrow::Type::INT8 || type.id() == arrow::Type::INT16;
}

namespace {

// pandas differences booleans by change into an object column, NaN where no row precedes.
arrow::Result<std::shared_ptr<Column>> BooleansAsObjects(const std::shared_ptr<Column>& column) {
  if (column->Type()->id() != arrow::Type::BOOL) return column;
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto mixed, MissingAsNaN(values));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, std::move(mixed)));
}

// Whether pandas holds the elements of a list column as objects once exploded: numbers and
// booleans (texts and categories export so already; pandas infers times back to their dtype).
bool ElementsBecomeObjects(const arrow::ChunkedArray& column) {
  if (!zuna::check_is_list_like(column.type())) return false;
  const auto id = column.type()->field(0)->type()->id();
  return id == arrow::Type::BOOL || id == arrow::Type::NA || arrow::is_integer(id) || arrow::is_floating(id);
}

// The columns exploded; list columns whose elements pandas holds as objects become object
// columns with NaN for an empty list and None for a missing list or element (NaN for a missing
// float, which the import does not tell from NaN). The rows of empty lists are told by a marker
// column that is exploded along.
arrow::Result<ChunkedArrayVector> ExplodeIntoObjects(ChunkedArrayVector columns,
                                                     const std::vector<int32_t>& selection) {
  const size_t count = columns.size();
  std::vector<size_t> converted, floats;
  for (int32_t position : selection) {
    const auto column = columns[static_cast<size_t>(position)];
    if (!ElementsBecomeObjects(*column)) continue;
    if (arrow::is_floating(column->type()->field(0)->type()->id())) {
      floats.push_back(static_cast<size_t>(position));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(arrow::Datum lengths, zuna::CallFunction("list_value_length", {arrow::Datum(column)}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum empty, zuna::CallFunction("equal", {lengths, arrow::Datum(int64_t{0})}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum marks, zuna::CallFunction("coalesce", {empty, arrow::Datum(false)}));
    columns.push_back(marks.chunked_array());
    converted.push_back(static_cast<size_t>(position));
  }
  ARROW_ASSIGN_OR_RAISE(auto exploded, zuna::Explode(columns, selection, false));
  for (size_t k = 0; k < converted.size(); ++k) {
    ARROW_ASSIGN_OR_RAISE(exploded[converted[k]], MissingAsNaN(exploded[converted[k]], exploded[count + k]));
  }
  for (size_t position : floats) {
    ARROW_ASSIGN_OR_RAISE(exploded[position], MissingAsNaN(exploded[position]));
  }
  exploded.resize(count);
  return exploded;
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> ExplodeTable(const std::shared_ptr<ZunaTable>& table,
                                                       const std::vector<NamePtr>& names, bool ignore_index) {
  if (table->IsEmpty()) return table;
  ARROW_ASSIGN_OR_RAISE(std::vector<int32_t> selection, ExplodeSelection(*table, names));
  ARROW_ASSIGN_OR_RAISE(auto data, ToChunkedArrayVector(table->data_columns));
  if (ignore_index) {
    ARROW_ASSIGN_OR_RAISE(auto exploded, ExplodeIntoObjects(data, selection));
    return ZunaTable::Make(ToColumnVector(exploded, table->data_columns), table->column_index_names, false, -1);
  }
  if (zuna::count_list_columns(data, selection) == 0) return table;
  ColumnVector all = ConcatColumnVectors(table->data_columns, table->index_columns);
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(all));
  ARROW_ASSIGN_OR_RAISE(auto exploded, ExplodeIntoObjects(arrays, selection));
  ColumnVector columns = ToColumnVector(exploded, all);
  const auto split = columns.begin() + static_cast<std::ptrdiff_t>(table->data_columns.size());
  return ZunaTable::Make(ColumnVector(columns.begin(), split), ColumnVector(split, columns.end()),
                         table->column_index_names, table->is_multi_level_row_index, -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> CorrTable(const std::shared_ptr<ZunaTable>& table, const std::string& method,
                                                    uint32_t min_periods, bool numeric_only) {
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams(
        "CorrTable", {{"shape", tracing::Shape(table)},
                      {"dtypes", tracing::DataTypes(table)},
                      {"null_counts", tracing::NullCounts(table)},
                      {"num_chunks", tracing::NumChunks(table)},
                      {"method", method},
                      {"min_periods", std::to_string(min_periods)},
                      {"numeric_only", numeric_only ? "1" : "0"}});
  });
  if (method != "pearson") {
    return arrow::Status::NotImplemented("corr: supports only calculation of pearson correlation!");
  }
  ColumnVector chosen = CorrelationColumns(*table, numeric_only);
  ARROW_RETURN_NOT_OK(MixedValuesAsFloats(chosen));
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(chosen));
  std::vector<bool> arrow_dtypes;
  for (const auto& column : chosen) arrow_dtypes.push_back(HoldsArrowDtype(*column));
  ARROW_RETURN_NOT_OK(AsNumbersForCorrelation(arrays, arrow_dtypes));
  ARROW_ASSIGN_OR_RAISE(auto matrix, zuna::ComputeCorrelation(arrays, min_periods, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto index, MakeColumnIndexTable(chosen, table->column_index_names));
  return ZunaTable::Make(ToColumnVector(matrix, MakeColumnNameVector(chosen)), index->index_columns, table->column_index_names,
                         index->is_multi_level_row_index, -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> Diff(const std::shared_ptr<ZunaTable>& table, int64_t periods) {
  for (const auto& column : table->data_columns) {
    if (column->Type()->id() == arrow::Type::DICTIONARY) {
      return arrow::Status::Invalid(
          "TypeError: Categorical has no 'diff' method. Convert to a suitable dtype prior to calling 'diff'.");
    }
  }
  if (table->data_columns.empty()) return table;
  // pandas subtracts the values of an object column (mixed values, or numbers, booleans and
  // times held as objects) as Python does, value by value: its own answer or error. The other
  // columns subtract here.
  // (pd.ArrowDtype subtracts as its ArrowExtensionArray does)
  const auto held_as_objects = [](const std::shared_ptr<Column>& column) {
    return IsMixedValues(*column->Type()) || column->IsObjectDtype() || HoldsArrowDtype(*column);
  };
  if (std::any_of(table->data_columns.begin(), table->data_columns.end(), held_as_objects)) {
    ColumnVector others;
    for (const auto& column : table->data_columns) {
      if (!held_as_objects(column)) others.push_back(column);
    }
    ColumnVector other_differences;
    if (!others.empty()) {
      ARROW_ASSIGN_OR_RAISE(auto rest, Diff(table->WithDataColumns(std::move(others)), periods));
      other_differences = rest->data_columns;
    }
    ColumnVector differences;
    size_t next_other = 0;
    for (const auto& column : table->data_columns) {
      if (!held_as_objects(column)) {
        differences.push_back(other_differences[next_other++]);
        continue;
      }
      if (HoldsArrowDtype(*column)) {
        ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(auto difference, ArrowDtypeDifference(values, periods));
        differences.push_back(ArrowDtypeColumn(column->name, std::move(difference)));
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto difference, internal::PandasSeriesCall(column, "diff", periods));
      differences.push_back(std::move(difference));
    }
    return table->WithDataColumns(std::move(differences));
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(table->data_columns));
  // pandas subtracts the objects of a text column (or one of None only) one pair after the
  // other and fails at the first: row `periods` less row 0 (row 0 less row -periods).
  const int64_t rows = arrays.empty() ? 0 : arrays.front()->length();
  const bool subtracts = periods == 0 ? rows > 0 : (periods < rows && periods > -rows);
  for (size_t c = 0; c < arrays.size(); ++c) {
    const auto& array = arrays[c];
    const auto id = array->type()->id();
    if (table->data_columns[c]->pyarrow_storage && arrow::is_base_binary_like(id)) {
      // The string dtype in Arrow's storage has no subtraction, whatever it holds.
      return arrow::Status::Invalid("TypeError: operation 'sub' not supported for dtype 'string' with dtype 'string'");
    }
    if (table->data_columns[c]->IsNullableDtype() && arrow::is_base_binary_like(id)) {
      // The string dtype subtracts itself shifted: missing where either side is, and fails only
      // where two texts meet.
      if (!subtracts || array->null_count() == rows) continue;
      ARROW_ASSIGN_OR_RAISE(auto whole, arrow::Concatenate(array->chunks(), zuna::EngineMemoryPool()));
      for (int64_t row = std::max<int64_t>(periods, 0); row < rows + std::min<int64_t>(periods, 0); ++row) {
        if (whole->IsValid(row) && whole->IsValid(row - periods)) {
          return arrow::Status::Invalid("TypeError: unsupported operand type(s) for -: 'str' and 'str'");
        }
      }
      continue;
    }
    if (subtracts && (arrow::is_base_binary_like(id) || id == arrow::Type::NA)) {
      const auto python_type = [&](int64_t row) -> arrow::Result<const char*> {
        ARROW_ASSIGN_OR_RAISE(auto value, array->GetScalar(row));
        if (!value->is_valid) return "NoneType";
        return arrow::is_binary(id) ? "bytes" : "str";
      };
      ARROW_ASSIGN_OR_RAISE(const char* left, python_type(std::max<int64_t>(periods, 0)));
      ARROW_ASSIGN_OR_RAISE(const char* right, python_type(std::max<int64_t>(-periods, 0)));
      return arrow::Status::Invalid("TypeError: unsupported operand type(s) for -: '", left, "' and '", right, "'");
    }
  }
  // pandas differences int8 and int16 in float32, so that nothing wraps; a column of None
  // only that subtracts nothing stays as it is.
  std::vector<size_t> differenced;
  ChunkedArrayVector inputs;
  for (size_t c = 0; c < arrays.size(); ++c) {
    if (arrays[c]->type()->id() == arrow::Type::NA) continue;
    if (arrow::is_base_binary_like(arrays[c]->type()->id())) {
      // (only the string dtype gets here, with nothing to subtract: all missing)
      ARROW_ASSIGN_OR_RAISE(auto missing, arrow::MakeArrayOfNull(arrays[c]->type(), rows, zuna::EngineMemoryPool()));
      arrays[c] = std::make_shared<arrow::ChunkedArray>(std::move(missing));
      continue;
    }
    differenced.push_back(c);
    inputs.push_back(arrays[c]);
    if (IsSmallInteger(*inputs.back()->type())) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, AsType(inputs.back(), arrow::float32(), false, true));
      inputs.back() = cast.chunked_array();
    }
  }
  const zuna::ShiftOptions options{.periods = periods, .use_threads = true};
  ChunkedArrayVector differences = arrays;
  if (!inputs.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto computed, zuna::Diff(inputs, &options));
    for (size_t i = 0; i < computed.size(); ++i) {
      // inf - inf is missing, except in pandas' nullable dtypes, where a NaN made is a value.
      const size_t c = differenced[i];
      if (table->data_columns[c]->IsNullableDtype()) {
        differences[c] = std::move(computed[i]);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(differences[c], zuna::NaNToNull(computed[i]));
    }
  }
  ColumnVector columns = ToColumnVector(differences, table->data_columns);
  // Other integer differences come back as float64, as pandas gives them (nullable integers
  // and booleans keep their dtypes).
  for (size_t i = 0; i < columns.size(); ++i) {
    auto& column = columns[i];
    if (column->IsNullableDtype()) {
      const auto source = table->data_columns[i]->Type();
      if (arrow::is_integer(source->id()) && !column->Type()->Equals(*source)) {
        ARROW_ASSIGN_OR_RAISE(auto cast, AsType(column, source, false, true));
        ARROW_ASSIGN_OR_RAISE(auto values, cast->ToChunkedArray());
        column = WithValuesOf(*column, std::move(values));
      }
      continue;
    }
    if (arrow::is_integer(column->Type()->id())) {
      ARROW_ASSIGN_OR_RAISE(column, AsType(column, arrow::float64(), false, true));
    }
    ARROW_ASSIGN_OR_RAISE(column, BooleansAsObjects(column));
    // (pandas' differences of objects are NaN where nothing is subtracted)
    column = MarkedMissing(column, MissingMarker::kNaN);
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

}  // namespace zunabe
