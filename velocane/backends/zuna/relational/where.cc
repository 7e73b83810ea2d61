#include "velocane/backends/zuna/relational/where.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/bit_run_reader.h>

#include "velocane/backends/zuna/join/align.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/category_codes.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/integer_fit.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/common/time_unit.h"

namespace zunabe {
namespace internal {
namespace {

using arrow::Datum;
using arrow::Type;
using ChunkedPtr = std::shared_ptr<arrow::ChunkedArray>;
using TypePtr = std::shared_ptr<arrow::DataType>;

bool IsNumeric(Type::type id) { return arrow::is_integer(id) || arrow::is_floating(id); }

TypePtr IntegerType(bool is_signed, int bits) {
  switch (bits) {
    case 8: return is_signed ? arrow::int8() : arrow::uint8();
    case 16: return is_signed ? arrow::int16() : arrow::uint16();
    case 32: return is_signed ? arrow::int32() : arrow::uint32();
    default: return is_signed ? arrow::int64() : arrow::uint64();
  }
}

struct Bounds {
  __int128 low;
  __int128 high;
};

Bounds IntegerBounds(const arrow::DataType& type) {
  const int bits = type.bit_width();
  if (arrow::is_signed_integer(type.id())) {
    const __int128 half = static_cast<__int128>(1) << (bits - 1);
    return {-half, half - 1};
  }
  return {0, (static_cast<__int128>(1) << bits) - 1};
}

// numpy's promotion of two integer types; null where it is float64.
TypePtr CommonIntegerType(const arrow::DataType& a, const arrow::DataType& b) {
  const bool a_signed = arrow::is_signed_integer(a.id());
  const bool b_signed = arrow::is_signed_integer(b.id());
  const int a_bits = a.bit_width(), b_bits = b.bit_width();
  if (a_signed == b_signed) return IntegerType(a_signed, std::max(a_bits, b_bits));
  const int signed_bits = a_signed ? a_bits : b_bits;
  const int unsigned_bits = a_signed ? b_bits : a_bits;
  if (unsigned_bits < signed_bits) return IntegerType(true, signed_bits);
  if (unsigned_bits < 64) return IntegerType(true, 2 * unsigned_bits);
  return nullptr;
}

__int128 IntegerValue(const arrow::Scalar& scalar) {
  switch (scalar.type->id()) {
    case Type::INT8: return static_cast<const arrow::Int8Scalar&>(scalar).value;
    case Type::INT16: return static_cast<const arrow::Int16Scalar&>(scalar).value;
    case Type::INT32: return static_cast<const arrow::Int32Scalar&>(scalar).value;
    case Type::INT64: return static_cast<const arrow::Int64Scalar&>(scalar).value;
    case Type::UINT8: return static_cast<const arrow::UInt8Scalar&>(scalar).value;
    case Type::UINT16: return static_cast<const arrow::UInt16Scalar&>(scalar).value;
    case Type::UINT32: return static_cast<const arrow::UInt32Scalar&>(scalar).value;
    default: return static_cast<const arrow::UInt64Scalar&>(scalar).value;
  }
}

// ---- Exact conversion of every value ----------------------------------------------------------

template <typename To, typename From>
bool ConvertsExactly(From x) {
  if constexpr (std::is_floating_point_v<From>) {
    if (std::isnan(x)) return std::is_floating_point_v<To>;
    if constexpr (std::is_floating_point_v<To>) {
      if (std::isinf(x)) return true;
      if (std::fabs(x) > static_cast<From>(std::numeric_limits<To>::max())) return false;
      return static_cast<From>(static_cast<To>(x)) == x;
    } else {
      const long double value = x;
      const long double low = static_cast<long double>(std::numeric_limits<To>::min());
      const long double high_end = static_cast<long double>(std::numeric_limits<To>::max()) + 1.0L;
      return value >= low && value < high_end && std::trunc(value) == value;
    }
  } else if constexpr (std::is_floating_point_v<To>) {
    return static_cast<long double>(static_cast<To>(x)) == static_cast<long double>(x);
  } else {
    return std::in_range<To>(x);
  }
}

// Every valid value converts to To and back unchanged; nulls are skipped.
template <typename To, typename From>
bool AllValidConvertExactly(const arrow::ChunkedArray& values) {
  for (const auto& chunk : values.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    const From* raw = data.GetValues<From>(1);
    if (raw == nullptr) continue;
    bool exact = true;
    auto run = [&](int64_t position, int64_t length) {
      for (int64_t i = position; i < position + length && exact; ++i) exact = ConvertsExactly<To>(raw[i]);
    };
    const uint8_t* validity = data.null_count != 0 && data.buffers[0] != nullptr ? data.buffers[0]->data() : nullptr;
    if (validity == nullptr) {
      run(0, data.length);
    } else {
      arrow::internal::VisitSetBitRunsVoid(validity, data.offset, data.length, run);
    }
    if (!exact) return false;
  }
  return true;
}

template <typename To>
bool AllValidConvertExactlyTo(const arrow::ChunkedArray& values) {
  switch (values.type()->id()) {
    case Type::INT8: return AllValidConvertExactly<To, int8_t>(values);
    case Type::INT16: return AllValidConvertExactly<To, int16_t>(values);
    case Type::INT32: return AllValidConvertExactly<To, int32_t>(values);
    case Type::INT64: return AllValidConvertExactly<To, int64_t>(values);
    case Type::UINT8: return AllValidConvertExactly<To, uint8_t>(values);
    case Type::UINT16: return AllValidConvertExactly<To, uint16_t>(values);
    case Type::UINT32: return AllValidConvertExactly<To, uint32_t>(values);
    case Type::UINT64: return AllValidConvertExactly<To, uint64_t>(values);
    case Type::FLOAT: return AllValidConvertExactly<To, float>(values);
    case Type::DOUBLE: return AllValidConvertExactly<To, double>(values);
    default: return false;
  }
}

// Every valid value of `values` is a value of `type` (an integer or float32/float64 type).
bool AllValidConvertExactly(const arrow::ChunkedArray& values, const arrow::DataType& type) {
  switch (type.id()) {
    case Type::INT8: return AllValidConvertExactlyTo<int8_t>(values);
    case Type::INT16: return AllValidConvertExactlyTo<int16_t>(values);
    case Type::INT32: return AllValidConvertExactlyTo<int32_t>(values);
    case Type::INT64: return AllValidConvertExactlyTo<int64_t>(values);
    case Type::UINT8: return AllValidConvertExactlyTo<uint8_t>(values);
    case Type::UINT16: return AllValidConvertExactlyTo<uint16_t>(values);
    case Type::UINT32: return AllValidConvertExactlyTo<uint32_t>(values);
    case Type::UINT64: return AllValidConvertExactlyTo<uint64_t>(values);
    case Type::FLOAT: return AllValidConvertExactlyTo<float>(values);
    case Type::DOUBLE: return AllValidConvertExactlyTo<double>(values);
    default: return false;
  }
}

// ---- Numeric result types ---------------------------------------------------------------------

// The type both sides are cast to before "if_else"; `downcast`: pandas coerced the column to a
// type that could hold other, and turns an unsigned or float result of integral values into
// int64 (its deprecated inference after where).
struct NumericPlan {
  TypePtr type;
  bool downcast = false;
};

NumericPlan CoerceToFloat64(const TypePtr& data_type) {
  return {arrow::float64(), data_type->id() != Type::DOUBLE};
}

// A scalar other is judged by its value; a Python number is weak against a float column.
arrow::Result<NumericPlan> PlanForScalar(const TypePtr& data_type, const arrow::Scalar& other) {
  if (arrow::is_floating(data_type->id()) || !other.is_valid) return NumericPlan{data_type};
  const Bounds bounds = IntegerBounds(*data_type);
  if (arrow::is_integer(other.type->id())) {
    const __int128 value = IntegerValue(other);
    if (value >= bounds.low && value <= bounds.high) return NumericPlan{data_type};
    const bool data_signed = arrow::is_signed_integer(data_type->id());
    if (!data_signed && value > bounds.high) {
      // pandas takes int64 for an unsigned column and a larger positive value.
      if (value <= std::numeric_limits<int64_t>::max()) return NumericPlan{arrow::int64()};
      return NumericPlan{arrow::uint64()};
    }
    const int start = data_signed ? data_type->bit_width() : std::min(2 * data_type->bit_width(), 64);
    for (int bits = start; bits <= 64; bits *= 2) {
      TypePtr candidate = IntegerType(true, bits);
      const Bounds range = IntegerBounds(*candidate);
      if (value >= range.low && value <= range.high) return NumericPlan{candidate};
    }
    return CoerceToFloat64(data_type);
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Scalar> as_double, other.CastTo(arrow::float64()));
  const double value = static_cast<const arrow::DoubleScalar&>(*as_double).value;
  const bool fits = std::isfinite(value) && std::trunc(value) == value &&
                    static_cast<long double>(value) >= static_cast<long double>(bounds.low) &&
                    static_cast<long double>(value) <= static_cast<long double>(bounds.high);
  if (fits) return NumericPlan{data_type};
  return CoerceToFloat64(data_type);
}

// A column other is judged by its type and all its values, taken or not; a null counts as NaN.
// An integer column that the data can hold as it is gives numpy's promotion of the two types
// without inference; one it cannot hold gives that promotion followed by the inference.
NumericPlan PlanForColumn(const TypePtr& data_type, const arrow::ChunkedArray& other) {
  const TypePtr& other_type = other.type();
  if (arrow::is_floating(data_type->id())) {
    if (arrow::is_floating(other_type->id()) && other_type->bit_width() <= data_type->bit_width()) {
      return {data_type};
    }
    if (AllValidConvertExactly(other, *data_type)) return {data_type};
    return CoerceToFloat64(data_type);
  }
  if (other.null_count() == 0 && arrow::is_integer(other_type->id())) {
    TypePtr common = CommonIntegerType(*data_type, *other_type);
    const NumericPlan promoted = common != nullptr ? NumericPlan{common} : NumericPlan{arrow::float64()};
    const NumericPlan lossy{promoted.type, true};
    if (arrow::is_unsigned_integer(data_type->id()) && arrow::is_signed_integer(other_type->id())) {
      return AllValidConvertExactly(other, *data_type) ? NumericPlan{data_type} : lossy;
    }
    return other_type->bit_width() <= data_type->bit_width() ? promoted : lossy;
  }
  if (other.null_count() == 0 && AllValidConvertExactly(other, *data_type)) return {data_type};
  // numpy keeps float32 for integers of at most 16 bits.
  if (other_type->id() == Type::FLOAT && data_type->bit_width() <= 16) return {arrow::float32(), true};
  return CoerceToFloat64(data_type);
}

// ---- Helpers ------------------------------------------------------------------------------------

arrow::Result<Datum> CastDatum(const Datum& value, const TypePtr& type) {
  if (value.type()->Equals(*type)) return value;
  if (value.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Scalar> cast, value.scalar()->CastTo(type));
    return Datum(std::move(cast));
  }
  return zuna::CastTo(value, type, /*safe=*/false, /*use_threads=*/true);
}

arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateChunks(const arrow::ChunkedArray& values) {
  if (values.num_chunks() == 1) return values.chunk(0);
  if (values.num_chunks() == 0) return arrow::MakeEmptyArray(values.type());
  return arrow::Concatenate(values.chunks(), zuna::EngineMemoryPool());
}

// "if_else" through the call gate over one chunk layout.
arrow::Result<ChunkedPtr> IfElseChunked(const ChunkedPtr& condition, const Datum& data, const Datum& other) {
  std::vector<ChunkedPtr> columns = {condition, data.chunked_array()};
  if (other.is_chunked_array()) columns.push_back(other.chunked_array());
  ARROW_ASSIGN_OR_RAISE(columns, zuna::internal::RechunkChunkedArraysConsistently(columns, 0, false, false));
  const Datum other_arg = other.is_chunked_array() ? Datum(columns[2]) : other;
  ARROW_ASSIGN_OR_RAISE(Datum result, zuna::CallFunction("if_else", {columns[0], columns[1], other_arg}));
  return result.chunked_array();
}

// Arrow's own "if_else" over single arrays, for the types the call gate does not split.
arrow::Result<ChunkedPtr> IfElseConcatenated(const ChunkedPtr& condition, const Datum& data,
                                             const Datum& other) {
  ARROW_ASSIGN_OR_RAISE(auto cond_array, ConcatenateChunks(*condition));
  ARROW_ASSIGN_OR_RAISE(auto data_array, ConcatenateChunks(*data.chunked_array()));
  Datum other_arg = other;
  if (other.is_chunked_array()) {
    ARROW_ASSIGN_OR_RAISE(auto other_array, ConcatenateChunks(*other.chunked_array()));
    other_arg = Datum(std::move(other_array));
  }
  arrow::Result<Datum> result = arrow::compute::CallFunction("if_else", {cond_array, data_array, other_arg});
  if (result.status().IsNotImplemented()) {
    if (IsMixedValues(*data_array->type()) || (other_arg.type() != nullptr && IsMixedValues(*other_arg.type()))) {
      return arrow::Status::NotImplemented("where: a value of type ", other_arg.type()->ToString(),
                                           " in a column of type ", data_array->type()->ToString());
    }
    // Values of two kinds that no type holds both: pandas' object column of each as it is.
    ARROW_ASSIGN_OR_RAISE(Datum take_other, zuna::CallFunction("invert", {Datum(condition)}));
    return MixedValues(data.chunked_array(), take_other, other);
  }
  ARROW_RETURN_NOT_OK(result.status());
  return std::make_shared<arrow::ChunkedArray>(result->make_array());
}

// ---- Paths --------------------------------------------------------------------------------------

arrow::Result<ChunkedPtr> NumericIfElse(const ChunkedPtr& condition, Datum data, Datum other) {
  bool half = false;
  if (data.type()->id() == Type::HALF_FLOAT) {
    half = true;
    ARROW_ASSIGN_OR_RAISE(data, zuna::CastTo(data, arrow::float64(), false, true));
  }
  if (other.type()->id() == Type::HALF_FLOAT) {
    ARROW_ASSIGN_OR_RAISE(other, CastDatum(other, arrow::float64()));
  }
  const TypePtr data_type = data.type();
  NumericPlan plan;
  if (other.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(plan, PlanForScalar(data_type, *other.scalar()));
  } else {
    plan = PlanForColumn(data_type, *other.chunked_array());
  }
  ARROW_ASSIGN_OR_RAISE(data, CastDatum(data, plan.type));
  ARROW_ASSIGN_OR_RAISE(other, CastDatum(other, plan.type));
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr result, IfElseChunked(condition, data, other));
  const bool inferable = arrow::is_unsigned_integer(plan.type->id()) || arrow::is_floating(plan.type->id());
  if (plan.downcast && inferable && result->null_count() == 0 &&
      AllValidConvertExactly(*result, *arrow::int64())) {
    ARROW_ASSIGN_OR_RAISE(Datum narrowed, zuna::CastTo(result, arrow::int64(), false, true));
    return narrowed.chunked_array();
  }
  if (half) {
    auto narrowed = zuna::CastTo(result, arrow::float16(), false, true);
    if (narrowed.ok()) {
      auto back = zuna::CastTo(*narrowed, result->type(), false, true);
      if (back.ok() && back->chunked_array()->Equals(*result)) return narrowed->chunked_array();
    }
  }
  return result;
}

// Durations, or timestamps of one zone; a scalar carries no zone, and its instant is taken as
// it stands against a zoned column.
bool SameTemporalKind(const arrow::DataType& data, const arrow::Datum& other) {
  const arrow::DataType& type = *other.type();
  if (data.id() == Type::DURATION && type.id() == Type::DURATION) return true;
  if (data.id() != Type::TIMESTAMP || type.id() != Type::TIMESTAMP) return false;
  const std::string& other_zone = static_cast<const arrow::TimestampType&>(type).timezone();
  return static_cast<const arrow::TimestampType&>(data).timezone() == other_zone ||
         (other.is_scalar() && other_zone.empty());
}

// Ticks of `unit` per tick of `coarser`: 1000 per step from s to ns.
int64_t UnitFactor(arrow::TimeUnit::type coarser, arrow::TimeUnit::type finer) {
  int64_t factor = 1;
  for (int step = static_cast<int>(coarser); step < static_cast<int>(finer); ++step) factor *= 1000;
  return factor;
}

int64_t FloorDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

// Durations, or timestamps of one zone: other is brought to the data's unit (a scalar floored;
// a column only when every value converts exactly, else the data goes to other's finer unit),
// and "if_else" runs over the counts.
arrow::Result<ChunkedPtr> TemporalIfElse(const ChunkedPtr& condition, Datum data, Datum other) {
  TypePtr type = data.type();
  const arrow::TimeUnit::type data_unit = zuna::TimeUnitOf(*type);
  const arrow::TimeUnit::type other_unit = zuna::TimeUnitOf(*other.type());
  int64_t other_count = 0;
  if (other.is_scalar()) {
    const auto& scalar = *other.scalar();
    if (scalar.is_valid) {
      ARROW_ASSIGN_OR_RAISE(auto count, scalar.CastTo(arrow::int64()));
      const int64_t value = static_cast<const arrow::Int64Scalar&>(*count).value;
      if (other_unit > data_unit) {
        other_count = FloorDivide(value, UnitFactor(data_unit, other_unit));
      } else if (__builtin_mul_overflow(value, UnitFactor(other_unit, data_unit), &other_count)) {
        return arrow::Status::Invalid("OverflowError: value too large for the column's unit");
      }
    }
    other = scalar.is_valid ? Datum(std::make_shared<arrow::Int64Scalar>(other_count))
                            : Datum(arrow::MakeNullScalar(arrow::int64()));
  } else {
    if (other_unit != data_unit) {
      auto converted = zuna::CastTo(other, type, /*safe=*/true, /*use_threads=*/true);
      if (converted.ok()) {
        other = *converted;
      } else if (other_unit > data_unit) {
        type = other.type();
        ARROW_ASSIGN_OR_RAISE(data, zuna::CastTo(data, type, /*safe=*/true, /*use_threads=*/true));
      } else {
        return converted.status();
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto counts, zuna::ReinterpretCastTo(other.chunked_array(), arrow::int64(), true));
    other = Datum(std::move(counts));
  }
  ARROW_ASSIGN_OR_RAISE(auto data_counts, zuna::ReinterpretCastTo(data.chunked_array(), arrow::int64(), true));
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr result, IfElseChunked(condition, Datum(data_counts), other));
  return zuna::ReinterpretCastTo(result, type, true);
}

bool IsText(Type::type id) { return id == Type::STRING || id == Type::LARGE_STRING; }

// A categorical keeps its categories: other's values are written as the codes of their
// categories, and a value that is none is pandas' TypeError.
arrow::Result<ChunkedPtr> CategoricalIfElse(const ChunkedPtr& condition, ChunkedPtr data, const Datum& other) {
  ARROW_ASSIGN_OR_RAISE(data, zuna::UnifyDictionaryChunkedArray(data, nullptr, /*use_threads=*/true));
  const auto& type = static_cast<const arrow::DictionaryType&>(*data->type());
  std::shared_ptr<arrow::Array> categories;
  arrow::ArrayVector code_chunks;
  for (const auto& chunk : data->chunks()) {
    const auto& codes = static_cast<const arrow::DictionaryArray&>(*chunk);
    if (categories == nullptr) categories = codes.dictionary();
    code_chunks.push_back(codes.indices());
  }
  if (categories == nullptr) {
    ARROW_ASSIGN_OR_RAISE(categories, arrow::MakeEmptyArray(type.value_type()));
  }
  auto codes = std::make_shared<arrow::ChunkedArray>(std::move(code_chunks), type.index_type());
  Datum other_codes;
  if (other.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(auto code, CategoryCode(*categories, type.index_type(), *other.scalar()));
    other_codes = Datum(std::move(code));
  } else {
    // Each value of other that a row takes needs a category.
    ChunkedPtr values = other.chunked_array();
    if (values->type()->id() == Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(Datum decoded, zuna::CastTo(values, static_cast<const arrow::DictionaryType&>(
                                                                    *values->type()).value_type(), false, true));
      values = decoded.chunked_array();
    }
    arrow::Int64Builder positions;
    ARROW_RETURN_NOT_OK(positions.Reserve(values->length()));
    int64_t row = 0;
    for (const auto& chunk : condition->chunks()) {
      const auto& keep = static_cast<const arrow::BooleanArray&>(*chunk);
      for (int64_t k = 0; k < keep.length(); ++k, ++row) {
        if (keep.IsValid(k) && keep.Value(k)) {
          positions.UnsafeAppendNull();
          continue;
        }
        ARROW_ASSIGN_OR_RAISE(auto value, values->GetScalar(row));
        auto code = CategoryCode(*categories, arrow::int64(), *value);
        if (!code.ok()) {  // pandas names no value of a list-like
          return arrow::Status::Invalid(
              "TypeError: Cannot setitem on a Categorical with a new category, set the categories first");
        }
        if ((*code)->is_valid) {
          positions.UnsafeAppend(static_cast<const arrow::Int64Scalar&>(**code).value);
        } else {
          positions.UnsafeAppendNull();
        }
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto taken, positions.Finish());
    ARROW_ASSIGN_OR_RAISE(Datum narrowed, arrow::compute::Cast(taken, type.index_type()));
    other_codes = Datum(std::make_shared<arrow::ChunkedArray>(narrowed.make_array()));
  }
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr result, IfElseChunked(condition, Datum(codes), other_codes));
  return WithCategoriesOf(*data, *result);
}

}  // namespace

