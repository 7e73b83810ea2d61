/*
 * Decides each calendar flag by integer arithmetic on a date's month, day and month length, so no
 * timestamp or zone is handled here. CalendarFlag finds the name in a constant table, flattens
 * each of the three fields to a single int64 array so that index i is the same row in all of them,
 * and tests row by row. IsCalendarFlag reads the same table, so a name it accepts is one
 * CalendarFlag can compute.
 */
#include "velocane/backends/zuna/compute/calendar_flags.h"

#include <cstdint>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

namespace zunabe {
namespace {

struct Flag {
  const char* name;
  bool end;           // the last day of the span, else its first
  int months;         // the span's length in months: 1, 3 or 12
};

constexpr Flag kFlags[] = {
    {"is_month_start", false, 1},  {"is_month_end", true, 1},   {"is_quarter_start", false, 3},
    {"is_quarter_end", true, 3},   {"is_year_start", false, 12}, {"is_year_end", true, 12},
};

const Flag* FindFlag(const std::string& name) {
  for (const Flag& flag : kFlags) {
    if (name == flag.name) return &flag;
  }
  return nullptr;
}

// Quarter end has length 3: month 6 gives 6 % 3 == 0, so only day 30, the month's last, holds.
// Quarter start in month 4 gives (4 - 1) % 3 == 0 and needs day 1. With length 1 every month fits
// and the day alone decides.
bool Holds(const Flag& flag, int64_t month, int64_t day, int64_t last_day) {
  // (months 1-based: a span starts in month 1, 4, 7, 10 of a quarter and ends in 3, 6, 9, 12)
  const bool month_fits = flag.end ? month % flag.months == 0 : (month - 1) % flag.months == 0;
  return month_fits && day == (flag.end ? last_day : 1);
}

// The values as one int64 array (the fields may come in other chunks).
arrow::Result<std::shared_ptr<arrow::Int64Array>> Flat(const arrow::ChunkedArray& values) {
  ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::Cast(arrow::Datum(values), arrow::int64()));
  const arrow::ArrayVector chunks = cast.chunked_array()->chunks();
  std::shared_ptr<arrow::Array> flat;
  // Concatenate refuses an empty list, so a column without chunks needs its own empty array.
  if (chunks.empty()) {
    ARROW_ASSIGN_OR_RAISE(flat, arrow::MakeEmptyArray(arrow::int64()));
  } else {
    ARROW_ASSIGN_OR_RAISE(flat, arrow::Concatenate(chunks));
  }
  return std::static_pointer_cast<arrow::Int64Array>(flat);
}

}  // namespace

bool IsCalendarFlag(const std::string& name) { return FindFlag(name) != nullptr; }

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CalendarFlag(const std::string& name,
                                                                 const arrow::ChunkedArray& months,
                                                                 const arrow::ChunkedArray& days,
                                                                 const arrow::ChunkedArray& days_in_month,
                                                                 bool keep_missing) {
  const Flag* flag = FindFlag(name);
  if (flag == nullptr) return arrow::Status::Invalid("CalendarFlag: no flag '", name, "'");
  ARROW_ASSIGN_OR_RAISE(auto m, Flat(months));
  ARROW_ASSIGN_OR_RAISE(auto d, Flat(days));
  ARROW_ASSIGN_OR_RAISE(auto l, Flat(days_in_month));
  // The loop below indexes all three arrays up to the length of the months, so a shorter one would
  // be read past its end.
  if (d->length() != m->length() || l->length() != m->length()) {
    return arrow::Status::Invalid("CalendarFlag: fields of other lengths");
  }
  arrow::BooleanBuilder builder;
  // The unsafe appends below skip the capacity check; this reservation covers them, as each row
  // appends exactly once.
  ARROW_RETURN_NOT_OK(builder.Reserve(m->length()));
  for (int64_t i = 0; i < m->length(); ++i) {
    if (m->IsNull(i) || d->IsNull(i) || l->IsNull(i)) {
      if (keep_missing) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(false);
      }
    } else {
      builder.UnsafeAppend(Holds(*flag, m->Value(i), d->Value(i), l->Value(i)));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(out));
}

}  // namespace zunabe
