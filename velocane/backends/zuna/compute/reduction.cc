#include "velocane/backends/zuna/compute/reduction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/relational/concat.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/lib/options.h"
#include "velocane/lib/velocane_core.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "zuna/src/zuna/aggregate/aggregate.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/aggregate/numpy_sum.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/rows/row_nullity.h"
#include "zuna/src/zuna/rows/scatter.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace {

#define REDUCTION_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/reduction", level)

using velocane::ColumnName;
using velocane::VectorOrScalarOf;
using ScalarPtr = std::shared_ptr<velocane::Scalar>;
using NamePtr = std::shared_ptr<ColumnName>;
using ScalarVector = std::vector<std::shared_ptr<arrow::Scalar>>;
using ChunkedResult = arrow::Result<std::shared_ptr<arrow::ChunkedArray>>;
using TablePtr = std::shared_ptr<ZunaTable>;

llvm::Expected<ScalarPtr> ScalarOrError(const arrow::Result<ScalarPtr>& scalar) {
  if (!scalar.ok()) return TranslateError(scalar.status());
  return *scalar;
}

// The options of every library reduction: pandas 2 raises on non-numeric columns and types
// the zero of an empty sum.
zuna::AggregateOptions LibraryOptions(int32_t ddof, bool raise) {
  const bool pandas2 = !velocane::_GetPdVersionUnder2();
  return {.error_on_non_numeric = raise, .typed_empty_sum = pandas2, .ddof = ddof};
}

// One column of the scalars (NaN stored as null) in their common type; `type` when empty.
// Categories of one categorical dtype (the least or greatest of ordered columns): their codes
// over the shared categories, so that every category stays; nullptr for other scalars.
ChunkedResult CategoriesOf(const ScalarVector& scalars) {
  if (scalars.empty() || scalars.front()->type->id() != arrow::Type::DICTIONARY) return nullptr;
  const auto& first = static_cast<const arrow::DictionaryScalar&>(*scalars.front());
  ScalarVector codes;
  for (const auto& scalar : scalars) {
    if (!scalar->type->Equals(*first.type)) return nullptr;
    const auto& category = static_cast<const arrow::DictionaryScalar&>(*scalar);
    if (!category.value.dictionary->Equals(*first.value.dictionary)) return nullptr;
    codes.push_back(category.value.index);
  }
  const auto& type = static_cast<const arrow::DictionaryType&>(*first.type);
  ARROW_ASSIGN_OR_RAISE(auto indices, MakeArrayFromScalarVector(codes, type.index_type()));
  ARROW_ASSIGN_OR_RAISE(auto flat, arrow::Concatenate(indices->chunks()));
  ARROW_ASSIGN_OR_RAISE(auto encoded, arrow::DictionaryArray::FromArrays(first.type, flat, first.value.dictionary));
  return std::make_shared<arrow::ChunkedArray>(std::move(encoded));
}

ChunkedResult ColumnOfScalars(const ScalarVector& scalars,
                              const std::shared_ptr<arrow::DataType>& type) {
  ARROW_ASSIGN_OR_RAISE(auto categories, CategoriesOf(scalars));
  if (categories != nullptr) return categories;
  ScalarVector cleaned;
  cleaned.reserve(scalars.size());
  for (const auto& scalar : scalars) cleaned.push_back(zuna::NaNToNull(scalar));
  return MakeArrayFromScalarVector(cleaned, type);
}

arrow::Result<std::shared_ptr<Column>> StringIndex(const std::vector<std::string>& labels) {
  ARROW_ASSIGN_OR_RAISE(auto values, zuna::MakeChunkedArray<std::string>(labels));
  return ChunkedArrayColumn::Make(ColumnName::None(), std::move(values));
}

// ---- Column choice and column-wise reduction ----

arrow::Result<TablePtr> select_target_data_columns(const TablePtr& table,
                                                   const std::vector<std::string>& names,
                                                   bool apply, bool admit_boolean,
                                                   bool admit_duration) {
  for (const auto& name : names) {
    if (!zuna::is_numeric_only_agg(name)) return table;
  }
  if (!apply) return table;
  ZunaTable::Columns kept;
  for (const auto& column : table->data_columns) {
    if (zuna::check_is_numeric(column->Type(), admit_boolean, admit_duration)) kept.push_back(column);
  }
  return table->WithDataColumns(std::move(kept));
}

// pandas' string dtype takes only sum, min, max and the counts.
arrow::Status CheckStringDtypeReduction(const Column& column, const std::string& name) {
  if (!column.IsNullableDtype() || !arrow::is_base_binary_like(column.Type()->id())) return arrow::Status::OK();
  static const std::set<std::string> kStringDtypeNames = {"sum", "min", "max", "count", "nunique", "size",
                                                          "first", "last"};
  if (kStringDtypeNames.count(name) != 0) return arrow::Status::OK();
  return arrow::Status::Invalid("TypeError: Cannot perform reduction '", name, "' with string dtype");
}

// pandas' refusal of reduction `name` of a column of texts: the string dtype's above; an object
// column of texts multiplies no two texts and converts none to a number for the moments.
arrow::Status CheckTextReduction(const Column& column, const arrow::ChunkedArray& values, const std::string& name) {
  ARROW_RETURN_NOT_OK(CheckStringDtypeReduction(column, name));
  const auto id = values.type()->id();
  if (column.IsNullableDtype() || (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING)) {
    return arrow::Status::OK();
  }
  const int64_t valid = values.length() - values.null_count();
  if (name == "prod" && valid > 1) {
    return arrow::Status::Invalid("TypeError: can't multiply sequence by non-int of type 'str'");
  }
  static const std::set<std::string> kMoments = {"sem", "std", "var", "skew", "kurt"};
  if (kMoments.count(name) != 0 && valid > 0) {
    // (Python names the first text that is no number; the start of its message is kept.)
    return arrow::Status::Invalid("TypeError: could not convert string to float");
  }
  return arrow::Status::OK();
}

arrow::Result<std::vector<ScalarVector>> aggregateColumnsToScalarVectors(
    const TablePtr& table, const std::vector<std::string>& names,
    const velocane::AggregateOptions& options) {
  const zuna::AggregateOptions library = LibraryOptions(options.ddof, !velocane::_GetPdVersionUnder2());
  std::vector<ScalarVector> out;
  out.reserve(table->data_columns.size());
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    for (const auto& name : names) ARROW_RETURN_NOT_OK(CheckTextReduction(*column, *values, name));
    ARROW_ASSIGN_OR_RAISE(auto scalars, zuna::AggregateColumn(values, names, &library));
    out.push_back(std::move(scalars));
  }
  return out;
}

arrow::Result<TablePtr> makeTableFromScalarVectors(const std::vector<ScalarVector>& vectors,
                                                   const TablePtr& table,
                                                   const std::vector<std::string>& names) {
  // pandas 2.3 words an empty list of results thus.
  if (vectors.empty()) return arrow::Status::Invalid("ValueError: No objects to concatenate");
  ChunkedArrayVector arrays;
  for (const auto& scalars : vectors) {
    ARROW_ASSIGN_OR_RAISE(auto array, ColumnOfScalars(scalars, arrow::float64()));
    arrays.push_back(std::move(array));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, StringIndex(names));
  return ZunaTable::Make(ToColumnVector(arrays, table->data_columns), {index},
                         table->column_index_names, false, -1);
}

