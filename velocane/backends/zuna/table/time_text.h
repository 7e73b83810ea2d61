// Pieces of the texts pandas writes for timestamps and durations, from nanosecond counts.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_TIME_TEXT_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_TIME_TEXT_H_

#include <cstdint>
#include <string>

namespace zunabe {

// a // b rounded toward negative infinity.
int64_t FloorDivide(int64_t a, int64_t b);

// Python's fraction of a second: none, six digits, or nine when nanoseconds are present.
std::string SecondFraction(int64_t nanos);

// The year, month and day of a day count since 1970-01-01 (proleptic Gregorian).
struct CivilDay {
  int64_t year;
  int month;
  int day;
};
CivilDay CivilFromDays(int64_t days);

// "YYYY-MM-DD" of a day count since 1970-01-01 (proleptic Gregorian).
std::string CivilDate(int64_t days);

// "HH:MM:SS" and the fraction of a time of day in nanoseconds.
std::string TimeOfDay(int64_t nanos);

// pandas' Timedelta text of nanoseconds: "-1 days +23:59:59", "0 days 00:00:02.500000".
std::string DurationText(int64_t nanos);
// The same of a whole number of days and the nanoseconds past them (in [0, one day)).
std::string DurationText(int64_t days, int64_t nanos_of_day);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_TIME_TEXT_H_
