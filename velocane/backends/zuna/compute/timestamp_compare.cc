/*
 * Answers comparisons of timestamps, and of duration columns, whose units or zones differ, without
 * rounding either side. Each comparison returns an empty optional for a pair it does not handle,
 * which leaves that pair to the caller, and an error where the ordering itself is refused. Two
 * columns are compared row by row through floor and remainder, while a scalar is first rewritten
 * as a bound in the column's unit, with the operator adjusted, and then handed to the ordinary
 * comparison function. InZoneOf compares nothing: it brings one operand into the other's zone.
 */
#include "velocane/backends/zuna/compute/timestamp_compare.h"

#include <cstdint>
#include <limits>
#include <memory>

#include <arrow/api.h>
#include <arrow/util/bitmap_generate.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/time_unit.h"

namespace zunabe {
namespace {

// A count of one unit in another: its floor there, and whether it lay between two values of
// that unit (or beyond int64, where the floor is int64's end on its side).
struct Count {
  int64_t floor = 0;
  bool between = false;
};

// The enum's value is the index, so the table has to keep Arrow's order: second, milli, micro,
// nano.
int64_t UnitsPerSecond(arrow::TimeUnit::type unit) {
  static constexpr int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};
  return kPerSecond[unit];
}

Count InUnit(int64_t value, arrow::TimeUnit::type from, arrow::TimeUnit::type to) {
  const int64_t from_rate = UnitsPerSecond(from);
  const int64_t to_rate = UnitsPerSecond(to);
  if (from_rate >= to_rate) {
    const int64_t factor = from_rate / to_rate;
    int64_t q = value / factor;
    const int64_t r = value % factor;
    // Truncation rounds negative values up, so they step down once: -1500 ms in seconds divides to
    // -1 with rest -500 and becomes -2, while 1500 ms stays at 1. Both count as between.
    if (r < 0) --q;
    return {q, r != 0};
  }
  int64_t scaled = 0;
  // Going to a finer unit is exact unless the product overflows: 10^10 seconds would be 10^19
  // nanoseconds, past int64's end near 9.22 * 10^18, so the result is that end with between set.
  if (__builtin_mul_overflow(value, to_rate / from_rate, &scaled)) {
    return {value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min(), true};
  }
  return {scaled, false};
}

// The rows of a column as one array.
arrow::Result<std::shared_ptr<arrow::Array>> RowsAsOneArray(const arrow::Datum& values) {
  // Rows are copied only when there are two or more chunks. Concatenate refuses an empty list,
  // hence the separate case for zero chunks. The array returned may be a slice with an offset of
  // its own.
  if (values.is_array()) return values.make_array();
  const auto& chunks = values.chunked_array()->chunks();
  if (chunks.size() == 1) return chunks.front();
  if (chunks.empty()) return arrow::MakeEmptyArray(values.type());
  return arrow::Concatenate(chunks);
}

// Whether a three-way comparison's sign answers `name`.
arrow::Result<bool (*)(int)> ComparisonOfSign(const std::string& name) {
  // The unary plus turns a captureless lambda into the plain function pointer that the Result
  // holds.
  if (name == "equal") return +[](int sign) { return sign == 0; };
  if (name == "not_equal") return +[](int sign) { return sign != 0; };
  if (name == "less") return +[](int sign) { return sign < 0; };
  if (name == "less_equal") return +[](int sign) { return sign <= 0; };
  if (name == "greater") return +[](int sign) { return sign > 0; };
  if (name == "greater_equal") return +[](int sign) { return sign >= 0; };
  return arrow::Status::Invalid("not a comparison: ", name);
}

}  // namespace

