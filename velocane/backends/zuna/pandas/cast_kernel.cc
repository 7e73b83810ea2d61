// "velocane.cast": pandas astype by dtype names, every data column or the named ones. Wide
// tables cast one column per pool task; narrow ones one column after another, each cast
// spreading over the pool itself. Texts bound for a timestamp may need pandas, so a cast that
// could parse them never leaves the calling thread.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/category_codes.h"
#include "velocane/backends/zuna/table/error_wording.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/pandas/pandas_astype.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/python_string_methods.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/lib/column_name_compare.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/parallel.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kCastKernelLog = "velocane/backends/zuna/cast_kernel.cc";
}  // namespace

namespace zunabe {
namespace {

using Names = std::vector<std::shared_ptr<velocane::ColumnName>>;

constexpr char kNonFiniteToInteger[] =
    "ValueError: Cannot convert non-finite values (NA or inf) to integer";

std::string NumpyFloatName(const arrow::DataType& type) {
  return type.id() == arrow::Type::HALF_FLOAT ? "float16" : type.id() == arrow::Type::FLOAT ? "float32" : "float64";
}

// Half floats as float32, which every cast takes and which holds each of them exactly.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WidenedHalves(std::shared_ptr<arrow::ChunkedArray> values) {
  if (values->type()->id() != arrow::Type::HALF_FLOAT) return values;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum wide, zuna::CastTo(arrow::Datum(values), arrow::float32(), false, false));
  return wide.chunked_array();
}

// pandas refuses what an integer cannot hold: a missing value, an infinite float, and a
// negative float bound for an unsigned type (the nullable floats' values NumPy casts as they
// are, wrapping). Timestamps and durations go to int64 only.
arrow::Status CheckIntegerTarget(const Column& column, const arrow::DataType& target) {
  const auto& type = column.Type();
  const auto id = type->id();
  if ((id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) &&
      target.id() != arrow::Type::INT64) {
    return arrow::Status::Invalid("TypeError: Converting from ", zuna::PandasDtypeName(*type), " to ",
                                  target.ToString(),
                                  " is not supported. Do obj.astype('int64').astype(dtype) instead");
  }
  if (column.NullCount() > 0) {
    if (column.IsNullableDtype() && (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL)) {
      return arrow::Status::Invalid("ValueError: cannot convert NA to integer");
    }
    if (id == arrow::Type::NA || arrow::is_integer(id) || arrow::is_floating(id)) {
      return arrow::Status::Invalid(kNonFiniteToInteger);
    }
    if (id == arrow::Type::BOOL || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) {
      return arrow::Status::Invalid(
          "TypeError: int() argument must be a string, a bytes-like object or a real number, "
          "not 'NoneType'");
    }
  }
  if (column.IsNullableDtype() && arrow::is_floating(id)) return arrow::Status::OK();
  if (arrow::is_floating(id) && column.Length() > column.NullCount()) {
    ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(values, WidenedHalves(std::move(values)));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum finite, zuna::CallFunction("is_finite", {values}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum all_finite, zuna::CallFunction("all", {finite}));
    if (!all_finite.scalar_as<arrow::BooleanScalar>().value) {
      return arrow::Status::Invalid(kNonFiniteToInteger);
    }
  }
  // (after the check of non-finite values, as pandas)
  if (arrow::is_floating(id) && arrow::is_unsigned_integer(target.id()) &&
      column.Length() > column.NullCount()) {
    ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(values, WidenedHalves(std::move(values)));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum low, zuna::CallFunction("min", {values}));
    ARROW_ASSIGN_OR_RAISE(auto as_double, low.scalar()->CastTo(arrow::float64()));
    if (as_double->is_valid && static_cast<const arrow::DoubleScalar&>(*as_double).value < 0) {
      return arrow::Status::Invalid("ValueError: Cannot losslessly cast from ", NumpyFloatName(*type),
                                    " to ", target.ToString());
    }
  }
  return arrow::Status::OK();
}