arrow::Result<ChunkedPtr> WhereIfElse(const Datum& data_in, const Datum& condition_in, const Datum& other_in) {
  if (condition_in.type() == nullptr || condition_in.type()->id() != Type::BOOL) {
    return arrow::Status::Invalid("ValueError: Boolean array expected for the condition");
  }
  ChunkedPtr data = data_in.chunked_array();
  ChunkedPtr condition;
  if (condition_in.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(condition, zuna::MakeChunkedArrayFromScalar(*condition_in.scalar(), data, true));
  } else {
    condition = condition_in.chunked_array();
  }
  if (condition->length() != data->length() ||
      (other_in.is_chunked_array() && other_in.length() != data->length())) {
    return arrow::Status::Invalid("ValueError: where: condition, data and other differ in length");
  }
  // pandas hands the data back untouched when no row takes other.
  if (zuna::GetMaskVectorTrueCount(condition) == data->length()) return data;

  Datum other = other_in;
  const TypePtr data_type = data->type();
  if (other.is_scalar()) {
    const auto& scalar = *other.scalar();
    const bool nan = scalar.is_valid && arrow::is_floating(scalar.type->id()) &&
                     scalar.type->id() != Type::HALF_FLOAT &&
                     std::isnan(scalar.type->id() == Type::FLOAT
                                    ? static_cast<const arrow::FloatScalar&>(scalar).value
                                    : static_cast<const arrow::DoubleScalar&>(scalar).value);
    // A missing value (None, NaN, a null of any type) is a null of the data's own type.
    if (!scalar.is_valid || nan) other = Datum(arrow::MakeNullScalar(data_type));
  } else if (other.type()->id() == Type::NA) {
    ARROW_ASSIGN_OR_RAISE(other, zuna::CastTo(other, data_type, false, true));
  }
  const TypePtr other_type = other.type();
  if (data_type->id() == Type::DICTIONARY) return CategoricalIfElse(condition, data, other);
  if (data_type->id() == Type::NA && other_type->id() != Type::NA) {
    // A column made for the assignment takes the type of what is written into it.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum typed, zuna::CastTo(data, other_type, false, true));
    data = typed.chunked_array();
    return IfElseConcatenated(condition, Datum(data), other);
  }
  if (IsNumeric(data_type->id()) && IsNumeric(other_type->id())) {
    return NumericIfElse(condition, Datum(data), other);
  }
  if (SameTemporalKind(*data_type, other)) return TemporalIfElse(condition, Datum(data), other);
  const auto is_bytes = [](Type::type id) { return id == Type::BINARY || id == Type::LARGE_BINARY; };
  if ((IsText(data_type->id()) && (IsNumeric(other_type->id()) || is_bytes(other_type->id()))) ||
      ((IsNumeric(data_type->id()) || is_bytes(data_type->id())) && IsText(other_type->id()))) {
    // Numbers or bytes beside texts: an object column holding both, each as it is.
    ARROW_ASSIGN_OR_RAISE(Datum take_other, zuna::CallFunction("invert", {Datum(condition)}));
    return MixedValues(data, take_other, other);
  }
  const auto is_time = [](Type::type id) { return id == Type::TIMESTAMP || id == Type::DURATION; };
  if (is_time(data_type->id()) && is_time(other_type->id()) && data_type->id() != other_type->id()) {
    // Times beside durations: an object column holding both, each as it is (Arrow would first
    // cast the times to another unit, which may not hold them).
    ARROW_ASSIGN_OR_RAISE(Datum take_other, zuna::CallFunction("invert", {Datum(condition)}));
    return MixedValues(data, take_other, other);
  }
  if (data_type->id() == Type::TIMESTAMP && other_type->id() == Type::TIMESTAMP &&
      static_cast<const arrow::TimestampType&>(*data_type).timezone().empty() !=
          static_cast<const arrow::TimestampType&>(*other_type).timezone().empty()) {
    // Naive times beside zoned ones: pandas' object column of both kinds.
    return arrow::Status::NotImplemented("where: writing ", toPandasDtypeName(*other_type), " values into a ",
                                         toPandasDtypeName(*data_type), " column is not supported");
  }
  return IfElseConcatenated(condition, Datum(data), other);
}

}  // namespace internal

