// Counts and positions of any kind as integers, the way NumPy makes integers of a list of
// Python values: Python's int() of each value. A boolean is 0 or 1, a float is truncated
// toward zero, a text is read as a decimal integer (surrounding blanks and single underscores
// between digits allowed); a missing value, NaN, an infinity or another text is refused with
// Python's own error.
#ifndef VELOCANE_BACKENDS_ZUNA_RELATIONAL_PYTHON_INT_H_
#define VELOCANE_BACKENDS_ZUNA_RELATIONAL_PYTHON_INT_H_

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

namespace zunabe {

// int() of one value: an Arrow scalar of a number, boolean, text or null type.
arrow::Result<int64_t> PythonInt(const arrow::Scalar& value);

// int() of every value of `column` as an int64 column; an integer column comes back as it is.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonInts(const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_RELATIONAL_PYTHON_INT_H_
