/*
 * Works out which pandas freq text a datetime index keeps after rows are selected or two indexes
 * are aligned. For selections, the row positions, a mask or the surviving labels are reduced to
 * one even step, and the source's freq is multiplied by it. For an outer alignment, the labels are
 * read as integers in their own unit and pass through a chain of cases: an empty side, adjoining
 * ranges, a fixed step, and last an inferred calendar rule. Doubtful input such as nulls, uneven
 * gaps or overflow yields no freq instead of an error. Freq texts are split into count and unit
 * and put together again by one pair of helpers, so "D" and a count of 1 stay interchangeable.
 */
#include "velocane/backends/zuna/table/index_freq.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/type.h>

#include "zuna/src/zuna/compute/cast.h"

namespace zunabe::index_freq {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSecond;

// A freq text split into its count and its unit ("-2h" is -2 and "h"; "ME" is 1 and "ME").
std::pair<int64_t, std::string> CountAndUnit(const std::string& freq) {
  // A leading minus is stepped over so that the digit scan starts behind it and the sign stays in
  // the count.
  size_t digits = freq.empty() || freq[0] != '-' ? 0 : 1;
  while (digits < freq.size() && std::isdigit(static_cast<unsigned char>(freq[digits]))) ++digits;
  const std::string count = freq.substr(0, digits);
  if (count.empty()) return {1, freq};
  // A bare sign stands for minus one: "-D" is -1 and "D".
  if (count == "-") return {-1, freq.substr(1)};
  return {std::strtoll(count.c_str(), nullptr, 10), freq.substr(digits)};
}

// A count of 1 is left out, but -1 is written: 1 and "h" give "h", -1 and "D" give "-1D", which
// CountAndUnit reads back as the same pair.
std::string WithCount(int64_t count, const std::string& unit) {
  return count == 1 ? unit : std::to_string(count) + unit;
}

// Nanoseconds in one tick of a timestamp unit; the default case covers nanoseconds.
int64_t UnitNanoseconds(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return kSecond;
    case arrow::TimeUnit::MILLI:
      return 1'000'000;
    case arrow::TimeUnit::MICRO:
      return 1'000;
    default:
      return 1;
  }
}

// The values of a timestamp column as int64 in its unit; none where one is missing.
arrow::Result<std::optional<std::vector<int64_t>>> Values(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  // One missing label gives up on the whole column, since the callers compare positions and gaps
  // across all rows.
  if (values->null_count() > 0) return std::nullopt;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum wide, zuna::CastTo(values, arrow::int64(), /*safe=*/false,
                                                        /*use_threads=*/false));
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(values->length()));
  for (const auto& chunk : wide.chunked_array()->chunks()) {
    const auto& typed = static_cast<const arrow::Int64Array&>(*chunk);
    // raw_values() already starts at the offset of a sliced chunk, so joining the chunks keeps row
    // order.
    out.insert(out.end(), typed.raw_values(), typed.raw_values() + typed.length());
  }
  return std::optional<std::vector<int64_t>>(std::move(out));
}

// Equal neighbours pass, as does an empty index, so callers that need distinct labels test Unique
// as well.
bool Increasing(const std::vector<int64_t>& values) { return std::is_sorted(values.begin(), values.end()); }

// The vector is taken by value because sorting it must not disturb the caller's row order.
bool Unique(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}

// pandas' fast union test of two increasing indexes of one freq: one starts within the other
// or right after its end.
bool Adjoin(const std::vector<int64_t>& left, const std::vector<int64_t>& right, const std::string& freq,
            int64_t unit_ns) {
  if (left.empty() || right.empty()) return true;
  // The index that starts earlier becomes `first`, so the remaining tests look in one direction.
  const auto& first = left.front() <= right.front() ? left : right;
  const auto& second = left.front() <= right.front() ? right : left;
  if (std::binary_search(first.begin(), first.end(), second.front())) return true;
  const std::optional<int64_t> tick = TickNanoseconds(freq);
  // A calendar freq has no length to add, and a freq finer than the unit, such as "ms" on labels
  // in seconds, cannot be expressed in it.
  if (!tick.has_value() || *tick % unit_ns != 0) return false;
  int64_t next = 0;
  // With "D" on labels in seconds the tick is 86400, so a first index ending at 172800 adjoins a
  // second one starting at 259200. An overflowing sum counts as not adjoining.
  return !__builtin_add_overflow(first.back(), *tick / unit_ns, &next) && next == second.front();
}