// astype(str) and astype(bool) as pandas gives them; a column without nulls that already has
// the type is kept.
// A nullable dtype with missing values: texts print NA as "<NA>" and the values as their dtype
// prints them (integers without ".0"); truth is refused as pandas refuses it.
arrow::Result<std::shared_ptr<Column>> NullableTextOrTruth(const Column& column,
                                                           const std::shared_ptr<arrow::ChunkedArray>& values,
                                                           const std::shared_ptr<arrow::DataType>& target,
                                                           bool parallel) {
  const bool texts = zuna::check_is_string_like(values->type());
  if (target->id() == arrow::Type::BOOL) {
    return texts ? arrow::Status::Invalid("TypeError: boolean value of NA is ambiguous")
                 : arrow::Status::Invalid("ValueError: cannot convert float NaN to bool");
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum zero,
                        arrow::compute::Cast(arrow::Datum(arrow::MakeScalar(int64_t{0})), values->type()));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum filled, arrow::compute::CallFunction("coalesce", {values, zero}));
  ARROW_ASSIGN_OR_RAISE(auto printed, PandasStrings(filled.chunked_array(), parallel));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, arrow::compute::CallFunction("is_null", {values}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum na, arrow::compute::Cast(arrow::Datum(arrow::MakeScalar("<NA>")), printed->type()));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum shown, arrow::compute::CallFunction("if_else", {missing, na, printed}));
  return ChunkedArrayColumn::Make(column.name, shown.chunked_array());
}

arrow::Result<std::shared_ptr<Column>> PandasTextOrTruth(const std::shared_ptr<Column>& column,
                                                         const std::shared_ptr<arrow::DataType>& target,
                                                         bool parallel) {
  if (column->Type()->Equals(*target) && column->NullCount() == 0) return column;
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (column->IsNullableDtype() && column->NullCount() > 0) return NullableTextOrTruth(*column, values, target, parallel);
  if (column->zoneinfo && target->id() == arrow::Type::STRING) {
    // pandas' texts of times under zoneinfo's rules, where they may differ from the database's
    ARROW_ASSIGN_OR_RAISE(const bool beyond, BeyondAgreedZoneRange(values));
    if (beyond) return internal::PandasSeriesCall(column, "astype", std::string("str"));
  }
  ARROW_ASSIGN_OR_RAISE(values, target->id() == arrow::Type::STRING
                                    ? PandasStrings(values, parallel)
                                    : PandasTruth(values, parallel));
  return ChunkedArrayColumn::Make(column->name, std::move(values));
}

arrow::Result<std::shared_ptr<ZunaTable>> CastAllColumns(const std::shared_ptr<ZunaTable>& table,
                                                         const std::string& dtype,
                                                         bool skip_integer_null_check) {
  const auto& columns = table->data_columns;
  const int n = static_cast<int>(columns.size());
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  bool row_parallel = static_cast<int64_t>(n) < 8 * static_cast<int64_t>(capacity);
  // Texts (a categorical's too) bound for times, values held as objects, decimals and zoneinfo's
  // times may need pandas, which runs on this thread; so do texts beyond ASCII bound for
  // numbers (Python's int() and float() read them, only where the interpreter's lock is held).
  const bool to_times = dtype.rfind("datetime64", 0) == 0 || dtype.rfind("timedelta64", 0) == 0;
  const auto target = toArrowDataType(dtype);
  const bool to_numbers = target.ok() && (arrow::is_integer((*target)->id()) || arrow::is_floating((*target)->id()));
  for (const auto& column : columns) {
    if (row_parallel) break;
    std::shared_ptr<arrow::DataType> values = column->Type();
    if (values->id() == arrow::Type::DICTIONARY) {
      values = static_cast<const arrow::DictionaryType&>(*values).value_type();
    }
    const bool texts = zuna::check_is_string_like(values);
    if (HoldsPythonObjects(*column->Type()) || column->IsObjectDtype() || (to_times && texts) ||
        column->zoneinfo || arrow::is_decimal(values->id()) || HoldsArrowDtype(*column) ||
        HoldsArrowCategories(*column)) {
      row_parallel = true;
    } else if (to_numbers && texts) {
      ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
      row_parallel = !internal::IsAsciiText(*chunked);
    }
  }
  LUMO_LOG_AT(kCastKernelLog, 4) << "CastColumns:: ncols: " << n << "; dtype: " << dtype
              << "; nthreads: " << capacity << "; row_parallel: " << row_parallel
              << "; col_parallel: " << !row_parallel << "\n";
  ZunaTable::Columns cast(n);
  if (row_parallel) {
    for (int i = 0; i < n; ++i) {
      ARROW_ASSIGN_OR_RAISE(cast[i],
                            internal::CastColumnImpl(columns[i], dtype, skip_integer_null_check,
                                                     /*parallel=*/true));
    }
  } else {
    ARROW_RETURN_NOT_OK(zuna::internal::ParallelFor(n, [&](int i) -> arrow::Status {
      ARROW_ASSIGN_OR_RAISE(cast[i],
                            internal::CastColumnImpl(columns[i], dtype, skip_integer_null_check,
                                                     /*parallel=*/false));
      return arrow::Status::OK();
    }));
  }
  return table->WithDataColumns(std::move(cast));
}

