// The extension module velocane_ext: import-time checks and the module's Python surface. The
// module target links this entry from the library (its own source holds nothing else).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <string>

#include "lumo/lib/log.h"
#include "velocane/lib/flags.h"
#include "velocane/python/exceptions.h"
#include "velocane/python/execute.h"
#include "velocane/python/interpreter_check.h"
#include "velocane/python/interpreter_lock.h"
#include "velocane/python/metadata.h"
#include "velocane/python/options.h"
#include "velocane/python/scalar.h"
#include "velocane/python/tracing_module.h"
#include "velocane/python/values.h"

namespace py = pybind11;

namespace {

void SetFileLogSink(const std::string& path) {
  absl::Status status = lumo::log::SetFileSink(path);
  if (status.ok()) return;
  // The message names the path; its "IOError: " head chooses the module's OSError.
  velocane::python::ThrowForErrorText(std::string(status.message()));
}

// One pass in definition order: the docstring, the four functions, the classes, the
// submodules `metadata` (with the metadata classes) and `tracing`, the exception classes.
void FillModule(py::module_& m) {
  m.doc() = "Velocane Python Native Extension";

  m.def("execute", &velocane::python::Execute);
  m.def("ParseVelocaneFlags", &velocane::ParseVelocaneFlags);
  m.def("set_file_log_sink", &SetFileLogSink);
  m.def("write_log", [](const std::string& text) { lumo::log::WriteLog(text); });

  velocane::python::BindCompileRecords(m);
  velocane::python::BindHandle(m);
  velocane::python::BindMetadata(m);
  velocane::python::BindScalar(m);
  velocane::python::BindOptionRecords(m);
  velocane::python::BindTracing(m);
  velocane::python::BindExceptions(m);
}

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
    velocane::python::ReleaseInterpreterLockWhileWaitingForPool();
    return m.release().ptr();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}
