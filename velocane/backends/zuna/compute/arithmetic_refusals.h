// pandas' refusals of arithmetic on times and categoricals, in pandas' words: a timestamp
// only adds a duration and subtracts a timestamp or a duration, a duration is not raised to a
// power nor added to a number, a categorical does no arithmetic, and numbers meet no NaT.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_ARITHMETIC_REFUSALS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_ARITHMETIC_REFUSALS_H_

#include <string>

#include <arrow/datum.h>
#include <arrow/status.h>

namespace zunabe {

// `name` is the operator's function name ("add", "rsubtract", "floordiv-unsafe", ...), `column`
// the Series' (or frame column's) values and `other` the other operand as given (a scalar, a
// column, or a null-typed scalar for None). pandas' TypeError where pandas refuses the pair
// for a time or categorical operand; OK otherwise (zoned times with no rows plus or minus
// floats or booleans too, which ZonedTimesWithNumbersOfNoRows answers).
arrow::Status RefuseTimeArithmetic(const std::string& name, const arrow::Datum& column, const arrow::Datum& other);

// Whether `left` and `right` are columns of no rows, zoned times beside floats or booleans, which
// pandas adds or subtracts (`name` as above; not a subtraction of times from numbers) by
// Python's operator on each pair: none, an empty object column.
bool ZonedTimesWithNumbersOfNoRows(const std::string& name, const arrow::Datum& left, const arrow::Datum& right);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_ARITHMETIC_REFUSALS_H_
