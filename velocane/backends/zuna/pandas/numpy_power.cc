/*
 * Raises one operand to the power of another by handing both to Python's operator.pow.
 * NumPyFloatPower screens the operands, takes the interpreter lock, has OperandOf turn each into a
 * Python number or a NumPy array, and passes the result to ColumnOf, which copies it into Arrow
 * memory. An empty optional tells the caller that the operands are not handled here, while a
 * status carries a failure. ArrayOf may throw a Python exception, so the helpers must run inside
 * NumPyFloatPower's try block with the lock held.
 */
#include "velocane/backends/zuna/pandas/numpy_power.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <arrow/api.h>
#include <arrow/python/pyarrow.h>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe::internal {
namespace {

namespace py = pybind11;

bool IsNumberOrBoolean(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || type.id() == arrow::Type::FLOAT || type.id() == arrow::Type::DOUBLE ||
         type.id() == arrow::Type::BOOL;
}

// The NumPy array pandas holds for a column: missing rows are NaN (integers and booleans with
// missing rows as float64).
arrow::Result<py::object> ArrayOf(std::shared_ptr<arrow::ChunkedArray> column) {
  if (column->null_count() > 0) {
    // Integers and booleans have no NaN, so they become float64 first. A float32 column keeps its
    // type, and the fill value below is made in that same type.
    if (!arrow::is_floating(column->type()->id())) {
      ARROW_ASSIGN_OR_RAISE(auto floats, zuna::CastTo(arrow::Datum(column), arrow::float64(), false, true));
      column = floats.chunked_array();
    }
    ARROW_ASSIGN_OR_RAISE(auto nan, arrow::MakeScalar(column->type(), std::numeric_limits<double>::quiet_NaN()));
    ARROW_ASSIGN_OR_RAISE(auto filled, zuna::FillNull(arrow::Datum(column), arrow::Datum(std::move(nan))));
    column = filled.chunked_array();
  }
  // pyarrow's C++ entry points must be loaded before wrap_chunked_array can be called.
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  PyObject* wrapped = arrow::py::wrap_chunked_array(column);
  if (wrapped == nullptr) throw py::error_already_set();
  // The wrapper is a new reference, so it is stolen rather than borrowed; borrowing would leak it.
  return py::reinterpret_steal<py::object>(wrapped).attr("to_numpy")();
}

arrow::Result<py::object> OperandOf(const arrow::Datum& d) {
  if (d.is_scalar()) return PythonValueOf(d.scalar());  // a Python number, as pandas passes it
  return ArrayOf(d.chunked_array());
}

// NumPy's answer copied into an engine buffer: no Arrow column keeps a Python object alive.
arrow::Result<arrow::Datum> ColumnOf(const py::object& answer) {
  // The c_style flag makes the values contiguous, which the single memcpy below depends on. A
  // failed conversion gives an empty handle instead of an exception, hence the test that follows.
  auto values = py::array::ensure(answer, py::array::c_style);
  if (!values || values.ndim() != 1 || values.dtype().kind() != 'f' ||
      (values.itemsize() != 4 && values.itemsize() != 8)) {
    return arrow::Status::Invalid("TypeError: NumPy's power gave no column of floats");
  }
  const auto type = values.itemsize() == 4 ? arrow::float32() : arrow::float64();
  const int64_t length = values.shape(0);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(length * values.itemsize(), zuna::EngineMemoryPool()));
  if (length > 0) std::memcpy(buffer->mutable_data(), values.data(), static_cast<size_t>(buffer->size()));
  // No validity bitmap and a null count of 0: a NaN in the answer stays a value and does not
  // become a null.
  auto array = arrow::MakeArray(arrow::ArrayData::Make(type, length, {nullptr, std::move(buffer)}, 0));
  return arrow::Datum(std::make_shared<arrow::ChunkedArray>(std::move(array)));
}

}  // namespace

arrow::Result<std::optional<arrow::Datum>> NumPyFloatPower(const arrow::Datum& base, const arrow::Datum& exponent) {
  const auto usable = [](const arrow::Datum& d) {
    return (d.is_chunked_array() || (d.is_scalar() && d.scalar()->is_valid)) && IsNumberOrBoolean(*d.type());
  };
  if (!usable(base) || !usable(exponent) || (base.is_scalar() && exponent.is_scalar())) return std::nullopt;
  if (!arrow::is_floating(base.type()->id()) && !arrow::is_floating(exponent.type()->id())) return std::nullopt;
  // Declared outside the try block, so the Python objects inside it are destroyed, and a caught
  // error is captured, while the lock is still held.
  py::gil_scoped_acquire gil;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object x, OperandOf(base));
    ARROW_ASSIGN_OR_RAISE(py::object y, OperandOf(exponent));
    // (pandas computes under errstate(all="ignore"): an overflow warns no one)
    py::object quiet = py::module_::import("numpy").attr("errstate")(py::arg("all") = "ignore");
    quiet.attr("__enter__")();
    py::object answer;
    try {
      answer = py::module_::import("operator").attr("pow")(x, y);
    } catch (...) {
      // errstate stays in force until its exit is called, so both the failing and the normal path
      // call it; otherwise the ignored warnings would leak into later NumPy work.
      quiet.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    ARROW_ASSIGN_OR_RAISE(auto column, ColumnOf(answer));
    return std::optional<arrow::Datum>(std::move(column));
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

}  // namespace zunabe::internal
