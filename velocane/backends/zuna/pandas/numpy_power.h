// pandas' power of numbers with a floating answer, computed by NumPy's own operator on the
// arrays pandas would hold: NumPy's vector loops round float powers otherwise than the C
// library (by the CPU they dispatch to), and `x ** 2`, `x ** 0.5`, `x ** -1` and `x ** 1` take
// its exact shortcuts (a square, a square root, a reciprocal). The interpreter lock must be
// held, as in every kernel: never on a pool task.
#pragma once

#include <optional>

#include <arrow/datum.h>
#include <arrow/result.h>

namespace zunabe::internal {

// `base ** exponent` in operator order (each a column or a valid scalar, at least one a
// column, of one length), where both are numbers or booleans and one is floating: a column of
// NumPy's float32 or float64 answer, NaN kept as a value (a missing row of an operand is a NaN
// to NumPy, as in pandas' arrays). Other operands: nothing. A Python failure is kept for the
// bridge to raise (python_error.h).
arrow::Result<std::optional<arrow::Datum>> NumPyFloatPower(const arrow::Datum& base,
                                                           const arrow::Datum& exponent);

}  // namespace zunabe::internal
