// Values changed cell by cell: nulls filled, one value or a pattern replaced, a series mapped
// through another series.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/relational/where.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/category_codes.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/error_wording.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/table/integer_fit.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/unmatched_rows.h"
#include "velocane/backends/zuna/compute/value_kernels.h"
#include "velocane/lib/column_name_compare.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/rows/take.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace {

using velocane::Scalar;

// The fill as an Arrow scalar of `type` (a NaN fill is null: it fills nothing).
arrow::Result<std::shared_ptr<arrow::Scalar>> FillAs(const std::shared_ptr<Scalar>& fill,
                                                     const std::shared_ptr<arrow::DataType>& type) {
  ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(fill));
  if (type != nullptr && scalar->type->id() != type->id()) {
    const auto options = arrow::compute::CastOptions::Unsafe(type);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CallFunction("cast", {scalar}, &options));
    scalar = cast.scalar();
  }
  return zuna::NaNToNull(scalar);
}

// The column cast to the dtype, float NaN (from text, say) as null.
arrow::Result<std::shared_ptr<Column>> CastToDtype(const std::shared_ptr<Column>& column,
                                                   const std::shared_ptr<arrow::DataType>& type) {
  ARROW_ASSIGN_OR_RAISE(auto cast, AsType(column, type, /*safe=*/false, /*use_threads=*/true));
  if (cast == column) return cast;
  ARROW_ASSIGN_OR_RAISE(auto values, cast->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(values, zuna::NaNToNull(values));
  return ChunkedArrayColumn::Make(cast->name, std::move(values));
}

bool IsTimeType(arrow::Type::type id) { return id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION; }

// A time or a duration filled into a column that holds nothing but missing values: pandas keeps
// the column's unit where it holds the same kind (naive times for a naive time), else it infers
// nanoseconds.
arrow::Result<std::shared_ptr<arrow::Scalar>> TimeFillOfMissingColumn(const arrow::DataType& column,
                                                                      const std::shared_ptr<arrow::Scalar>& fill) {
  const auto& type = *fill->type;
  std::shared_ptr<arrow::DataType> target;
  if (type.id() == arrow::Type::TIMESTAMP) {
    const bool naive_times = column.id() == arrow::Type::TIMESTAMP &&
                             static_cast<const arrow::TimestampType&>(column).timezone().empty();
    const auto& zone = static_cast<const arrow::TimestampType&>(type).timezone();
    target = arrow::timestamp(
        naive_times ? static_cast<const arrow::TimestampType&>(column).unit() : arrow::TimeUnit::NANO, zone);
  } else {
    target = arrow::duration(column.id() == arrow::Type::DURATION
                                 ? static_cast<const arrow::DurationType&>(column).unit()
                                 : arrow::TimeUnit::NANO);
  }
  if (target->Equals(type)) return fill;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(arrow::Datum(fill), target, /*safe=*/true, false));
  return cast.scalar();
}

// pandas' refusal of a value that a nullable integer or float dtype cannot hold (a boolean, a
// text, or for integers a float that is no whole number). NaT counts as a time: pandas refuses
// it too.
arrow::Status CheckNullableNumberValue(const arrow::DataType& type, const arrow::Scalar& fill) {
  const auto id = type.id();
  const auto fill_id = fill.type->id();
  bool refused = fill_id == arrow::Type::BOOL || fill_id == arrow::Type::STRING || IsTimeType(fill_id);
  if (arrow::is_integer(id) && fill_id == arrow::Type::DOUBLE && fill.is_valid) {
    const double v = static_cast<const arrow::DoubleScalar&>(fill).value;
    refused = !std::isfinite(v) || v != std::trunc(v);
  }
  if (!refused) return arrow::Status::OK();
  return arrow::Status::Invalid("TypeError: Invalid value '", fill.is_valid ? PythonStrOfScalar(fill) : "NaT",
                                "' for dtype '", NullableDtypeNameOf(type), "'");
}

// The same for a fill, checked where a value is missing.
arrow::Status CheckNullableNumberFill(const Column& column, const arrow::Scalar& fill) {
  const auto id = column.Type()->id();
  if ((!fill.is_valid && !IsTimeType(fill.type->id())) || !column.IsNullableDtype() || column.NullCount() == 0 ||
      !(arrow::is_integer(id) || arrow::is_floating(id))) {
    return arrow::Status::OK();
  }
  return CheckNullableNumberValue(*column.Type(), fill);
}

