// Refusal of None where the core needs an object. pybind11 binds None to a null shared
// pointer; the model holds no absent objects, so a bound function checks its pointer arguments
// and raises TypeError instead of passing a null pointer on.
#ifndef VELOCANE_PYTHON_NONE_CHECK_H_
#define VELOCANE_PYTHON_NONE_CHECK_H_

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

namespace velocane::python {

// `pointer` itself; TypeError "<what> must not be None" when it is null.
template <typename T>
const std::shared_ptr<T>& Require(const std::shared_ptr<T>& pointer, const char* what) {
  if (pointer == nullptr) throw pybind11::type_error(std::string(what) + " must not be None");
  return pointer;
}

// A class instance bound by pointer (pybind11 binds None to null).
template <typename T>
const T* RequireObject(const T* pointer, const char* what) {
  if (pointer == nullptr) throw pybind11::type_error(std::string(what) + " must not be None");
  return pointer;
}

template <typename T>
void RequireEach(const std::vector<std::shared_ptr<T>>& pointers, const char* what) {
  for (const auto& pointer : pointers) Require(pointer, what);
}

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_NONE_CHECK_H_
