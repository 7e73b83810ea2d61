#include "velocane/python/async_values.h"

#include <Python.h>

#include <utility>

#include "vevo_runtime/lib/runtime/host/device.h"

namespace py = pybind11;

namespace velocane::python {
namespace {

using PythonObjectValue = runa::internal::ConcreteAsyncValue<py::object>;

// The entry of `pybind11::object` as the runtime made it; its operations destroy the payload.
runa::AsyncValue::TypeInfo python_object_entry;

bool InterpreterRunning() { return Py_IsInitialized() != 0 && Py_IsFinalizing() == 0; }

// Runs `release` (which drops the payload's Python reference) under the interpreter lock; once
// the interpreter is finalising the reference is abandoned instead.
template <typename Release>
void ReleasePayload(runa::AsyncValue* value, Release release) {
  const bool has_payload = value->state() == runa::AsyncValue::State::kConcrete ||
                           value->state() == runa::AsyncValue::State::kConstructed;
  if (!has_payload) {
    release();
    return;
  }
  if (!InterpreterRunning()) {
    (void)value->Payload<py::object>().release();
    release();
    return;
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  release();
  PyGILState_Release(gil);
}

void DestroyPythonObject(runa::AsyncValue* value) {
  ReleasePayload(value, [&] { python_object_entry.destroy(value); });
}

void SetErrorOnPythonObject(runa::AsyncValue* value, absl::Status status) {
  ReleasePayload(value, [&] { python_object_entry.set_error(value, std::move(status)); });
}

bool RegisterTypeEntries() {
  [[maybe_unused]] const vevo::DeviceType* cpu = vevo::DeviceTraits<vevo::CpuDevice>::kDeviceType;
  runa::ErrorAsyncValue::TypeId();
  runa::internal::ConcreteAsyncValue<runa::Chain>::TypeId();
  runa::internal::ConcreteAsyncValue<std::shared_ptr<velocane::Scalar>>::TypeId();
  const uint16_t python_object = PythonObjectValue::TypeId();
  runa::internal::ConcreteAsyncValue<velocane::Metadata>::TypeId();
  runa::internal::ConcreteAsyncValue<velocane::ReadCSVOptions>::TypeId();
  runa::internal::ConcreteAsyncValue<velocane::AggregateOptions>::TypeId();
  runa::internal::ConcreteAsyncValue<velocane::WriteParquetOptions>::TypeId();

  // The table keeps one entry per payload type for the life of the process; the entry of
  // Python objects gets the lock-taking destroy and set-error operations, before any value of
  // the type exists.
  auto& entry = const_cast<runa::AsyncValue::TypeInfo&>(
      runa::AsyncValue::GetTypeInfoTableSingleton()[python_object - 1]);
  python_object_entry = entry;
  entry.destroy = &DestroyPythonObject;
  entry.set_error = &SetErrorOnPythonObject;
  return true;
}

[[maybe_unused]] const bool kTypeEntriesRegistered = RegisterTypeEntries();

}  // namespace

runa::RCReference<runa::AsyncValue> MakePythonObjectValue(py::object object) {
  return MakeAvailableValue<py::object>(std::move(object));
}

runa::AsyncValue* ResolveValue(runa::AsyncValue* value) {
  while (value != nullptr && value->IsIndirect()) {
    if (!value->IsReady()) return nullptr;
    value = static_cast<runa::IndirectAsyncValue*>(value)->target();
  }
  return value;
}

}  // namespace velocane::python