namespace {

using velocane::Scalar;

// Whether `other` is a missing value: a null, or a float NaN.
bool IsMissingScalar(const arrow::Datum& other) {
  if (!other.is_scalar()) return false;
  const auto& scalar = *other.scalar();
  if (!scalar.is_valid) return true;
  if (scalar.type->id() == arrow::Type::DOUBLE) return std::isnan(static_cast<const arrow::DoubleScalar&>(scalar).value);
  if (scalar.type->id() == arrow::Type::FLOAT) return std::isnan(static_cast<const arrow::FloatScalar&>(scalar).value);
  return false;
}

// The column `where` makes, its missing values marked as pandas marks them: rows that take a
// missing `other` hold it as given (None stays None among objects, NaN is NaN), rows kept hold
// their own. pandas itself answers on mixed values, which tell each kind of missing value apart.
// Whether a row keeps a value of `values` (`condition` true, the value present).
arrow::Result<bool> KeepsAValue(const std::shared_ptr<arrow::ChunkedArray>& values, const arrow::Datum& condition) {
  if (values->null_count() == values->length()) return false;
  if (condition.is_scalar()) {
    return condition.scalar()->is_valid && static_cast<const arrow::BooleanScalar&>(*condition.scalar()).value;
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum present, zuna::CallFunction("is_valid", {arrow::Datum(values)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, zuna::CallFunction("and_kleene", {condition, present}));
  return zuna::GetMaskVectorTrueCount(kept.chunked_array()) > 0;
}

// Whether `condition` keeps no row (a scalar false, or a column of no true value).
bool KeepsNoRow(const arrow::Datum& condition) {
  if (condition.is_scalar()) {
    return !condition.scalar()->is_valid || !static_cast<const arrow::BooleanScalar&>(*condition.scalar()).value;
  }
  return zuna::GetMaskVectorTrueCount(condition.chunked_array()) == 0;
}

// pandas infers durations again where `where` leaves only missing values beside them, in a
// column of NumPy floats or times, or of its string dtype that keeps no row: durations in
// nanoseconds. Null where another rule applies.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DurationsAmongMissing(const Column& data,
                                                                          const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                          const arrow::Datum& condition,
                                                                          const arrow::Datum& other) {
  if (other.type() == nullptr || other.type()->id() != arrow::Type::DURATION) return nullptr;
  if (other.is_scalar() && !other.scalar()->is_valid) return nullptr;
  const auto id = values->type()->id();
  const bool text = id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING;
  const bool qualifies = (arrow::is_floating(id) && !data.IsObjectDtype() && !data.IsNullableDtype()) ||
                         (id == arrow::Type::TIMESTAMP && !data.IsObjectDtype()) || (text && data.IsNullableDtype());
  if (!qualifies) return nullptr;
  if (text) {
    // (the string dtype's kept NA is no NaT: objects stay)
    const bool keeps_rows = condition.is_scalar()
                                ? condition.scalar()->is_valid &&
                                      static_cast<const arrow::BooleanScalar&>(*condition.scalar()).value
                                : zuna::GetMaskVectorTrueCount(condition.chunked_array()) > 0;
    if (keeps_rows) return nullptr;
  } else {
    ARROW_ASSIGN_OR_RAISE(bool keeps, KeepsAValue(values, condition));
    if (keeps) return nullptr;
  }
  const auto nanoseconds = arrow::duration(arrow::TimeUnit::NANO);
  auto durations = zuna::CastTo(other, nanoseconds, /*safe=*/true, /*use_threads=*/true);
  if (!durations.ok()) return nullptr;  // (beyond nanoseconds: objects stay)
  arrow::Datum kept_condition = condition;
  if (condition.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(kept_condition, zuna::MakeChunkedArrayFromScalar(*condition.scalar(), values, true));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, arrow::compute::CallFunction(
                                                "if_else", {kept_condition, arrow::MakeNullScalar(nanoseconds), *durations}));
  return taken.chunked_array();
}

// Numbers or booleans held as pandas' objects, given a present scalar of another kind (an int
// among floats, a number among booleans): pandas keeps each value what it was, so the column
// becomes mixed values rather than a cast.
int NumberKindOf(arrow::Type::type id) {
  return arrow::is_integer(id) ? 1 : arrow::is_floating(id) ? 2 : id == arrow::Type::BOOL ? 3 : 0;
}

bool ObjectsTakeAnotherKind(const Column& data, const arrow::Datum& other) {
  if (!data.IsObjectDtype() || !other.is_scalar() || !other.scalar()->is_valid) return false;
  const int held = NumberKindOf(data.Type()->id()), given = NumberKindOf(other.scalar()->type->id());
  return held != 0 && given != 0 && held != given;
}

// The same for a column `other`: one of another kind, of a nullable dtype (whose values pandas
// takes as floats) or held as objects itself; values of several types take any column.
bool ObjectsTakeColumnOfAnotherKind(const Column& data, const Column& other) {
  if (IsMixedValues(*data.Type())) return true;
  if (!data.IsObjectDtype()) return false;
  const int held = NumberKindOf(data.Type()->id()), given = NumberKindOf(other.Type()->id());
  return held != 0 && given != 0 && (held != given || other.IsNullableDtype() || other.IsObjectDtype());
}

// Whether pandas coerces a column `other` into the nullable dtype of `data` by rules of its
// own (booleans from numbers, 0 and 1 only, or texts; numbers from texts by int() and float();
// texts from anything but texts, kept as objects where they are no texts), or NumPy's numbers
// or booleans meet a nullable column by the common dtype of the two.
bool NullableTakesColumnOfAnotherKind(const Column& data, const Column& other) {
  const auto kind = [](const arrow::DataType& type) {
    const auto id = type.id();
    return arrow::is_string(id) ? 4 : NumberKindOf(id) == 2 ? 1 : NumberKindOf(id);
  };
  const int held = kind(*data.Type()), given = kind(*other.Type());
  if (!data.IsNullableDtype()) {
    // (texts written among NumPy's numbers or booleans keep their own missing value)
    return !data.IsObjectDtype() && (held == 1 || held == 3) &&
           ((other.IsNullableDtype() && (given == 1 || given == 3)) || given == 4);
  }
  return held != 0 && given != 0 && held != given && other.Type()->id() != arrow::Type::NA;
}

arrow::Result<std::shared_ptr<Column>> MakeWhereColumn(const std::shared_ptr<Column>& data,
                                                       const arrow::Datum& condition, const arrow::Datum& other) {
  if ((IsMixedValues(*data->Type()) || ObjectsTakeAnotherKind(*data, other)) && other.is_scalar() &&
      condition.is_chunked_array()) {
    const auto kept = ChunkedArrayColumn::Make(condition.chunked_array());
    return internal::PandasWhere(data, kept, other.scalar());
  }
  ARROW_ASSIGN_OR_RAISE(auto values, data->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto result, internal::WhereIfElse(values, condition, other));
  if (IsMixedValues(*result->type())) {
    ARROW_ASSIGN_OR_RAISE(auto durations, DurationsAmongMissing(*data, values, condition, other));
    if (durations != nullptr) return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(data->name, durations));
  }

  if (IsMixedValues(*result->type()) && !IsMixedValues(*values->type())) {
    // (the data's values are the first member: their missing values keep their marker)
    ARROW_ASSIGN_OR_RAISE(result, MarkMissingOfMember(result, 0, data->MissingAmongObjects()));
  }
  int64_t replaced = 0;
  if (IsMissingScalar(other)) {
    const int64_t kept = condition.is_scalar()
                             ? (condition.scalar()->is_valid &&
                                        static_cast<const arrow::BooleanScalar&>(*condition.scalar()).value
                                    ? values->length()
                                    : 0)
                             : zuna::GetMaskVectorTrueCount(condition.chunked_array());
    replaced = values->length() - kept;
  }
  const bool kept_missing = result->null_count() > replaced;
  const MissingMarker marker =
      other.is_scalar() && !other.scalar()->is_valid ? MissingMarker::kNone : MissingMarker::kNaN;
  return std::static_pointer_cast<Column>(WithNewMissingOf(*data, std::move(result), replaced > 0, kept_missing, marker));
}

arrow::Result<arrow::Datum> OtherDatum(const std::shared_ptr<Scalar>& other) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Scalar> scalar, ToArrow(other));
  return arrow::Datum(std::move(scalar));
}