arrow::Result<std::shared_ptr<ZunaTable>> CastNamedColumns(const std::shared_ptr<ZunaTable>& table,
                                                           const Names& names,
                                                           const std::vector<std::string>& dtypes,
                                                           bool skip_integer_null_check) {
  ZunaTable::Columns columns = table->data_columns;
  // (pandas looks every name up before it casts a column)
  for (const auto& name : names) {
    const bool matched =
        std::any_of(columns.begin(), columns.end(), [&](const auto& column) { return column->name == name; });
    if (!matched) {
      return arrow::Status::Invalid("KeyError: no column found: ", name == nullptr ? "None" : name->ToString());
    }
  }
  for (size_t k = 0; k < names.size(); ++k) {
    for (auto& column : columns) {
      if (!(column->name == names[k])) continue;
      ARROW_ASSIGN_OR_RAISE(column, internal::CastColumnImpl(column, dtypes[k],
                                                             skip_integer_null_check,
                                                             /*parallel=*/true));
    }
  }
  return table->WithDataColumns(std::move(columns));
}

// Whether mixed values hold times or durations beside numbers or booleans (NaN aside): pandas'
// categories of them are objects of both kinds, which would come back as times.
bool TimesBesideNumbers(const arrow::ChunkedArray& mixed) {
  bool times = false, numbers = false;
  for (const auto& chunk : mixed.chunks()) {
    if (chunk->type_id() != arrow::Type::SPARSE_UNION) continue;
    const auto& rows = static_cast<const arrow::SparseUnionArray&>(*chunk);
    for (int64_t i = 0; i < rows.length(); ++i) {
      const auto member = rows.field(rows.child_id(i));
      if (member->IsNull(i)) continue;
      const auto id = member->type_id();
      if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
        times = true;
      } else if (id == arrow::Type::DOUBLE) {
        numbers = numbers || !std::isnan(static_cast<const arrow::DoubleArray&>(*member).Value(i));
      } else if (id == arrow::Type::FLOAT) {
        numbers = numbers || !std::isnan(static_cast<const arrow::FloatArray&>(*member).Value(i));
      } else if (arrow::is_integer(id) || arrow::is_decimal(id) || id == arrow::Type::BOOL) {
        numbers = true;
      }
    }
  }
  return times && numbers;
}

// A categorical of times cast as pandas casts its values: numbers are refused (a missing value
// first, as NaN) unless there are none, every value is true, texts keep NaT for a missing value, times convert; nothing
// where the cast is not one of these.
arrow::Result<std::shared_ptr<Column>> CastCategoricalTimes(const std::shared_ptr<Column>& column,
                                                            const std::shared_ptr<arrow::DataType>& target,
                                                            bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto values, DateTimeLikeValues(*column));
  const auto tid = target->id();
  if (arrow::is_integer(tid) || arrow::is_floating(tid)) {
    if (values->length() == 0) {
      ARROW_ASSIGN_OR_RAISE(auto none, arrow::ChunkedArray::MakeEmpty(target));
      return ChunkedArrayColumn::Make(column->name, std::move(none));
    }
    if (arrow::is_integer(tid) && values->null_count() > 0) {
      return arrow::Status::Invalid("ValueError: Cannot convert float NaN to integer");
    }
    return arrow::Status::Invalid("ValueError: Cannot cast ", zuna::PandasDtypeName(*values->type()),
                                  " dtype to ", zuna::PandasDtypeName(*target));
  }
  const bool across = (tid == arrow::Type::DURATION && values->type()->id() == arrow::Type::TIMESTAMP) ||
                      (tid == arrow::Type::TIMESTAMP && values->type()->id() == arrow::Type::DURATION);
  if (across) {
    // (pandas casts the categories, a datetime64 or timedelta64 array, as NumPy does: no values, no error)
    if (values->length() == 0) {
      ARROW_ASSIGN_OR_RAISE(auto none, arrow::ChunkedArray::MakeEmpty(target));
      return ChunkedArrayColumn::Make(column->name, std::move(none));
    }
    return arrow::Status::Invalid("ValueError: Cannot cast ", zuna::PandasDtypeName(*values->type()), " dtype to ",
                                  zuna::PandasDtypeName(*target));
  }
  if (tid == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(auto truth, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(true), values,
                                                                       parallel));
    return ChunkedArrayColumn::Make(column->name, std::move(truth));
  }
  if (tid == arrow::Type::STRING) {
    ARROW_ASSIGN_OR_RAISE(auto texts, PandasStrings(values, parallel));
    if (values->null_count() > 0) {
      ARROW_ASSIGN_OR_RAISE(auto missing, zuna::CallFunction("is_null", {arrow::Datum(values)}));
      ARROW_ASSIGN_OR_RAISE(texts, MixedValues(texts, missing, arrow::Datum(arrow::MakeNullScalar(values->type()))));
    }
    return ChunkedArrayColumn::Make(column->name, std::move(texts));
  }
  const std::string from = zuna::PandasDtypeName(*values->type());
  auto cast = internal::CastColumnImpl(ChunkedArrayColumn::Make(column->name, std::move(values)),
                                       zuna::PandasDtypeName(*target), /*skip_integer_null_check=*/false, parallel);
  if (!cast.ok() && cast.status().IsInvalid()) {
    // (a category the target cannot hold fails the cast as a whole, in pandas' words)
    return arrow::Status::Invalid("ValueError: Cannot cast ", from, " dtype to ", zuna::PandasDtypeName(*target));
  }
  return cast;
}

