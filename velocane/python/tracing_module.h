// The submodule `tracing`: tracing levels, scope holders, switching tracing on and off, and the
// collected trace as Chrome trace-event JSON text.
#ifndef VELOCANE_PYTHON_TRACING_MODULE_H_
#define VELOCANE_PYTHON_TRACING_MODULE_H_

#include <pybind11/pybind11.h>

namespace velocane::python {

// Creates the submodule `tracing` of `m` with `TracingLevel`, `TracingScopeHolder`,
// `enable_tracing`, `disable_tracing`, `push_tracing_scope`, `pop_tracing_scope` and `to_json`.
void BindTracing(pybind11::module_& m);

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_TRACING_MODULE_H_
