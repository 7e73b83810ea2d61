// A duration divided by a number as pandas computes it (NumPy's timedelta loops): by an integer
// the quotient truncated toward zero in int64, by a float the count divided in float64 and
// truncated; NaT for a zero, missing or NaN divisor or a quotient outside int64. The remainder
// is the duration minus the quotient times the divisor, each step with the same rules; the
// remainder of two durations follows pandas' steps too. Counts and answers are in one unit, as
// NumPy keeps the dividend's (or both sides' finer) unit.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_DURATION_DIVISION_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_DURATION_DIVISION_H_

#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zunabe {

// `working` is "truediv-unsafe", "floordiv-unsafe" or "modulo-unsafe"; `counts` the dividend's
// counts in `unit` (int64), `divisor` an integer or floating column or scalar. The answer is a
// duration column in `unit`. A boolean divisor is NumPy's TypeError.
arrow::Result<arrow::Datum> DivideDurationByNumber(const std::string& working, const arrow::Datum& counts,
                                                   const arrow::Datum& divisor, arrow::TimeUnit::type unit);

// Duration % duration as pandas computes it: the dividend minus the floored quotient times the
// divisor. The quotient is taken in the finer unit of the two; its product with the divisor in
// the divisor's unit, in float64 (NaT past int64) once a row of either side is NaT, in wrapping
// int64 otherwise; the side of the coarser unit then goes to the finer, where a count past
// int64 is pandas' OutOfBoundsTimedelta; a zero divisor leaves the dividend; a difference past
// int64 is pandas' OverflowError. Both sides are durations (a column or a scalar); the answer is
// a duration column in the finer unit.
arrow::Result<arrow::Datum> DurationRemainder(const arrow::Datum& x_durations, const arrow::Datum& y_durations);

// Duration // duration as pandas computes it: NumPy's int64 floor division of the counts (0 for
// a zero divisor), float64 with missing values once a row of either side is NaT. Both sides
// are counts in one unit (int64, a column or a scalar).
arrow::Result<arrow::Datum> DurationFloorQuotient(const arrow::Datum& x_counts, const arrow::Datum& y_counts);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_DURATION_DIVISION_H_
