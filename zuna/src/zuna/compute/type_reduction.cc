/*
 * Picks the single type that two column types combine into, and replaces nulls in a column or
 * scalar under pandas-like type rules. ReduceDataTypes tests its cases from the most specific to
 * the most general. Numeric pairs go to ReduceNumeric, which settles floating results itself and
 * leaves integer pairs to CommonInteger. FillNull first handles the inputs that need no filling, a
 * new column or a type error, and hands the rest to "coalesce". Nothing here keeps state between
 * calls.
 */
#include "zuna/src/zuna/compute/type_reduction.h"

#include <algorithm>

#include <arrow/chunked_array.h>
#include <arrow/scalar.h>

#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"

namespace zuna {
namespace {

// uint8 .. double: the types pandas promotes among themselves (boolean is not one).
bool IsNumericId(arrow::Type::type id) {
  // The test relies on the order of Arrow's type ids, where the integers, half float, float and
  // double are contiguous. Booleans come before that range; strings, dates and decimals come after
  // it.
  return id >= arrow::Type::UINT8 && id <= arrow::Type::DOUBLE;
}

arrow::Status CanNotConcatenate(arrow::StatusCode code, const arrow::DataType& a,
                                const arrow::DataType& b) {
  return arrow::Status(code, "can not concatenate " + a.ToString() + " and " + b.ToString());
}

arrow::TimeUnit::type Finer(arrow::TimeUnit::type a, arrow::TimeUnit::type b) {
  return std::max(a, b);  // SECOND < MILLI < MICRO < NANO
}

// A width without a matching type gives null, and that is how CommonInteger reports a pair that
// would need 128 bits.
std::shared_ptr<arrow::DataType> SignedOfWidth(int bits) {
  switch (bits) {
    case 8: return arrow::int8();
    case 16: return arrow::int16();
    case 32: return arrow::int32();
    case 64: return arrow::int64();
    default: return nullptr;
  }
}

std::shared_ptr<arrow::DataType> UnsignedOfWidth(int bits) {
  switch (bits) {
    case 8: return arrow::uint8();
    case 16: return arrow::uint16();
    case 32: return arrow::uint32();
    case 64: return arrow::uint64();
    default: return nullptr;
  }
}

// pandas' promotion of two numeric types.
arrow::Result<std::shared_ptr<arrow::DataType>> ReduceNumeric(const arrow::DataType& a,
                                                              const arrow::DataType& b) {
  // The widest width of each kind is kept, and 0 means that neither type is of that kind.
  int floating = 0, signed_bits = 0, unsigned_bits = 0;
  for (const auto* type : {&a, &b}) {
    if (arrow::is_floating(type->id())) {
      floating = std::max(floating, type->bit_width());
    } else if (arrow::is_signed_integer(type->id())) {
      signed_bits = std::max(signed_bits, type->bit_width());
    } else {
      unsigned_bits = std::max(unsigned_bits, type->bit_width());
    }
  }
  if (floating > 0) {
    // A float32 has a 24-bit significand, so it holds int16 values exactly but not all int32
    // values: float32 with int16 stays float32, float32 with int32 becomes float64.
    if (floating == 64 || std::max(signed_bits, unsigned_bits) >= 32) return arrow::float64();
    return arrow::float32();
  }
  // No signed integer type covers uint64. This has to come before CommonInteger, which would look
  // for a 128-bit type and return null.
  if (unsigned_bits == 64 && signed_bits > 0) return arrow::float64();
  auto common = internal::CommonInteger(a, b);
  if (common == nullptr) return arrow::Status::Invalid("can not reduce numeric data types");
  return common;
}

}  // namespace

namespace internal {

std::shared_ptr<arrow::DataType> CommonInteger(const arrow::DataType& a,
                                               const arrow::DataType& b) {
  if (!arrow::is_integer(a.id()) || !arrow::is_integer(b.id())) return nullptr;
  const bool a_signed = arrow::is_signed_integer(a.id());
  const bool b_signed = arrow::is_signed_integer(b.id());
  const int wider = std::max(a.bit_width(), b.bit_width());
  if (a_signed == b_signed) return a_signed ? SignedOfWidth(wider) : UnsignedOfWidth(wider);
  const int signed_bits = a_signed ? a.bit_width() : b.bit_width();
  const int unsigned_bits = a_signed ? b.bit_width() : a.bit_width();
  // int32 with uint8 stays int32, int16 with uint16 needs 2 * 16 and gives int32, int8 with uint32
  // gives int64, and uint64 with a signed type asks for 128 bits and gives null.
  return SignedOfWidth(signed_bits > unsigned_bits ? signed_bits : 2 * unsigned_bits);
}

}  // namespace internal

arrow::Result<std::shared_ptr<arrow::DataType>> ReduceDataTypes(
    const std::vector<std::shared_ptr<arrow::DataType>>& types) {
  if (types.empty()) return arrow::Status::Invalid("ReduceDataTypes: no type given");
  if (types.size() > 2) {
    return arrow::Status::NotImplemented("ReduceDataTypes: size of types is not 2");
  }
  for (const auto& type : types) {
    if (type == nullptr) return arrow::Status::Invalid("ReduceDataTypes: null type given");
  }
  if (types.size() == 1) return types[0];

  const auto& a = types[0];
  const auto& b = types[1];
  // This precedes the comparison of ids, so even two equal dictionary types are refused when both
  // are passed in.
  if (a->id() == arrow::Type::DICTIONARY || b->id() == arrow::Type::DICTIONARY) {
    return CanNotConcatenate(arrow::StatusCode::Invalid, *a, *b);
  }
  if (a->id() == b->id()) {
    if (a->id() == arrow::Type::TIMESTAMP) {
      const auto& ta = static_cast<const arrow::TimestampType&>(*a);
      const auto& tb = static_cast<const arrow::TimestampType&>(*b);
      // Zones are compared as text, so two names for the same offset do not combine.
      if (ta.timezone() != tb.timezone()) {
        return CanNotConcatenate(arrow::StatusCode::Invalid, *a, *b);
      }
      if (ta.unit() == tb.unit()) return a;
      // Seconds with milliseconds gives milliseconds in either argument order, and the zone is the
      // one both sides share.
      return arrow::timestamp(Finer(ta.unit(), tb.unit()), ta.timezone());
    }
    if (a->id() == arrow::Type::DURATION) {
      const auto unit_a = static_cast<const arrow::DurationType&>(*a).unit();
      const auto unit_b = static_cast<const arrow::DurationType&>(*b).unit();
      return unit_a == unit_b ? a : arrow::duration(Finer(unit_a, unit_b));
    }
    return a;
  }
  // The ids differ from here on, so at most one side is the null type and the other side decides
  // the result.
  if (a->id() == arrow::Type::NA) return b;
  if (b->id() == arrow::Type::NA) return a;
  if (IsNumericId(a->id()) && IsNumericId(b->id())) return ReduceNumeric(*a, *b);
  if (check_is_string_like(a) && check_is_string_like(b)) {
    // Plain strings use 32-bit offsets, which may not reach all the data of a large string column,
    // so one large side makes the result large.
    if (a->id() == arrow::Type::LARGE_STRING || b->id() == arrow::Type::LARGE_STRING) {
      return arrow::large_utf8();
    }
    return arrow::utf8();
  }
  return CanNotConcatenate(arrow::StatusCode::NotImplemented, *a, *b);
}

arrow::Result<arrow::Datum> FillNull(const arrow::Datum& values, const arrow::Datum& fill) {
  auto coalesce = [&] { return zuna::CallFunction("coalesce", {values, fill}); };
  // The null type and uint8 .. double.
  auto numeric = [](const arrow::DataType& type) {
    return type.id() == arrow::Type::NA || IsNumericId(type.id());
  };

  if (values.is_scalar()) {
    // The fill is returned as it stands, with its own type, and may itself be a column.
    if (!values.scalar()->is_valid) return fill;
    return coalesce();
  }
  // The type checks below apply only to a chunked column with a scalar fill; other combinations go
  // straight to "coalesce".
  if (!values.is_chunked_array() || !fill.is_scalar()) return coalesce();

  const auto& column = values.chunked_array();
  const auto& scalar = *fill.scalar();
  const auto& vt = *column->type();
  const auto& ft = *scalar.type;
  // Must stay ahead of the type checks: an int64 column without nulls and a string fill is
  // returned unchanged instead of raising a type error.
  if (column->null_count() == 0 || ft.id() == arrow::Type::NA) return values;
  // An all-null int64 column filled with a string becomes a string column here, while a numeric
  // fill for the same column continues to "coalesce" below.
  if (vt.id() == arrow::Type::NA ||
      (column->null_count() == column->length() && !numeric(ft))) {
    ARROW_ASSIGN_OR_RAISE(auto filled,
                          MakeChunkedArrayFromScalar(scalar, column, /*parallel=*/true));
    return arrow::Datum(std::move(filled));
  }
  if (vt.id() == arrow::Type::STRING && ft.id() != arrow::Type::STRING) {
    return arrow::Status::Invalid(
        "TypeError: filling missing values of a String column with a non-string scalar value "
        "(",
        scalar.ToString(), ") is not supported!");
  }
  // Boolean is not numeric here, so filling an int64 column that holds some values with true is
  // refused.
  if (numeric(vt) && !numeric(ft)) {
    return arrow::Status::Invalid(
        "TypeError: filling missing values of a numeric column with a non-numeric scalar "
        "value (",
        scalar.ToString(), ") is not supported!");
  }
  return coalesce();
}

}  // namespace zuna
