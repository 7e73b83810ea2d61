// Python exceptions raised inside kernels, kept for the bridge to raise again.
//
// A kernel that calls into Python and meets an exception it does not handle captures it:
// the exception's type, value and traceback are kept, and the kernel's error is the binding
// library's text of it ("<TypeName>: <message>", as pybind11's `error_already_set` gives it).
// The error travels through the runtime as that text. When the bridge turns a failed result
// into a Python exception it first asks for the exception captured under that text and, when
// there is one, raises that same exception object; otherwise the text's head chooses the
// exception as for every other kernel error.
//
// Everything here runs with the interpreter lock held (every kernel and the bridge run on the
// thread that called `execute`, which holds it); the lock also serialises the store. At most
// `kMaxCapturedPythonErrors` captures are kept: the oldest is dropped first.
#ifndef VELOCANE_BACKENDS_ZUNA_PYTHON_ERROR_H_
#define VELOCANE_BACKENDS_ZUNA_PYTHON_ERROR_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <arrow/status.h>

#include "llvm/Support/Error.h"

namespace zunabe {

inline constexpr std::size_t kMaxCapturedPythonErrors = 16;

// Keeps the exception of `error` and returns its text ("<TypeName>: <message>").
std::string CapturePythonError(const pybind11::error_already_set& error);

// The kernel error of `error`: a `vevo::TupleErrorInfo` holding the captured text.
llvm::Error PythonErrorToKernelError(const pybind11::error_already_set& error);

// The Invalid status whose message is the captured text: a routine that returns statuses passes
// the exception on through it, and the kernel's error (`TranslateError`) raises it again.
arrow::Status CapturePythonErrorAsStatus(const pybind11::error_already_set& error);

// `status` with a pyarrow exception that pandas passes on (its captured text) in the words of
// the builtin class it derives from: ArrowInvalid a ValueError, ArrowTypeError a TypeError,
// ArrowNotImplementedError a NotImplementedError, with pyarrow's message (its OverflowError
// too, without the traceback). Any other `status` as it is.
arrow::Status WithPyarrowErrorAsBuiltin(arrow::Status status);

// Bridge side. Sets the most recent exception captured under exactly `text` as the pending
// Python exception, forgets it and returns true; false (nothing pending set) when there is none.
bool RestoreCapturedPythonError(std::string_view text);

// Drops every capture; the bridge calls it when an `execute` call ends.
void ClearCapturedPythonErrors();

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PYTHON_ERROR_H_
