// The module's exception classes and the choice of exception for an error text.
//
// Kernels and planners write the name of the Python exception to raise at the head of their
// error texts ("KeyError: ", "IOError: ", ...). `ThrowForErrorText` reads that head and throws
// the native exception that the binding layer turns into that Python exception, with the rest
// of the text as its message.
#ifndef VELOCANE_PYTHON_EXCEPTIONS_H_
#define VELOCANE_PYTHON_EXCEPTIONS_H_

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace velocane::python {

// Native counterparts of the module's exception classes; throwing one inside a bound function
// raises the Python class of the same name with the message as its only argument.
#define VELOCANE_PYTHON_EXCEPTION(Name)                                 \
  class Name : public std::runtime_error {                              \
   public:                                                              \
    explicit Name(const std::string& message) : std::runtime_error(message) {} \
  }
VELOCANE_PYTHON_EXCEPTION(OSError);
VELOCANE_PYTHON_EXCEPTION(AssertionError);
VELOCANE_PYTHON_EXCEPTION(IndexingError);
VELOCANE_PYTHON_EXCEPTION(InvalidIndexError);
VELOCANE_PYTHON_EXCEPTION(MergeError);
VELOCANE_PYTHON_EXCEPTION(NotImplementedError);
VELOCANE_PYTHON_EXCEPTION(SpecificationError);
#undef VELOCANE_PYTHON_EXCEPTION

// Creates the seven exception classes on `m`, in order: OSError (derived from Python's
// OSError), AssertionError, IndexingError, InvalidIndexError, MergeError, NotImplementedError,
// SpecificationError (derived from Exception).
void BindExceptions(pybind11::module_& m);

// Throws the exception that the head of `text` names, with the text after the head as its
// message; a text without a known head (the empty text included) throws std::runtime_error
// with the whole text.
[[noreturn]] void ThrowForErrorText(std::string_view text);

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_EXCEPTIONS_H_