// The range of an integer type, as NumPy checks a Python int bound for it.
std::pair<int64_t, uint64_t> IntegerRange(const arrow::DataType& type) {
  const int bits = type.bit_width();
  if (arrow::is_unsigned_integer(type.id())) {
    return {0, bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1};
  }
  return {bits == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1)),
          bits == 64 ? uint64_t{std::numeric_limits<int64_t>::max()} : (uint64_t{1} << (bits - 1)) - 1};
}

// Texts bound for numbers as NumPy converts an object column (or pandas' string dtype): Python's
// int() or float() of each value in order, an integer fitting the target, the first failure
// being the error.
arrow::Result<std::shared_ptr<Column>> CastTextsToNumbers(const std::shared_ptr<Column>& column,
                                                          const std::shared_ptr<arrow::DataType>& target,
                                                          bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (arrow::is_floating(target->id())) {
    ARROW_ASSIGN_OR_RAISE(auto floats, PythonFloats(values));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(arrow::Datum(floats), target, false, parallel));
    ARROW_ASSIGN_OR_RAISE(auto kept, zuna::NaNToNull(cast.chunked_array()));
    return ChunkedArrayColumn::Make(column->name, std::move(kept));
  }
  if (column->pyarrow_storage && column->NullCount() > 0) {
    // pandas' Arrow-stored texts refuse a missing value before reading any text.
    return arrow::Status::Invalid(
        "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NAType'");
  }
  const auto [low, high] = IntegerRange(*target);
  auto ints = PythonIntsWithin(values, IntegerBounds{low, high, zuna::PandasDtypeName(*target)});
  if (!ints.ok() && column->IsNullableDtype() && ints.status().message().ends_with("not 'NoneType'")) {
    // pandas' string dtype holds a missing text as its NA.
    return arrow::Status::Invalid(
        "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NAType'");
  }
  ARROW_ASSIGN_OR_RAISE(auto integers, std::move(ints));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(arrow::Datum(integers), target, false, parallel));
  return ChunkedArrayColumn::Make(column->name, cast.chunked_array());
}

