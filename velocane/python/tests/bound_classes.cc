// The bridge's classes in an embedded module, so that conversions can make their objects.
#include <pybind11/embed.h>

#include "velocane/python/exceptions.h"
#include "velocane/python/metadata.h"
#include "velocane/python/options.h"
#include "velocane/python/scalar.h"
#include "velocane/python/tests/embedded_python.h"
#include "velocane/python/values.h"

PYBIND11_EMBEDDED_MODULE(velocane_ext_classes, m) {
  velocane::python::BindHandle(m);
  velocane::python::BindMetadata(m);
  velocane::python::BindScalar(m);
  velocane::python::BindExceptions(m);
}

namespace velocane::python::testing {

void ImportBoundClasses() { pybind11::module_::import("velocane_ext_classes"); }

}  // namespace velocane::python::testing