// ---- Row-wise reductions ----

bool IsInteger(const arrow::DataType& t) { return arrow::is_integer(t.id()); }
bool IsBoolean(const arrow::DataType& t) { return t.id() == arrow::Type::BOOL; }
bool IsFloating(const arrow::DataType& t) { return arrow::is_floating(t.id()); }
bool IsString(const arrow::DataType& t) {
  return t.id() == arrow::Type::STRING || t.id() == arrow::Type::LARGE_STRING;
}
bool IsNumber(const arrow::DataType& t) { return IsInteger(t) || IsBoolean(t) || IsFloating(t); }

// The columns a row-wise sum adds: the numeric ones when there are any, else all.
ChunkedArrayVector SummedColumns(const ChunkedArrayVector& columns) {
  ChunkedArrayVector numbers;
  for (const auto& column : columns) {
    if (IsNumber(*column->type())) numbers.push_back(column);
  }
  return numbers.empty() ? columns : numbers;
}

ChunkedResult Chunked(const arrow::Datum& datum) {
  if (datum.kind() == arrow::Datum::CHUNKED_ARRAY) return datum.chunked_array();
  if (datum.kind() == arrow::Datum::ARRAY) return std::make_shared<arrow::ChunkedArray>(datum.make_array());
  return arrow::Status::Invalid("unexpected datum: ", datum.ToString());
}

// The Python name pandas gives a value of the column in a row of objects: "Timestamp" or
// "Timedelta" for times (a categorical's too), "int", "float" or "bool" for numbers; empty
// for the rest.
std::string RowValueName(const arrow::DataType& type) {
  const auto& t = type.id() == arrow::Type::DICTIONARY
                      ? *static_cast<const arrow::DictionaryType&>(type).value_type()
                      : type;
  if (t.id() == arrow::Type::TIMESTAMP) return "Timestamp";
  if (t.id() == arrow::Type::DURATION) return "Timedelta";
  if (type.id() == arrow::Type::DICTIONARY) return "";
  if (IsInteger(t)) return "int";
  if (IsFloating(t)) return "float";
  if (IsBoolean(t)) return "bool";
  return "";
}

// pandas adds a row of times beside numbers as Python objects, which refuse it: its error for
// the first number and the first time, in column order, where some time is present.
arrow::Status CheckTimesBesideNumbers(const ChunkedArrayVector& columns) {
  int time = -1, number = -1;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string name = RowValueName(*columns[i]->type());
    const bool is_time = name == "Timestamp" || name == "Timedelta";
    if (is_time && time < 0 && columns[i]->null_count() < columns[i]->length()) time = static_cast<int>(i);
    if (!is_time && !name.empty() && number < 0) number = static_cast<int>(i);
  }
  if (time < 0 || number < 0) return arrow::Status::OK();
  const std::string time_name = RowValueName(*columns[time]->type());
  const std::string number_name = RowValueName(*columns[number]->type());
  if (time_name == "Timestamp" && number_name != "float") {
    return arrow::Status::Invalid(
        "TypeError: Addition/subtraction of integers and integer-arrays with Timestamp is no longer "
        "supported.  Instead of adding/subtracting `n`, use `n * obj.freq`");
  }
  const bool number_first = number < time;
  return arrow::Status::Invalid("TypeError: unsupported operand type(s) for +: '",
                                number_first ? number_name : time_name, "' and '",
                                number_first ? time_name : number_name, "'");
}

ChunkedResult sumHorizontal(const ChunkedArrayVector& columns, int64_t rows) {
  if (columns.empty()) return zuna::MakeChunkedArrayFromScalar(arrow::DoubleScalar(0.0), rows);
  ARROW_RETURN_NOT_OK(CheckTimesBesideNumbers(columns));
  bool integer = false, boolean = false, floating = false, other = false;
  for (const auto& column : columns) {
    const auto& t = *column->type();
    integer |= IsInteger(t);
    boolean |= IsBoolean(t);
    floating |= IsFloating(t);
    other |= !IsNumber(t) && !IsString(t);
  }
  std::shared_ptr<arrow::DataType> target;
  if (other) {
  } else if (integer && boolean) {
    target = arrow::float64();
  } else if (floating) {
    if (integer || boolean) target = arrow::float64();
  } else if (integer || boolean) {
    target = arrow::int64();
  } else {
    target = arrow::utf8();
  }
  if (target != nullptr && target->id() == arrow::Type::STRING) {
    arrow::Datum acc(columns[0]);
    for (size_t i = 1; i < columns.size(); ++i) {
      ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction("binary_join_element_wise",
                                                    {acc, arrow::Datum(columns[i]),
                                                     arrow::Datum(std::make_shared<arrow::StringScalar>(""))}));
    }
    return Chunked(acc);
  }
  const ChunkedArrayVector summed = SummedColumns(columns);
  const auto zero = std::make_shared<arrow::Int32Scalar>(0);
  arrow::Datum acc;
  for (const auto& column : summed) {
    arrow::Datum values(column);
    if (acc.kind() == arrow::Datum::NONE) {
      if (target != nullptr && !column->type()->Equals(*target)) {
        ARROW_ASSIGN_OR_RAISE(values, zuna::CastTo(values, target, true, true));
      }
    } else if (IsBoolean(*column->type())) {
      ARROW_ASSIGN_OR_RAISE(values, zuna::CastTo(values, arrow::int8(), true, true));
    }
    ARROW_ASSIGN_OR_RAISE(values, zuna::FillNull(values, arrow::Datum(zero)));
    if (acc.kind() == arrow::Datum::NONE) {
      acc = std::move(values);
    } else {
      ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction("add", {acc, values}));
    }
  }
  return Chunked(acc);
}

bool AnyNulls(const ChunkedArrayVector& columns) {
  for (const auto& column : columns) {
    if (column->null_count() > 0) return true;
  }
  return false;
}

ChunkedResult countHorizontal(const ChunkedArrayVector& columns, int64_t rows) {
  const auto count = std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(columns.size()));
  if (!AnyNulls(columns)) return zuna::MakeChunkedArrayFromScalar(*count, rows);
  arrow::compute::ExecContext ctx;
  ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::HorizontalNullityAggregator(columns, "count", &ctx));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum valid,
                        zuna::CallFunction("subtract", {arrow::Datum(count), arrow::Datum(nulls)}));
  return Chunked(valid);
}

ChunkedResult logicalHorizontal(const std::string& op, const ChunkedArrayVector& columns,
                                int64_t rows) {
  const auto fill = std::make_shared<arrow::BooleanScalar>(op == "and");
  if (columns.empty()) return zuna::MakeChunkedArrayFromScalar(*fill, rows);
  arrow::Datum acc;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum values, zuna::CastTo(arrow::Datum(column), arrow::boolean(), true, true));
    ARROW_ASSIGN_OR_RAISE(values, zuna::FillNull(values, arrow::Datum(fill)));
    if (acc.kind() == arrow::Datum::NONE) {
      acc = std::move(values);
    } else {
      ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction(op, {acc, values}));
    }
  }
  return Chunked(acc);
}

