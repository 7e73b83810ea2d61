/*
 * Tests whether a scalar's value fits an integer type by comparing its sign and unsigned magnitude
 * with the type's limits.
 */
#include "velocane/backends/zuna/table/integer_fit.h"

#include <cstdint>

#include "zuna/src/zuna/compute/cast.h"

namespace zunabe {

bool FitsInteger(const arrow::Scalar& scalar, const arrow::DataType& target) {
  bool negative = false;
  uint64_t magnitude = 0;  // the value itself when not negative
  if (scalar.type->id() == arrow::Type::UINT64) {
    magnitude = static_cast<const arrow::UInt64Scalar&>(scalar).value;
  } else {
    auto as_int64 = zuna::CastTo(arrow::Datum(scalar.GetSharedPtr()), arrow::int64(), true, false);
    if (!as_int64.ok()) return false;
    const int64_t v = as_int64->scalar_as<arrow::Int64Scalar>().value;
    negative = v < 0;
    // Negating as unsigned also works for the smallest int64, whose magnitude is 2^63.
    magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  }
  const int bits = target.bit_width();
  if (arrow::is_unsigned_integer(target.id())) {
    // 64 bits are tested first because shifting by the full width is undefined.
    return !negative && (bits == 64 || magnitude <= (uint64_t{1} << bits) - 1);
  }
  const uint64_t limit = uint64_t{1} << (bits - 1);  // |min|; max is limit - 1
  // For int8 the limit is 128: -128 fits, 128 does not.
  return negative ? magnitude <= limit : magnitude < limit;
}

}  // namespace zunabe
