/*
 * Creates the Python classes for the module's native exceptions and turns an error text into a
 * throw by matching its head against a table. Each table row pairs a head with a function that
 * raises: some throw a C++ exception for pybind11 to translate, others set Python's error
 * indicator and throw error_already_set. The latter touch Python objects, so ThrowForErrorText
 * needs the interpreter lock held.
 */
#include "velocane/python/exceptions.h"

namespace py = pybind11;

namespace velocane::python {

void BindExceptions(py::module_& m) {
  // The base lets a plain `except OSError` in Python catch it; the classes below derive from
  // Exception alone, so the builtin AssertionError does not catch this module's.
  py::register_exception<OSError>(m, "OSError", PyExc_OSError);
  py::register_exception<AssertionError>(m, "AssertionError");
  py::register_exception<IndexingError>(m, "IndexingError");
  py::register_exception<InvalidIndexError>(m, "InvalidIndexError");
  py::register_exception<MergeError>(m, "MergeError");
  py::register_exception<NotImplementedError>(m, "NotImplementedError");
  py::register_exception<SpecificationError>(m, "SpecificationError");
}

namespace {

template <typename Exception>
[[noreturn]] void Throw(std::string_view message) {
  throw Exception(std::string(message));
}

// Python's own exception of that class, not a class of this module.
template <PyObject** kClass>
[[noreturn]] void ThrowBuiltin(std::string_view message) {
  // kClass points at the PyExc_ variable, which is read only here, at run time. The string copy
  // supplies the terminating null that a string_view lacks.
  PyErr_SetString(*kClass, std::string(message).c_str());
  // error_already_set takes over the current Python error, so the indicator must be set first.
  throw py::error_already_set();
}

// pandas' own exception of that name (pandas.errors), imported when it is raised.
template <const char* kName>
[[noreturn]] void ThrowPandas(std::string_view message) {
  // If the import or lookup fails, that Python error propagates instead.
  py::object error_class = py::module_::import("pandas.errors").attr(kName);
  PyErr_SetObject(error_class.ptr(), py::str(std::string(message)).ptr());
  throw py::error_already_set();
}
// pyarrow's own exception class, which pandas lets through where pyarrow raises it.
[[noreturn]] void ThrowArrowException(std::string_view message) {
  py::object error_class = py::module_::import("pyarrow.lib").attr("ArrowException");
  PyErr_SetObject(error_class.ptr(), py::str(std::string(message)).ptr());
  throw py::error_already_set();
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kDataError[] = "DataError";
constexpr char kOutOfBoundsDatetime[] = "OutOfBoundsDatetime";
constexpr char kOutOfBoundsTimedelta[] = "OutOfBoundsTimedelta";

// `text` includes the colon and space. `raise` must not return, though its pointer type cannot say
// so.
struct Head {
  std::string_view text;
  void (*raise)(std::string_view message);
};

// No head is the beginning of another, so at most one matches.
constexpr Head kHeads[] = {
    {"ArrowException: ", &ThrowArrowException},
    {"AssertionError: ", &Throw<AssertionError>},
    {"AttributeError: ", &Throw<py::attribute_error>},
    {"DataError: ", &ThrowPandas<kDataError>},
    {"IOError: ", &Throw<OSError>},
    {"IndexError: ", &Throw<py::index_error>},
    {"IndexingError: ", &Throw<IndexingError>},
    {"InvalidIndexError: ", &Throw<InvalidIndexError>},
    {"KeyError: ", &Throw<py::key_error>},
    {"MemoryError: ", &ThrowBuiltin<&PyExc_MemoryError>},
    {"MergeError: ", &Throw<MergeError>},
    {"NotImplemented: ", &Throw<NotImplementedError>},
    {"OutOfBoundsDatetime: ", &ThrowPandas<kOutOfBoundsDatetime>},
    {"OutOfBoundsTimedelta: ", &ThrowPandas<kOutOfBoundsTimedelta>},
    {"OverflowError: ", &ThrowBuiltin<&PyExc_OverflowError>},
    {"SpecificationError: ", &Throw<SpecificationError>},
    {"TypeError: ", &Throw<py::type_error>},
    {"ValueError: ", &Throw<py::value_error>},
    {"ZeroDivisionError: ", &ThrowBuiltin<&PyExc_ZeroDivisionError>},
};

}  // namespace

void ThrowForErrorText(std::string_view text) {
  for (const Head& head : kHeads) {
    // "KeyError: 'a'" loses its 10-character head and raises KeyError with "'a'"; without the
    // space after the colon it would not match.
    if (text.starts_with(head.text)) head.raise(text.substr(head.text.size()));
  }
  throw std::runtime_error(std::string(text));
}

}  // namespace velocane::python