// pandas' row mean with numeric_only: the sum over the columns that entered it, divided by
// how many of them hold a value in the row.
ChunkedResult meanHorizontal(const ChunkedArrayVector& columns, int64_t rows) {
  if (columns.empty()) return zuna::MakeChunkedArrayOfNull(rows, arrow::float64());
  ARROW_ASSIGN_OR_RAISE(auto sums, sumHorizontal(columns, rows));
  if (!IsFloating(*sums->type())) {
    ARROW_ASSIGN_OR_RAISE(sums, zuna::CastChunkedArray(sums, arrow::float64()));
  }
  const ChunkedArrayVector summed = SummedColumns(columns);
  arrow::Datum divisor(std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(summed.size())));
  if (AnyNulls(summed)) {
    ARROW_ASSIGN_OR_RAISE(auto counts, countHorizontal(summed, rows));
    divisor = arrow::Datum(counts);
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum mean, zuna::CallFunction("divide", {arrow::Datum(sums), divisor}));
  ARROW_ASSIGN_OR_RAISE(auto out, Chunked(mean));
  return zuna::NaNToNull(out);
}

// Whether pandas holds the rows of these columns as objects: booleans beside other numbers.
bool RowsAreObjects(const ChunkedArrayVector& columns) {
  bool boolean = false, other_number = false;
  for (const auto& column : SummedColumns(columns)) {
    boolean |= IsBoolean(*column->type());
    other_number |= IsInteger(*column->type()) || IsFloating(*column->type());
  }
  return boolean && other_number;
}

// A row sum or mean (float64) over rows pandas holds as objects: an object column holding a
// Python float where the row has a float value present (always, for a mean), else an int.
ChunkedResult ObjectRowResult(const std::string& name, const ChunkedArrayVector& columns,
                              const std::shared_ptr<arrow::ChunkedArray>& floats, int64_t rows) {
  arrow::Datum has_float(std::make_shared<arrow::BooleanScalar>(name == "mean"));
  if (name != "mean") {
    for (const auto& column : SummedColumns(columns)) {
      if (!IsFloating(*column->type())) continue;
      ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {arrow::Datum(column)}));
      if (has_float.is_scalar()) {
        has_float = std::move(valid);
      } else {
        ARROW_ASSIGN_OR_RAISE(has_float, zuna::CallFunction("or", {has_float, valid}));
      }
    }
  }
  if (has_float.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(auto mask, zuna::MakeChunkedArrayFromScalar(*has_float.scalar(), rows));
    has_float = arrow::Datum(std::move(mask));
  }
  ARROW_ASSIGN_OR_RAISE(auto integers, zuna::CastTo(arrow::Datum(floats), arrow::int64(), false, true));
  return MixedValues(integers.chunked_array(), has_float, arrow::Datum(floats));
}

// pandas' refusal of a row reduction over columns of one dtype it cannot reduce: categoricals
// as in a column's reduction, times no sum, durations no product. (Columns of several dtypes
// are rows of objects, refused value by value.)
arrow::Status CheckRowReduction(const ChunkedArrayVector& columns, const std::string& name, int64_t rows) {
  if (rows == 0 || columns.empty()) return arrow::Status::OK();
  for (const auto& column : columns) {
    if (!column->type()->Equals(*columns.front()->type())) return arrow::Status::OK();
  }
  for (const auto& column : columns) {
    const arrow::DataType& type = *column->type();
    ARROW_RETURN_NOT_OK(zuna::CheckCategoricalReduction(type, name));
    const bool refused = (type.id() == arrow::Type::TIMESTAMP && (name == "sum" || name == "prod")) ||
                         (type.id() == arrow::Type::DURATION && name == "prod");
    if (!refused) continue;
    return arrow::Status::Invalid("TypeError: '", zuna::PandasArrayName(type), "' with dtype ",
                                  zuna::PandasDtypeName(type), " does not support reduction '", name, "'");
  }
  return arrow::Status::OK();
}

ChunkedResult aggregateHorizontalHelper(const TablePtr& table, const std::string& name) {
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->data_columns));
  const int64_t rows = table->num_rows;
  ARROW_RETURN_NOT_OK(CheckRowReduction(columns, name, rows));
  if ((name == "sum" || name == "mean") && RowsAreObjects(columns)) {
    ARROW_ASSIGN_OR_RAISE(auto floats, name == "sum" ? sumHorizontal(columns, rows)
                                                     : meanHorizontal(columns, rows));
    return ObjectRowResult(name, columns, floats, rows);
  }
  if (name == "sum") return sumHorizontal(columns, rows);
  if (name == "mean") return meanHorizontal(columns, rows);
  if (name == "count") return countHorizontal(columns, rows);
  if (name == "all") return logicalHorizontal("and", columns, rows);
  if (name == "any") return logicalHorizontal("or", columns, rows);
  return arrow::Status::NotImplemented("unsupported function: ", name);
}

// ---- "velocane.aggregate" ----

// Whether pandas gives reduction `name` of nullable columns a nullable result: every one but
// the counts.
bool KeepsNullableDtype(const std::string& name) { return name != "count" && name != "size" && name != "nunique"; }

