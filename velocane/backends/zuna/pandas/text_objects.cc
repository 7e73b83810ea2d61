#include "velocane/backends/zuna/pandas/text_objects.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include <arrow/array.h>
#include <arrow/type.h>
#include <pybind11/numpy.h>

#include "velocane/backends/zuna/compute/ascii_text_methods.h"
#include "velocane/backends/zuna/pandas/object_fill.h"
#include "zuna/src/zuna/common/parallel.h"

namespace py = pybind11;

namespace zunabe::internal {
namespace {

// A new str of `text`: ASCII copied into a compact string of its final size, anything else
// decoded as UTF-8 (NULL with a UnicodeDecodeError set on invalid bytes).
PyObject* NewText(std::string_view text, bool ascii) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  if (!ascii) return PyUnicode_DecodeUTF8(text.data(), size, nullptr);
  PyObject* object = PyUnicode_New(size, 127);
  if (object != nullptr && size > 0) std::memcpy(PyUnicode_1BYTE_DATA(object), text.data(), size);
  return object;
}

// `extra` more references to `object` at once (none for an immortal object).
void AddReferences(PyObject* object, Py_ssize_t extra) {
  Py_SET_REFCNT(object, Py_REFCNT(object) + extra);
}

// Fills the new object array `column` from `codes`; `objects[code]` holds the references of
// all rows of that code already. The stores run on the CPU pool with the lock released: they
// touch no object, only the memory of an array that no other thread can reach yet, and a
// lock held while the pool works would stall any pool task that waits for it.
void FillByCode(py::array& column, const zuna::internal::PoolVector<int32_t>& codes,
                const std::vector<PyObject*>& objects) {
  auto** out = static_cast<PyObject**>(column.mutable_data());
  py::gil_scoped_release release;
  FillObjectsByCode(out, codes.data(), static_cast<int64_t>(codes.size()), objects.data());
}

void Release(std::vector<PyObject*>& objects) {
  for (PyObject* object : objects) Py_DECREF(object);
  objects.clear();
}

// The text of every non-null row, in row order, appended to `objects`. On a failure what was
// made is released and the Python error propagates.
template <typename ArrayType>
void CreateRowTexts(const arrow::ChunkedArray& column, std::vector<PyObject*>& objects) {
  for (const auto& chunk : column.chunks()) {
    const auto& array = static_cast<const ArrayType&>(*chunk);
    const bool nullable = array.null_count() > 0;
    for (int64_t i = 0; i < array.length(); ++i) {
      if (nullable && array.IsNull(i)) continue;
      const std::string_view text = array.GetView(i);
      PyObject* object = NewText(text, IsAsciiBytes(text));
      if (object == nullptr) {
        Release(objects);
        throw py::error_already_set();
      }
      objects.push_back(object);
    }
  }
}

}  // namespace

bool IsObjectColumnType(const arrow::ChunkedArray& column) {
  const auto id = column.type()->id();
  return (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) &&
         column.length() <= std::numeric_limits<int32_t>::max();
}

arrow::Result<ObjectColumnPlan> PlanObjectColumn(std::shared_ptr<arrow::ChunkedArray> column) {
  ObjectColumnPlan plan;
  ARROW_ASSIGN_OR_RAISE(plan.coded, zuna::internal::EncodeStrings(column, /*use_threads=*/true));
  // The marker takes the references of exactly the rows no value counts.
  plan.nulls = column->length();
  for (const int32_t rows : plan.coded.counts) plan.nulls -= rows;
  plan.column = std::move(column);
  const auto& distinct = plan.coded.distinct;
  plan.ascii.resize(distinct.size());
  const int64_t values = static_cast<int64_t>(distinct.size());
  const zuna::internal::RowSlices slices = zuna::internal::MakeRowSlices(values, values > 4096);
  ARROW_RETURN_NOT_OK(zuna::internal::ForEachRowSlice(
      slices, values > 4096, [&](int, int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k) plan.ascii[k] = IsAsciiBytes(distinct[k]) ? 1 : 0;
        return arrow::Status::OK();
      }));
  return plan;
}

py::object MakeObjectColumn(const ObjectColumnPlan& plan, const py::object& missing,
                            ExportSteps& steps) {
  const auto& coded = plan.coded;
  const size_t rows = coded.codes.size();
  const size_t count = coded.distinct.size();
  // A new object array starts out zeroed, so until it is filled it owns nothing.
  py::array column(py::dtype("object"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
  // objects[k] holds the references of all rows of value k; the last one is the null marker.
  std::vector<PyObject*> objects(count + 1);
  for (size_t k = 0; k < count; ++k) {
    PyObject* text = NewText(coded.distinct[k], plan.ascii[k] != 0);
    if (text == nullptr) {
      for (size_t j = 0; j < k; ++j) {
        AddReferences(objects[j], 1 - coded.counts[j]);
        Py_DECREF(objects[j]);
      }
      throw py::error_already_set();
    }
    AddReferences(text, coded.counts[k] - 1);
    objects[k] = text;
  }
  objects[count] = missing.ptr();
  AddReferences(missing.ptr(), static_cast<Py_ssize_t>(plan.nulls));
  steps.Done("create");
  FillByCode(column, coded.codes, objects);
  steps.Done("fill");
  return column;
}

arrow::Result<py::object> MakeDistinctObjectColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, const py::object& missing,
    ExportSteps& steps) {
  arrow::Result<ObjectColumnPlan> plan = arrow::Status::UnknownError("the coding did not run");
  std::thread coder([&plan, &column] { plan = PlanObjectColumn(column); });
  std::vector<PyObject*> objects;
  try {
    objects.reserve(static_cast<size_t>(column->length() - column->null_count()) + 1);
    if (column->type()->id() == arrow::Type::LARGE_STRING) {
      CreateRowTexts<arrow::LargeStringArray>(*column, objects);
    } else {
      CreateRowTexts<arrow::StringArray>(*column, objects);
    }
  } catch (...) {
    coder.join();  // the coder needs no interpreter lock
    throw;
  }
  steps.Done("create");
  {
    py::gil_scoped_release release;
    coder.join();
  }
  steps.Done("encode");
  if (!plan.ok() || !plan->coded.in_row_order || plan->coded.distinct.size() != objects.size()) {
    // Some value repeats: these objects are not the column's.
    Release(objects);
    ARROW_RETURN_NOT_OK(plan.status());
    return MakeObjectColumn(*plan, missing, steps);
  }
  py::array array(py::dtype("object"),
                  std::vector<py::ssize_t>{static_cast<py::ssize_t>(plan->coded.codes.size())});
  objects.push_back(missing.ptr());
  AddReferences(missing.ptr(), static_cast<Py_ssize_t>(plan->nulls));
  FillByCode(array, plan->coded.codes, objects);
  steps.Done("fill");
  return py::object(std::move(array));
}

}  // namespace zunabe::internal
