// A duration divided by a number as pandas computes it (NumPy's timedelta loops): by an integer
// the quotient truncated toward zero in int64, by a float the count divided in float64 and
// truncated; NaT for a zero, missing or NaN divisor or a quotient outside int64. The remainder
// is the duration minus the quotient times the divisor, each step with the same rules.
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

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_DURATION_DIVISION_H_