arrow::Result<TablePtr> AggregateRows(const TablePtr& table, const VectorOrScalarOf<std::string>& funcs) {
  // Rows of nullable columns alone reduce to a nullable result (no rows, to NumPy's).
  const bool all_nullable =
      !table->data_columns.empty() && table->num_rows > 0 &&
      std::all_of(table->data_columns.begin(), table->data_columns.end(),
                  [](const std::shared_ptr<Column>& column) { return column->IsNullableDtype(); });
  ZunaTable::Columns columns;
  for (const auto& column : table->data_columns) {
    if (table->num_rows == 0) break;
    for (const auto& name : funcs.values) ARROW_RETURN_NOT_OK(CheckStringDtypeReduction(*column, name));
  }
  for (const auto& name : funcs.values) {
    ARROW_ASSIGN_OR_RAISE(auto values, aggregateHorizontalHelper(table, name));
    columns.push_back(ChunkedArrayColumn::Make(funcs.is_scalar ? ColumnName::None() : ColumnName::Single(name),
                                               std::move(values), all_nullable && KeepsNullableDtype(name)));
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

std::shared_ptr<arrow::DataType> DefaultResultType(const std::string& name) {
  if (name == "all" || name == "any") return arrow::boolean();
  if (name == "size" || name == "count") return arrow::int64();
  return arrow::float64();
}

arrow::Result<TablePtr> AggregateColumns(const TablePtr& input,
                                         const VectorOrScalarOf<std::string>& funcs,
                                         const velocane::AggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto table, select_target_data_columns(input, funcs.values,
                                                               velocane::_GetPdVersionUnder2(), true, true));
  ARROW_ASSIGN_OR_RAISE(auto vectors, aggregateColumnsToScalarVectors(table, funcs.values, options));
  if (!funcs.is_scalar) return makeTableFromScalarVectors(vectors, table, funcs.values);
  ScalarVector firsts;
  for (const auto& scalars : vectors) firsts.push_back(scalars[0]);
  ARROW_ASSIGN_OR_RAISE(auto values, ColumnOfScalars(firsts, DefaultResultType(funcs.values[0])));
  ARROW_ASSIGN_OR_RAISE(auto labels, MakeColumnIndexTable(table));
  const bool multi = labels->index_columns.size() > 1;
  // Some nullable column makes the result nullable, as pandas' common dtype does.
  const bool nullable = AnyNullableDtype(table->data_columns) && KeepsNullableDtype(funcs.values[0]);
  return ZunaTable::Make({ChunkedArrayColumn::Make(ColumnName::None(), std::move(values), nullable)},
                         labels->index_columns, ColumnName::None(), multi, -1);
}

TableResult aggregate(const TableHandle& handle, const VectorOrScalarOf<std::string>& funcs,
                      const velocane::AggregateOptions& options, vevo::Attribute<int32_t> axis) {
  REDUCTION_LOG(4) << "aggregate: axis=" << *axis << "\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  if (funcs.is_scalar && funcs.values.size() != 1) {
    return TranslateError(arrow::Status::Invalid("aggregate: one function name expected"));
  }
  if (*axis != 0) return TableOrError(AggregateRows(handle.table, funcs));
  return TableOrError(AggregateColumns(handle.table, funcs, options));
}

// ---- "velocane.aggregate_column.scalar" ----

