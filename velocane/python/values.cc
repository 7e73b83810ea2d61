/*
 * Turns Python arguments into async values and async results back into Python objects, choosing
 * the C++ payload type from an IR type string. ConvertInput wraps one argument; ConvertResults
 * pairs results with type strings by position and hands each to ConvertResult, which follows
 * indirection first and then checks a payload before reading it. ThrowFirstError is a separate
 * scan: the conversions do not look at the error state themselves. Tables are not unwrapped:
 * Python gets a counted handle and passes such a handle back in as an input.
 */
#include "velocane/python/values.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/options.h"
#include "velocane/lib/scalar.h"
#include "velocane/lib/shape.h"
#include "velocane/python/async_values.h"
#include "velocane/python/exceptions.h"
#include "velocane/python/scalar.h"

namespace py = pybind11;

namespace velocane::python {
namespace {

[[noreturn]] void ThrowUnknownResult(const std::string& type) {
  throw std::runtime_error("Result is of unknown type: " + type);
}

// The payload of `value` as T; a value that holds no T raises "Result is of unknown type".
template <typename T>
const T& PayloadOrThrow(const runa::AsyncValue* value, const std::string& type) {
  // The null test comes first because HoldsPayload needs an object to look at.
  if (value == nullptr || !HoldsPayload<T>(*value)) ThrowUnknownResult(type);
  return value->Payload<T>();
}

// A new Python object of a bound class; raises the pending Python error when the cast fails.
template <typename T>
py::object CastOrThrow(T&& value) {
  py::object object = py::cast(std::forward<T>(value));
  if (!object) throw py::error_already_set();
  return object;
}

py::list StringsToList(const std::vector<std::string>& strings) {
  py::list list;
  for (const std::string& text : strings) list.append(DecodeUtf8(text));
  return list;
}

py::object ConvertResult(const AsyncValueRef& result, const std::string& type) {
  runa::AsyncValue* value = ResolveValue(result.get());
  if (type == "!vevo.chain") return py::none();
  if (type == "!vevo.string") return DecodeUtf8(PayloadOrThrow<std::string>(value, type));
  if (type == "!velocane.table") {
    // Called for its check alone: the payload is dropped and Python receives the handle, copied so
    // that it holds a reference of its own beside `result`.
    PayloadOrThrow<zunabe::TableHandle>(value, type);
    return CastOrThrow(AsyncValueRef(result));
  }
  if (type == "!velocane.pyobj") return PayloadOrThrow<py::object>(value, type);
  if (type == "!velocane.shape") return CastOrThrow(PayloadOrThrow<velocane::Shape>(value, type));
  if (type == "!velocane.scalar") {
    // ConvertInput stores a scalar argument that is no bound Scalar as a plain Python object, so
    // either payload can appear under this type.
    if (value != nullptr && HoldsPayload<py::object>(*value)) return value->Payload<py::object>();
    const auto& scalar = PayloadOrThrow<std::shared_ptr<velocane::Scalar>>(value, type);
    // pybind11 casts an empty shared_ptr to None; this test makes it an error instead.
    if (scalar == nullptr) ThrowUnknownResult(type);
    return CastOrThrow(scalar);
  }
  if (type == "!velocane.metadata") {
    const auto& metadata = PayloadOrThrow<std::shared_ptr<velocane::Metadata>>(value, type);
    if (metadata == nullptr) ThrowUnknownResult(type);
    return CastOrThrow(metadata);
  }
  // Five characters decide: "tuple<x>" matches, while "tup" is compared as its three characters
  // and does not.
  if (type.compare(0, 5, "tuple") == 0) {
    return StringsToList(PayloadOrThrow<std::vector<std::string>>(value, type));
  }
  if (type == "!velocane.vector_or_scalar_of_str") {
    const auto& strings = PayloadOrThrow<velocane::VectorOrScalarOf<std::string>>(value, type);
    if (!strings.is_scalar) return StringsToList(strings.values);
    // front() needs an element, so a scalar flag over an empty vector is refused first.
    if (strings.values.empty()) ThrowUnknownResult(type);
    return DecodeUtf8(strings.values.front());
  }
  ThrowUnknownResult(type);
}

}  // namespace

// The table branches of ConvertInput and ConvertResult cast through this class, so it must be
// bound before either meets a table.
void BindHandle(py::module_& m) { py::class_<AsyncValueRef>(m, "vevo::RCReference<vevo::AsyncValue>"); }

AsyncValueRef ConvertInput(const std::string& type, py::handle value) {
  if (type == "!vevo.chain") return MakeAvailableValue<runa::Chain>();
  if (type == "!velocane.pyobj") return MakePythonObjectValue(py::reinterpret_borrow<py::object>(value));
  if (type == "!velocane.scalar") {
    // A bound Scalar is shared with its Python object through the shared_ptr; any other object is
    // kept as it is and gets a reference of its own.
    if (py::isinstance<velocane::Scalar>(value)) {
      return MakeAvailableValue<std::shared_ptr<velocane::Scalar>>(
          py::cast<std::shared_ptr<velocane::Scalar>>(value));
    }
    return MakePythonObjectValue(py::reinterpret_borrow<py::object>(value));
  }
  if (type == "!velocane.metadata") {
    return MakeAvailableValue<velocane::Metadata>(py::cast<const velocane::Metadata&>(value));
  }
  if (type == "!velocane.table") return py::cast<const AsyncValueRef&>(value);
  if (type == "!velocane.read_csv_options") {
    return MakeAvailableValue<velocane::ReadCSVOptions>(py::cast<const velocane::ReadCSVOptions&>(value));
  }
  if (type == "!velocane.aggregate_options") {
    return MakeAvailableValue<velocane::AggregateOptions>(py::cast<const velocane::AggregateOptions&>(value));
  }
  if (type == "!velocane.write_parquet_options") {
    return MakeAvailableValue<velocane::WriteParquetOptions>(
        py::cast<const velocane::WriteParquetOptions&>(value));
  }
  LUMO_LOG(1) << "unknown type: " << type << "\n";
  throw std::runtime_error("Unknown input type: " + type);
}

void ThrowFirstError(llvm::ArrayRef<AsyncValueRef> results) {
  for (const AsyncValueRef& result : results) {
    const runa::AsyncValue* value = ResolveValue(result.get());
    if (value == nullptr || !value->HasError()) continue;
    const auto message = value->ErrorStatus().message();
    const std::string_view text(message.data(), message.size());
    // A Python exception that a kernel captured is raised as that same exception object.
    if (zunabe::RestoreCapturedPythonError(text)) throw py::error_already_set();
    ThrowForErrorText(text);
  }
}

py::list ConvertResults(llvm::ArrayRef<AsyncValueRef> results, const py::list& output_types) {
  PyObject* raw = PyList_New(0);
  // PyList_New leaves a Python error pending when it fails; it is cleared so that the C++
  // exception is the one reported.
  if (raw == nullptr) {
    PyErr_Clear();
    throw std::runtime_error("Could not allocate list object!");
  }
  // PyList_New returns a new reference, which the steal takes over; a borrow would add a second
  // one and leak the list.
  py::list list = py::reinterpret_steal<py::list>(raw);
  for (size_t i = 0; i < results.size(); ++i) {
    // Surplus types are ignored but surplus results are not: three results with two types fail at
    // i = 2, and the list built so far is released.
    if (i >= output_types.size()) throw std::runtime_error("Execution failed");
    const std::string type = py::cast<std::string>(output_types[i]);
    list.append(ConvertResult(results[i], type));
  }
  return list;
}

}  // namespace velocane::python
