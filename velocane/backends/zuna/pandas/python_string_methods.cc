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
  return OnPandasSeries(column, [&](const py::object& series) {
    return series.attr("str").attr("replace")(pattern, repl, py::arg("n") = count, py::arg("regex") = regex);
  });
}

arrow::Result<std::shared_ptr<Column>> PandasStrSplit(const std::shared_ptr<Column>& column,
                                                      const std::string& pattern, int64_t limit) {
  return OnPandasSeries(column, [&](const py::object& series) {
    return series.attr("str").attr("split")(pattern, py::arg("n") = limit, py::arg("regex") = true);
  });
}

}  // namespace zunabe::internal