arrow::Result<ScalarPtr> AggregateColumnScalar(const TablePtr& table, const std::string& name,
                                               const velocane::AggregateOptions& options) {
  if (table->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: aggregate_column.scalar: table has no data column");
  }
  ARROW_ASSIGN_OR_RAISE(auto values, table->data_columns[0]->ToChunkedArray());
  ARROW_RETURN_NOT_OK(CheckTextReduction(*table->data_columns[0], *values, name));
  zuna::AggregateOptions library = LibraryOptions(options.ddof, true);
  library.raise_on_time_overflow = true;
  ARROW_ASSIGN_OR_RAISE(auto scalars, zuna::AggregateColumn(values, {name}, &library));
  std::shared_ptr<arrow::Scalar> scalar = zuna::NaNToNull(scalars[0]);
  if (scalar->type->id() == arrow::Type::DICTIONARY) {
    // A series' least or greatest category is the category itself (NaN where there is none).
    if (!scalar->is_valid) return ToVelocane(arrow::MakeNullScalar(arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(scalar, static_cast<const arrow::DictionaryScalar&>(*scalar).GetEncodedValue());
  }
  if (!scalar->is_valid && scalar->type->id() == arrow::Type::NA &&
      (name == "max" || name == "min" || zuna::is_numeric_only_agg(name))) {
    scalar = arrow::MakeNullScalar(arrow::float64());
  }
  return ToVelocane(scalar);
}

llvm::Expected<ScalarPtr> aggregate_column_scalar(const TableHandle& handle, const std::string& name,
                                                  const velocane::AggregateOptions& options) {
  REDUCTION_LOG(4) << "aggregate_column_scalar\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  return ScalarOrError(AggregateColumnScalar(handle.table, name, options));
}

// ---- Quantiles ----

arrow::Result<arrow::compute::QuantileOptions::Interpolation> get_arrow_interpolation_mode(
    const std::string& name) {
  using Q = arrow::compute::QuantileOptions;
  static const std::map<std::string, Q::Interpolation> kModes = {
      {"linear", Q::LINEAR}, {"lower", Q::LOWER}, {"higher", Q::HIGHER},
      {"nearest", Q::NEAREST}, {"midpoint", Q::MIDPOINT}};
  auto it = kModes.find(name);
  if (it == kModes.end()) {
    return arrow::Status::Invalid("ValueError: '", name, "' is not a valid method. Use one of: ",
                                  "(['linear', 'lower', 'higher', 'midpoint', 'nearest'])");
  }
  return it->second;
}

template <typename T>
double ValueOf(const velocane::Scalar& scalar) {
  return static_cast<double>(static_cast<const T&>(scalar).value);
}

// A probability as a double: numbers are converted; NaN and values outside [0, 1] refused.
arrow::Result<double> Probability(const ScalarPtr& scalar) {
  using Type = velocane::Scalar::Type;
  double q = 0;
  switch (scalar == nullptr ? Type::Null : scalar->type()) {
    case Type::F64: q = ValueOf<velocane::F64Scalar>(*scalar); break;
    case Type::F32: q = ValueOf<velocane::F32Scalar>(*scalar); break;
    case Type::I8: q = ValueOf<velocane::I8Scalar>(*scalar); break;
    case Type::I16: q = ValueOf<velocane::I16Scalar>(*scalar); break;
    case Type::I32: q = ValueOf<velocane::I32Scalar>(*scalar); break;
    case Type::I64: q = ValueOf<velocane::I64Scalar>(*scalar); break;
    case Type::UI8: q = ValueOf<velocane::UI8Scalar>(*scalar); break;
    case Type::UI16: q = ValueOf<velocane::UI16Scalar>(*scalar); break;
    case Type::UI32: q = ValueOf<velocane::UI32Scalar>(*scalar); break;
    case Type::UI64: q = ValueOf<velocane::UI64Scalar>(*scalar); break;
    default: return arrow::Status::Invalid("TypeError: quantile: q must be a number");
  }
  if (!scalar->is_valid) return arrow::Status::Invalid("TypeError: quantile: q must be a number");
  return q;
}

arrow::Status CheckProbability(double q) {
  if (std::isnan(q) || q < 0 || q > 1) {
    return arrow::Status::Invalid("ValueError: percentiles should all be in the interval [0, 1]");
  }
  return arrow::Status::OK();
}

// NumPy's linear quantiles of a number column, as pandas takes them: q at (n - 1) * q of the
// sorted values, the difference of the neighbours in the column's type (integers wrap, as
// NumPy's do), the rest in float64 (neighbours of one infinity give NaN); NaN where the column
// holds no value. pandas rounds them to a float column's width where it had missing values.
template <typename T>
ChunkedResult LinearQuantiles(const arrow::ChunkedArray& values, const std::vector<double>& qs) {
  std::vector<T> sorted;
  sorted.reserve(static_cast<size_t>(values.length() - values.null_count()));
  for (const auto& chunk : values.chunks()) {
    const auto& array = static_cast<const arrow::NumericArray<typename arrow::CTypeTraits<T>::ArrowType>&>(*chunk);
    for (int64_t i = 0; i < array.length(); ++i) {
      if (array.IsValid(i) && !std::isnan(static_cast<double>(array.Value(i)))) sorted.push_back(array.Value(i));
    }
  }
  std::sort(sorted.begin(), sorted.end());
  const bool to_width = static_cast<int64_t>(sorted.size()) < values.length();
  std::vector<double> out;
  for (double q : qs) {
    if (sorted.empty()) {
      out.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    const double at = static_cast<double>(sorted.size() - 1) * (q * 100.0 / 100.0);
    const double below = std::floor(at);
    const auto lower = static_cast<size_t>(below);
    const size_t upper = std::min(lower + 1, sorted.size() - 1);
    const double gamma = at - below;
    const T a = sorted[lower], b = sorted[upper];
    double difference;
    if constexpr (std::is_integral_v<T>) {
      using Unsigned = std::make_unsigned_t<T>;
      difference = static_cast<double>(static_cast<T>(static_cast<Unsigned>(b) - static_cast<Unsigned>(a)));
    } else {
      difference = static_cast<double>(static_cast<T>(b - a));
    }
    const double quantile = gamma >= 0.5 ? static_cast<double>(b) - difference * (1 - gamma)
                                         : static_cast<double>(a) + difference * gamma;
    out.push_back(to_width && std::is_floating_point_v<T> ? static_cast<double>(static_cast<T>(quantile)) : quantile);
  }
  return zuna::MakeChunkedArray<double>(out);
}

using Interpolation = arrow::compute::QuantileOptions::Interpolation;

bool Interpolates(Interpolation mode) { return mode == Interpolation::LINEAR || mode == Interpolation::MIDPOINT; }

// pandas' TypeError where a quantile falls between values that have no difference (a column
// with a value): booleans and texts take only the interpolations that pick a value.
arrow::Status CheckInterpolation(const arrow::DataType& type, Interpolation mode) {
  if (!Interpolates(mode)) return arrow::Status::OK();
  if (IsBoolean(type)) {
    return arrow::Status::Invalid("TypeError: numpy boolean subtract, the `-` operator, is not supported, use the "
                                  "bitwise_xor, the `^` operator, or the logical_xor function instead.");
  }
  if (zuna::check_is_string_like(type.GetSharedPtr())) {
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for -: 'str' and 'str'");
  }
  return arrow::Status::OK();
}

// The position a quantile picks among `n` sorted values (numpy's rules: `nearest` rounds
// half to even).
int64_t PickedPosition(double q, int64_t n, Interpolation mode) {
  const double virtual_index = q * static_cast<double>(n - 1);
  double picked = std::floor(virtual_index);
  if (mode == Interpolation::HIGHER) picked = std::ceil(virtual_index);
  if (mode == Interpolation::NEAREST) picked = std::nearbyint(virtual_index);
  return std::clamp<int64_t>(static_cast<int64_t>(picked), 0, n - 1);
}

// The quantiles that pick a value of an orderable column without numbers (booleans, texts,
// times): the sorted valid values taken at the positions, null where there are none.
ChunkedResult PickedQuantiles(const std::shared_ptr<arrow::ChunkedArray>& values,
                              const arrow::compute::QuantileOptions& options) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("drop_null", {arrow::Datum(values)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum order, zuna::CallFunction("sort_indices", {valid}));
  const int64_t n = order.length();
  arrow::Int64Builder positions;
  for (double q : options.q) {
    ARROW_RETURN_NOT_OK(n == 0 ? positions.AppendNull() : positions.Append(PickedPosition(q, n, options.interpolation)));
  }
  ARROW_ASSIGN_OR_RAISE(auto picks, positions.Finish());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum rows, zuna::CallFunction("take", {order, arrow::Datum(picks)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out, zuna::CallFunction("take", {valid, rows}));
  return Chunked(out);
}

// The quantiles of one column (NaN stored as null); all null for the null type.
ChunkedResult QuantilesOf(const std::shared_ptr<Column>& column,
                          const arrow::compute::QuantileOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  const auto rows = static_cast<int64_t>(options.q.size());
  if (values->type()->id() == arrow::Type::NA) return zuna::MakeChunkedArrayOfNull(rows, arrow::float64());
  const arrow::DataType& type = *values->type();
  if (values->null_count() < values->length()) {
    ARROW_RETURN_NOT_OK(CheckInterpolation(type, options.interpolation));
  } else if (!CheckInterpolation(type, options.interpolation).ok()) {
    // Nothing to interpolate between: NaN.
    return zuna::MakeChunkedArrayOfNull(rows, arrow::float64());
  }
  const bool times = type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::DURATION;
  if (rows > 0 && (IsBoolean(type) || times || zuna::check_is_string_like(values->type())) &&
      !Interpolates(options.interpolation)) {
    return PickedQuantiles(values, options);
  }
  if (rows > 0 && times) {
    // Times between two values interpolate on their int64 counts, truncated back to times.
    ARROW_ASSIGN_OR_RAISE(auto counts, zuna::CastTo(arrow::Datum(values), arrow::int64(), false, true));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum out, zuna::CallFunction("quantile", {counts}, &options));
    ARROW_ASSIGN_OR_RAISE(auto whole, zuna::CastTo(out, arrow::int64(), false, true));
    ARROW_ASSIGN_OR_RAISE(auto back, zuna::CastTo(whole, values->type(), false, true));
    return Chunked(back);
  }
  if (rows == 0) {
    // No probability asked: no rows, of the type one probability would give (float64 where
    // the interpolation makes fractions of integers, else the column's own).
    const bool fractions = options.interpolation == Interpolation::LINEAR ||
                           options.interpolation == Interpolation::MIDPOINT;
    if (fractions && IsInteger(*values->type())) return arrow::ChunkedArray::MakeEmpty(arrow::float64());
    return values->Slice(0, 0);
  }
  if (options.interpolation == arrow::compute::QuantileOptions::LINEAR) {
    // (integers with missing values are pandas' nullable ones, whose rules differ)
    std::shared_ptr<arrow::ChunkedArray> linear;
    const auto id = values->type()->id();
    const auto run = [&](auto tag) -> arrow::Status {
      ARROW_ASSIGN_OR_RAISE(linear, LinearQuantiles<decltype(tag)>(*values, options.q));
      return arrow::Status::OK();
    };
    const bool whole = values->null_count() == 0;
    if (id == arrow::Type::DOUBLE) ARROW_RETURN_NOT_OK(run(double{}));
    if (id == arrow::Type::FLOAT) ARROW_RETURN_NOT_OK(run(float{}));
    if (whole && id == arrow::Type::INT8) ARROW_RETURN_NOT_OK(run(int8_t{}));
    if (whole && id == arrow::Type::INT16) ARROW_RETURN_NOT_OK(run(int16_t{}));
    if (whole && id == arrow::Type::INT32) ARROW_RETURN_NOT_OK(run(int32_t{}));
    if (whole && id == arrow::Type::INT64) ARROW_RETURN_NOT_OK(run(int64_t{}));
    if (whole && id == arrow::Type::UINT8) ARROW_RETURN_NOT_OK(run(uint8_t{}));
    if (whole && id == arrow::Type::UINT16) ARROW_RETURN_NOT_OK(run(uint16_t{}));
    if (whole && id == arrow::Type::UINT32) ARROW_RETURN_NOT_OK(run(uint32_t{}));
    if (whole && id == arrow::Type::UINT64) ARROW_RETURN_NOT_OK(run(uint64_t{}));
    if (linear != nullptr) return zuna::NaNToNull(linear);
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out, zuna::CallFunction("quantile", {arrow::Datum(values)}, &options));
  ARROW_ASSIGN_OR_RAISE(auto chunked, Chunked(out));
  return zuna::NaNToNull(chunked);
}

// The quantiles of a nullable integer column as pandas gives them: Int64 for the lower, higher
// and nearest values and, where the column misses values, for whole linear and midpoint
// ones; Float64 otherwise, and without any value.
ChunkedResult NullableQuantilesOf(const std::shared_ptr<Column>& column,
                                  const arrow::compute::QuantileOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto values, QuantilesOf(column, options));
  if (!column->IsNullableDtype() || !IsInteger(*column->Type())) return values;
  if (column->Length() == column->NullCount()) return zuna::CastChunkedArray(values, arrow::float64());
  using Interpolation = arrow::compute::QuantileOptions::Interpolation;
  const bool fractions = options.interpolation == Interpolation::LINEAR ||
                         options.interpolation == Interpolation::MIDPOINT;
  if (!IsFloating(*values->type()) || (fractions && column->NullCount() == 0)) return values;
  auto whole = zuna::CastTo(arrow::Datum(values), column->Type(), /*safe=*/true, true);
  if (!whole.ok()) return values;
  return Chunked(*whole);
}

arrow::Result<TablePtr> Quantile(const TablePtr& input, const VectorOrScalarOf<ScalarPtr>& q,
                                 const std::string& interpolation) {
  std::vector<double> qs;
  for (const auto& scalar : q.values) {
    ARROW_ASSIGN_OR_RAISE(double value, Probability(scalar));
    ARROW_RETURN_NOT_OK(CheckProbability(value));
    qs.push_back(value);
  }
  if (q.is_scalar && qs.size() != 1) return arrow::Status::Invalid("quantile: one probability expected");
  ARROW_ASSIGN_OR_RAISE(auto table, select_target_data_columns(input, {"quantile"},
                                                               velocane::_GetPdVersionUnder2(), false, false));
  ARROW_ASSIGN_OR_RAISE(auto mode, get_arrow_interpolation_mode(interpolation));
  const arrow::compute::QuantileOptions options(qs, mode, true, 0);
  ChunkedArrayVector columns;
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, NullableQuantilesOf(column, options));
    columns.push_back(std::move(values));
  }
  if (q.is_scalar) {
    ScalarVector firsts;
    for (const auto& values : columns) {
      ARROW_ASSIGN_OR_RAISE(auto first, values->GetScalar(0));
      firsts.push_back(std::move(first));
    }
    ARROW_ASSIGN_OR_RAISE(auto values, MakeArrayFromScalarVector(firsts, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(auto labels, MakeColumnIndexTable(table));
    auto name = ColumnName::Single(std::make_shared<velocane::F64Scalar>(qs[0]));
    return ZunaTable::Make({ChunkedArrayColumn::Make(name, std::move(values), AnyNullableDtype(table->data_columns))},
                           labels->index_columns,
                           ColumnName::None(), labels->index_columns.size() > 1,
                           static_cast<int64_t>(table->data_columns.size()));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, zuna::MakeChunkedArray<double>(qs));
  return ZunaTable::Make(ToColumnVector(columns, table->data_columns),
                         {ChunkedArrayColumn::Make(ColumnName::None(), std::move(index))},
                         table->column_index_names, false, static_cast<int64_t>(qs.size()));
}

TableResult quantile(const TableHandle& handle, const VectorOrScalarOf<ScalarPtr>& q,
                     const std::string& interpolation) {
  REDUCTION_LOG(4) << "quantile\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  return TableOrError(Quantile(handle.table, q, interpolation));
}

arrow::Result<ScalarPtr> QuantileScalar(const TablePtr& table, double q, const std::string& interpolation) {
  ARROW_RETURN_NOT_OK(CheckProbability(q));
  if (table->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: quantile_scalar: table has no data column");
  }
  std::shared_ptr<arrow::Scalar> result = arrow::MakeNullScalar(arrow::float64());
  if (table->data_columns[0]->Type()->id() != arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(auto mode, get_arrow_interpolation_mode(interpolation));
    ARROW_ASSIGN_OR_RAISE(auto values, NullableQuantilesOf(table->data_columns[0],
                                                           arrow::compute::QuantileOptions(q, mode, true, 0)));
    ARROW_ASSIGN_OR_RAISE(result, values->GetScalar(0));
  }
  return ToVelocane(result);
}

llvm::Expected<ScalarPtr> quantile_scalar(const TableHandle& handle, double q,
                                          const std::string& interpolation) {
  REDUCTION_LOG(4) << "quantile_scalar\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  return ScalarOrError(QuantileScalar(handle.table, q, interpolation));
}

// ---- Describe ----

// count, mean, std, min, 25%, 50%, 75%, max of the numeric columns.
arrow::Result<TablePtr> DescribeNumbers(const TablePtr& table) {
  velocane::AggregateOptions sample;
  sample.ddof = 1;
  auto statistics = [&](const std::vector<std::string>& names) -> arrow::Result<TablePtr> {
    ARROW_ASSIGN_OR_RAISE(auto vectors, aggregateColumnsToScalarVectors(table, names, sample));
    return makeTableFromScalarVectors(vectors, table, names);
  };
  ARROW_ASSIGN_OR_RAISE(auto head, statistics({"count", "mean", "std", "min"}));
  const arrow::compute::QuantileOptions options({0.25, 0.5, 0.75}, arrow::compute::QuantileOptions::LINEAR, true, 0);
  ChunkedArrayVector quantiles;
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, QuantilesOf(column, options));
    quantiles.push_back(std::move(values));
  }
  ARROW_ASSIGN_OR_RAISE(auto labels, StringIndex({"25%", "50%", "75%"}));
  auto middle = ZunaTable::Make(ToColumnVector(quantiles, table->data_columns), {labels},
                                table->column_index_names, false, 3);
  ARROW_ASSIGN_OR_RAISE(auto tail, statistics({"max"}));
  return ConcatTables({head, middle, tail}, nullptr);
}