// The fill of a nullable integer column as a scalar of its type, as pandas writes it: NumPy
// reads the Python integer (a whole float as one) as a C long (uint32 and uint64 as an unsigned
// one), then refuses a value outside the dtype.
arrow::Result<std::shared_ptr<arrow::Scalar>> NullableIntegerFill(const std::shared_ptr<arrow::DataType>& type,
                                                                  const std::shared_ptr<arrow::Scalar>& fill) {
  const auto id = fill->type->id();
  if (!fill->is_valid || !(arrow::is_integer(id) || arrow::is_floating(id)) || fill->type->Equals(*type)) {
    return fill;
  }
  bool negative = false;
  uint64_t magnitude = 0;  // the value itself when not negative
  bool past_uint64 = false;
  if (arrow::is_floating(id)) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum as_double, zuna::CastTo(arrow::Datum(fill), arrow::float64(), false, false));
    const double v = as_double.scalar_as<arrow::DoubleScalar>().value;
    negative = v < 0;
    past_uint64 = negative ? v < -0x1p63 : v >= 0x1p64;
    if (!past_uint64) magnitude = static_cast<uint64_t>(negative ? -v : v);
  } else if (arrow::is_unsigned_integer(id)) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum as_uint, zuna::CastTo(arrow::Datum(fill), arrow::uint64(), false, false));
    magnitude = as_uint.scalar_as<arrow::UInt64Scalar>().value;
  } else {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum as_int, zuna::CastTo(arrow::Datum(fill), arrow::int64(), false, false));
    const int64_t v = as_int.scalar_as<arrow::Int64Scalar>().value;
    negative = v < 0;
    magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  }
  const bool c_long = negative ? magnitude <= (uint64_t{1} << 63) : magnitude < (uint64_t{1} << 63);
  if (past_uint64 || (!c_long && !(arrow::is_unsigned_integer(type->id()) && type->bit_width() >= 32 && !negative))) {
    return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long");
  }
  std::shared_ptr<arrow::Scalar> exact;
  if (negative) {
    exact = std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(uint64_t{0} - magnitude));
  } else {
    exact = std::make_shared<arrow::UInt64Scalar>(magnitude);
  }
  if (!FitsInteger(*exact, *type)) {
    return arrow::Status::Invalid("OverflowError: Python integer ", negative ? "-" : "", magnitude,
                                  " out of bounds for ", type->ToString());
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(arrow::Datum(exact), type, false, false));
  return cast.scalar();
}

// A NaT fill (a missing time): pandas writes NaT objects into NumPy floats and objects of texts,
// refuses it in nullable dtypes and categories of numbers, and leaves every other column with
// missing values as it is (NaT is their missing value). Null where the caller's general rule
// applies (no value missing).
arrow::Result<std::shared_ptr<Column>> FillWithNaT(const std::shared_ptr<Column>& column,
                                                   const std::shared_ptr<arrow::Scalar>& value) {
  const auto id = column->Type()->id();
  if (value->is_valid || !IsTimeType(value->type->id()) || HoldsPythonObjects(*column->Type())) return nullptr;
  if (id == arrow::Type::DICTIONARY) {
    // Categories of numbers or booleans hold no NaT, checked whether or not a value is missing.
    const auto category_id = static_cast<const arrow::DictionaryType&>(*column->Type()).value_type()->id();
    if (arrow::is_integer(category_id) || arrow::is_floating(category_id) || category_id == arrow::Type::BOOL) {
      return arrow::Status::Invalid(
          "TypeError: Cannot setitem on a Categorical with a new category (NaT), set the categories first");
    }
    return column;
  }
  if (column->NullCount() == 0) return nullptr;
  if (column->IsNullableDtype()) {
    if (id == arrow::Type::BOOL) return arrow::Status::Invalid("TypeError: Invalid value 'NaT' for dtype 'boolean'");
    ARROW_RETURN_NOT_OK(CheckNullableNumberFill(*column, *value));
    return column;
  }
  if (!(arrow::is_floating(id) || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
        id == arrow::Type::NA)) {
    return column;
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (column->NullCount() == column->Length()) {
    // NaT objects only.
    ARROW_ASSIGN_OR_RAISE(auto nats, arrow::MakeArrayOfNull(arrow::timestamp(arrow::TimeUnit::NANO), column->Length()));
    return WithMissingMarker(ChunkedArrayColumn::Make(column->name, std::make_shared<arrow::ChunkedArray>(nats),
                                                      false, true),
                             MissingMarker::kNaT);
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {values}));
  ARROW_ASSIGN_OR_RAISE(auto mixed, MixedValues(values, missing, arrow::Datum(value)));
  return WithMissingMarker(ChunkedArrayColumn::Make(column->name, std::move(mixed)), MissingMarker::kNaT);
}

