#include "velocane/backends/zuna/pandas/numpy_sort_order.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>

#include "velocane/backends/zuna/pandas/python_error.h"

namespace zunabe {

arrow::Result<std::vector<int64_t>> PandasSortOrder(const std::vector<int64_t>& values, bool ascending) {
  namespace py = pybind11;
  const auto n = static_cast<int64_t>(values.size());
  std::vector<int64_t> order(values.size());
  try {
    py::array_t<int64_t> array(static_cast<py::ssize_t>(n));
    int64_t* data = array.mutable_data();
    if (ascending) {
      std::copy(values.begin(), values.end(), data);
    } else {
      std::reverse_copy(values.begin(), values.end(), data);
    }
    const auto sorted = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(
        array.attr("argsort")(py::arg("kind") = "quicksort"));
    if (!sorted || sorted.size() != n) return arrow::Status::Invalid("argsort gave no positions");
    const int64_t* positions = sorted.data();
    for (int64_t j = 0; j < n; ++j) {
      order[static_cast<size_t>(j)] = ascending ? positions[j] : n - 1 - positions[n - 1 - j];
    }
  } catch (py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
  return order;
}

}  // namespace zunabe
