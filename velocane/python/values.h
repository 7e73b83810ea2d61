// Inputs and results of `execute` by their IR type strings ("!vevo.chain", "!velocane.table",
// ...), the handle class through which tables cross into Python, and the error scan that turns
// a failed result into the Python exception its text names.
//
// Type strings are compared as whole texts, except that every result type beginning with
// "tuple" is read as a tuple of strings.
#ifndef VELOCANE_PYTHON_VALUES_H_
#define VELOCANE_PYTHON_VALUES_H_

#include <pybind11/pybind11.h>

#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace velocane::python {

using AsyncValueRef = runa::RCReference<runa::AsyncValue>;

// Defines the handle class, Python name "vevo::RCReference<vevo::AsyncValue>", on `m`: no
// constructor, no members; each object holds one reference to a table's async value.
void BindHandle(pybind11::module_& m);

// The async value of input `value` declared with `type`. A table handle gives its own value
// with one more reference; every other type a new available value. An unknown type raises
// RuntimeError "Unknown input type: <type>" (logged at level 1); a value of the wrong class
// raises the binding layer's cast error.
AsyncValueRef ConvertInput(const std::string& type, pybind11::handle value);

// Raises the exception named by the error text of the first result (in order) that is in the
// error state; indirect results are followed, unresolved ones passed over. A Python exception
// that a kernel captured under that text is raised as itself.
void ThrowFirstError(llvm::ArrayRef<AsyncValueRef> results);

// One Python value per result, converted by the type string at the same position of
// `output_types`. A result whose payload does not fit its type raises RuntimeError
// "Result is of unknown type: <type>".
pybind11::list ConvertResults(llvm::ArrayRef<AsyncValueRef> results, const pybind11::list& output_types);

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_VALUES_H_