// Values as NumPy makes durations of them: integers (booleans as 0 and 1) count the unit's
// ticks, uint64 wrapping around as int64; floats are truncated toward zero, NaN, infinities and
// floats past int64 giving NaT. Times are refused in pandas' words.
arrow::Result<std::shared_ptr<Column>> CastToDurations(const std::shared_ptr<Column>& column,
                                                       const std::shared_ptr<arrow::DataType>& target,
                                                       bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  const auto id = values->type()->id();
  if (id == arrow::Type::TIMESTAMP) {
    return arrow::Status::Invalid("TypeError: Cannot cast DatetimeArray to dtype ", zuna::PandasDtypeName(*target));
  }
  if (id == arrow::Type::DURATION) {
    ARROW_RETURN_NOT_OK(CheckDurationsFit(*values, static_cast<const arrow::DurationType&>(*values->type()),
                                          static_cast<const arrow::DurationType&>(*target).unit()));
  }
  if (arrow::is_floating(id)) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum wide, zuna::CastTo(arrow::Datum(values), arrow::float64(), false, parallel));
    arrow::ArrayVector chunks;
    for (const auto& chunk : wide.chunked_array()->chunks()) {
      const auto& floats = static_cast<const arrow::DoubleArray&>(*chunk);
      arrow::Int64Builder ticks;
      ARROW_RETURN_NOT_OK(ticks.Reserve(floats.length()));
      for (int64_t i = 0; i < floats.length(); ++i) {
        const double value = floats.Value(i);
        constexpr double kTwoTo63 = 9223372036854775808.0;
        if (floats.IsNull(i) || !(std::trunc(value) < kTwoTo63 && std::trunc(value) > -kTwoTo63)) {
          ticks.UnsafeAppendNull();
        } else {
          ticks.UnsafeAppend(static_cast<int64_t>(value));
        }
      }
      ARROW_ASSIGN_OR_RAISE(auto counted, ticks.Finish());
      chunks.push_back(std::move(counted));
    }
    ARROW_ASSIGN_OR_RAISE(values, arrow::ChunkedArray::Make(std::move(chunks), arrow::int64()));
  } else if (id != arrow::Type::DURATION && id != arrow::Type::INT64) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum counts, zuna::CastTo(arrow::Datum(values), arrow::int64(), false, parallel));
    values = counts.chunked_array();
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(arrow::Datum(values), target, false, parallel));
  return ChunkedArrayColumn::Make(column->name, cast.chunked_array());
}

}  // namespace

namespace internal {

namespace {

// A categorical cast as pandas casts it: an integer target refuses a missing value; otherwise
// every category, used or not, is cast and taken by the codes, a missing value becoming the
// target's own (NaN, NaT, "nan" for a text). A category the target cannot hold fails the cast
// as a whole, in pandas' words, but float categories wrap into integers as NumPy casts them.
arrow::Result<std::shared_ptr<Column>> CastCategorical(const std::shared_ptr<Column>& column, const std::string& dtype,
                                                       const std::shared_ptr<arrow::DataType>& target, bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (arrow::is_integer(target->id()) && values->null_count() > 0) {
    return arrow::Status::Invalid("ValueError: Cannot convert float NaN to integer");
  }
  if (values->length() == 0) {
    ARROW_ASSIGN_OR_RAISE(auto none, arrow::ChunkedArray::MakeEmpty(target));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, std::move(none)));
  }
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyCategories(std::move(values), /*use_threads=*/false));
  values = std::move(unified.column);
  const std::shared_ptr<arrow::Array>& categories = unified.categories;
  const auto& type = static_cast<const arrow::DictionaryType&>(*values->type());
  // (float categories bound for integers NumPy casts as they are, wrapping)
  const bool wraps = arrow::is_floating(type.value_type()->id()) && arrow::is_integer(target->id());
  auto cast = CastColumnImpl(ChunkedArrayColumn::Make(column->name, std::make_shared<arrow::ChunkedArray>(categories)),
                             dtype, /*skip_integer_null_check=*/wraps, parallel);
  if (!cast.ok()) {
    if (!cast.status().IsInvalid()) return cast.status();
    // (categories of pandas' string dtype go by its name)
    const bool strings = column->HasNullableCategories() && zuna::check_is_string_like(type.value_type());
    return arrow::Status::Invalid("ValueError: Cannot cast ",
                                  strings ? std::string("string") : zuna::PandasDtypeName(*type.value_type()),
                                  " dtype to ", dtype);
  }
  ARROW_ASSIGN_OR_RAISE(auto cast_categories, (*cast)->ToChunkedArray());
  arrow::ArrayVector chunks;
  for (const auto& chunk : values->chunks()) {
    const auto& codes = static_cast<const arrow::DictionaryArray&>(*chunk).indices();
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken,
                          zuna::CallFunction("take", {arrow::Datum(cast_categories), arrow::Datum(codes)}));
    for (const auto& piece : taken.chunked_array()->chunks()) chunks.push_back(piece);
  }
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make(std::move(chunks), cast_categories->type()));
  if (target->id() == arrow::Type::STRING && out->null_count() > 0 && !column->HasNullableCategories()) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum filled,
                          zuna::CallFunction("coalesce", {arrow::Datum(out), arrow::Datum(std::string("nan"))}));
    out = filled.chunked_array();
  }
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, std::move(out)));
}