const arrow::Datum& NoCondition() {
  static const arrow::Datum kFalse(std::make_shared<arrow::BooleanScalar>(false));
  return kFalse;
}

arrow::Result<std::shared_ptr<Column>> WhereKernelCondIsNone(const std::shared_ptr<Column>& data,
                                                             const arrow::Datum& other) {
  return MakeWhereColumn(data, NoCondition(), other);
}

// The second table's data columns laid on the first table's index.
arrow::Result<ColumnVector> alignColumns(const std::shared_ptr<ZunaTable>& table,
                                         const std::shared_ptr<ZunaTable>& second) {
  const AlignOptions options{.mode = AlignOptions::AlignMode::Left, .legacy_order = false};
  ARROW_ASSIGN_OR_RAISE(AlignedTables aligned, AlignTablesOnIndex({table, second}, &options));
  return std::move(aligned.data_columns[1]);
}

arrow::Result<ColumnVector> AlignedCondition(const std::shared_ptr<ZunaTable>& table,
                                             const std::shared_ptr<ZunaTable>& condition) {
  if (condition->data_columns.empty()) return arrow::Status::Invalid("ValueError: where: condition has no columns");
  ARROW_ASSIGN_OR_RAISE(ColumnVector columns, alignColumns(table, condition));
  if (columns.front()->Length() != table->data_columns.front()->Length()) {
    return arrow::Status::Invalid("ValueError: NumRows of aligned tables is different to input tables.");
  }
  return columns;
}

