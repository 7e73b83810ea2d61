// Arithmetic on booleans that an alignment left missing: pandas holds such a column as objects
// (True, False and NaN), so each row follows Python's rules: True + True is the int 2, a
// missing side gives a float (nan, or 1.0 for x ** 0 and 1 ** x), a zero divisor raises
// Python's ZeroDivisionError.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_PYTHON_BOOL_ARITHMETIC_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_PYTHON_BOOL_ARITHMETIC_H_

#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zunabe {

// Whether the operator (by function name: "add", "subtract", "divide", "rpower", ...) is one
// such arithmetic.
bool IsPythonBooleanArithmetic(const std::string& name);

// The operator on two boolean columns of one length, row by row as Python computes it: an
// object column of ints and floats.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonBooleanArithmetic(const std::string& name,
                                                                            const arrow::ChunkedArray& left,
                                                                            const arrow::ChunkedArray& right);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_PYTHON_BOOL_ARITHMETIC_H_
