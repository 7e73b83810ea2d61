/*
 * Turns a utf8 column into Arrow timestamps, taking the first non-empty text as the pattern for
 * the rest. That text is read once up front: its zone names the result type, and Fits compares the
 * zone and layout of later rows with it. Each row then passes through Read, Fits and ToUnit, in
 * slices that may run in parallel and share one flag; a row that fails any of them turns the whole
 * answer into nullopt, not into an error. LayoutOfFormat stands apart and turns a format string
 * into a layout usable as the rule's.
 */
#include "zuna/src/zuna/elementwise/timestamp_text.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/parallel.h"

namespace zuna {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// One text read: its layout, its zone text ("" for none), and the instant as whole seconds since
// the epoch (in UTC) and nanoseconds within the second.
struct ReadText {
  TimestampTextLayout layout;
  std::string_view zone;
  int64_t seconds = 0;
  int64_t nanos = 0;
};

// Takes exactly `count` ASCII digits, no sign or space. The bounds test comes first, so Read may
// ask beyond the end of a short text; `out` is written only on success.
bool Digits(std::string_view text, size_t at, size_t count, int* out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of the counted year.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and year_of_era 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // For 1970-01-01 the year is 1969, the era 4, year_of_era 369 and day_of_year 306; day_of_era is
  // then 135080, and 4 * 146097 + 135080 - 719468 is 0.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The zone's offset in seconds east of UTC: "Z", "+HH:MM" or "-HH:MM".
bool ZoneOffset(std::string_view zone, int64_t* seconds) {
  if (zone == "Z") {
    *seconds = 0;
    return true;
  }
  int hours, minutes;
  // The size is tested before the characters are indexed. "-05:30" gives -(5 * 3600 + 30 * 60) =
  // -19800.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
      !Digits(zone, 1, 2, &hours) || !Digits(zone, 4, 2, &minutes) || hours > 23 || minutes > 59) {
    return false;
  }
  *seconds = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

// Reads one non-empty text; false where it is none of the layouts or no real day and time.
bool Read(std::string_view text, ReadText* out) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  size_t at;
  TimestampTextLayout& layout = out->layout;
  // A slice reuses one ReadText for all its rows, so the flags of the row before must be cleared.
  layout = {};
  if (text.size() == 8) {
    if (!Digits(text, 0, 4, &year) || !Digits(text, 4, 2, &month) || !Digits(text, 6, 2, &day)) {
      return false;
    }
    layout.compact = true;
    at = 8;
  } else {
    if (!Digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
        text[7] != '-' || !Digits(text, 8, 2, &day)) {
      return false;
    }
    at = 10;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  int64_t nanos = 0;
  if (!layout.compact && at < text.size()) {
    layout.has_time = true;
    layout.separator = text[at];
    if ((layout.separator != ' ' && layout.separator != 'T') || !Digits(text, at + 1, 2, &hour) ||
        text.size() < at + 9 || text[at + 3] != ':' || !Digits(text, at + 4, 2, &minute) ||
        text[at + 6] != ':' || !Digits(text, at + 7, 2, &second)) {
      return false;
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    at += 9;
    if (at < text.size() && text[at] == '.') {
      size_t digits = 0;
      while (at + 1 + digits < text.size() && text[at + 1 + digits] >= '0' && text[at + 1 + digits] <= '9') {
        nanos = nanos * 10 + (text[at + 1 + digits] - '0');
        ++digits;
      }
      // One to nine digits are taken, then scaled to nanoseconds: ".5" reads as 5 and is
      // multiplied by 10 eight times to 500000000.
      if (digits == 0 || digits > 9) return false;
      for (size_t i = digits; i < 9; ++i) nanos *= 10;
      layout.has_fraction = true;
      at += 1 + digits;
    }
  }
  // Whatever is left must be a zone, so trailing characters fail in ZoneOffset, and a zone after a
  // bare date is refused.
  out->zone = text.substr(at);
  int64_t offset = 0;
  if (!out->zone.empty() && (!layout.has_time || !ZoneOffset(out->zone, &offset))) return false;
  // Local time minus the offset is UTC: 10:00 at +01:00 is 36000 - 3600 = 32400 seconds into the
  // day. `nanos` is never negative, so an instant before the epoch has negative seconds and a
  // fraction counted forward.
  out->seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  out->nanos = nanos;
  return true;
}

// Whether a text of layout `layout` and zone `zone` may stand beside the first one read.
bool Fits(const TimestampTextRule& rule, const ReadText& first, const ReadText& read) {
  // Zones are compared as written, so "Z" and "+00:00" do not mix although ZoneName gives both the
  // same name.
  if (read.zone != first.zone) return false;
  switch (rule.kind) {
    case TimestampTextRule::Kind::kLikeFirst:
      return read.layout == first.layout;
    case TimestampTextRule::Kind::kExact:
      return read.layout == rule.layout;
    case TimestampTextRule::Kind::kAnyIso:
      return read.layout.compact == first.layout.compact;
  }
  return false;
}

// The count of `unit` of an instant, where it is exact and fits (the smallest int64 is NaT).
bool ToUnit(const ReadText& read, arrow::TimeUnit::type unit, int64_t* out) {
  static constexpr int64_t kPerSecond[] = {1, 1000, 1000000, kNanosPerSecond};
  const int64_t per_second = kPerSecond[unit];
  const int64_t nanos_per_count = kNanosPerSecond / per_second;
  // A fraction finer than the unit is refused, not rounded: in milliseconds .5 gives 500, while
  // .0005 leaves a remainder of 500000.
  if (read.nanos % nanos_per_count != 0) return false;
  // Before the epoch the second is counted up and the fraction down, so that the earliest
  // instants do not pass through a product below int64.
  int64_t seconds = read.seconds;
  int64_t fraction = read.nanos / nanos_per_count;
  // In milliseconds, half a second before the epoch arrives as -1 and 500 and leaves as 0 and
  // -500.
  if (seconds < 0 && fraction > 0) {
    seconds += 1;
    fraction -= per_second;
  }
  int64_t count;
  if (__builtin_mul_overflow(seconds, per_second, &count) ||
      __builtin_add_overflow(count, fraction, &count)) {
    return false;
  }
  if (count == std::numeric_limits<int64_t>::min()) return false;
  *out = count;
  return true;
}

std::string ZoneName(std::string_view zone) {
  if (zone.empty()) return "";
  if (zone == "Z" || zone == "+00:00" || zone == "-00:00") return "UTC";
  return std::string(zone);
}

// The first text that is neither missing nor empty.
std::optional<std::string_view> FirstText(const arrow::ChunkedArray& texts) {
  for (const auto& chunk : texts.chunks()) {
    const auto& strings = static_cast<const arrow::StringArray&>(*chunk);
    for (int64_t i = 0; i < strings.length(); ++i) {
      if (strings.IsValid(i) && strings.value_length(i) > 0) return strings.GetView(i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<TimestampTextLayout> LayoutOfFormat(const std::string& format) {
  if (format == "%Y%m%d") return TimestampTextLayout{.compact = true};
  if (format == "%Y-%m-%d") return TimestampTextLayout{};
  for (const char separator : {' ', 'T'}) {
    const std::string time = std::string("%Y-%m-%d") + separator + "%H:%M:%S";
    if (format == time) return TimestampTextLayout{.has_time = true, .separator = separator};
    if (format == time + ".%f") {
      return TimestampTextLayout{.has_time = true, .separator = separator, .has_fraction = true};
    }
  }
  return std::nullopt;
}

arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> ParseTimestampTexts(
    const std::shared_ptr<arrow::ChunkedArray>& texts, const TimestampTextRule& rule,
    bool use_threads) {
  using Answer = std::optional<std::shared_ptr<arrow::ChunkedArray>>;
  if (texts->type()->id() != arrow::Type::STRING) {
    return arrow::Status::Invalid("ParseTimestampTexts: the texts are not utf8");
  }
  ReadText first;
  const auto first_text = FirstText(*texts);
  // With only missing or empty rows `first` keeps its defaults, and the result is an all-null
  // column without a zone.
  if (first_text.has_value() && !Read(*first_text, &first)) return Answer();
  if (!rule.zones && !first.zone.empty()) return Answer();
  const auto type = arrow::timestamp(rule.unit, ZoneName(first.zone));

  arrow::ArrayVector chunks;
  for (const auto& chunk : texts->chunks()) {
    const auto& strings = static_cast<const arrow::StringArray&>(*chunk);
    const int64_t length = strings.length();
    ARROW_ASSIGN_OR_RAISE(auto values, arrow::AllocateBuffer(length * sizeof(int64_t)));
    // The bitmap starts all zero, so a row is null until SetBit marks it.
    ARROW_ASSIGN_OR_RAISE(auto validity, arrow::AllocateEmptyBitmap(length));
    auto* counts = reinterpret_cast<int64_t*>(values->mutable_data());
    uint8_t* valid = validity->mutable_data();
    std::atomic<bool> unread{false};
    // Slices write whole bytes of the bitmap: they start at multiples of 8 rows.
    auto slices = internal::MakeRowSlices(length, use_threads && length >= 4096);
    // SetBit rewrites a whole byte, so two slices sharing one could lose each other's bits; a
    // slice length of 1001 becomes 1008.
    slices.length = (slices.length + 7) / 8 * 8;
    ARROW_RETURN_NOT_OK(internal::ForEachRowSlice(
        slices, use_threads, [&](int, int64_t begin, int64_t end) -> arrow::Status {
          ReadText read;
          for (int64_t i = begin; i < end; ++i) {
            // Missing rows keep this zero, so no uninitialised value stays under a null.
            counts[i] = 0;
            if (strings.IsNull(i) || strings.value_length(i) == 0) continue;
            if (!Read(strings.GetView(i), &read) || !Fits(rule, first, read) ||
                !ToUnit(read, rule.unit, &counts[i])) {
              // Returns OK because an unreadable text is no error; only this slice stops, and the
              // flag is looked at after the loop.
              unread.store(true, std::memory_order_relaxed);
              return arrow::Status::OK();
            }
            arrow::bit_util::SetBit(valid, i);
          }
          return arrow::Status::OK();
        }));
    if (unread.load()) return Answer();
    const int64_t valid_count = arrow::internal::CountSetBits(valid, 0, length);
    chunks.push_back(arrow::MakeArray(arrow::ArrayData::Make(
        type, length, {valid_count == length ? nullptr : std::move(validity), std::move(values)},
        length - valid_count)));
  }
  return Answer(std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
}

}  // namespace zuna