arrow::Result<std::shared_ptr<Column>> CastValues(const std::shared_ptr<Column>& column, const std::string& dtype,
                                                  bool skip_integer_null_check, bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto target, toArrowDataType(dtype));
  const auto& type = column->Type();
  if (HoldsPythonObjects(*type) || column->IsObjectDtype()) {
    // pandas converts each value of an object column (mixed values, bytes, numbers or times
    // held as objects) by its own type.
    // (pandas makes its categorical; one here holds categories of one kind)
    const auto several_kinds = arrow::Status::NotImplemented(
        "astype('category') is not supported for the object column ", column->name->ToString(),
        " of values of several types: its categories would be of several kinds");
    if (dtype == "category" && IsMixedValues(*type)) {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      if (TimesBesideNumbers(*values)) return several_kinds;
    }
    auto cast = dtype == "category" ? PandasAstypeCategory(column, several_kinds.message())
                                    : PandasSeriesCall(column, "astype", dtype);
    if (!cast.ok() && dtype == "category" && IsInternalErrorText(cast.status().message())) return several_kinds;
    return cast;
  }
  if (HoldsArrowDtype(*column) || (HoldsArrowCategories(*column) && dtype != "category")) {
    // pandas casts a pd.ArrowDtype column by pyarrow's rules (texts of times in ISO form,
    // truth refused beside a missing value), a categorical of such categories too (NA where
    // a value is missing).
    return PandasSeriesCall(column, "astype", dtype);
  }
  if (arrow::is_decimal(type->id())) {
    // pandas holds decimals as Python's Decimal objects and casts each by its own rules; the
    // digits of each text (1.5 beside 2.25) the column's one scale does not keep.
    if (target->id() == arrow::Type::STRING || target->id() == arrow::Type::DICTIONARY) {
      return arrow::Status::NotImplemented("astype('", dtype, "') is not supported for the column ",
                                           column->name->ToString(),
                                           " of Decimal values: their texts depend on digits it does not keep");
    }
    return PandasSeriesCall(column, "astype", dtype);
  }
  if (type->id() == arrow::Type::DICTIONARY && target->id() == arrow::Type::DICTIONARY) {
    return column;  // a categorical keeps its categories and their order
  }
  if (type->id() == arrow::Type::HALF_FLOAT && target->id() != arrow::Type::STRING) {
    if (target->id() == arrow::Type::DICTIONARY) {
      return arrow::Status::NotImplemented("float16 indexes are not supported");
    }
    // (the checks of an integer target name the float16 dtype, as pandas)
    if (!skip_integer_null_check && arrow::is_integer(target->id())) {
      ARROW_RETURN_NOT_OK(CheckIntegerTarget(*column, *target));
    }
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(values, WidenedHalves(std::move(values)));
    return CastValues(ChunkedArrayColumn::Make(column->name, std::move(values)), dtype,
                      /*skip_integer_null_check=*/true, parallel);
  }
  if (type->id() == arrow::Type::DICTIONARY) {
    const auto& categories = static_cast<const arrow::DictionaryType&>(*type).value_type();
    if (zuna::check_is_string_like(categories) &&
        (target->id() == arrow::Type::TIMESTAMP || target->id() == arrow::Type::DURATION)) {
      // pandas casts texts of categories to times as NumPy reads them (ISO forms only).
      return PandasSeriesCall(column, "astype", dtype);
    }
    if (IsDateTimeLikeColumn(column) || categories->id() == arrow::Type::DURATION) {
      return CastCategoricalTimes(column, target, parallel);
    }
  }
  if (type->id() == arrow::Type::DICTIONARY && target->id() != arrow::Type::BOOL) {
    return CastCategorical(column, dtype, target, parallel);
  }
  if (zuna::check_is_string_like(type) && target->id() == arrow::Type::DURATION) {
    // pandas reads duration texts ("1 day", "3") by its own rules.
    return PandasSeriesCall(column, "astype", dtype);
  }
  if (zuna::check_is_string_like(type) && target->id() == arrow::Type::TIMESTAMP) {
    std::shared_ptr<Column> texts = column;
    if (type->id() != arrow::Type::STRING) {
      ARROW_ASSIGN_OR_RAISE(texts, AsType(column, arrow::utf8(), /*safe=*/false, parallel));
    }
    return string_to_datetime(texts, dtype, "raise", /*astype_fallback=*/true,
                              velocane::Scalar::Null(), parallel);
  }
  const bool texts = zuna::check_is_string_like(type) || (type->id() == arrow::Type::NA && column->Length() > 0);
  if (texts &&
      (arrow::is_integer(target->id()) || (arrow::is_floating(target->id()) && type->id() != arrow::Type::NA))) {
    return CastTextsToNumbers(column, target, parallel);
  }
  if (type->id() == arrow::Type::TIMESTAMP && target->id() == arrow::Type::TIMESTAMP &&
      !static_cast<const arrow::TimestampType&>(*type).timezone().empty()) {
    return arrow::Status::Invalid(
        "TypeError: Cannot use .astype to convert from timezone-aware dtype to timezone-naive dtype. "
        "Use obj.tz_localize(None) or obj.tz_convert('UTC').tz_localize(None) instead.");
  }
  const bool times = type->id() == arrow::Type::TIMESTAMP || type->id() == arrow::Type::DURATION;
  if (times && (arrow::is_floating(target->id()) ||
                (type->id() == arrow::Type::DURATION && target->id() == arrow::Type::TIMESTAMP))) {
    return arrow::Status::Invalid("TypeError: Cannot cast ", zuna::PandasArrayName(*type), " to dtype ",
                                  zuna::PandasDtypeName(*target));
  }
  if ((arrow::is_integer(type->id()) || type->id() == arrow::Type::BOOL) && type->id() != arrow::Type::INT64 &&
      target->id() == arrow::Type::TIMESTAMP) {
    // pandas reads the numbers as int64 counts of the unit (unsigned ones past int64 wrap).
    ARROW_ASSIGN_OR_RAISE(auto counts, AsType(column, arrow::int64(), /*safe=*/false, parallel));
    return CastValues(counts, dtype, skip_integer_null_check, parallel);
  }
  if (type->id() == arrow::Type::TIMESTAMP && target->id() == arrow::Type::TIMESTAMP) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_RETURN_NOT_OK(CheckTimesFit(*values, static_cast<const arrow::TimestampType&>(*type),
                                      static_cast<const arrow::TimestampType&>(*target).unit()));
  }
  if (!skip_integer_null_check && arrow::is_integer(target->id())) {
    ARROW_RETURN_NOT_OK(CheckIntegerTarget(*column, *target));
  }
  if ((type->id() == arrow::Type::TIMESTAMP || type->id() == arrow::Type::DURATION) &&
      target->id() == arrow::Type::INT64 && column->NullCount() > 0) {
    // NaT is the smallest int64.
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto counts, zuna::CastTo(arrow::Datum(values), arrow::int64(), false, parallel));
    ARROW_ASSIGN_OR_RAISE(auto filled,
                          zuna::CallFunction("coalesce", {counts, arrow::Datum(std::numeric_limits<int64_t>::min())}));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, filled.chunked_array()));
  }
  if (type->id() == arrow::Type::TIMESTAMP && target->id() == arrow::Type::TIMESTAMP) {
    const auto unit = static_cast<const arrow::TimestampType&>(*target).unit();
    if (static_cast<const arrow::TimestampType&>(*type).unit() > unit) {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(values, FlooredTimestamps(values, unit, parallel));
      return AsType(ChunkedArrayColumn::Make(column->name, std::move(values)), target,
                    /*safe=*/false, parallel);
    }
  }
  if (target->id() == arrow::Type::DURATION) return CastToDurations(column, target, parallel);
  const bool is_range = dynamic_cast<const RangeColumn*>(column.get()) != nullptr;
  if (!is_range &&
      (target->id() == arrow::Type::STRING || target->id() == arrow::Type::BOOL)) {
    return PandasTextOrTruth(column, target, parallel);
  }
  ARROW_ASSIGN_OR_RAISE(auto cast, AsType(column, target, /*safe=*/false, parallel));
  if (cast == column || !arrow::is_floating(target->id())) return cast;
  // Texts such as "nan" become NaN, which pandas holds as missing.
  ARROW_ASSIGN_OR_RAISE(auto values, cast->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(values, zuna::NaNToNull(values));
  return ChunkedArrayColumn::Make(cast->name, std::move(values));
}

}  // namespace