arrow::Result<std::shared_ptr<Column>> FillColumnAsPandas(std::shared_ptr<Column> column,
                                                          std::shared_ptr<arrow::Scalar> value, bool cast_first) {
  if (!value->is_valid && !IsTimeType(value->type->id())) {
    // A NaN fill leaves every missing value missing; objects and texts hold it as NaN, and
    // pandas infers their dtype again.
    const auto id = column->Type()->id();
    const bool texts = (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) && !column->IsNullableDtype();
    const bool objects = HoldsPythonObjects(*column->Type()) || column->IsObjectDtype();
    if (!objects && !(texts && column->NullCount() > 0)) return column;
    return internal::PandasSeriesCall(column, "fillna",
                                      std::make_shared<arrow::DoubleScalar>(std::numeric_limits<double>::quiet_NaN()),
                                      internal::PandasScalarForm::kPyArrowValue);
  }
  if (HoldsArrowDtype(*column)) {
    // pandas converts a fill of pd.ArrowDtype values by pyarrow: its casts and refusals.
    auto filled = internal::PandasSeriesCall(column, "fillna", value, internal::PandasScalarForm::kFillValue);
    if (!filled.ok()) return WithPyarrowErrorAsBuiltin(filled.status());
    return filled;
  }
  if (HoldsPythonObjects(*column->Type())) {
    // pandas fills an object column of mixed values and infers its dtype again.
    return internal::PandasSeriesCall(column, "fillna", value, internal::PandasScalarForm::kFillValue);
  }
  ARROW_ASSIGN_OR_RAISE(auto nat_filled, FillWithNaT(column, value));
  if (nat_filled != nullptr) return nat_filled;
  ARROW_RETURN_NOT_OK(CheckNullableNumberFill(*column, *value));
  const auto id = column->Type()->id();
  if (column->IsNullableDtype() && arrow::is_integer(id) && column->NullCount() > 0) {
    ARROW_ASSIGN_OR_RAISE(value, NullableIntegerFill(column->Type(), value));
  }
  if (value->is_valid && arrow::is_floating(id) && id != arrow::Type::HALF_FLOAT &&
      (arrow::is_integer(value->type->id()) || value->type->id() == arrow::Type::DOUBLE)) {
    // A Python number is weak: it takes the float column's type (rounded; past float32's range,
    // infinity), as pandas fills it.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum narrowed, zuna::CastTo(arrow::Datum(value), column->Type(), false, false));
    value = narrowed.scalar();
  }
  const auto fill_id = value->type->id();
  const auto is_number = [](arrow::Type::type t) {
    return arrow::is_integer(t) || arrow::is_floating(t) || t == arrow::Type::BOOL;
  };
  if (value->is_valid && column->IsNullableDtype() && id == arrow::Type::BOOL && fill_id != arrow::Type::BOOL &&
      column->NullCount() > 0) {
    return arrow::Status::Invalid("TypeError: Invalid value '", PythonStrOfScalar(*value), "' for dtype 'boolean'");
  }
  const bool times = IsTimeType(id);
  // (a time or a duration among numbers or texts that hold values: pandas keeps both)
  const bool time_beside_values = IsTimeType(fill_id) && (is_number(id) || id == arrow::Type::STRING) &&
                                  column->NullCount() < column->Length();
  const bool text_beside_number = (fill_id == arrow::Type::STRING && (is_number(id) || times)) ||
                                  (id == arrow::Type::STRING && is_number(fill_id)) ||
                                  (times && is_number(fill_id)) || time_beside_values ||
                                  (arrow::is_floating(id) && fill_id == arrow::Type::BOOL);
  if (value->is_valid &&
      (((times || id == arrow::Type::STRING) && is_number(fill_id)) ||
       (arrow::is_floating(id) && fill_id == arrow::Type::BOOL)) &&
      column->Length() > 0 && column->NullCount() == column->Length()) {
    // Nothing but the fill remains: pandas infers the number's dtype (texts too, the string
    // dtype included; booleans in place of NaN).
    ARROW_ASSIGN_OR_RAISE(auto values, zuna::MakeChunkedArrayFromScalar(*value, column->Length()));
    return ChunkedArrayColumn::Make(column->name, std::move(values));
  }
  if (value->is_valid && column->NullCount() > 0 && text_beside_number) {
    // A text beside numbers, or a number or a text beside times, makes an object column holding
    // both, each as it is.
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {values}));
    ARROW_ASSIGN_OR_RAISE(auto mixed, MixedValues(values, missing, arrow::Datum(value)));
    return ChunkedArrayColumn::Make(column->name, std::move(mixed));
  }
  if (id == arrow::Type::DICTIONARY) {
    // pandas fills a categorical with one of its categories only, checked whether or not a
    // value is missing.
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto unified, UnifyCategories(std::move(values), /*use_threads=*/true));
    const auto& type = static_cast<const arrow::DictionaryType&>(*unified.column->type());
    ARROW_ASSIGN_OR_RAISE(auto code, CategoryCode(*unified.categories, type.index_type(), *value));
    if (value->is_valid && column->NullCount() > 0) {
      // The missing codes take the fill's code: the column stays a categorical.
      arrow::ArrayVector indices;
      for (const auto& chunk : unified.column->chunks()) {
        indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
      }
      ARROW_ASSIGN_OR_RAISE(auto codes, arrow::ChunkedArray::Make(std::move(indices), type.index_type()));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum filled_codes, zuna::FillNull(codes, code));
      ARROW_ASSIGN_OR_RAISE(auto categorical, WithCategoriesOf(*unified.column, *filled_codes.chunked_array()));
      return ChunkedArrayColumn::Make(column->name, std::move(categorical));
    }
    column = ChunkedArrayColumn::Make(column->name, std::move(unified.column));
  }
  if (value->is_valid && IsTimeType(fill_id) && column->NullCount() > 0 && id != arrow::Type::DICTIONARY) {
    if (column->NullCount() == column->Length()) {
      ARROW_ASSIGN_OR_RAISE(auto time, TimeFillOfMissingColumn(*column->Type(), value));
      ARROW_ASSIGN_OR_RAISE(auto values, zuna::MakeChunkedArrayFromScalar(*time, column->Length()));
      return ChunkedArrayColumn::Make(column->name, std::move(values));
    }
    if (fill_id == id && !value->type->Equals(*column->Type()) &&
        (id == arrow::Type::DURATION || static_cast<const arrow::TimestampType&>(*value->type).timezone() ==
                                            static_cast<const arrow::TimestampType&>(*column->Type()).timezone())) {
      // The column keeps its unit: pandas drops what a finer fill holds beyond it.
      const auto options = arrow::compute::CastOptions::Unsafe(column->Type());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CallFunction("cast", {value}, &options));
      value = cast.scalar();
    }
    if (times && fill_id != id) {
      // Times beside durations: an object column holding both, each as it is.
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {values}));
      ARROW_ASSIGN_OR_RAISE(auto mixed, MixedValues(values, missing, arrow::Datum(value)));
      return ChunkedArrayColumn::Make(column->name, std::move(mixed));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto column_filled, ColumnFillNAWithScalar(column, value, false));
  if (!cast_first && column->IsNullableDtype()) {
    // A nullable dtype keeps its dtype: pandas casts the fill to it.
    ARROW_ASSIGN_OR_RAISE(auto values, column_filled->ToChunkedArray());
    column_filled = WithValuesOf(*column, std::move(values));
  }
  return column_filled;
}

}  // namespace