// The mean of datetimes as pandas takes it: the ticks (a missing one as 0) summed in float64
// by NumPy, buffer by buffer of 8192, divided by the count and truncated.
int64_t DatetimeMean(const std::vector<double>& ticks, int64_t count) {
  return static_cast<int64_t>(zuna::BufferedSum(ticks) / static_cast<double>(count));
}

// NumPy's linear percentile of sorted values, as pandas takes it of datetimes: interpolated
// in float64, then truncated to a whole tick.
int64_t LinearPercentile(const std::vector<int64_t>& sorted, double q) {
  const double at = static_cast<double>(sorted.size() - 1) * q;
  const auto below = static_cast<size_t>(std::floor(at));
  const size_t above = std::min(below + 1, sorted.size() - 1);
  const double gamma = at - static_cast<double>(below);
  const auto a = static_cast<double>(sorted[below]), b = static_cast<double>(sorted[above]);
  const double difference = static_cast<double>(sorted[above] - sorted[below]);
  return static_cast<int64_t>(gamma >= 0.5 ? b - difference * (1 - gamma) : a + difference * gamma);
}

// The description of a datetime column as pandas gives it: an object column of the count and
// the mean, min, quartiles and max as timestamps (NaT without values), then NaN for `std` rows.
ChunkedResult DescribeDatetimes(const std::shared_ptr<Column>& column, int64_t std_rows) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  std::vector<int64_t> ticks;
  std::vector<double> summed;  // every row, a missing one as 0
  ticks.reserve(static_cast<size_t>(values->length() - values->null_count()));
  summed.reserve(static_cast<size_t>(values->length()));
  for (const auto& chunk : values->chunks()) {
    const auto& times = static_cast<const arrow::TimestampArray&>(*chunk);
    for (int64_t i = 0; i < times.length(); ++i) {
      const bool valid = times.IsValid(i);
      if (valid) ticks.push_back(times.Value(i));
      summed.push_back(valid ? static_cast<double>(times.Value(i)) : 0.);
    }
  }
  const auto count = static_cast<int64_t>(ticks.size());
  arrow::Int64Builder counts;
  arrow::TimestampBuilder times(values->type(), zuna::EngineMemoryPool());
  arrow::DoubleBuilder stds;
  ARROW_RETURN_NOT_OK(counts.Append(count));
  ARROW_RETURN_NOT_OK(times.AppendNull());
  if (ticks.empty()) {
    ARROW_RETURN_NOT_OK(times.AppendNulls(6));
  } else {
    std::sort(ticks.begin(), ticks.end());
    ARROW_RETURN_NOT_OK(times.Append(DatetimeMean(summed, count)));
    ARROW_RETURN_NOT_OK(times.Append(ticks.front()));
    for (double q : {0.25, 0.5, 0.75}) ARROW_RETURN_NOT_OK(times.Append(LinearPercentile(ticks, q)));
    ARROW_RETURN_NOT_OK(times.Append(ticks.back()));
  }
  ARROW_RETURN_NOT_OK(times.AppendNulls(std_rows));
  ARROW_RETURN_NOT_OK(counts.AppendNulls(6 + std_rows));
  ARROW_RETURN_NOT_OK(stds.AppendNulls(7));
  for (int64_t r = 0; r < std_rows; ++r) ARROW_RETURN_NOT_OK(stds.Append(std::numeric_limits<double>::quiet_NaN()));
  std::vector<int8_t> members(7, 1);
  members[0] = 0;
  members.resize(static_cast<size_t>(7 + std_rows), 2);
  ARROW_ASSIGN_OR_RAISE(auto count_member, counts.Finish());
  ARROW_ASSIGN_OR_RAISE(auto time_member, times.Finish());
  ARROW_ASSIGN_OR_RAISE(auto std_member, stds.Finish());
  return MixedRows({count_member, time_member, std_member}, members);
}

