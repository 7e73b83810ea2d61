// The pybind11 types that the backend's headers name, declared without pybind11's headers: those
// cost every unit that reads them the code of their inline functions, whether the unit calls
// Python or not. A unit that makes or calls Python objects includes <pybind11/pybind11.h> itself.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_PYBIND11_DECLARATIONS_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_PYBIND11_DECLARATIONS_H_

// Declared in the namespace as pybind11 opens it: hidden, as its own headers make it.
#ifdef __GNUG__
namespace pybind11 __attribute__((visibility("hidden"))) {
#else
namespace pybind11 {
#endif
class handle;
class object;
}  // namespace pybind11

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_PYBIND11_DECLARATIONS_H_