arrow::Result<std::shared_ptr<Column>> FillColumnWithScalar(const std::shared_ptr<Column>& column,
                                                            const std::shared_ptr<Scalar>& fill) {
  ARROW_ASSIGN_OR_RAISE(auto value, FillAs(fill, nullptr));
  return FillColumnAsPandas(column, std::move(value), false);
}

arrow::Result<std::shared_ptr<ZunaTable>> FillNATable(std::shared_ptr<ZunaTable> table,
                                                      const std::shared_ptr<Scalar>& fill,
                                                      const NameVector& keys,
                                                      const std::vector<std::string>& dtypes) {
  const size_t n = table->data_columns.size();
  // Per data column: the dtype it is cast to first, if any.
  std::vector<std::shared_ptr<arrow::DataType>> targets(n);
  if (keys.empty() && dtypes.size() == 1) {
    ARROW_ASSIGN_OR_RAISE(auto type, toArrowDataType(dtypes.front()));
    targets.assign(n, type);
  } else if (!keys.empty() || !dtypes.empty()) {
    if (keys.size() != dtypes.size()) {
      return arrow::Status::Invalid("InternalError: CastColumns: keys.size != dtypes.size");
    }
    std::vector<int> dtype_of(n, -1);
    for (size_t k = 0; k < keys.size(); ++k) {
      bool matched = false;
      for (size_t i = 0; i < n; ++i) {
        if (table->data_columns[i]->name == keys[k]) {
          dtype_of[i] = static_cast<int>(k);
          matched = true;
        }
      }
      if (!matched) {
        return arrow::Status::Invalid("KeyError: no column found: ", keys[k]->ToString());
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (dtype_of[i] < 0) continue;
      ARROW_ASSIGN_OR_RAISE(targets[i], toArrowDataType(dtypes[dtype_of[i]]));
    }
  }
  ColumnVector filled;
  filled.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::shared_ptr<Column> column = table->data_columns[i];
    if (targets[i] != nullptr) {
      ARROW_ASSIGN_OR_RAISE(column, CastToDtype(column, targets[i]));
    }
    ARROW_ASSIGN_OR_RAISE(auto value, FillAs(fill, targets[i]));
    ARROW_ASSIGN_OR_RAISE(auto column_filled, FillColumnAsPandas(std::move(column), std::move(value),
                                                                 targets[i] != nullptr));
    filled.push_back(std::move(column_filled));
  }
  return ZunaTable::Make(std::move(filled), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

namespace {

bool IsNaN(const Scalar& scalar) {
  if (!scalar.is_valid) return false;
  if (scalar.type() == Scalar::Type::F64) return std::isnan(static_cast<const velocane::F64Scalar&>(scalar).value);
  if (scalar.type() == Scalar::Type::F32) return std::isnan(static_cast<const velocane::F32Scalar&>(scalar).value);
  return false;
}

bool IsNumberType(arrow::Type::type id) {
  return arrow::is_integer(id) || id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
}

// The number a valid integer or float scalar holds (a long double holds every 64-bit integer).
arrow::Result<long double> NumberOf(const arrow::Scalar& scalar) {
  const auto id = scalar.type->id();
  const auto wanted = arrow::is_unsigned_integer(id) ? arrow::uint64()
                      : arrow::is_integer(id)        ? arrow::int64()
                                                     : arrow::float64();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast,
                        zuna::CastTo(arrow::Datum(scalar.GetSharedPtr()), wanted, /*safe=*/false, false));
  if (arrow::is_unsigned_integer(id)) return static_cast<long double>(cast.scalar_as<arrow::UInt64Scalar>().value);
  if (arrow::is_integer(id)) return static_cast<long double>(cast.scalar_as<arrow::Int64Scalar>().value);
  return static_cast<long double>(cast.scalar_as<arrow::DoubleScalar>().value);
}

// Whether a column of the number type `type` holds the number exactly, as NumPy's setitem
// checks a value: pandas finds only such a value, and writes it without changing the dtype.
arrow::Result<bool> HeldExactly(const arrow::Scalar& number, const arrow::DataType& type) {
  ARROW_ASSIGN_OR_RAISE(const long double v, NumberOf(number));
  if (arrow::is_integer(type.id())) {
    if (!std::isfinite(v) || v != std::trunc(v)) return false;
    const int bits = type.bit_width();
    const long double low = arrow::is_signed_integer(type.id()) ? -std::ldexp(1.0L, bits - 1) : 0.0L;
    const long double high = arrow::is_signed_integer(type.id()) ? std::ldexp(1.0L, bits - 1) - 1
                                                                 : std::ldexp(1.0L, bits) - 1;
    return low <= v && v <= high;
  }
  if (std::isnan(v) || std::isinf(v)) return true;
  if (type.id() == arrow::Type::FLOAT) {
    return std::fabs(v) <= std::numeric_limits<float>::max() && static_cast<long double>(static_cast<float>(v)) == v;
  }
  return std::fabs(v) <= std::numeric_limits<double>::max() && static_cast<long double>(static_cast<double>(v)) == v;
}

// NumPy's putmask type for an integer column and an integer value it cannot hold, as pandas
// replaces: the narrowest wider integer of the column's kind that holds the value (a signed one
// of twice the width at least for a negative value in an unsigned column), else float64.
std::shared_ptr<arrow::DataType> PutmaskIntegerType(const arrow::DataType& column, const arrow::Scalar& value) {
  const bool negative = !FitsInteger(value, *arrow::uint64());
  const bool column_signed = arrow::is_signed_integer(column.id());
  const bool want_signed = column_signed || negative;
  const int start = column_signed || !negative ? 2 * column.bit_width() : std::max(16, 2 * column.bit_width());
  for (int bits = start; bits <= 64; bits *= 2) {
    std::shared_ptr<arrow::DataType> candidate;
    switch (bits) {
      case 16: candidate = want_signed ? arrow::int16() : arrow::uint16(); break;
      case 32: candidate = want_signed ? arrow::int32() : arrow::uint32(); break;
      default: candidate = want_signed ? arrow::int64() : arrow::uint64(); break;
    }
    if (FitsInteger(value, *candidate)) return candidate;
  }
  return arrow::float64();
}

// The column's values `x` with `value` where `found` holds: `value` is of x's type, or of a
// wider integer type that x is cast to first.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WriteWhere(const std::shared_ptr<arrow::ChunkedArray>& x,
                                                               arrow::Datum found,
                                                               const std::shared_ptr<arrow::Scalar>& value) {
  ARROW_ASSIGN_OR_RAISE(found, zuna::FillNull(found, arrow::Datum(std::make_shared<arrow::BooleanScalar>(false))));
  arrow::Datum data(x);
  if (!value->type->Equals(*x->type())) {
    ARROW_ASSIGN_OR_RAISE(data, zuna::CastTo(data, value->type, /*safe=*/false, true));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum y, zuna::CallFunction("if_else", {found, value, data}));
  return zuna::NaNToNull(y.chunked_array());
}

// The scalar as one of `type` (a missing one stays missing).
arrow::Result<std::shared_ptr<arrow::Scalar>> CastScalar(const std::shared_ptr<arrow::Scalar>& scalar,
                                                         const std::shared_ptr<arrow::DataType>& type) {
  if (scalar->type->Equals(*type)) return scalar;
  if (!scalar->is_valid) return arrow::MakeNullScalar(type);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(arrow::Datum(scalar), type, /*safe=*/false, false));
  return cast.scalar();
}