// Rows whose labels the condition lacked, and null condition values, become false.
arrow::Status FillConditionNulls(ColumnVector& columns) {
  static const auto kFalse = std::make_shared<arrow::BooleanScalar>(false);
  for (auto& column : columns) {
    if (column->NullCount() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(column, ColumnFillNAWithScalar(column, kFalse, false));
  }
  return arrow::Status::OK();
}

arrow::Status CheckAxis(const std::shared_ptr<Scalar>& axis) {
  if (axis == nullptr || axis->type() == Scalar::Type::Null) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Scalar> value, ToArrow(axis));
  if (value->is_valid && arrow::is_integer(value->type->id())) {
    ARROW_ASSIGN_OR_RAISE(auto as_int, value->CastTo(arrow::int64()));
    if (static_cast<const arrow::Int64Scalar&>(*as_int).value == 0) return arrow::Status::OK();
  }
  return arrow::Status::Invalid("ValueError: axis must be 0 or None");
}

bool AxisGiven(const std::shared_ptr<Scalar>& axis) {
  return axis != nullptr && axis->type() != Scalar::Type::Null;
}

// The one column of `columns` named like `data`; null when there is none.
arrow::Result<std::shared_ptr<Column>> FindPartner(const ColumnVector& columns, const std::shared_ptr<Column>& data) {
  ColumnVector found = FindColumnsByName(columns, data->name, /*whole_name=*/false);
  if (found.size() > 1) return arrow::Status::Invalid("ValueError: duplicate labels");
  return found.empty() ? nullptr : found.front();
}

