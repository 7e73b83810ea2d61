/*
 * Exposes the tracing controls to Python as thin forwards to lumo and to the JSON writer. A scope
 * is opened by a push, which returns a holder, and is closed by passing that holder to the pop.
 */
#include "velocane/python/tracing_module.h"

#include <memory>
#include <string>

#include "lumo/lib/tracing.h"
#include "velocane/lib/tracing.h"
#include "velocane/python/none_check.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace py = pybind11;

namespace velocane::python {

void BindTracing(py::module_& m) {
  using vevo::tracing::TracingLevel;
  py::module_ tracing = m.def_submodule("tracing");

  // Members are reached through the enumeration only (not exported into the submodule).
  py::enum_<TracingLevel>(tracing, "TracingLevel")
      .value("NONE", TracingLevel::None)
      .value("Default", TracingLevel::Default)
      .value("Verbose", TracingLevel::Verbose)
      .value("Debug", TracingLevel::Debug);

  // Instances come only from push_tracing_scope; destroying one never pops its scope.
  py::class_<lumo::TracingScopeHolder>(tracing, "TracingScopeHolder");

  // pybind11 passes None as a null pointer for a pointer parameter, so RequireObject checks it,
  // under the argument's name, before the dereference.
  tracing.def("enable_tracing",
              [](const TracingLevel* level) { lumo::EnableTracing(*RequireObject(level, "level")); });
  tracing.def("disable_tracing", &lumo::DisableTracing);
  tracing.def("push_tracing_scope", [](const TracingLevel* level, const std::string& name) {
    return lumo::PushTracingScope(*RequireObject(level, "level"), name);
  });
  tracing.def("pop_tracing_scope", [](lumo::TracingScopeHolder* holder) {
    // The cast removes only a const added on the way through RequireObject; the holder itself
    // arrived as non-const, so changing it is well defined.
    lumo::PopTracingScope(const_cast<lumo::TracingScopeHolder*>(RequireObject(holder, "holder")));
  });
  tracing.def("to_json", &velocane::tracing::ToJSON);
}

}  // namespace velocane::python
