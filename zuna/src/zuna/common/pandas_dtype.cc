/*
 * Translates Arrow types into pandas' dtype spellings, and fixed UTC offsets between zone text and
 * signed minutes. One parser serves both offset spellings, told apart by where the minute digits
 * start, and PandasDtypeName uses it to recognise pytz zones.
 */
#include "zuna/src/zuna/common/pandas_dtype.h"

#include <cstdlib>

#include <arrow/type.h>

namespace zuna {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The minutes of "+HH" followed by "MM" at `minute`: 3 in "+HHMM", 4 in "+HH:MM"; or nothing.
std::optional<int> OffsetMinutes(const std::string& zone, size_t minute) {
  // The length test comes first, so every index after it is in range; an empty zone stops here.
  if (zone.size() != minute + 2 || (zone[0] != '+' && zone[0] != '-') || !IsDigit(zone[1]) || !IsDigit(zone[2]) ||
      (minute == 4 && zone[3] != ':') || !IsDigit(zone[minute]) || !IsDigit(zone[minute + 1])) {
    return std::nullopt;
  }
  // "-05:30" gives 5 * 60 + 30 = 330, returned as -330.
  const int minutes = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[minute] - '0') * 10 + (zone[minute + 1] - '0');
  return zone[0] == '-' ? -minutes : minutes;
}

}  // namespace

std::optional<int> PytzFixedOffsetMinutes(const std::string& zone) { return OffsetMinutes(zone, 3); }

std::optional<int> FixedOffsetMinutes(const std::string& zone) {
  std::optional<int> minutes = OffsetMinutes(zone, 4);
  // This tests presence, not value: "+00:00" yields 0 and is still returned.
  return minutes ? minutes : OffsetMinutes(zone, 3);
}

std::string FixedOffsetZone(int minutes, bool pytz) {
  // Splitting the magnitude keeps both parts non-negative: -90 gives 1 and 30, so "-01:30"; zero
  // takes '+'.
  const int magnitude = std::abs(minutes);
  const int hours = magnitude / 60, rest = magnitude % 60;
  std::string zone(1, minutes < 0 ? '-' : '+');
  zone += static_cast<char>('0' + hours / 10);
  zone += static_cast<char>('0' + hours % 10);
  if (!pytz) zone += ':';
  zone += static_cast<char>('0' + rest / 10);
  zone += static_cast<char>('0' + rest % 10);
  return zone;
}

std::string PandasDtypeName(const arrow::DataType& type) {
  // Indexed by arrow::TimeUnit, so the order must stay second, milli, micro, nano.
  static constexpr const char* kUnits[] = {"s", "ms", "us", "ns"};
  switch (type.id()) {
    case arrow::Type::FLOAT:
      return "float32";
    case arrow::Type::DOUBLE:
      return "float64";
    case arrow::Type::NA:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
      return "object";
    case arrow::Type::TIMESTAMP: {
      const auto& t = static_cast<const arrow::TimestampType&>(type);
      std::string zone = t.timezone();
      // Must precede the sign test, which would also match: "+0100" becomes
      // "pytz.FixedOffset(60)", while "+01:00" falls through to "UTC+01:00". Named zones pass
      // unchanged.
      if (const std::optional<int> pytz = PytzFixedOffsetMinutes(zone)) {
        zone = "pytz.FixedOffset(" + std::to_string(*pytz) + ")";
      } else if (!zone.empty() && (zone.front() == '+' || zone.front() == '-')) {
        zone = "UTC" + zone;
      }
      return std::string("datetime64[") + kUnits[t.unit()] + (zone.empty() ? "" : ", " + zone) + "]";
    }
    case arrow::Type::DURATION:
      return std::string("timedelta64[") +
             kUnits[static_cast<const arrow::DurationType&>(type).unit()] + "]";
    case arrow::Type::DICTIONARY:
      return "category";
    default:
      return type.ToString();
  }
}

std::string PandasArrayName(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::TIMESTAMP:
      return "DatetimeArray";
    case arrow::Type::DURATION:
      return "TimedeltaArray";
    case arrow::Type::DICTIONARY:
      return "Categorical";
    default:
      return "";
  }
}

}  // namespace zuna
