#include "velocane/backends/zuna/pandas/python_string_methods.h"

#include <pybind11/pybind11.h>

#include <cctype>
#include <utility>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"

namespace py = pybind11;

namespace zunabe::internal {
namespace {

// Arrow's group references \0 .. \9 written as Python's \g<0> .. \g<9>; other escapes kept.
std::string PythonReplacement(const std::string& replacement) {
  std::string out;
  out.reserve(replacement.size());
  for (size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '\\' && i + 1 < replacement.size()) {
      const char next = replacement[i + 1];
      if (std::isdigit(static_cast<unsigned char>(next))) {
        out += "\\g<";
        out += next;
        out += '>';
      } else {
        out += c;
        out += next;
      }
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

// `call` on the pandas Series of `column`, its answer as a column of the same name.
template <typename Call>
arrow::Result<std::shared_ptr<Column>> OnSeries(const std::shared_ptr<Column>& column, Call&& call) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    py::object series =
        frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    py::object out = call(series.attr("str")).attr("to_frame")();
    ARROW_ASSIGN_OR_RAISE(auto columns, from_pandas_columns(out));
    if (columns.empty()) return arrow::Status::Invalid("str: pandas returned no column");
    ARROW_ASSIGN_OR_RAISE(auto values, columns.front()->ToChunkedArray());
    return ChunkedArrayColumn::Make(column->name, std::move(values));
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

}  // namespace

arrow::Result<bool> RegexMatchesEmpty(const std::string& pattern) {
  try {
    py::object parser = py::module_::import("re").attr("_parser");
    py::tuple width = parser.attr("parse")(pattern).attr("getwidth")();
    return width[0].cast<int64_t>() == 0;
  } catch (const py::error_already_set&) {
    // Not Python syntax: left to Arrow.
    return false;
  }
}

arrow::Result<std::shared_ptr<Column>> PandasStrReplace(const std::shared_ptr<Column>& column,
                                                        const std::string& pattern,
                                                        const std::string& replacement,
                                                        int64_t count, bool regex) {
  const std::string repl = regex ? PythonReplacement(replacement) : replacement;
  return OnSeries(column, [&](const py::object& str) {
    return str.attr("replace")(pattern, repl, py::arg("n") = count, py::arg("regex") = regex);
  });
}

arrow::Result<std::shared_ptr<Column>> PandasStrSplit(const std::shared_ptr<Column>& column,
                                                      const std::string& pattern, int64_t limit) {
  return OnSeries(column, [&](const py::object& str) {
    return str.attr("split")(pattern, py::arg("n") = limit, py::arg("regex") = true);
  });
}

}  // namespace zunabe::internal
