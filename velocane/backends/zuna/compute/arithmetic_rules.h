// pandas' answers for arithmetic pairs where Arrow's kernels answer otherwise: text repetition,
// the ones of a power, and duration division by zero. Each function takes the operands in
// operator order (the reflected forms already swapped).
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_ARITHMETIC_RULES_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_ARITHMETIC_RULES_H_

#include <memory>
#include <optional>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zunabe {

// text * count or count * text (count an integer or a boolean): the text repeated, "" for a
// count below one; a missing side gives a missing row. A column of numbers times one text and
// text times text raise TypeError as pandas. Other pairs: nothing.
arrow::Result<std::optional<arrow::Datum>> RepeatText(const arrow::Datum& a, const arrow::Datum& b);

// Python's refusal of the first repetition of `text` by `count` (scalars or columns of one
// length; in row order, a missing text or count repeats nothing) that it cannot make: a count
// past the index-sized integers, a repeated text longer than they count (OverflowError), or one
// of 2 GiB or more, which no Arrow text holds (MemoryError, where Python finds no memory for
// it). OK where every repetition can be made.
arrow::Status RefuseRepetitions(const arrow::Datum& text, const arrow::Datum& count);

// `power` (a ** b, numbers) with numpy's ones: x ** 0 and 1 ** x are 1 also where x is missing.
// An integer result holding a missing value becomes float64, as pandas stores it.
arrow::Result<arrow::Datum> PowerOnes(arrow::Datum power, const arrow::Datum& a,
                                      const arrow::Datum& b);

// Duration // duration where the divisor is a zero duration: numpy's integer answer, a
// quotient of 0. `result` holds the library's answer of the nanosecond counts `x` by `y`.
arrow::Result<arrow::Datum> DurationZeroDivisor(const std::string& working, arrow::Datum result,
                                                const arrow::Datum& x, const arrow::Datum& y);

// A times or durations column plus or minus NaT (`other` a missing timestamp scalar), as
// pandas takes NaT for whichever of the two the operator needs: every row missing, of the
// column's dtype, or durations of its unit for times minus NaT and NaT minus times. Nothing
// for other operands and operators.
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> NaTAddedOrSubtracted(
    const std::string& name, const arrow::Datum& column, const arrow::Datum& other);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_ARITHMETIC_RULES_H_
