// An interpreter embedded in the test binary, started once and kept until the process ends,
// with the project venv's packages and the tests' stand-in package on its path.
#ifndef VELOCANE_PYTHON_TESTS_EMBEDDED_PYTHON_H_
#define VELOCANE_PYTHON_TESTS_EMBEDDED_PYTHON_H_

#include <gtest/gtest.h>
#include <pybind11/embed.h>

namespace velocane::python::testing {

// Starts the interpreter on first use; the calling thread then holds the interpreter lock.
inline void EnsureInterpreter() {
  if (Py_IsInitialized() != 0) return;
  pybind11::initialize_interpreter();
  pybind11::module_ sys = pybind11::module_::import("sys");
  sys.attr("path").attr("insert")(0, VELOCANE_TEST_SITE_PACKAGES);
  sys.attr("path").attr("insert")(0, VELOCANE_TEST_STUBS);
}

// The module's classes, bound in a module of the test binary, "velocane_ext_classes".
void ImportBoundClasses();

class EmbeddedPythonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureInterpreter(); }

  // `expression` evaluated in a namespace that has imported datetime, numpy as np and pandas
  // as pd.
  static pybind11::object Eval(const char* expression) {
    pybind11::dict scope;
    pybind11::exec("import datetime\nimport numpy as np\nimport pandas as pd\n", scope);
    return pybind11::eval(expression, scope);
  }
};

}  // namespace velocane::python::testing

#endif  // VELOCANE_PYTHON_TESTS_EMBEDDED_PYTHON_H_