std::shared_ptr<ZunaTable> MakeResult(ColumnVector columns, const std::shared_ptr<ZunaTable>& table) {
  return ZunaTable::Make(std::move(columns), table->index_columns, NullScalarName(), false, -1);
}

arrow::Result<arrow::Datum> ColumnDatum(const std::shared_ptr<Column>& column) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  return arrow::Datum(std::move(values));
}

// where of one data column with its condition column (none: false everywhere).
arrow::Result<std::shared_ptr<Column>> WhereColumn(const std::shared_ptr<Column>& data,
                                                   const std::shared_ptr<Column>& condition,
                                                   const arrow::Datum& other) {
  if (condition == nullptr) return WhereKernelCondIsNone(data, other);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cond, ColumnDatum(condition));
  return MakeWhereColumn(data, cond, other);
}

// pandas' refusals where a row of a nullable dtype takes a value it cannot hold: anything but
// booleans for its boolean dtype, times and durations for its integers and floats.
arrow::Status CheckNullableOther(const Column& data, const std::shared_ptr<Column>& condition,
                                 const arrow::Datum& other) {
  const auto id = data.Type()->id();
  const bool booleans = id == arrow::Type::BOOL;
  if (!data.IsNullableDtype() || !(booleans || arrow::is_integer(id) || arrow::is_floating(id))) {
    return arrow::Status::OK();
  }
  const auto other_id = other.type()->id();
  const bool times = other_id == arrow::Type::TIMESTAMP || other_id == arrow::Type::DURATION;
  if (other.is_scalar()) {
    if (!other.scalar()->is_valid || (booleans ? other_id == arrow::Type::BOOL : !times)) return arrow::Status::OK();
  } else if (!times) {
    return arrow::Status::OK();
  }
  if (condition != nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto kept, condition->ToChunkedArray());
    if (zuna::GetMaskVectorTrueCount(kept) == data.Length()) return arrow::Status::OK();
  }
  if (other.is_scalar()) {
    const std::string shown = times ? PythonStrOfScalar(*other.scalar()) : other.scalar()->ToString();
    return arrow::Status::Invalid("TypeError: Invalid value '", shown, "' for dtype '",
                                  NullableDtypeNameOf(*data.Type()), "'");
  }
  if (booleans) return arrow::Status::Invalid("TypeError: Need to pass bool-like values");
  const bool integers = arrow::is_integer(id);
  if (other_id == arrow::Type::TIMESTAMP && !static_cast<const arrow::TimestampType&>(*other.type()).timezone().empty()) {
    return arrow::Status::Invalid("TypeError: ", integers ? "int() argument must be a string, a bytes-like object or a real number"
                                                          : "float() argument must be a string or a real number",
                                  ", not 'Timestamp'");
  }
  return arrow::Status::Invalid("TypeError: ", toPandasDtypeName(*other.type()), " cannot be converted to ",
                                integers ? "IntegerDtype" : "FloatingDtype");
}

