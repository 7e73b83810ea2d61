/*
 * Turns scalars into text, converts time counts between units and checks times of day. Units pass
 * through `UnitNumber` before any table lookup, and conversions share `RescaleCount`. When that
 * reports overflow, a timestamp falls back to printing its raw count, while `ConvertTimeUnit`
 * returns an error status. The template bodies live here, so the explicit instantiations must
 * match the header's `extern template` declarations.
 */
#include "velocane/lib/scalar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <type_traits>

namespace velocane {
namespace {

// A unit's number 0 (ns) to 3 (s); any other number counts as seconds.
int UnitNumber(Scalar::TimeUnit unit) {
  // The limit to 0..3 keeps the number a valid index into the unit tables below.
  const auto n = static_cast<int32_t>(unit);
  return n >= 0 && n <= 3 ? n : 3;
}

// `count` in units of number `from` expressed in units of number `to` (truncated toward zero
// when `to` is coarser); false when the result leaves the int64 range.
bool RescaleCount(int64_t count, int from, int to, int64_t* out) {
  static constexpr int64_t kFactor[] = {1, 1000, 1000000, 1000000000};
  // Positive when the target is finer. Seconds (3) to microseconds (1) gives 2, so 5 becomes 5 *
  // 1000000; nanoseconds to microseconds gives -1, so -1500 becomes -1.
  const int d = from - to;
  // The builtin returns true on overflow, hence the negation.
  if (d >= 0) return !__builtin_mul_overflow(count, kFactor[d], out);
  *out = count / kFactor[-d];  // truncates toward zero
  return true;
}

std::string CountText(int64_t count, Scalar::TimeUnit unit) {
  return std::to_string(count) + Scalar::ToUnitStr(unit);
}

std::string FixedSixDecimals(double v) {
  if (std::isnan(v)) return "nan";  // also for a NaN with its sign bit set
  // The longest fixed text of a double: sign, 309 integer digits, point, six decimals.
  std::array<char, 330> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "nan";  // unreachable: the buffer holds every double
  // `std::to_chars` writes no terminating zero, so `end` marks the length; 1.5 gives "1.500000".
  return std::string(buf.data(), end);
}

}  // namespace

std::shared_ptr<Scalar> Scalar::Null() { return std::make_shared<NullScalar>(); }

std::string Scalar::ToUnitStr(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::NS:
      return "ns";
    case TimeUnit::US:
      return "us";
    case TimeUnit::MS:
      return "ms";
    default:
      return "s";
  }
}

template <Scalar::Type T>
std::string PrimitiveScalarBase<T>::ToString() const {
  if (!is_valid) return "invalid";
  // The branches must be `if constexpr`: each kind compiles just its own, and `std::to_string`
  // does not accept a string.
  if constexpr (T == Type::String) {
    return "'" + value + "'";
  } else if constexpr (std::is_floating_point_v<ValueType>) {
    return FixedSixDecimals(static_cast<double>(value));
  } else if constexpr (std::is_same_v<ValueType, bool>) {
    return value ? "1" : "0";
  } else {
    return std::to_string(value);  // 8- and 16-bit kinds print as numbers, not characters
  }
}

// A new primitive kind needs an entry here as well as in the header, or its `ToString` will not
// link.
template class PrimitiveScalarBase<Scalar::Type::String>;
template class PrimitiveScalarBase<Scalar::Type::F32>;
template class PrimitiveScalarBase<Scalar::Type::F64>;
template class PrimitiveScalarBase<Scalar::Type::I8>;
template class PrimitiveScalarBase<Scalar::Type::I16>;
template class PrimitiveScalarBase<Scalar::Type::I32>;
template class PrimitiveScalarBase<Scalar::Type::I64>;
template class PrimitiveScalarBase<Scalar::Type::UI8>;
template class PrimitiveScalarBase<Scalar::Type::UI16>;
template class PrimitiveScalarBase<Scalar::Type::UI32>;
template class PrimitiveScalarBase<Scalar::Type::UI64>;
template class PrimitiveScalarBase<Scalar::Type::Bool>;