// Why a column is replaced as it is: a kernel's answer, the column unchanged (pandas finds
// nothing), or pandas' own replace (every dtype change pandas makes, its categoricals, objects
// and refusals).
struct Replacement {
  std::shared_ptr<arrow::ChunkedArray> values;  // null: unchanged, or pandas' answer
  bool by_pandas = false;
};

Replacement ByPandas() { return {nullptr, true}; }
Replacement Unchanged() { return {nullptr, false}; }

// Texts in a column of texts (pandas' object dtype or its string dtype): a text found or a
// pattern replaced by a text, a missing value filled with one, a text written over by a missing
// value in the string dtype; values of other kinds never equal a text.
arrow::Result<Replacement> ReplaceTexts(const Column& column, const std::shared_ptr<arrow::ChunkedArray>& x,
                                        const std::shared_ptr<arrow::Scalar>& r,
                                        const std::shared_ptr<arrow::Scalar>& v, bool find_missing, bool regex) {
  const bool text_value = v->is_valid && zuna::check_is_string_like(v->type);
  const bool text_found = r->is_valid && zuna::check_is_string_like(r->type) && !find_missing;
  if (regex && text_found) {
    if (!text_value) return ByPandas();
    const arrow::compute::ReplaceSubstringOptions options(static_cast<const arrow::StringScalar&>(*r).ToString(),
                                                          static_cast<const arrow::StringScalar&>(*v).ToString(),
                                                          /*max_replacements=*/-1);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum replaced, zuna::CallFunction("replace_substring_regex", {x}, &options));
    return Replacement{replaced.chunked_array()};
  }
  if (find_missing) {
    if (x->null_count() == 0) return Unchanged();
    if (!text_value) return ByPandas();
    ARROW_ASSIGN_OR_RAISE(arrow::Datum filled, zuna::FillNull(x, v));
    return Replacement{filled.chunked_array()};
  }
  if (!text_found) return Unchanged();
  if (!text_value && !(column.IsNullableDtype() && !v->is_valid)) return ByPandas();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum found, zuna::CallFunction("equal", {x, r}));
  if (zuna::GetMaskVectorTrueCount(found) == 0) return Unchanged();
  ARROW_ASSIGN_OR_RAISE(auto value, CastScalar(v, x->type()));
  ARROW_ASSIGN_OR_RAISE(auto y, WriteWhere(x, found, value));
  return Replacement{std::move(y)};
}

