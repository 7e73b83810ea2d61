/*
 * Finds sort positions by running NumPy's argsort and copying its answer into a plain vector.
 * PandasSortOrder sorts a native int64 array, while PythonObjectSortOrder first boxes each value
 * through AppendObjectsToSort and ObjectToSort, so that NumPy compares Python objects. Both reject
 * an answer of the wrong length before reading it and turn a Python exception into a status. The
 * first relies on its caller for the interpreter lock; the second takes it.
 */
#include "velocane/backends/zuna/pandas/numpy_sort_order.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include <arrow/api.h>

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
    // argsort answers in NumPy's index type; forcecast brings that to int64 where the widths
    // differ.
    const auto sorted = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(
        array.attr("argsort")(py::arg("kind") = "quicksort"));
    if (!sorted || sorted.size() != n) return arrow::Status::Invalid("argsort gave no positions");
    const int64_t* positions = sorted.data();
    for (int64_t j = 0; j < n; ++j) {
      // A descending sort undoes the reversal twice: it reads the positions from the end and maps
      // each back to its original row. For {5, 9, 7} the reversed copy {7, 9, 5} sorts as {2, 0,
      // 1}, which gives {1, 2, 0}, the rows of 9, 7 and 5.
      order[static_cast<size_t>(j)] = ascending ? positions[j] : n - 1 - positions[n - 1 - j];
    }
  } catch (py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
  return order;
}

namespace {

// Row `i` of `values` as the Python object pandas holds: NaN where it is missing.
template <typename ArrayType>
pybind11::object ObjectToSort(const ArrayType& values, int64_t i) {
  namespace py = pybind11;
  // Tested before the value is read, since the slot under a null holds nothing meaningful.
  if (values.IsNull(i)) return py::float_(std::numeric_limits<double>::quiet_NaN());
  const auto value = values.Value(i);
  // Booleans need their own branch: the integer branch would box them as int rather than bool.
  if constexpr (std::is_same_v<ArrayType, arrow::BooleanArray>) {
    return py::bool_(value);
  } else if constexpr (std::is_floating_point_v<decltype(value)>) {
    return py::float_(static_cast<double>(value));
  } else {
    return py::int_(value);
  }
}

template <typename ArrayType>
void AppendObjectsToSort(const arrow::Array& values, pybind11::list& out) {
  // The cast is unchecked, so ArrayType has to match the array's type id; the switch in
  // PythonObjectSortOrder pairs them.
  const auto& typed = static_cast<const ArrayType&>(values);
  for (int64_t i = 0; i < typed.length(); ++i) out.append(ObjectToSort(typed, i));
}

}  // namespace

arrow::Result<std::vector<int64_t>> PythonObjectSortOrder(const arrow::Array& values) {
  namespace py = pybind11;
  const int64_t n = values.length();
  std::vector<int64_t> order(static_cast<size_t>(n));
  // Taken before any Python object exists and released after the last one in the try block is
  // gone.
  py::gil_scoped_acquire gil;
  try {
    py::list objects;
    switch (values.type_id()) {
      case arrow::Type::BOOL: AppendObjectsToSort<arrow::BooleanArray>(values, objects); break;
      case arrow::Type::INT8: AppendObjectsToSort<arrow::Int8Array>(values, objects); break;
      case arrow::Type::INT16: AppendObjectsToSort<arrow::Int16Array>(values, objects); break;
      case arrow::Type::INT32: AppendObjectsToSort<arrow::Int32Array>(values, objects); break;
      case arrow::Type::INT64: AppendObjectsToSort<arrow::Int64Array>(values, objects); break;
      case arrow::Type::UINT8: AppendObjectsToSort<arrow::UInt8Array>(values, objects); break;
      case arrow::Type::UINT16: AppendObjectsToSort<arrow::UInt16Array>(values, objects); break;
      case arrow::Type::UINT32: AppendObjectsToSort<arrow::UInt32Array>(values, objects); break;
      case arrow::Type::UINT64: AppendObjectsToSort<arrow::UInt64Array>(values, objects); break;
      case arrow::Type::FLOAT: AppendObjectsToSort<arrow::FloatArray>(values, objects); break;
      case arrow::Type::DOUBLE: AppendObjectsToSort<arrow::DoubleArray>(values, objects); break;
      default:
        return arrow::Status::NotImplemented("sorting values of type ", values.type()->ToString(),
                                             " as Python objects");
    }
    // The object dtype keeps the boxed values as they are. Without it NumPy would infer a numeric
    // array, whose sort puts NaN last instead of comparing it as Python does.
    py::object array = py::module_::import("numpy").attr("array")(objects, py::arg("dtype") = "object");
    const auto sorted =
        py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(array.attr("argsort")());
    if (!sorted || sorted.size() != n) return arrow::Status::Invalid("argsort gave no positions");
    std::copy(sorted.data(), sorted.data() + n, order.begin());
  } catch (py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
  return order;
}

}  // namespace zunabe
