/*
 * Turns day and nanosecond counts into date, time and duration texts using integer arithmetic
 * only. Durations are split with `FloorDivide`, so the part within the day is never negative and
 * can go straight to `TimeOfDay`.
 */
#include "velocane/backends/zuna/table/time_text.h"

#include <cinttypes>
#include <cstdio>

namespace zunabe {

namespace {
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kDay = 86400 * kSecond;
}  // namespace

// C++ division truncates toward zero, so an inexact quotient of opposite signs is lowered by one:
// -7 / 2 gives -3, then -4.
int64_t FloorDivide(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Expects [0, one second): 500000000 gives ".500000", 500000001 gives ".500000001".
std::string SecondFraction(int64_t nanos) {
  char text[32];
  if (nanos == 0) return "";
  if (nanos % 1000 == 0) {
    std::snprintf(text, sizeof(text), ".%06" PRId64, nanos / 1000);
  } else {
    std::snprintf(text, sizeof(text), ".%09" PRId64, nanos);
  }
  return text;
}

// Years are counted from March, so January and February add one at the end. Day 0 gives `yoe` 369,
// `era` 4, `mp` 10: 1970-01-01.
CivilDay CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDivide(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, static_cast<int>(month), static_cast<int>(day)};
}

std::string CivilDate(int64_t days) {
  const CivilDay civil = CivilFromDays(days);
  char text[64];
  std::snprintf(text, sizeof(text), "%04" PRId64 "-%02d-%02d", civil.year, civil.month, civil.day);
  return text;
}

std::string TimeOfDay(int64_t nanos) {
  const int64_t seconds = nanos / kSecond;
  char text[32];
  std::snprintf(text, sizeof(text), "%02" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text + SecondFraction(nanos % kSecond);
}

std::string DurationText(int64_t days, int64_t nanos_of_day) {
  return std::to_string(days) + (days < 0 ? " days +" : " days ") + TimeOfDay(nanos_of_day);
}

// -1 gives day -1 and 86399999999999 nanoseconds: "-1 days +23:59:59.999999999".
std::string DurationText(int64_t nanos) {
  const int64_t days = FloorDivide(nanos, kDay);
  return DurationText(days, nanos - days * kDay);
}

}  // namespace zunabe