// Numbers in a column of numbers (NumPy's or pandas' nullable ones): a number that the column
// holds exactly found and written over by a number the column holds (a NumPy integer column
// widened as putmask widens it for a larger integer), or by a missing value in a float or a
// nullable column.
arrow::Result<Replacement> ReplaceNumbers(const Column& column, const std::shared_ptr<arrow::ChunkedArray>& x,
                                          const std::shared_ptr<arrow::Scalar>& r,
                                          const std::shared_ptr<arrow::Scalar>& v, bool find_missing,
                                          bool nan_value) {
  const auto& type = x->type();
  const bool nullable = column.IsNullableDtype();
  const bool number_value = v->is_valid && IsNumberType(v->type->id());
  arrow::Datum found;
  if (find_missing) {
    // (NaT is no missing value of NumPy's floats)
    if (x->null_count() == 0 || (!nullable && IsTimeType(r->type->id()))) return Unchanged();
    if (!number_value) return ByPandas();
    ARROW_ASSIGN_OR_RAISE(found, zuna::CallFunction("is_null", {x}));
  } else {
    if (!r->is_valid || !IsNumberType(r->type->id())) {
      // A NumPy number column holds no text, boolean or time, so it finds none.
      if (nullable) return ByPandas();
      return Unchanged();
    }
    ARROW_ASSIGN_OR_RAISE(const bool held, HeldExactly(*r, *type));
    if (!held) {
      if (nullable) return ByPandas();
      return Unchanged();
    }
    ARROW_ASSIGN_OR_RAISE(auto key, CastScalar(r, type));
    ARROW_ASSIGN_OR_RAISE(found, zuna::CallFunction("equal", {x, key}));
    if (zuna::GetMaskVectorTrueCount(found) == 0) return Unchanged();
  }
  if (!number_value) {
    // A missing value: NaN in a NumPy float column, NA in a nullable one; None (and NaN in an
    // integer column) changes the dtype, and so does a value of another kind; pandas refuses NaT
    // in a nullable one.
    if (v->is_valid || IsTimeType(v->type->id()) || !(nullable || (nan_value && arrow::is_floating(type->id())))) {
      return ByPandas();
    }
    ARROW_ASSIGN_OR_RAISE(auto y, WriteWhere(x, found, arrow::MakeNullScalar(type)));
    return Replacement{std::move(y)};
  }
  ARROW_ASSIGN_OR_RAISE(const bool held, HeldExactly(*v, *type));
  if (held) {
    ARROW_ASSIGN_OR_RAISE(auto value, CastScalar(v, type));
    ARROW_ASSIGN_OR_RAISE(auto y, WriteWhere(x, found, value));
    return Replacement{std::move(y)};
  }
  if (!nullable && arrow::is_integer(type->id()) && arrow::is_integer(v->type->id())) {
    ARROW_ASSIGN_OR_RAISE(auto value, CastScalar(v, PutmaskIntegerType(*type, *v)));
    ARROW_ASSIGN_OR_RAISE(auto y, WriteWhere(x, found, value));
    return Replacement{std::move(y)};
  }
  return ByPandas();
}

// A naive time found in, or written into, zoned times is an instant of their zone.
std::shared_ptr<arrow::Scalar> InZoneOf(const arrow::DataType& column, const std::shared_ptr<arrow::Scalar>& scalar) {
  if (column.id() != arrow::Type::TIMESTAMP || scalar->type->id() != arrow::Type::TIMESTAMP) return scalar;
  const auto& zone = static_cast<const arrow::TimestampType&>(column).timezone();
  const auto& type = static_cast<const arrow::TimestampType&>(*scalar->type);
  if (zone.empty() || !type.timezone().empty()) return scalar;
  auto zoned = arrow::timestamp(type.unit(), zone);
  if (!scalar->is_valid) return arrow::MakeNullScalar(std::move(zoned));
  return std::make_shared<arrow::TimestampScalar>(static_cast<const arrow::TimestampScalar&>(*scalar).value,
                                                  std::move(zoned));
}

arrow::Result<std::shared_ptr<Column>> ReplaceInColumn(const std::shared_ptr<Column>& column,
                                                       const std::shared_ptr<Scalar>& to_replace,
                                                       const std::shared_ptr<Scalar>& value, bool regex) {
  ARROW_ASSIGN_OR_RAISE(auto r, ToArrow(to_replace));
  ARROW_ASSIGN_OR_RAISE(auto written, ToArrow(value));
  const bool find_missing = !r->is_valid || IsNaN(*to_replace);
  const bool nan_value = IsNaN(*value);
  const auto v = zuna::NaNToNull(written);
  const auto& type = column->Type();
  // (pandas converts the values of pd.ArrowDtype by pyarrow, refusing what it cannot hold)
  if (HoldsArrowDtype(*column)) {
    auto replaced = internal::PandasReplace(column, InZoneOf(*type, r), InZoneOf(*type, written), regex);
    if (!replaced.ok()) return WithPyarrowErrorAsBuiltin(replaced.status());
    return replaced;
  }
  Replacement replacement = ByPandas();
  // (pandas infers the dtype of objects again after a replacement)
  if (!HoldsPythonObjects(*type) && !column->IsObjectDtype() && type->id() != arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(auto x, column->ToChunkedArray());
    if (zuna::check_is_string_like(type)) {
      ARROW_ASSIGN_OR_RAISE(replacement, ReplaceTexts(*column, x, r, v, find_missing, regex));
    } else if (IsNumberType(type->id()) && !(regex && r->is_valid && zuna::check_is_string_like(r->type))) {
      ARROW_ASSIGN_OR_RAISE(replacement, ReplaceNumbers(*column, x, r, v, find_missing, nan_value));
    }
  }
  if (replacement.values != nullptr) return std::static_pointer_cast<Column>(WithValuesOf(*column, replacement.values));
  if (!replacement.by_pandas) return column;
  return internal::PandasReplace(column, InZoneOf(*type, r), InZoneOf(*type, written), regex);
}

