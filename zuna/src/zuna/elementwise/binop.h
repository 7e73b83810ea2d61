// Element-wise binary operations with pandas' rules, on top of Arrow's compute functions.
//
// `binop` adds what Arrow lacks for pandas operands: arithmetic on booleans, a boolean
// operand taking its partner's type, and its own true division ("truediv-unsafe"), floor
// division ("floordiv-unsafe") and modulo ("modulo-unsafe") with numpy's result types.
// Every other name runs the Arrow compute function of that name; two numbers of different
// types that Arrow would cast safely meet in numpy's common type instead (an integer beside a
// float, uint64 beside a signed integer, rounding as numpy does), and uint64 compares with a
// signed integer by value.
//
// Division by zero never fails. An integer floor division or modulo whose divisor holds a
// valid 0 comes back as float64: x // 0 is +inf or -inf by the sign of x, 0 // 0 and
// x % 0 are NaN, every other row the integer answer as a double. Floating operands follow
// numpy's divmod. NaN stays a value here; turning it into null is the caller's business.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zuna {

// `name` applied to `lhs` and `rhs`, each a scalar or a chunked array. The result is a
// chunked array, or a scalar when both operands are scalars.
arrow::Result<arrow::Datum> binop(const std::string& name, arrow::Datum lhs, arrow::Datum rhs);

namespace internal {

// Whether a valid row of `column` (of the integer type whose value type is T) is 0.
template <typename T>
arrow::Result<bool> hasZero(std::shared_ptr<arrow::ChunkedArray> column);

// Floor division of two integer operands of which one is int64 or uint64: one CPU-pool
// task per pool thread, each on its slice of rows (slice size ceil(length / capacity)), one
// chunk per non-empty slice. The result type is uint64 for two unsigned types, else int64;
// float64 when some slice divides by a valid 0. Two scalars give a scalar, without tasks.
arrow::Result<arrow::Datum> FloordivInteger(arrow::Datum lhs, arrow::Datum rhs);

// The floor-division kernel for the two operands' integer types (one side 64-bit), on
// columns or scalars as they come; a column result is one contiguous array. Other pairs
// are NotImplemented "Unsupported types: (<lhs>, <rhs>)".
arrow::Result<arrow::Datum> FloordivIntegerDispatch(arrow::Datum lhs, arrow::Datum rhs);

}  // namespace internal
}  // namespace zuna