// Whether pandas' own where gives the answer for a scalar `other`: one that a nullable dtype
// may refuse (texts and booleans among numbers, numbers among booleans, integers past the
// dtype, fractions among integers: pandas' TypeError and OverflowError as it words them), NaT
// among values of no time (objects, or pandas' refusal), and a negative integer among unsigned
// ones (floats).
bool PandasWritesScalar(const Column& data, const arrow::Datum& other) {
  if (!other.is_scalar()) return false;
  // pandas converts a value written into pd.ArrowDtype values by pyarrow: its casts, its
  // refusals, its missing values.
  if (HoldsArrowDtype(data)) return true;
  const arrow::Scalar& value = *other.scalar();
  const auto id = data.Type()->id(), value_id = value.type->id();
  const bool times = value_id == arrow::Type::TIMESTAMP || value_id == arrow::Type::DURATION;
  if (!value.is_valid) return times && id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION;
  if (data.IsNullableDtype() && id == arrow::Type::BOOL) return value_id != arrow::Type::BOOL && !times;
  if (data.IsNullableDtype() && internal::IsNumeric(id) && !times) {
    if (!internal::IsNumeric(value_id)) return true;
    if (!arrow::is_integer(id)) return false;
    if (arrow::is_integer(value_id)) return !FitsInteger(value, *data.Type());
    // A whole float is an integer there.
    const double v = value_id == arrow::Type::FLOAT ? static_cast<const arrow::FloatScalar&>(value).value
                                                    : static_cast<const arrow::DoubleScalar&>(value).value;
    if (std::isnan(v)) return false;
    if (!std::isfinite(v) || v != std::trunc(v) || v < -0x1p63 || v >= 0x1p64) return true;
    if (v < 0) return !FitsInteger(arrow::Int64Scalar(static_cast<int64_t>(v)), *data.Type());
    return !FitsInteger(arrow::UInt64Scalar(static_cast<uint64_t>(v)), *data.Type());
  }
  return arrow::is_unsigned_integer(id) && !data.IsObjectDtype() && arrow::is_integer(value_id) &&
         !FitsInteger(value, *arrow::uint64());
}

// Whether pandas writes the column `other` into the nullable number column `data` in data's own
// dtype: numbers or booleans, nullable or not.
bool TakesNumbersInItsDtype(const Column& data, const Column& other) {
  const auto id = data.Type()->id(), other_id = other.Type()->id();
  return data.IsNullableDtype() && internal::IsNumeric(id) && !other.IsObjectDtype() &&
         (internal::IsNumeric(other_id) || other_id == arrow::Type::BOOL);
}

// `where` of a nullable number column with a column of numbers, as pandas writes them into its
// dtype: integers wrapped as NumPy casts them, floats into integers only where every value
// taken is whole and fits ("cannot safely cast" otherwise).
arrow::Result<std::shared_ptr<Column>> NullableNumberWhere(const std::shared_ptr<Column>& data,
                                                           const std::shared_ptr<Column>& condition,
                                                           const Column& other) {
  ARROW_ASSIGN_OR_RAISE(auto values, data->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto kept, condition->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto others, other.ToChunkedArray());
  const auto type = data->Type();
  if (arrow::is_integer(type->id()) && arrow::is_floating(others->type()->id())) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken,
                          zuna::CallFunction("if_else", {arrow::Datum(kept), arrow::Datum(arrow::MakeNullScalar(others->type())),
                                                         arrow::Datum(others)}));
    if (!internal::AllValidConvertExactly(*taken.chunked_array(), *type)) {
      // (pandas names a fraction's array objects, a whole number's past the dtype floats)
      ARROW_ASSIGN_OR_RAISE(arrow::Datum as_double, zuna::CastTo(taken, arrow::float64(), false, true));
      bool fraction = false;
      for (const auto& chunk : as_double.chunked_array()->chunks()) {
        const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
        for (int64_t i = 0; i < doubles.length() && !fraction; ++i) {
          fraction = doubles.IsValid(i) && std::isfinite(doubles.Value(i)) && std::trunc(doubles.Value(i)) != doubles.Value(i);
        }
      }
      return arrow::Status::Invalid("TypeError: cannot safely cast non-equivalent ",
                                    fraction ? std::string("object") : toPandasDtypeName(*others->type()), " to ",
                                    toPandasDtypeName(*type));
    }
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(arrow::Datum(others), type, /*safe=*/false, true));
  ARROW_ASSIGN_OR_RAISE(auto result, internal::IfElseChunked(kept, arrow::Datum(values), cast));
  return std::static_pointer_cast<Column>(WithValuesOf(*data, std::move(result)));
}

}  // namespace

arrow::Result<std::shared_ptr<Column>> WhereKernel(const std::shared_ptr<Column>& data,
                                                   const std::shared_ptr<Column>& condition,
                                                   const std::shared_ptr<Column>& other) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum other_values, ColumnDatum(other));
  return WhereColumn(data, condition, other_values);
}

arrow::Result<std::shared_ptr<Column>> WhereKernel(const std::shared_ptr<Column>& data,
                                                   const std::shared_ptr<Column>& condition,
                                                   const std::shared_ptr<Scalar>& other) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum other_value, OtherDatum(other));
  return WhereColumn(data, condition, other_value);
}