arrow::Result<TablePtr> TableDescribe(const TablePtr& input) {
  if (input->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: Cannot describe a DataFrame without columns");
  }
  // pandas 2 describes datetimes beside the numbers, pandas 1 leaves them out.
  // Datetimes with a time zone only where nothing else is described, as pandas selects them.
  const bool with_datetimes = !velocane::_GetPdVersionUnder2();
  const auto zone_of = [](const Column& column) -> const std::string* {
    if (column.Type()->id() != arrow::Type::TIMESTAMP) return nullptr;
    return &static_cast<const arrow::TimestampType&>(*column.Type()).timezone();
  };
  ZunaTable::Columns numeric, described, zoned;
  for (const auto& column : input->data_columns) {
    const std::string* zone = zone_of(*column);
    if (zuna::check_is_numeric(column->Type(), false, false)) {
      numeric.push_back(column);
      described.push_back(column);
    } else if (with_datetimes && zone != nullptr) {
      (zone->empty() ? described : zoned).push_back(column);
    }
  }
  if (described.empty() && zoned.size() == input->data_columns.size()) described = std::move(zoned);
  if (described.empty()) return arrow::Status::NotImplemented("describe is not supported for non-numeric columns!");
  TablePtr numbers;
  if (!numeric.empty()) {
    ARROW_ASSIGN_OR_RAISE(numbers, DescribeNumbers(input->WithDataColumns(std::move(numeric))));
    if (numbers->data_columns.size() == described.size()) return numbers;
  }
  // The rows of a datetime description come first, as pandas orders them: std, which only
  // numbers have, moves last.
  const int64_t std_rows = numbers == nullptr ? 0 : 1;
  std::vector<std::string> labels = {"count", "mean", "min", "25%", "50%", "75%", "max"};
  if (std_rows > 0) labels.push_back("std");
  ARROW_ASSIGN_OR_RAISE(auto row_order, zuna::MakeChunkedArray<int64_t>({0, 1, 3, 4, 5, 6, 7, 2}));
  ZunaTable::Columns columns;
  size_t next_number = 0;
  for (const auto& column : described) {
    if (column->Type()->id() == arrow::Type::TIMESTAMP) {
      ARROW_ASSIGN_OR_RAISE(auto description, DescribeDatetimes(column, std_rows));
      columns.push_back(ChunkedArrayColumn::Make(column->name, std::move(description)));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto values, numbers->data_columns[next_number++]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum reordered, zuna::CallFunction("take", {arrow::Datum(values), arrow::Datum(row_order)}));
    columns.push_back(ChunkedArrayColumn::Make(column->name, reordered.chunked_array()));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, StringIndex(labels));
  const auto rows = static_cast<int64_t>(labels.size());
  return ZunaTable::Make(std::move(columns), {index}, input->column_index_names, false, rows);
}

TableResult describe(const TableHandle& handle) {
  REDUCTION_LOG(4) << "describe\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  return TableOrError(TableDescribe(handle.table));
}

// ---- "velocane.aggregate_specified" ----


// The text of a single-level string label; anything else is refused.
arrow::Result<std::string> LabelString(const NamePtr& name) {
  if (name != nullptr && name->IsSingleLevel()) {
    const auto* scalar = std::get_if<std::shared_ptr<velocane::Scalar>>(&name->levels().values[0]);
    if (scalar != nullptr && *scalar != nullptr && (*scalar)->type() == velocane::Scalar::Type::String) {
      return name->GetSingleLevelStringUnsafe();
    }
  }
  return arrow::Status::Invalid("TypeError: aggregate_specified: column labels must be strings");
}

using Funcs = std::vector<VectorOrScalarOf<std::string>>;

