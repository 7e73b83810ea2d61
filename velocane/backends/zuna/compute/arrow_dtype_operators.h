// Operators of columns held as pd.ArrowDtype: pandas' ArrowExtensionArray computes them by
// Arrow's compute functions on its values and the other operand boxed as Arrow's (a column's
// values, a scalar of its Python type, None as a null), and answers in pd.ArrowDtype. Its rules:
// checked integer arithmetic (Arrow's "overflow", "divide by zero"), a true division of two
// integers in float64, a floor division of integers kept in the left operand's type, no
// remainder, texts joined and repeated; comparisons of Arrow's types, missing where an operand
// is (None compares missing everywhere), and by value where Arrow has no kernel for a scalar;
// and, or, xor bit by bit of integers and by Kleene's logic of the rest. Operand pairs without a
// function are refused in pandas' words, naming the method and the dtypes.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_DTYPE_OPERATORS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_DTYPE_OPERATORS_H_

#include <memory>
#include <string>

#include <optional>

#include <arrow/api.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// The operand beside the ArrowExtensionArray, as pandas meets it.
struct ArrowOperand {
  arrow::Datum values;     // a column's values (chunked), or a scalar (null of the null type for None)
  std::string described;   // "dtype 'int64'" or "object of type <class 'int'>", as refusals name it
  std::string class_name;  // Python's class of the operand ("ndarray", "BooleanArray", "str", "Timestamp")
};

// Whether `function` (an operator's function name: "add", "rsubtract", "floordiv-unsafe",
// "less", "and", ...) is one pandas' ArrowExtensionArray answers.
bool IsArrowDtypeOperator(const std::string& function);

// Operator `function` with the ArrowExtensionArray `self` (pandas' dtype `self_dtype`, as
// "int64[pyarrow]") on the left, or on the right where `reflected` (pandas then calls the
// reflected method of `self`). The answer's values, of the type pandas' pd.ArrowDtype holds;
// pandas' refusals as TypeError, NotImplementedError, and Arrow's as ValueError ("overflow").
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ArrowDtypeOperator(const std::string& function,
                                                                      std::shared_ptr<arrow::ChunkedArray> self,
                                                                      const std::string& self_dtype,
                                                                      const ArrowOperand& other, bool reflected);

// Unary -, ~ and abs() (`name`: "negate", "invert", "abs") of an ArrowExtensionArray of pandas'
// dtype `dtype`: booleans inverted by both - and ~, integers complemented bit by bit, Arrow's
// checked negation and absolute value; pandas' TypeError where it refuses the dtype, and
// NotImplementedError naming the operator and the dtype where Arrow has no function. None for
// other names.
std::optional<arrow::Result<std::shared_ptr<arrow::ChunkedArray>>> ArrowDtypeUnary(
    const std::string& name, const std::shared_ptr<arrow::ChunkedArray>& values, const std::string& dtype);

// round(ndigits) of an ArrowExtensionArray of numbers: pyarrow's round, half to even, its
// refusals (an integer rounded past its type) as ValueError.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ArrowDtypeRound(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                   int64_t ndigits);

// diff(periods) of an ArrowExtensionArray: its values less themselves shifted by `periods`
// (missing where either is), booleans by exclusive or, by ArrowDtypeOperator.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ArrowDtypeDifference(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                        int64_t periods);

// An answer of an ArrowExtensionArray as a column: pd.ArrowDtype of `values`.
std::shared_ptr<Column> ArrowDtypeColumn(std::shared_ptr<velocane::ColumnName> name,
                                         std::shared_ptr<arrow::ChunkedArray> values);

// pandas' name of pd.ArrowDtype(`type`) ("int64[pyarrow]", "timestamp[ns][pyarrow]").
std::string ArrowDtypeName(const arrow::DataType& type);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_DTYPE_OPERATORS_H_