arrow::Result<std::optional<arrow::Datum>> CompareAcrossUnits(const std::string& name, const arrow::Datum& left,
                                                             const arrow::Datum& right) {
  const auto id = left.type()->id();
  // Rows are paired by one index, so the lengths must agree; the chunk layouts may differ, since
  // both sides are flattened below.
  if ((id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) || right.type()->id() != id ||
      left.is_scalar() || right.is_scalar() || left.length() != right.length()) {
    return std::nullopt;
  }
  const arrow::TimeUnit::type left_unit = zuna::TimeUnitOf(*left.type());
  const arrow::TimeUnit::type right_unit = zuna::TimeUnitOf(*right.type());
  // Zones are not looked at here: a zoned and a naive column of two units would be compared by
  // their counts, so CompareZonedWithNaive has to see such pairs first.
  if (left_unit == right_unit) return std::nullopt;
  ARROW_ASSIGN_OR_RAISE(auto test, ComparisonOfSign(name));
  ARROW_ASSIGN_OR_RAISE(auto left_values, RowsAsOneArray(left));
  ARROW_ASSIGN_OR_RAISE(auto right_values, RowsAsOneArray(right));
  const int64_t length = left_values->length();
  // GetValues already adds the array's offset, so index 0 is the first row even of a slice. The
  // validity bitmaps further down are not shifted this way and need the offset passed.
  const int64_t* lhs = left_values->data()->GetValues<int64_t>(1);
  const int64_t* rhs = right_values->data()->GetValues<int64_t>(1);
  // Each value of the finer side as its floor in the coarser unit and whether it lies past it:
  // the pairs order as the instants do.
  const bool left_finer = UnitsPerSecond(left_unit) > UnitsPerSecond(right_unit);
  const int64_t factor = left_finer ? UnitsPerSecond(left_unit) / UnitsPerSecond(right_unit)
                                    : UnitsPerSecond(right_unit) / UnitsPerSecond(left_unit);
  const int64_t* fine = left_finer ? lhs : rhs;
  const int64_t* coarse = left_finer ? rhs : lhs;
  int64_t i = 0;
  ARROW_ASSIGN_OR_RAISE(auto bits, arrow::AllocateBitmap(length));
  // The generator runs once a row in order, which is what keeps i in step with the bit being
  // written. Rows under a null are computed too, and the validity bitmap hides them.
  arrow::internal::GenerateBitsUnrolled(bits->mutable_data(), 0, length, [&] {
    int64_t floor = fine[i] / factor;
    const int64_t rest = fine[i] % factor;
    if (rest < 0) --floor;
    const int past = rest != 0 ? 1 : 0;
    // The sign is that of the coarse value against the fine one. For 1500 ms the floor is 1 and
    // past is 1, so 1 s gives -1 and 2 s gives 1; for -1500 ms the floor is -2, so -2 s gives -1.
    // Zero needs equal floors and no remainder.
    int sign = coarse[i] < floor ? -1 : coarse[i] > floor ? 1 : -past;
    // The test expects left against right, and here the coarse value is the right one.
    if (left_finer) sign = -sign;
    ++i;
    return test(sign);
  });
  // missing where either side is
  std::shared_ptr<arrow::Buffer> validity;
  // With no nulls on either side validity stays a null pointer, which Arrow reads as every row
  // being valid. Otherwise the bitmap is written from bit 0, because the result has no offset.
  const bool left_nulls = left_values->null_count() > 0;
  const bool right_nulls = right_values->null_count() > 0;
  if (left_nulls && right_nulls) {
    ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::BitmapAnd(arrow::default_memory_pool(),
                                                               left_values->null_bitmap_data(), left_values->offset(),
                                                               right_values->null_bitmap_data(),
                                                               right_values->offset(), length, 0));
  } else if (left_nulls || right_nulls) {
    const auto& source = left_nulls ? left_values : right_values;
    ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(arrow::default_memory_pool(),
                                                                source->null_bitmap_data(), source->offset(), length));
  }
  auto result = std::make_shared<arrow::BooleanArray>(length, std::move(bits), std::move(validity));
  return std::optional<arrow::Datum>(arrow::Datum(std::make_shared<arrow::ChunkedArray>(std::move(result))));
}