std::string CheckRequest(const Funcs& funcs, const std::vector<NamePtr>& columns,
                         const std::vector<NamePtr>& relabels, bool* scalar_failure) {
  std::string message;
  if (columns.empty()) {
    if (funcs.size() != 1) message = "multiple funcs are given when columns is empty";
    if (!relabels.empty()) message = "relabels is not empty when columns is empty";
    return message;
  }
  if (funcs.size() != columns.size()) {
    message = "size of funcs is different from that of columns when columns is not empty";
  }
  if (!relabels.empty()) {
    if (relabels.size() != columns.size()) message = "size of columns is different from that of relabels";
    for (size_t i = 0; i < relabels.size() && i < funcs.size(); ++i) {
      if (funcs[i].values.size() != 1) {
        *scalar_failure = true;
        return "funcs is not a scalar when relabel is used";
      }
    }
  }
  return message;
}

int64_t PositionOf(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int64_t>(i);
  }
  return -1;
}

arrow::Result<TablePtr> aggDict_havingScalarOrVectorFuncs(
    const TablePtr& table, const Funcs& funcs, const std::vector<std::vector<int64_t>>& positions,
    const std::vector<NamePtr>& columns, const std::vector<std::string>& row_names,
    const zuna::AggregateOptions& options) {
  ZunaTable::Columns out;
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, ResolveColumn(table, columns[i]));
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto scalars, zuna::AggregateColumn(values, funcs[i].values, &options));
    ARROW_ASSIGN_OR_RAISE(auto aggregates, ColumnOfScalars(scalars, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(auto rows, zuna::MakeChunkedArray<int64_t>(positions[i]));
    ARROW_ASSIGN_OR_RAISE(auto placed, zuna::Scatter(aggregates, rows, static_cast<int64_t>(row_names.size())));
    out.push_back(ChunkedArrayColumn::Make(column->name, std::move(placed)));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, StringIndex(row_names));
  return ZunaTable::Make(std::move(out), {index}, table->column_index_names, false, -1);
}

arrow::Status DuplicateLabels() {
  return arrow::Status::Invalid("ValueError: cannot reindex on an axis with duplicate labels");
}

arrow::Result<TablePtr> aggregateDict(const TablePtr& table, const Funcs& funcs,
                                      const std::vector<NamePtr>& columns, int32_t axis,
                                      const zuna::AggregateOptions& options) {
  if (axis == 1) return arrow::Status::Invalid("ValueError: aggregateDict does not support axis=1");
  std::vector<std::string> names;
  bool list_seen = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!funcs[i].is_scalar) list_seen = true;
    for (const auto& name : funcs[i].values) {
      // One column's list naming a function twice would put two aggregates in one row.
      if (std::count(funcs[i].values.begin(), funcs[i].values.end(), name) > 1) return DuplicateLabels();
      if (PositionOf(names, name) < 0) names.push_back(name);
      if (funcs[i].is_scalar) break;
    }
  }
  if (list_seen) {
    std::vector<std::vector<int64_t>> positions;
    for (size_t i = 0; i < columns.size(); ++i) {
      std::vector<int64_t> rows;
      for (const auto& name : funcs[i].values) {
        rows.push_back(PositionOf(names, name));
        if (funcs[i].is_scalar) break;
      }
      positions.push_back(std::move(rows));
    }
    return aggDict_havingScalarOrVectorFuncs(table, funcs, positions, columns, names, options);
  }
  ScalarVector values;
  std::vector<std::string> row_names;
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto label, LabelString(columns[i]));
    ARROW_ASSIGN_OR_RAISE(auto column, ResolveColumn(table, columns[i]));
    ARROW_ASSIGN_OR_RAISE(auto data, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto scalars, zuna::AggregateColumn(data, {funcs[i].values[0]}, &options));
    values.push_back(scalars[0]);
    row_names.push_back(std::move(label));
  }
  ARROW_ASSIGN_OR_RAISE(auto data, ColumnOfScalars(values, arrow::float64()));
  ARROW_ASSIGN_OR_RAISE(auto index, StringIndex(row_names));
  return ZunaTable::Make({ChunkedArrayColumn::Make(ColumnName::None(), std::move(data))}, {index},
                         ColumnName::None(), false, -1);
}

arrow::Result<TablePtr> aggregateKwargs(const TablePtr& table, const Funcs& funcs,
                                        const std::vector<NamePtr>& columns,
                                        const std::vector<NamePtr>& relabels, int32_t axis,
                                        const zuna::AggregateOptions& options) {
  if (axis == 1) return arrow::Status::Invalid("ValueError: aggregateKwargs does not support axis=1");
  // Columns in the order of their first request, as pandas.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> functions;
  std::map<std::string, std::vector<int64_t>> positions;
  std::vector<std::string> row_names;
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_RETURN_NOT_OK(LabelString(columns[i]).status());
    ARROW_ASSIGN_OR_RAISE(auto relabel, LabelString(relabels[i]));
    ARROW_ASSIGN_OR_RAISE(auto key, ResolveColumnName(table, columns[i]));
    if (!functions.contains(key)) order.push_back(key);
    functions[key].push_back(funcs[i].values[0]);
    positions[key].push_back(static_cast<int64_t>(i));
    row_names.push_back(std::move(relabel));
  }
  if (std::set<std::string>(row_names.begin(), row_names.end()).size() != row_names.size()) {
    return DuplicateLabels();
  }
  Funcs grouped;
  std::vector<NamePtr> keys;
  std::vector<std::vector<int64_t>> rows;
  for (const auto& key : order) {
    keys.push_back(ColumnName::Single(key));
    grouped.emplace_back(functions[key]);
    rows.push_back(positions[key]);
  }
  return aggDict_havingScalarOrVectorFuncs(table, grouped, rows, keys, row_names, options);
}

TableResult aggregate_specified(const TableHandle& handle, const Funcs& funcs,
                                const std::vector<NamePtr>& columns,
                                const std::vector<NamePtr>& relabels, vevo::Attribute<int32_t> axis) {
  REDUCTION_LOG(4) << "aggregate_specified: axis=" << *axis << "\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  bool scalar_failure = false;
  const std::string message = CheckRequest(funcs, columns, relabels, &scalar_failure);
  if (!message.empty()) return llvm::createStringError(message);
  const bool pandas2 = !velocane::_GetPdVersionUnder2();
  const zuna::AggregateOptions options{.error_on_non_numeric = pandas2, .typed_empty_sum = pandas2, .ddof = 1};
  if (relabels.empty()) return TableOrError(aggregateDict(handle.table, funcs, columns, *axis, options));
  return TableOrError(aggregateKwargs(handle.table, funcs, columns, relabels, *axis, options));
}

}  // namespace

void RegisterReductionKernels(vevo::KernelRegistry& registry) {
  registry.AddKernel("velocane.aggregate", VEVO_KERNEL(aggregate));
  registry.AddKernel("velocane.aggregate_specified", VEVO_KERNEL(aggregate_specified));
  registry.AddKernel("velocane.aggregate_column.scalar", VEVO_KERNEL(aggregate_column_scalar));
  registry.AddKernel("velocane.describe", VEVO_KERNEL(describe));
  registry.AddKernel("velocane.quantile", VEVO_KERNEL(quantile));
  registry.AddKernel("velocane.quantile_scalar", VEVO_KERNEL(quantile_scalar));
}

}  // namespace zunabe