// The cast values in the dtype named: a nullable one where `dtype` names it, NumPy's otherwise
// (objects cast are objects no more).
arrow::Result<std::shared_ptr<Column>> CastColumnImpl(const std::shared_ptr<Column>& column,
                                                      const std::string& dtype,
                                                      bool skip_integer_null_check, bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto cast, CastValues(column, dtype, skip_integer_null_check, parallel));
  if (column->Type()->id() == arrow::Type::DICTIONARY && cast->Type()->id() != arrow::Type::DICTIONARY &&
      !HoldsArrowCategories(*column)) {
    // (a missing value of a categorical is NaN among the objects it is cast to; NA where the
    // categories are of a nullable dtype)
    const bool objects = cast->Type()->id() == arrow::Type::BOOL || cast->Type()->id() == arrow::Type::STRING;
    cast = MarkedMissing(cast, objects && column->HasNullableCategories() ? MissingMarker::kNA : MissingMarker::kNaN);
  }
  // A nullable column cast to a categorical keeps its dtype as the categories', and so does one
  // of pd.ArrowDtype (HoldsArrowCategories).
  const bool arrow_categories = dtype == "category" && HoldsArrowDtype(*column);
  const bool nullable = IsNullableDtypeName(dtype) ||
                        (dtype == "category" && !arrow_categories &&
                         (column->IsNullableDtype() || column->HasNullableCategories()));
  const bool kept = (cast->nullable_dtype == nullable && !cast->object_dtype) ||
                    dynamic_cast<const RangeColumn*>(cast.get()) != nullptr;
  if (kept && !arrow_categories) {
    return cast;
  }
  ARROW_ASSIGN_OR_RAISE(auto values, cast->ToChunkedArray());
  if (arrow_categories && values->type()->id() == arrow::Type::DICTIONARY &&
      static_cast<const arrow::DictionaryType&>(*values->type()).value_type()->id() == arrow::Type::NA) {
    // (no category: pandas' categories keep the column's pd.ArrowDtype)
    const auto& codes = static_cast<const arrow::DictionaryType&>(*values->type()).index_type();
    ARROW_ASSIGN_OR_RAISE(auto missing, arrow::MakeArrayOfNull(arrow::dictionary(codes, column->Type()),
                                                               values->length()));
    values = std::make_shared<arrow::ChunkedArray>(std::move(missing));
  }
  auto made = WithMissingMarker(ChunkedArrayColumn::Make(cast->name, std::move(values), nullable), cast->missing);
  made->pyarrow_storage = arrow_categories;
  return std::static_pointer_cast<Column>(std::move(made));
}