namespace {

// `column`, where's answer for `data`; where every row took a present scalar the column cannot
// hold (objects made of a column of none), pandas' where infers the dtype of those objects
// (integers as int64, booleans, durations): its answer.
// (`other_column`: the column of other values, where they are one; else `other` is a scalar)
arrow::Result<std::shared_ptr<Column>> InferredWhenNoneKept(const std::shared_ptr<Column>& data,
                                                          const std::shared_ptr<Column>& condition,
                                                          const arrow::Datum& other, std::shared_ptr<Column> column,
                                                          const std::shared_ptr<Column>& other_column = nullptr) {
  const bool present_scalar = other.is_scalar() && other.scalar()->is_valid;
  if ((!present_scalar && other_column == nullptr) || data->IsObjectDtype() || data->Length() == 0 ||
      IsMixedValues(*data->Type()) || !IsMixedValues(*column->Type())) {
    return column;
  }
  if (condition != nullptr) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, ColumnDatum(condition));
    if (!KeepsNoRow(kept)) return column;
  }
  ARROW_ASSIGN_OR_RAISE(auto none, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), data->Length()));
  auto keep = ChunkedArrayColumn::Make(std::move(none));
  if (other_column != nullptr) return internal::PandasWhere(data, keep, other_column);
  return internal::PandasWhere(data, keep, other.scalar());
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> WhereScalar(const std::shared_ptr<ZunaTable>& table,
                                                      const std::shared_ptr<ZunaTable>& condition,
                                                      const std::shared_ptr<Scalar>& other,
                                                      const std::shared_ptr<Scalar>& axis,
                                                      bool cond_is_series) {
  if (table->IsEmpty()) return table;
  ARROW_ASSIGN_OR_RAISE(ColumnVector conditions, AlignedCondition(table, condition));
  ARROW_RETURN_NOT_OK(FillConditionNulls(conditions));
  ARROW_RETURN_NOT_OK(CheckAxis(axis));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum other_value, OtherDatum(other));
  ColumnVector columns;
  columns.reserve(table->data_columns.size());
  for (const auto& data : table->data_columns) {
    std::shared_ptr<Column> partner = conditions.front();
    if (!cond_is_series) {
      ARROW_ASSIGN_OR_RAISE(partner, FindPartner(conditions, data));
    }
    if (partner != nullptr && PandasWritesScalar(*data, other_value)) {
      auto column = internal::PandasWhere(data, partner, other_value.scalar());
      if (!column.ok()) return WithPyarrowErrorAsBuiltin(column.status());
      columns.push_back(*std::move(column));
      continue;
    }
    ARROW_RETURN_NOT_OK(CheckNullableOther(*data, partner, other_value));
    ARROW_ASSIGN_OR_RAISE(auto column, WhereColumn(data, partner, other_value));
    ARROW_ASSIGN_OR_RAISE(column, InferredWhenNoneKept(data, partner, other_value, std::move(column)));
    columns.push_back(std::move(column));
  }
  return MakeResult(std::move(columns), table);
}

arrow::Result<std::shared_ptr<ZunaTable>> WhereTable(const std::shared_ptr<ZunaTable>& table,
                                                     const std::shared_ptr<ZunaTable>& condition,
                                                     const std::shared_ptr<ZunaTable>& other,
                                                     const std::shared_ptr<Scalar>& axis,
                                                     bool cond_is_series) {
  if (table->IsEmpty()) return table;
  ARROW_ASSIGN_OR_RAISE(ColumnVector conditions, AlignedCondition(table, condition));
  if (other->data_columns.empty()) return arrow::Status::Invalid("ValueError: where: other has no columns");
  ARROW_ASSIGN_OR_RAISE(ColumnVector others, alignColumns(table, other));
  if (others.front()->Length() != table->data_columns.front()->Length()) {
    return arrow::Status::Invalid("ValueError: NumRows of aligned tables is different to input tables.");
  }
  ARROW_RETURN_NOT_OK(FillConditionNulls(conditions));
  const size_t count = table->data_columns.size();
  if (AxisGiven(axis)) {
    ARROW_RETURN_NOT_OK(CheckAxis(axis));
    if (others.size() != count && others.size() != 1) {
      return arrow::Status::Invalid(
          "ValueError: Number of Columns must be 1 or equal to input table when axis is 0");
    }
  }
  static const auto kNull = Scalar::Null();
  ARROW_ASSIGN_OR_RAISE(const arrow::Datum null_other, OtherDatum(kNull));
  ColumnVector columns;
  columns.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto& data = table->data_columns[i];
    std::shared_ptr<Column> partner = conditions.front();
    if (!cond_is_series) {
      ARROW_ASSIGN_OR_RAISE(partner, FindPartner(conditions, data));
    }
    std::shared_ptr<Column> other_column;
    if (AxisGiven(axis)) {
      other_column = others.size() == count ? others[i] : others.front();
    } else {
      ARROW_ASSIGN_OR_RAISE(other_column, FindPartner(others, data));
    }
    arrow::Datum other_values = null_other;
    if (other_column != nullptr) {
      ARROW_ASSIGN_OR_RAISE(other_values, ColumnDatum(other_column));
    }
    if (partner != nullptr && other_column != nullptr && HoldsArrowDtype(*data)) {
      // (pandas converts the other values into pd.ArrowDtype by pyarrow, as a scalar)
      auto column = internal::PandasWhere(data, partner, other_column);
      if (!column.ok()) return WithPyarrowErrorAsBuiltin(column.status());
      columns.push_back(*std::move(column));
      continue;
    }
    ARROW_RETURN_NOT_OK(CheckNullableOther(*data, partner, other_values));
    if (partner != nullptr && other_column != nullptr && TakesNumbersInItsDtype(*data, *other_column)) {
      ARROW_ASSIGN_OR_RAISE(auto column, NullableNumberWhere(data, partner, *other_column));
      columns.push_back(std::move(column));
      continue;
    }
    if (partner != nullptr && other_column != nullptr &&
        (ObjectsTakeColumnOfAnotherKind(*data, *other_column) || NullableTakesColumnOfAnotherKind(*data, *other_column))) {
      ARROW_ASSIGN_OR_RAISE(auto column, internal::PandasWhere(data, partner, other_column));
      columns.push_back(std::move(column));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto column, WhereColumn(data, partner, other_values));
    if (other_column != nullptr) {
      ARROW_ASSIGN_OR_RAISE(column, InferredWhenNoneKept(data, partner, other_values, std::move(column), other_column));
    }
    columns.push_back(std::move(column));
  }
  return MakeResult(std::move(columns), table);
}

}  // namespace zunabe