arrow::Result<std::shared_ptr<ZunaTable>> ReplaceScalar(const std::shared_ptr<ZunaTable>& table,
                                                        const std::shared_ptr<Scalar>& to_replace,
                                                        const std::shared_ptr<Scalar>& value,
                                                        bool regex) {
  ColumnVector replaced;
  replaced.reserve(table->data_columns.size());
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto y, ReplaceInColumn(column, to_replace, value, regex));
    replaced.push_back(std::move(y));
  }
  return ZunaTable::Make(std::move(replaced), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

// The mapped values at the input's integer values read as positions; a value that is no
// position of the mapping maps to null.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapByPosition(
    const std::shared_ptr<arrow::ChunkedArray>& x, const std::shared_ptr<arrow::ChunkedArray>& mapped) {
  // Unsigned values past int64 wrap to negative ones, which are no positions either.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum p, zuna::CastTo(x, arrow::int64(), /*safe=*/false, true));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum low, zuna::CallFunction("greater_equal", {p, arrow::Datum(int64_t{0})}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum high,
                        zuna::CallFunction("less", {p, arrow::Datum(mapped->length())}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum inside, zuna::CallFunction("and", {low, high}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum positions,
                        zuna::CallFunction("if_else", {inside, p, arrow::MakeNullScalar(arrow::int64())}));
  ARROW_ASSIGN_OR_RAISE(auto gathered,
                        zuna::internal::TakeRandom({mapped}, positions.chunked_array(),
                                                   /*use_threads=*/true, /*check_boundary=*/true,
                                                   false, false));
  return gathered.front();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Decoded(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::DICTIONARY) return column;
  return zuna::CastChunkedArray(
      column, static_cast<const arrow::DictionaryType&>(*column->type()).value_type());
}

// The mapped values of the keys equal to the input's values in the input's row order, and
// beside them a column that is null where no key is equal. Keys and values meet in their
// common type.
struct MappedValues {
  std::shared_ptr<arrow::ChunkedArray> values;
  std::shared_ptr<arrow::ChunkedArray> present;
};

arrow::Result<MappedValues> MapByKey(std::shared_ptr<arrow::ChunkedArray> x, std::shared_ptr<arrow::ChunkedArray> keys,
                                     std::shared_ptr<arrow::ChunkedArray> mapped) {
  ARROW_ASSIGN_OR_RAISE(x, Decoded(x));
  ARROW_ASSIGN_OR_RAISE(keys, Decoded(keys));
  const auto x_id = x->type()->id();
  const auto key_id = keys->type()->id();
  if (arrow::is_integer(x_id) && arrow::is_integer(key_id) &&
      arrow::is_unsigned_integer(x_id) != arrow::is_unsigned_integer(key_id) &&
      (x_id == arrow::Type::UINT64 || key_id == arrow::Type::UINT64)) {
    // uint64 beside signed integers meet exactly, in the values' type: keys outside it match
    // nothing (their common type, float64, would take 2**63 - 1 for 2**63).
    const arrow::Datum bound = x_id == arrow::Type::UINT64 ? arrow::Datum(int64_t{0})
                                                           : arrow::Datum(static_cast<uint64_t>(
                                                                 std::numeric_limits<int64_t>::max()));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum held, zuna::CallFunction(x_id == arrow::Type::UINT64 ? "greater_equal"
                                                                                            : "less_equal",
                                                                {keys, bound}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum kept_keys, zuna::CallFunction("filter", {keys, held}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum kept_values, zuna::CallFunction("filter", {mapped, held}));
    ARROW_ASSIGN_OR_RAISE(keys, zuna::CastChunkedArray(kept_keys.chunked_array(), x->type()));
    mapped = kept_values.chunked_array();
  }
  arrow::Result<std::shared_ptr<arrow::DataType>> common = zuna::ReduceDataTypes({x->type(), keys->type()});
  if (!common.ok()) {
    // Values of unrelated types equal no key.
    ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull(x->length(), mapped->type()));
    ARROW_ASSIGN_OR_RAISE(auto absent, zuna::MakeChunkedArrayOfNull(x->length(), arrow::int8()));
    return MappedValues{std::move(nulls), std::move(absent)};
  }
  if (!x->type()->Equals(**common)) {
    ARROW_ASSIGN_OR_RAISE(x, zuna::CastChunkedArray(x, *common));
  }
  if (!keys->type()->Equals(**common)) {
    ARROW_ASSIGN_OR_RAISE(keys, zuna::CastChunkedArray(keys, *common));
  }
  ARROW_ASSIGN_OR_RAISE(auto ones, zuna::MakeChunkedArrayFromScalar(arrow::Int8Scalar(1), keys->length()));
  zuna::JoinOptions options;
  options.row_order = zuna::JoinOptions::LeftFirst;
  ARROW_ASSIGN_OR_RAISE(auto joined, zuna::Join({x}, {keys, mapped, ones}, {0}, {0},
                                                arrow::acero::JoinType::LEFT_OUTER, &options));
  if (joined.front()->length() != x->length()) {
    return arrow::Status::Invalid("IndexError: Reindexing only valid with uniquely valued Index objects");
  }
  return MappedValues{joined[joined.size() - 2], joined.back()};
}

// Whether pandas' map gives what the join does not: categoricals (pandas maps their categories,
// keeping a categorical where they stay distinct), pd.ArrowDtype, objects of several kinds or
// of numbers, booleans and times (equal by Python's rules: True is 1), and missing values beside
// a missing key, which pandas matches by the rules of its index kinds.
bool MappedByPandas(const Column& input, const Column& keys, const Column& values) {
  for (const Column* column : {&input, &keys, &values}) {
    const auto& type = *column->Type();
    if (type.id() == arrow::Type::DICTIONARY || IsMixedValues(type) || HoldsPythonObjects(type) ||
        column->IsObjectDtype() || HoldsArrowDtype(*column)) {
      return true;
    }
  }
  return input.NullCount() > 0 && keys.NullCount() > 0;
}

arrow::Result<std::shared_ptr<ZunaTable>> ColumnDictMap(const std::shared_ptr<ZunaTable>& table,
                                                        const std::shared_ptr<ZunaTable>& mapping,
                                                        bool map_as_take) {
  if (table->data_columns.size() != 1 || mapping->data_columns.size() != 1) {
    return arrow::Status::Invalid("column_dict_map: input must be Series");
  }
  if (mapping->index_columns.size() != 1) {
    return arrow::Status::Invalid("column_dict_map: input series must have single index column");
  }
  const std::shared_ptr<Column>& input = table->data_columns.front();
  const std::shared_ptr<Column>& values = mapping->data_columns.front();
  ARROW_ASSIGN_OR_RAISE(auto x, input->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto mapped, values->ToChunkedArray());
  const auto answer = [&](std::shared_ptr<Column> column) {
    return ZunaTable::Make({std::move(column)}, table->index_columns, table->column_index_names,
                           table->is_multi_level_row_index, table->num_rows);
  };
  if (map_as_take && arrow::is_integer(x->type()->id())) {
    ARROW_ASSIGN_OR_RAISE(auto result, MapByPosition(x, mapped));
    return answer(ChunkedArrayColumn::Make(input->name, std::move(result)));
  }
  const std::shared_ptr<Column>& key_column = mapping->index_columns.front();
  const auto value_id = values->Type()->id();
  if (values->Length() == 0 && value_id != arrow::Type::TIMESTAMP && value_id != arrow::Type::DURATION) {
    // pandas maps through an empty mapping as through float64 values, NaN everywhere (times and
    // durations keep their dtype, NaT everywhere).
    ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull(x->length(), arrow::float64()));
    return answer(ChunkedArrayColumn::Make(input->name, std::move(nulls)));
  }
  if (values->Length() == 0 || MappedByPandas(*input, *key_column, *values)) {
    ARROW_ASSIGN_OR_RAISE(auto column, internal::PandasMap(input, key_column, values));
    return answer(std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(bool unique, key_column->is_unique());
  if (!unique) {
    return arrow::Status::Invalid("IndexError: Reindexing only valid with uniquely valued Index objects");
  }
  ARROW_ASSIGN_OR_RAISE(auto keys, key_column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto result, MapByKey(x, keys, mapped));
  ARROW_ASSIGN_OR_RAISE(auto column, WithUnmatchedRows(*values, std::move(result.values), result.present));
  return answer(column->Rename(input->name));
}

}  // namespace

namespace kernels {

TableResult fillna_scalar(const TableHandle& table, const std::shared_ptr<Scalar>& value,
                          const NameVector& keys, const std::vector<std::string>& dtypes) {
  return RunTableKernel("fillna_scalar", table, [&](const std::shared_ptr<ZunaTable>& t)
                                                    -> arrow::Result<std::shared_ptr<ZunaTable>> {
    // (None is no fill to pandas)
    if (value->type() == Scalar::Type::Null) {
      return arrow::Status::Invalid("ValueError: Must specify a fill 'value' or 'method'.");
    }
    return FillNATable(t, value, keys, dtypes);
  });
}

TableResult replace_scalar(const TableHandle& table, const std::shared_ptr<Scalar>& to_replace,
                           const std::shared_ptr<Scalar>& value, Flag regex) {
  return RunTableKernel("replace_scalar", table, [&](const std::shared_ptr<ZunaTable>& t) {
    return ReplaceScalar(t, to_replace, value, regex.get());
  });
}

TableResult column_dict_map(const TableHandle& table, const TableHandle& mapping, Flag map_as_take) {
  // The mapped values keep the storage and the zone objects of the mapping's, not the input's.
  return RunTablesKernel("column_dict_map", {mapping}, [&]() -> arrow::Result<std::shared_ptr<ZunaTable>> {
    ARROW_RETURN_NOT_OK(CheckTable(table));
    return ColumnDictMap(table.table, mapping.table, map_as_take.get());
  });
}

}  // namespace kernels
}  // namespace zunabe
