// pandas' refusals of and, or and xor, in pandas' words: its arrays of categories, times and
// durations take none of them, and NumPy's and pandas' masked integers and booleans take no
// scalar of another kind.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_LOGIC_REFUSALS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_LOGIC_REFUSALS_H_

#include <string>

#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// pandas' class of the array that holds `column` where that array takes no and, or nor xor
// (categoricals, times and durations as NumPy holds them): "Categorical", "DatetimeArray" or
// "TimedeltaArray"; null for any other column (objects and pd.ArrowDtype too).
const char* LogicRefusingArray(const Column& column);

// The TypeError of the logical operator `name` ("and", "or", "xor") refused by the array class
// `array` beside `other` (another such array's class, or the Python type of a scalar).
arrow::Status ArrayRefusesLogic(const std::string& name, const std::string& array, const std::string& other);

// The TypeError of the logical operator `name` on an array of `values` (NumPy's numbers or
// booleans, or the values of pandas' masked numbers) with a scalar it cannot take: pandas names
// the scalar a bool, whatever it is.
arrow::Status ScalarRefusedByLogic(const std::string& name, const arrow::DataType& values);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_LOGIC_REFUSALS_H_