// The common step of increasing values (at least two); none where the gaps differ.
std::optional<int64_t> CommonStep(const std::vector<int64_t>& values) {
  if (values.size() < 2) return std::nullopt;
  int64_t step = 0;
  // The first gap sets the step that the others must equal: 0, 2, 4 gives 2, while 0, 2, 5 gives
  // none. Duplicates, descending values and an overflowing difference give none too.
  if (__builtin_sub_overflow(values[1], values[0], &step) || step <= 0) return std::nullopt;
  for (size_t i = 2; i < values.size(); ++i) {
    int64_t gap = 0;
    if (__builtin_sub_overflow(values[i], values[i - 1], &gap) || gap != step) return std::nullopt;
  }
  return step;
}

// Year, month and day of a count of days since 1970-01-01 (proleptic Gregorian).
std::array<int64_t, 3> YearMonthDay(int64_t days) {
  // The day count is moved to start at 0000-03-01, so the leap day falls at the end of a counted
  // year. Day 0 becomes 719468 and comes out below as 1970, 1, 1.
  days += 719468;
  // An era is 400 years, or 146097 days. The correction for negative counts turns truncating
  // division into a floor, which keeps `doe` within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // The leap days passed so far are taken out before dividing by 365; otherwise the last days of a
  // long span would land in the following year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them from there span 153 days, which lets integer
  // arithmetic replace a table of month lengths.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// `month` must be 1 to 12, as it indexes the table unchecked. February has 28 days in 1900 but 29
// in 2000.
int64_t DaysInMonth(int64_t year, int64_t month) {
  static constexpr std::array<int64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// C++ division truncates toward zero, which would put the second before 1970 on day 0; the floor
// of -1 / 86400 is -1, the day it belongs to.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Monday 0 ... Sunday 6 (1970-01-01 was a Thursday).
int64_t Weekday(int64_t days) { return ((days + 3) % 7 + 7) % 7; }

// The position in their months that all days share, as pandas names it: "ce", "be", "cs",
// "bs" (calendar or business end or start), else empty.
std::string MonthPosition(const std::vector<int64_t>& days) {
  bool cs = true, ce = true, bs = true, be = true;
  for (int64_t d : days) {
    const auto [year, month, day] = YearMonthDay(d);
    const int64_t last = DaysInMonth(year, month), weekday = Weekday(d);
    cs = cs && day == 1;
    // A business start is the 1st, or a Monday on the 2nd or 3rd, when the weekend took up the
    // days before it.
    bs = bs && (day == 1 || (day <= 3 && weekday == 0));
    ce = ce && day == last;
    // A business end is the last day, or a Friday at most two days before it: Friday the 29th in a
    // month of 31 days.
    be = be && (day == last || (last - day < 3 && weekday == 4));
  }
  // Several flags can hold at once, so the order decides: calendar ends win over business ends,
  // and ends over starts.
  return ce ? "ce" : be ? "be" : cs ? "cs" : bs ? "bs" : "";
}

// The distinct gaps between neighbours, ascending.
std::vector<int64_t> DistinctGaps(const std::vector<int64_t>& values) {
  // The values 0, 1, 4, 5 have the gaps 1, 3, 1 and give 1 and 3. A result of one entry means even
  // spacing.
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < values.size(); ++i) gaps.push_back(values[i] - values[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  gaps.erase(std::unique(gaps.begin(), gaps.end()), gaps.end());
  return gaps;
}

const char* MonthName(int64_t month) {
  static constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  return kMonths[static_cast<size_t>(month - 1)];
}

// pandas' inferred freq of strictly increasing values in `unit_ns` (wall times): a calendar
// rule (years, quarters, months, weeks, days, business days, a week of the month) where the
// smallest gap is whole days, else one fixed step; empty where pandas infers none or a rule
// this does not model (business hours).
std::string Inferred(const std::vector<int64_t>& values, int64_t unit_ns) {
  if (values.size() < 3) return "";
  const std::vector<int64_t> gaps = DistinctGaps(values);
  // A smallest gap of zero or less means duplicates or a descending run. The upper bound keeps the
  // multiplication by `unit_ns` below from overflowing.
  if (gaps.empty() || gaps.front() <= 0 || gaps.front() > std::numeric_limits<int64_t>::max() / unit_ns) return "";
  const int64_t smallest = gaps.front() * unit_ns;
  // Below whole days no calendar rule applies, so just an even step has a freq.
  if (smallest % kDay != 0) return gaps.size() == 1 ? TickText(smallest) : "";
  std::vector<int64_t> days, months, years;
  for (int64_t v : values) {
    // The floor keeps times before 1970 on their own day.
    days.push_back(FloorDiv(v, kDay / unit_ns));
    const auto [year, month, day] = YearMonthDay(days.back());
    // Months are numbered continuously so that gaps hold across a new year: December 2023 is 24288
    // and January 2024 is 24289.
    months.push_back(year * 12 + month);
    years.push_back(year);
  }
  const std::string position = MonthPosition(days);
  const std::vector<int64_t> month_gaps = DistinctGaps(months), year_gaps = DistinctGaps(years);
  const int64_t first_month = YearMonthDay(days.front())[1];
  if (!position.empty()) {
    const bool one_month = std::all_of(months.begin(), months.end(),
                                       [&](int64_t m) { return (m - 1) % 12 + 1 == first_month; });
    // The year rule comes before quarters and months because yearly labels also have an even month
    // gap of 12. 2020-12-31, 2021-12-31 and 2022-12-31 give "YE-DEC".
    if (year_gaps.size() == 1 && one_month) {
      const std::string rule = position == "cs" ? "YS" : position == "bs" ? "BYS" : position == "ce" ? "YE" : "BYE";
      return WithCount(year_gaps.front(), rule + "-" + MonthName(first_month));
    }
    if (month_gaps.size() == 1 && month_gaps.front() % 3 == 0) {
      const std::string rule = position == "cs" ? "QS" : position == "bs" ? "BQS" : position == "ce" ? "QE" : "BQE";
      // Quarters are named by the last of the four months they hit, indexed by month modulo 3.
      // Starts in January, April and July have remainder 1 and give "QS-OCT"; ends in March, June
      // and September have remainder 0 and give "QE-DEC".
      static constexpr std::array<int64_t, 3> kQuarterEnd = {12, 10, 11};
      return WithCount(month_gaps.front() / 3,
                       rule + "-" + MonthName(kQuarterEnd[static_cast<size_t>(first_month % 3)]));
    }
    if (month_gaps.size() == 1) {
      const std::string rule = position == "cs" ? "MS" : position == "bs" ? "BMS" : position == "ce" ? "ME" : "BME";
      return WithCount(month_gaps.front(), rule);
    }
  }
  static constexpr std::array<const char*, 7> kWeekdays = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
  if (gaps.size() == 1) {
    const int64_t count = smallest / kDay;
    // An even gap of 3 days is "3D"; one of 14 days starting on a Sunday is "2W-SUN".
    if (count % 7 != 0) return WithCount(count, "D");
    return WithCount(count / 7, std::string("W-") + kWeekdays[static_cast<size_t>(Weekday(days.front()))]);
  }
  // Business days: one day between weekdays, three from a Friday to a Monday.
  if (gaps.size() == 2 && gaps[0] * unit_ns == kDay && gaps[1] * unit_ns == 3 * kDay) {
    for (size_t i = 1; i < days.size(); ++i) {
      const int64_t shift = days[i] - days[i - 1], weekday = Weekday(days[i]);
      // Gaps of one and three days alone do not prove business days; a three-day gap must end on a
      // Monday and a one-day gap on Tuesday to Friday.
      if (!((weekday == 0 && shift == 3) || (weekday > 0 && weekday <= 4 && shift == 1))) return "";
    }
    return "B";
  }
  // One weekday in one week of every month (weeks past the fourth left out).
  std::optional<int64_t> weekday, week;
  for (int64_t d : days) {
    if (weekday.has_value() && Weekday(d) != *weekday) return "";
    weekday = Weekday(d);
    const int64_t at = (YearMonthDay(d)[2] - 1) / 7;
    // Days 29 to 31 still had to match the weekday above, but they do not choose the week.
    if (at >= 4) continue;
    if (week.has_value() && at != *week) return "";
    week = at;
  }
  if (!week.has_value()) return "";
  // The Fridays 2024-02-16, 2024-03-15 and 2024-04-19 lie 28 and 35 days apart, each with week
  // index 2, and give "WOM-3FRI".
  return "WOM-" + std::to_string(*week + 1) + kWeekdays[static_cast<size_t>(*weekday)];
}

}  // namespace

// Multiplies the count and leaves the unit as it is: "-2h" by 3 is "-6h", and "15min" by 4 is
// "60min", not "h". An overflowing product gives an empty freq.
std::string Scaled(const std::string& freq, int64_t factor) {
  if (freq.empty() || factor == 0) return "";
  const auto [count, unit] = CountAndUnit(freq);
  int64_t scaled = 0;
  if (__builtin_mul_overflow(count, factor, &scaled)) return "";
  return WithCount(scaled, unit);
}

std::optional<int64_t> TickNanoseconds(const std::string& freq) {
  static const std::array<std::pair<const char*, int64_t>, 7> kTicks = {{{"D", kDay},
                                                                         {"h", 3600 * kSecond},
                                                                         {"min", 60 * kSecond},
                                                                         {"s", kSecond},
                                                                         {"ms", 1'000'000},
                                                                         {"us", 1'000},
                                                                         {"ns", 1}}};
  const auto [count, unit] = CountAndUnit(freq);
  for (const auto& [name, length] : kTicks) {
    int64_t total = 0;
    // The whole unit must match, so "ME" or "W-SUN" finds no entry. A total beyond int64 also ends
    // as none.
    if (unit == name && !__builtin_mul_overflow(count, length, &total)) return total;
  }
  return std::nullopt;
}

std::string TickText(int64_t nanoseconds) {
  // Whole seconds count in days, hours, minutes or seconds; the rest in ms, us or ns.
  if (nanoseconds % kSecond == 0) {
    // The largest unit that divides without remainder wins: 5400 seconds is no whole number of
    // hours and gives "90min".
    if (nanoseconds % kDay == 0) return WithCount(nanoseconds / kDay, "D");
    if (nanoseconds % (3600 * kSecond) == 0) return WithCount(nanoseconds / (3600 * kSecond), "h");
    if (nanoseconds % (60 * kSecond) == 0) return WithCount(nanoseconds / (60 * kSecond), "min");
    return WithCount(nanoseconds / kSecond, "s");
  }
  if (nanoseconds % 1'000'000 == 0) return WithCount(nanoseconds / 1'000'000, "ms");
  if (nanoseconds % 1'000 == 0) return WithCount(nanoseconds / 1'000, "us");
  return WithCount(nanoseconds, "ns");
}

std::optional<int64_t> EvenStep(const arrow::ChunkedArray& positions, int64_t rows) {
  // The type test also makes the cast of each chunk below valid.
  if (positions.null_count() > 0 || positions.type()->id() != arrow::Type::INT64) return std::nullopt;
  if (positions.length() <= 1) return 1;
  // Both live outside the chunk loop, so a gap across a chunk border is checked like the others.
  std::optional<int64_t> previous, step;
  for (const auto& chunk : positions.chunks()) {
    const auto& typed = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < typed.length(); ++i) {
      const int64_t raw = typed.Value(i);
      const int64_t at = raw < 0 ? raw + rows : raw;
      if (previous.has_value()) {
        const int64_t gap = at - *previous;
        // A repeated row has gap 0 and ends the freq. Positions 8, 5, 2 give -3, which later turns
        // "D" into "-3D".
        if (gap == 0 || (step.has_value() && gap != *step)) return std::nullopt;
        step = gap;
      }
      previous = at;
    }
  }
  return step;
}

std::optional<int64_t> EvenStepOfMask(const arrow::ChunkedArray& mask) {
  if (mask.type()->id() != arrow::Type::BOOL) return std::nullopt;
  int64_t row = 0, kept = 0;
  std::optional<int64_t> previous, step;
  for (const auto& chunk : mask.chunks()) {
    const auto& flags = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < flags.length(); ++i, ++row) {
      // Skipped rows still advance `row`, so a mask keeping rows 0, 2 and 4 gives a step of 2.
      if (!flags.IsValid(i) || !flags.Value(i)) continue;
      ++kept;
      if (previous.has_value()) {
        const int64_t gap = row - *previous;
        if (step.has_value() && gap != *step) return std::nullopt;
        step = gap;
      }
      previous = row;
    }
  }
  if (kept <= 1) return 1;
  return step;
}

void KeepScaled(const ZunaTable& source, std::optional<int64_t> step, ZunaTable& result) {
  if (!step.has_value() || source.index_columns.size() != 1 || result.index_columns.size() != 1) return;
  const auto& level = source.index_columns.front();
  auto& kept = result.index_columns.front();
  // When the result shares the source's column object, its freq already stands and scaling it
  // would change the source too.
  if (level->freq.empty() || kept == level || kept->Type()->id() != arrow::Type::TIMESTAMP) return;
  kept->freq = Scaled(level->freq, *step);
}

arrow::Status KeepOfSelectedRows(const ZunaTable& source, ZunaTable& result) {
  if (source.index_columns.size() != 1 || result.index_columns.size() != 1) return arrow::Status::OK();
  const auto& level = source.index_columns.front();
  auto& kept = result.index_columns.front();
  // Equal types mean the same unit and zone, so the labels can be compared as plain integers.
  if (level->freq.empty() || kept == level || level->Type()->id() != arrow::Type::TIMESTAMP ||
      !kept->Type()->Equals(*level->Type())) {
    return arrow::Status::OK();
  }
  ARROW_ASSIGN_OR_RAISE(auto labels, Values(*level));
  ARROW_ASSIGN_OR_RAISE(auto selected, Values(*kept));
  if (!labels.has_value() || !selected.has_value()) return arrow::Status::OK();
  // An index with a freq is strictly monotonic: each label is at one position.
  const bool increasing = labels->empty() || labels->front() <= labels->back();
  std::optional<int64_t> previous, step;
  for (int64_t label : *selected) {
    // The search must use the direction the labels run in, as lower_bound relies on that order.
    const auto at = increasing ? std::lower_bound(labels->begin(), labels->end(), label)
                               : std::lower_bound(labels->begin(), labels->end(), label, std::greater<>());
    // A label that the source lacks has no position, so no freq is set.
    if (at == labels->end() || *at != label) return arrow::Status::OK();
    const int64_t position = at - labels->begin();
    if (previous.has_value()) {
      const int64_t gap = position - *previous;
      if (gap == 0 || (step.has_value() && gap != *step)) return arrow::Status::OK();
      step = gap;
    }
    previous = position;
  }
  // Labels found at positions 0, 2 and 4 of a "D" index give "2D"; with at most one row selected
  // there is no step and the freq stays as it was.
  kept->freq = Scaled(level->freq, step.value_or(1));
  return arrow::Status::OK();
}

arrow::Result<std::string> OfOuterAlignment(const Column& left, const Column& right, const Column& joined) {
  const auto type = joined.Type();
  if (type->id() != arrow::Type::TIMESTAMP || !left.Type()->Equals(*type) || !right.Type()->Equals(*type)) {
    return "";
  }
  const auto& timestamp = static_cast<const arrow::TimestampType&>(*type);
  const int64_t unit_ns = UnitNanoseconds(timestamp.unit());
  ARROW_ASSIGN_OR_RAISE(auto l, Values(left));
  ARROW_ASSIGN_OR_RAISE(auto r, Values(right));
  if (!l.has_value() || !r.has_value()) return "";
  // Against an index without rows, the other one sorted: a decreasing one turns its freq round.
  if (l->empty() || r->empty()) {
    const Column& other = l->empty() ? right : left;
    if (other.freq.empty()) return "";
    // A freq of "-1D" becomes "D", since the joined labels ascend.
    return CountAndUnit(other.freq).first < 0 ? Scaled(other.freq, -1) : other.freq;
  }
  // Days in a zone with clock changes are no fixed steps: pandas may attach a freq that its
  // labels do not follow, which could not be given back; such a union keeps none.
  const bool local_time = !timestamp.timezone().empty() && timestamp.timezone() != "UTC";
  if (local_time) return "";
  const bool left_unique = Unique(*l), right_unique = Unique(*r);
  const bool fast_union = !left.freq.empty() && left.freq == right.freq && Increasing(*l) &&
                          Adjoin(*l, *r, left.freq, unit_ns);
  // Two increasing indexes, at least one without duplicates, end here: they keep the shared freq
  // if they adjoin and otherwise none, without looking at the union.
  if (Increasing(*l) && Increasing(*r) && (left_unique || right_unique)) return fast_union ? left.freq : "";
  if (!left_unique || !right_unique) return "";
  ARROW_ASSIGN_OR_RAISE(auto u, Values(joined));
  if (!u.has_value()) return "";
  // Two fixed freqs join as ranges: the union keeps a freq where it is one range.
  if (TickNanoseconds(left.freq).has_value() && TickNanoseconds(right.freq).has_value()) {
    // From here at least one side is not increasing and both are free of duplicates. Days 5, 3, 1
    // with "-2D" and 2, 4, 6 with "2D" unite to 1 through 6, an even step of one day, and give
    // "D".
    const std::optional<int64_t> step = CommonStep(*u);
    if (!step.has_value() || *step > std::numeric_limits<int64_t>::max() / unit_ns) return "";
    return TickText(*step * unit_ns);
  }
  if (fast_union) return left.freq;
  // The labels are zoneless or UTC at this point, so their integers are the wall times that
  // Inferred expects.
  return Inferred(*u, unit_ns);
}

}  // namespace zunabe::index_freq
