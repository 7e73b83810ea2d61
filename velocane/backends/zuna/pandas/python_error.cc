/*
 * Keeps recent Python exceptions in one queue, each beside its text, so that an error which has
 * travelled as plain text can become the same exception object again. The kernel-error and status
 * converters both go through CapturePythonError, and RestoreCapturedPythonError takes the entry
 * out by exact text. A message must therefore arrive unaltered to be restored;
 * WithPyarrowErrorAsBuiltin rewrites it, so the head of its result chooses the exception instead.
 */
#include "velocane/backends/zuna/pandas/python_error.h"

#include <deque>
#include <string_view>
#include <utility>

#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"

namespace py = pybind11;

namespace zunabe {
namespace {

struct CapturedPythonError {
  std::string text;
  py::object type;
  py::object value;
  py::object trace;
};

// Never destroyed: the references it holds are dropped only under the interpreter lock.
std::deque<CapturedPythonError>& Captures() {
  static auto* captures = new std::deque<CapturedPythonError>();
  return *captures;
}

}  // namespace

std::string CapturePythonError(const py::error_already_set& error) {
  std::string text = error.what();
  auto& captures = Captures();
  while (captures.size() >= kMaxCapturedPythonErrors) captures.pop_front();
  captures.push_back({text, error.type(), error.value(), error.trace()});
  return text;
}

llvm::Error PythonErrorToKernelError(const py::error_already_set& error) {
  return llvm::make_error<vevo::TupleErrorInfo>(CapturePythonError(error));
}

arrow::Status CapturePythonErrorAsStatus(const py::error_already_set& error) {
  return arrow::Status::Invalid(CapturePythonError(error));
}

arrow::Status WithPyarrowErrorAsBuiltin(arrow::Status status) {
  struct Word {
    std::string_view pyarrow, builtin;
  };
  static constexpr Word kWords[] = {{"ArrowInvalid: ", "ValueError: "},
                                    {"ArrowTypeError: ", "TypeError: "},
                                    {"ArrowNotImplementedError: ", "NotImplemented: "},
                                    {"OverflowError: ", "OverflowError: "}};
  if (status.ok()) return status;
  std::string_view text = status.message();
  // 12 is the length of "pyarrow.lib.", which may be absent: with or without it, "ArrowInvalid: x"
  // becomes "ValueError: x".
  if (text.starts_with("pyarrow.lib.")) text.remove_prefix(12);
  for (const Word& word : kWords) {
    if (!text.starts_with(word.pyarrow)) continue;
    // (the binding library's text ends with the traceback, which no user reads in a message)
    std::string_view message = text.substr(word.pyarrow.size());
    message = message.substr(0, message.find("\n\nAt:\n"));
    return arrow::Status::Invalid(word.builtin, message);
  }
  return status;
}

bool RestoreCapturedPythonError(std::string_view text) {
  auto& captures = Captures();
  for (auto it = captures.rbegin(); it != captures.rend(); ++it) {
    if (it->text != text) continue;
    CapturedPythonError captured = std::move(*it);
    // A reverse iterator's base() lies one element later, so std::next(it).base() is the entry
    // `it` names. The erase invalidates the loop's iterators, and the return below ends their use.
    captures.erase(std::next(it).base());
    // PyErr_Restore takes over the three references, hence release(): keeping them here would drop
    // each one twice.
    PyErr_Restore(captured.type.release().ptr(), captured.value.release().ptr(),
                  captured.trace.release().ptr());
    return true;
  }
  return false;
}

void ClearCapturedPythonErrors() { Captures().clear(); }

}  // namespace zunabe
