// The extension module velocane_ext: import-time checks and the module's Python surface.
#include <pybind11/pybind11.h>

#include <exception>

#include "velocane/python/interpreter_check.h"

namespace py = pybind11;

namespace {

void FillModule(py::module_& m) { m.doc() = "Velocane Python Native Extension"; }

}  // namespace

// Single-phase initialisation, written out so that the interpreter check runs before anything else.
extern "C" PYBIND11_EXPORT PyObject* PyInit_velocane_ext() {
  if (auto mismatch = velocane::python::CheckInterpreterVersion(
          velocane::python::kCompiledPythonVersion, Py_GetVersion())) {
    PyErr_SetString(PyExc_ImportError, mismatch->c_str());
    return nullptr;
  }
  py::detail::get_internals();
  static PyModuleDef module_def;
  auto m = py::module_::create_extension_module("velocane_ext", nullptr, &module_def);
  try {
    FillModule(m);
    return m.release().ptr();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}