arrow::Result<std::shared_ptr<ZunaTable>> CastColumns(const std::shared_ptr<ZunaTable>& table,
                                                      const Names& names,
                                                      const std::vector<std::string>& dtypes,
                                                      bool skip_integer_null_check) {
  if (names.empty() && dtypes.size() == 1) {
    return CastAllColumns(table, dtypes.front(), skip_integer_null_check);
  }
  if (names.size() == dtypes.size()) {
    return CastNamedColumns(table, names, dtypes, skip_integer_null_check);
  }
  return arrow::Status::Invalid("InternalError: CastColumns: keys.size != dtypes.size");
}

}  // namespace internal

llvm::Expected<std::pair<TableHandle, runa::Chain>> cast(const TableHandle& table,
                                                         const Names& names,
                                                         const std::vector<std::string>& dtypes) {
  auto cast = RunTableKernel("cast", table, [&](const std::shared_ptr<ZunaTable>& t) {
    return internal::CastColumns(t, names, dtypes, /*skip_integer_null_check=*/false);
  });
  if (!cast) return cast;
  // The cast table's names are NumPy's dtypes: a cast column leaves Arrow's storage, which the
  // kernels' rule keeps for namesakes; a categorical keeps its categories' storage.
  const auto moved = [&](const Column& column) {
    if (names.empty()) return dtypes.front() != "category";
    for (size_t k = 0; k < names.size(); ++k) {
      if (column.name == names[k]) return dtypes[k] != "category";
    }
    return false;
  };
  const auto& index = cast->first.table->index_columns;
  cast->first.table = WithFlaggedColumns(cast->first.table, &Column::pyarrow_storage, [&](const Column& column) {
    for (const auto& level : index) {
      if (level.get() == &column) return false;
    }
    return moved(column);
  }, /*value=*/false);
  return cast;
}

}  // namespace zunabe
