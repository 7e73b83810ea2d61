// The payload types that the bridge puts into async values, and Python objects as payloads.
//
// The bridge's static initialisers register, at load, the host device type "cpu" and one
// async-value type entry for each payload type it makes: the error placeholder, `runa::Chain`,
// `std::shared_ptr<velocane::Scalar>`, `pybind11::object`, `velocane::Metadata`,
// `velocane::ReadCSVOptions`, `velocane::AggregateOptions`, `velocane::WriteParquetOptions`.
//
// A `pybind11::object` payload owns one Python reference. Its entry releases that reference
// with the interpreter lock taken (the value may be dropped on any thread), and not at all once
// the interpreter is finalising: the object is then left to the interpreter's own teardown.
#ifndef VELOCANE_PYTHON_ASYNC_VALUES_H_
#define VELOCANE_PYTHON_ASYNC_VALUES_H_

#include <pybind11/pybind11.h>

#include <memory>

#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/options.h"
#include "velocane/lib/scalar.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace velocane::python {

// A new available value holding `T(args...)`, with one reference.
template <typename T, typename... Args>
runa::RCReference<runa::AsyncValue> MakeAvailableValue(Args&&... args) {
  return runa::MakeAvailableAsyncValueRef<T>(std::forward<Args>(args)...).ReleaseRCRef();
}

// A new available value holding a reference to `object`. Call with the interpreter lock held.
runa::RCReference<runa::AsyncValue> MakePythonObjectValue(pybind11::object object);

// Whether the available, non-error `value` holds a payload of type T.
template <typename T>
bool HoldsPayload(const runa::AsyncValue& value) {
  return value.type_id() == runa::internal::ConcreteAsyncValue<T>::TypeId() &&
         (value.state() == runa::AsyncValue::State::kConcrete ||
          value.state() == runa::AsyncValue::State::kConstructed);
}

// `value` with forwarding followed: the value an indirect value resolved to, or null for an
// indirect value that has not been forwarded.
runa::AsyncValue* ResolveValue(runa::AsyncValue* value);

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_ASYNC_VALUES_H_
