// Whether an integer value lies within an integer type: the range checks of fills, replaces and
// binary operations with a Python integer.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_INTEGER_FIT_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_INTEGER_FIT_H_

#include <arrow/scalar.h>
#include <arrow/type.h>

namespace zunabe {

// Whether the value of the integer scalar `scalar` lies within the integer type `target`; false
// for a scalar that is no integer.
bool FitsInteger(const arrow::Scalar& scalar, const arrow::DataType& target);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_INTEGER_FIT_H_
