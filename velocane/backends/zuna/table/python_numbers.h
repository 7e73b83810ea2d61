// Values of any kind as numbers, the way NumPy makes numbers of a list of Python values:
// Python's int() or float() of each value. For int(), a boolean is 0 or 1, a float is
// truncated toward zero, a text is read as a decimal integer (surrounding blanks and single
// underscores between digits allowed); a missing value, NaN, an infinity or another text is
// refused with Python's own error. For float(), a text is a decimal number with an optional
// exponent, "inf", "infinity" or "nan" in any case (blanks and single underscores between
// digits allowed), a missing value is NaN; another text is refused with Python's error.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_PYTHON_NUMBERS_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_PYTHON_NUMBERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

namespace zunabe {

// int() of one value: an Arrow scalar of a number, boolean, text or null type.
arrow::Result<int64_t> PythonInt(const arrow::Scalar& value);

// int() of every value of `column` as an int64 column; an integer column comes back as it is.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonInts(const std::shared_ptr<arrow::ChunkedArray>& column);

// The values an integer dtype holds, as NumPy checks a Python int bound for it.
struct IntegerBounds {
  int64_t low;
  uint64_t high;
  std::string dtype;  // named in the error
};

// PythonInts of floats, texts or nulls, each value then checked against `bounds` as it is read, so
// that the first value to fail, by either check, gives the error (NumPy's cast of an object
// column to an integer dtype).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonIntsWithin(
    const std::shared_ptr<arrow::ChunkedArray>& column, const IntegerBounds& bounds);

// float() of every value of a text column as a float64 column (a missing value stays missing).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonFloats(const std::shared_ptr<arrow::ChunkedArray>& texts);

// float() of one text.
arrow::Result<double> PythonFloat(std::string_view text);

// Python's repr of a text: single quotes unless the text holds one and no double quote, the
// code points Python does not print escaped.
std::string PythonRepr(std::string_view text);

// Python's str of a fill or setting value as pandas quotes it in its errors: True/False, a
// text as it is, a float as Python prints it (1.0, 0.5, inf), naive times and durations as
// pandas prints them; other kinds as Arrow writes them.
std::string PythonStrOfScalar(const arrow::Scalar& value);

// Python's repr of bytes: b'...', the bytes past ASCII as \x escapes.
std::string PythonBytesRepr(std::string_view bytes);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_PYTHON_NUMBERS_H_
