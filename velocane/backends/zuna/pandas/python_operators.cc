/*
 * Runs a Python arithmetic operator over an Arrow column row by row and collects the answers as
 * one utf8 chunk. PythonObjectArithmetic is the way in: it hands its arguments to Evaluate and
 * turns what that throws into an Arrow status. Evaluate walks the chunks of the left operand while
 * one running row number addresses the right one, and ValueAt makes the Python objects for values
 * that come from a column.
 */
#include "velocane/backends/zuna/pandas/python_operators.h"

#include <pybind11/pybind11.h>

#include <arrow/api.h>

#include <utility>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/table/object_column.h"

namespace py = pybind11;

namespace zunabe::internal {
namespace {

bool IsUtf8(const arrow::DataType& type) {
  return type.id() == arrow::Type::STRING || type.id() == arrow::Type::LARGE_STRING;
}

// The Python value of row `row` of `array` (present): a text decoded as it is, a mixed
// column's value as its member holds it (Python's decimals and complex numbers by their
// member's name), anything else as pyarrow gives it.
py::object ValueAt(const arrow::Array& array, int64_t row) {
  // The members of a sparse union are as long as the union, so the same row number serves in the
  // chosen member, and the recursion decodes it by that member's own type.
  if (array.type_id() == arrow::Type::SPARSE_UNION) {
    const auto& mixed = static_cast<const arrow::SparseUnionArray&>(array);
    const int member = mixed.child_id(row);
    const std::string& name = mixed.union_type()->field(member)->name();
    py::object value = ValueAt(*mixed.field(member), row);
    if (name == kDecimalMember) return py::module_::import("decimal").attr("Decimal")(value);
    if (name == kComplexMember) {
      py::list parts = value;
      return py::module_::import("builtins").attr("complex")(parts[0], parts[1]);
    }
    return value;
  }
  if (IsUtf8(*array.type())) {
    const std::string_view view = array.type_id() == arrow::Type::STRING
                                      ? static_cast<const arrow::StringArray&>(array).GetView(row)
                                      : static_cast<const arrow::LargeStringArray&>(array).GetView(row);
    PyObject* text = PyUnicode_DecodeUTF8(view.data(), static_cast<Py_ssize_t>(view.size()), "surrogatepass");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
  }
  auto scalar = array.GetScalar(row);
  // There is no Result to return here, so a failure is thrown; PythonObjectArithmetic turns it
  // into an Invalid status.
  if (!scalar.ok()) throw std::runtime_error(scalar.status().ToString());
  return PythonValueOf(*scalar);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Evaluate(const std::string& dunder, const arrow::ChunkedArray& left,
                                                             const arrow::Datum& right) {
  // The name must not be empty. "rsub" is looked up as operator.sub with the operands swapped:
  // with "radd", x "b" and y "a" give "ab".
  const bool reflected = dunder.front() == 'r';
  const py::object op = py::module_::import("operator").attr(dunder.substr(reflected ? 1 : 0).c_str());
  const bool scalar = right.is_scalar();
  py::object y_scalar = scalar ? PythonValueOf(right.scalar()) : py::none();
  std::shared_ptr<arrow::Array> y_column;
  // Joined into one array, the right column can be read by row number however its chunks are cut.
  // Arrow refuses to concatenate zero arrays, so an empty left skips this.
  if (!scalar && left.length() > 0) {
    ARROW_ASSIGN_OR_RAISE(y_column, arrow::Concatenate(right.chunked_array()->chunks()));
  }
  // numpy leaves 1 ** x to be 1 without computing it: pandas masks those rows (NaN).
  const bool all_masked = scalar && dunder == "rpow" && y_scalar.equal(py::int_(1));
  arrow::StringBuilder out;
  ARROW_RETURN_NOT_OK(out.Reserve(left.length()));
  int64_t row = 0;
  for (const auto& chunk : left.chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
      // Missing rows are settled before ValueAt, which needs a present value. For a scalar,
      // y_column is null, so a None scalar still reaches the operator.
      if (all_masked || chunk->IsNull(i) || (y_column != nullptr && y_column->IsNull(row))) {
        ARROW_RETURN_NOT_OK(out.AppendNull());
        continue;
      }
      const py::object x = ValueAt(*chunk, i);
      const py::object y = scalar ? y_scalar : ValueAt(*y_column, row);
      const py::object answer = reflected ? op(y, x) : op(x, y);
      Py_ssize_t size = 0;
      // Null without a pending exception means the answer is no str; with one, the str has no
      // UTF-8 form, as with a lone surrogate. The bytes belong to answer, so they are copied
      // within this turn.
      const char* bytes = PyUnicode_Check(answer.ptr()) ? PyUnicode_AsUTF8AndSize(answer.ptr(), &size) : nullptr;
      if (bytes == nullptr) {
        if (PyErr_Occurred() != nullptr) throw py::error_already_set();
        return arrow::Status::NotImplemented("operator ", dunder, " on an object column giving ",
                                             py::str(py::type::of(answer).attr("__name__")).cast<std::string>());
      }
      ARROW_RETURN_NOT_OK(out.Append(bytes, static_cast<int32_t>(size)));
    }
  }
  std::shared_ptr<arrow::Array> done;
  ARROW_RETURN_NOT_OK(out.Finish(&done));
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(done)}, arrow::utf8());
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonObjectArithmetic(const std::string& dunder,
                                                                           const arrow::ChunkedArray& left,
                                                                           const arrow::Datum& right) {
  try {
    return Evaluate(dunder, left, right);
  } catch (const py::error_already_set& error) {
    // This handler has to come first: error_already_set is itself a std::exception, and the one
    // below keeps nothing but the message.
    return CapturePythonErrorAsStatus(error);
  } catch (const std::exception& error) {
    return arrow::Status::Invalid(error.what());
  }
}

}  // namespace zunabe::internal