arrow::Result<std::optional<arrow::Datum>> CompareTimestampScalar(const std::string& name,
                                                                  const arrow::Datum& column,
                                                                  const arrow::Datum& scalar) {
  if (column.type()->id() != arrow::Type::TIMESTAMP || !scalar.is_scalar() ||
      scalar.type()->id() != arrow::Type::TIMESTAMP || !scalar.scalar()->is_valid) {
    return std::nullopt;
  }
  const auto& column_type = static_cast<const arrow::TimestampType&>(*column.type());
  const auto& scalar_type = static_cast<const arrow::TimestampType&>(*scalar.type());
  const bool equality = name == "equal" || name == "not_equal";
  // This has to come before the unit check, or a zoned and a naive timestamp of the same unit
  // would be passed back as an ordinary pair.
  if (column_type.timezone().empty() != scalar_type.timezone().empty()) {
    if (!equality) {
      // The status code is Invalid; the kind of pandas error is told only by the start of the
      // message.
      return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=",
                                    zuna::PandasDtypeName(column_type), " and Timestamp");
    }
    ARROW_ASSIGN_OR_RAISE(auto same, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(name == "not_equal"),
                                                                      column.length()));
    return arrow::Datum(std::move(same));
  }
  if (scalar_type.unit() == column_type.unit()) return std::nullopt;
  const Count count = InUnit(scalar.scalar_as<arrow::TimestampScalar>().value, scalar_type.unit(), column_type.unit());
  std::string op = name;
  if (count.between) {
    // No count of the column's unit equals such a scalar, so the answer is the same constant
    // whatever the values: false for equal, true for not_equal.
    if (equality) {
      ARROW_ASSIGN_OR_RAISE(auto same, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(name == "not_equal"),
                                                                        column.length()));
      return arrow::Datum(std::move(same));
    }
    // Below a value between two counts is at most the lower one; above it, above that one.
    op = name == "less" || name == "less_equal" ? "less_equal" : "greater";
  }
  // The bound takes the column's full type, zone included, so the function called sees two
  // operands of one type.
  auto bound = std::make_shared<arrow::TimestampScalar>(count.floor, column.type());
  ARROW_ASSIGN_OR_RAISE(auto result, zuna::CallFunction(op, {column, arrow::Datum(std::move(bound))}));
  return std::optional<arrow::Datum>(std::move(result));
}

arrow::Result<std::optional<arrow::Datum>> CompareZonedWithNaive(const std::string& name,
                                                                 const arrow::Datum& left,
                                                                 const arrow::Datum& right) {
  if (left.type()->id() != arrow::Type::TIMESTAMP || right.type()->id() != arrow::Type::TIMESTAMP) {
    return std::nullopt;
  }
  const auto& left_type = static_cast<const arrow::TimestampType&>(*left.type());
  const auto& right_type = static_cast<const arrow::TimestampType&>(*right.type());
  if (left_type.timezone().empty() == right_type.timezone().empty()) return std::nullopt;
  const bool missing_scalar = right.is_scalar() && !right.scalar()->is_valid;
  // A valid scalar on the right is left to CompareTimestampScalar, which settles zoned against
  // naive itself.
  if (right.is_scalar() && !missing_scalar) return std::nullopt;
  // A missing scalar passes with any operator, and the constant below then makes less or greater
  // false in each row instead of an error.
  if (!missing_scalar && name != "equal" && name != "not_equal") {
    return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=", zuna::PandasDtypeName(left_type),
                                  " and DatetimeArray");
  }
  ARROW_ASSIGN_OR_RAISE(auto same, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(name == "not_equal"),
                                                                    left.length()));
  return std::optional<arrow::Datum>(arrow::Datum(std::move(same)));
}

arrow::Result<arrow::Datum> InZoneOf(arrow::Datum value, const arrow::Datum& other) {
  if (value.type()->id() != arrow::Type::TIMESTAMP || other.type()->id() != arrow::Type::TIMESTAMP) return value;
  const auto& type = static_cast<const arrow::TimestampType&>(*value.type());
  const auto& zone = static_cast<const arrow::TimestampType&>(*other.type()).timezone();
  if (type.timezone().empty() || zone.empty() || type.timezone() == zone) return value;
  // The target keeps the value's own unit and takes just the zone from the other side, so a
  // difference of units is still there for the comparisons above to resolve.
  return zuna::CastTo(std::move(value), arrow::timestamp(type.unit(), zone), /*safe=*/false, /*use_threads=*/false);
}

}  // namespace zunabe
