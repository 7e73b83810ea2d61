// A duration divided by a number as pandas computes it (NumPy's timedelta loops): by an integer
// the quotient truncated toward zero in int64, by a float the count divided in float64 and
// truncated; NaT for a zero, missing or NaN divisor or a quotient outside int64. The remainder
// is the duration minus the quotient times the divisor, each step with the same rules; the
// remainder of two durations follows pandas' steps too.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_DURATION_DIVISION_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_DURATION_DIVISION_H_

#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>

namespace zunabe {

// `working` is "truediv-unsafe", "floordiv-unsafe" or "modulo-unsafe"; `counts` the dividend's
// nanosecond counts (int64), `divisor` an integer or floating column or scalar. The answer is a
// duration[ns] column. A boolean divisor is NumPy's TypeError.
arrow::Result<arrow::Datum> DivideDurationByNumber(const std::string& working, const arrow::Datum& counts,
                                                   const arrow::Datum& divisor);

// Duration % duration as pandas computes it: the dividend minus the floored quotient times the
// divisor, that product in float64 (NaT past int64) once a row of either side is NaT, in
// wrapping int64 otherwise; a zero divisor leaves the dividend; a difference past int64 is
// pandas' OverflowError. Both sides are nanosecond counts (int64, a column or a scalar); the
// answer is a duration[ns] column.
arrow::Result<arrow::Datum> DurationRemainder(const arrow::Datum& x_counts, const arrow::Datum& y_counts);

// Duration // duration as pandas computes it: NumPy's int64 floor division of the counts (0 for
// a zero divisor), float64 with missing values once a row of either side is NaT. Both sides
// are nanosecond counts (int64, a column or a scalar).
arrow::Result<arrow::Datum> DurationFloorQuotient(const arrow::Datum& x_counts, const arrow::Datum& y_counts);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_DURATION_DIVISION_H_
