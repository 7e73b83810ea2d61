// pandas' calendar flags of times (`.dt.is_month_start` and the like): whether each date is the
// first or last day of its month, quarter or year, on the wall clock of its zone.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_CALENDAR_FLAGS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_CALENDAR_FLAGS_H_

#include <memory>
#include <string>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zunabe {

// Whether `name` is one of the flags: is_month_start, is_month_end, is_quarter_start,
// is_quarter_end, is_year_start, is_year_end.
bool IsCalendarFlag(const std::string& name);

// The flag `name` from the dates' months, days and days in the month (integers of equal
// lengths, null where the time is missing): false at a missing time (NumPy's times), or null
// with `keep_missing` (pd.ArrowDtype's).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CalendarFlag(const std::string& name,
                                                                 const arrow::ChunkedArray& months,
                                                                 const arrow::ChunkedArray& days,
                                                                 const arrow::ChunkedArray& days_in_month,
                                                                 bool keep_missing);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_CALENDAR_FLAGS_H_