std::string TimestampScalar::ToString() const {
  if (!is_valid) return "invalid";
  // Whole seconds by way of microseconds, truncating toward zero at each step.
  int64_t micros;
  // Multiplying can overflow for milliseconds and seconds: 10000000000000 s would need 10^19
  // microseconds, above the int64 limit of about 9.22 * 10^18, so it prints as "10000000000000s".
  if (!RescaleCount(value, UnitNumber(unit), UnitNumber(TimeUnit::US), &micros)) {
    return CountText(value, unit);
  }
  // Truncation moves instants before 1970 forward: -1500000 microseconds become -1 second, printed
  // as 1969-12-31 23:59:59.
  const std::time_t seconds = micros / 1000000;
  std::tm tm;
  if (gmtime_r(&seconds, &tm) == nullptr) return CountText(value, unit);
  // "%Y-%m-%d %H:%M:%S" with the year zero-filled to four digits.
  std::array<char, 64> buf;
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 70 and 0 print as 1970-01.
  const int n = std::snprintf(buf.data(), buf.size(), "%04lld-%02d-%02d %02d:%02d:%02d",
                              static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  // `snprintf` returns the length it wanted, so a value at or above the buffer size means the text
  // was cut.
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) return CountText(value, unit);
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string DurationScalar::ToString() const { return CountText(value, unit); }

std::string Time64Scalar::ToString() const { return CountText(value, unit); }

std::string BinaryScalar::ToString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "b'";
  // Four characters per byte plus b and two quotes: 2 bytes need 11.
  text.reserve(value.size() * 4 + 3);
  // The unsigned type matters: a negative `char` shifted right would index outside `kHex`.
  for (unsigned char byte : value) {
    text += "\\x";
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  text += '\'';
  return text;
}

std::string Date32Scalar::ToString() const {
  return "date32[day]: " + std::to_string(value) + " days since epoch\n";
}

int64_t DayCount(Scalar::TimeUnit unit) {
  // Ordered by unit number, from nanoseconds to seconds: 24 * 60 * 60 = 86400 seconds, times 1000
  // for each finer unit.
  static constexpr int64_t kDayInUnit[] = {86400000000000, 86400000000, 86400000, 86400};
  return kDayInUnit[UnitNumber(unit)];
}

Status CheckTimeOfDay(int64_t value, Scalar::TimeUnit unit) {
  const int64_t day = DayCount(unit);
  // The upper end is excluded: 86399 s passes, 86400 s is refused.
  if (value >= 0 && value < day) return Status::OK();
  return Status::Error("ValueError: time64 value " + CountText(value, unit) +
                       " is not a time of day (0 <= value < " + CountText(day, unit) + ")");
}

std::shared_ptr<Scalar> MakeScalar(const char* text, bool is_valid) {
  // A `std::string` must not be built from a null pointer, so the empty text stands in; `is_valid`
  // is passed on unchanged.
  return std::make_shared<StringScalar>(text != nullptr ? text : "", is_valid);
}

template <typename T>
  requires std::derived_from<T, TemporalScalar>
Result<std::shared_ptr<T>> ConvertTimeUnit(const std::shared_ptr<T>& scalar, Scalar::TimeUnit to) {
  const int to_number = UnitNumber(to);
  int64_t converted;
  // 1500 ms to seconds gives 1. Converting 10000000000 s to nanoseconds overflows and is refused.
  // The validity flag is not consulted, so the count of a null scalar is converted too.
  if (!RescaleCount(scalar->value, UnitNumber(scalar->unit), to_number, &converted)) {
    return Status::Error("ValueError: cannot convert " + CountText(scalar->value, scalar->unit) +
                         " to " + Scalar::ToUnitStr(to) + ": out of the int64 range");
  }
  // Just the timestamp constructor takes a time zone. Both branches store `to_number` rather than
  // `to`, so the new scalar's unit lies within 0..3.
  if constexpr (std::is_same_v<T, TimestampScalar>) {
    return std::make_shared<T>(converted, static_cast<Scalar::TimeUnit>(to_number), scalar->is_valid,
                               scalar->timezone);
  } else {
    return std::make_shared<T>(converted, static_cast<Scalar::TimeUnit>(to_number), scalar->is_valid);
  }
}

// `Time64Scalar` meets the constraint but has no instantiation here, so using it from another
// source file would fail to link.
template Result<std::shared_ptr<TimestampScalar>> ConvertTimeUnit(
    const std::shared_ptr<TimestampScalar>&, Scalar::TimeUnit);
template Result<std::shared_ptr<DurationScalar>> ConvertTimeUnit(
    const std::shared_ptr<DurationScalar>&, Scalar::TimeUnit);

}  // namespace velocane
