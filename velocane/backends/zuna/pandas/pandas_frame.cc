#include "velocane/backends/zuna/pandas/pandas_frame.h"

#include <limits>
#include <functional>
#include <type_traits>
#include <utility>

#include <arrow/api.h>
#include <arrow/python/pyarrow.h>
#include <pybind11/numpy.h>

#include "velocane/backends/zuna/pandas/export_steps.h"
#include "velocane/backends/zuna/pandas/numpy_copy.h"
#include "velocane/backends/zuna/pandas/text_objects.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "zuna/src/zuna/groupby/string_codes.h"

namespace py = pybind11;

namespace zunabe {
namespace {

// Texts that look all distinct are created while they are coded (text_objects.h); mixed
// values are numbers beside texts (table/object_column.h).
enum class Road { kNumbers, kTexts, kDistinctTexts, kMixed, kPyarrow };

Road RoadOf(const arrow::ChunkedArray& column) {
  if (IsMixedValues(*column.type())) return Road::kMixed;
  if (internal::VisitNumericType(column.type()->id(), [](auto) {})) return Road::kNumbers;
  if (internal::IsObjectColumnType(column)) return Road::kTexts;
  return Road::kPyarrow;
}

// A new NumPy array for the numbers of `column` and the copy that fills it, which needs no
// interpreter lock.
struct NumberColumn {
  py::object array;
  std::function<arrow::Status()> copy;
};

NumberColumn NewNumberColumn(const std::shared_ptr<arrow::ChunkedArray>& column) {
  NumberColumn out;
  internal::VisitNumericType(column->type()->id(), [&](auto src) {
    using Src = decltype(src);
    auto make = [&](auto dst) {
      using Dst = decltype(dst);
      py::array_t<Dst> array(static_cast<py::ssize_t>(column->length()));
      Dst* data = array.mutable_data();
      out.copy = [data, column] { return internal::concatTo<Src, Dst>(data, column); };
      out.array = std::move(array);
    };
    if (std::is_integral_v<Src> && column->null_count() > 0) {
      make(double{});
    } else {
      make(Src{});
    }
  });
  return out;
}

// The type of the member that row `row` of a union chunk takes its value from.
arrow::Type::type MemberType(const arrow::UnionArray& mixed, int64_t row) {
  const auto& type = *mixed.union_type();
  return type.field(type.child_ids()[static_cast<size_t>(mixed.type_code(row))])->type()->id();
}

// An object column of several types: each value as Python holds it; a missing value as
// `missing`, but NaT for a missing time (as pandas holds it among objects) and None for a value
// of the null member.
py::object MixedObjects(const std::shared_ptr<arrow::ChunkedArray>& column,
                        const py::object& missing) {
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  PyObject* wrapped = arrow::py::wrap_chunked_array(column);
  if (wrapped == nullptr) throw py::error_already_set();
  py::list values = py::reinterpret_steal<py::object>(wrapped).attr("to_pylist")();
  py::array array(py::dtype("object"),
                  std::vector<py::ssize_t>{static_cast<py::ssize_t>(values.size())});
  auto** out = static_cast<PyObject**>(array.mutable_data());
  py::object nat;
  size_t k = 0;
  for (const auto& chunk : column->chunks()) {
    const auto& mixed = static_cast<const arrow::UnionArray&>(*chunk);
    for (int64_t row = 0; row < mixed.length() && k < values.size(); ++row, ++k) {
      PyObject* object = values[k].ptr();
      if (values[k].is_none()) {
        const auto member = MemberType(mixed, row);
        if (member == arrow::Type::TIMESTAMP || member == arrow::Type::DURATION) {
          if (!nat) nat = py::module_::import("pandas").attr("NaT");
          object = nat.ptr();
        } else if (member != arrow::Type::NA) {
          object = missing.ptr();
        }
      }
      Py_INCREF(object);
      out[k] = object;
    }
  }
  return array;
}

// pyarrow gives None for a missing string; pandas marks a missing value of an object column with
// NaN (read_csv, reindexing, the string methods), so the export does too.
void MarkMissingStringsWithNaN(const py::object& frame,
                               const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays,
                               const py::object& nan) {
  py::object isna, all_rows;
  for (size_t i = 0; i < arrays.size(); ++i) {
    const auto id = arrays[i]->type()->id();
    const bool is_string = id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
                           id == arrow::Type::STRING_VIEW;
    if (!is_string || arrays[i]->null_count() == 0) continue;
    if (!isna) {
      isna = py::module_::import("pandas").attr("isna");
      all_rows = py::module_::import("builtins").attr("slice")(py::none());
    }
    const py::int_ position(i);
    py::object values = frame.attr("iloc")[py::make_tuple(all_rows, position)].attr("to_numpy")(
        py::arg("dtype") = "object", py::arg("copy") = true);
    values[isna(values)] = nan;
    frame.attr("isetitem")(position, values);
  }
}

// pyarrow's frame of `columns`, one block per column.
arrow::Result<py::object> PyarrowFrame(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, int64_t num_rows) {
  arrow::FieldVector fields;
  for (size_t i = 0; i < columns.size(); ++i) {
    fields.push_back(arrow::field(std::to_string(i), columns[i]->type()));
  }
  auto table = arrow::Table::Make(arrow::schema(std::move(fields)), columns, num_rows);
  if (arrow::py::import_pyarrow() != 0) {
    py::error_already_set error;
    return PythonErrorToStatus(error);
  }
  PyObject* wrapped = arrow::py::wrap_table(table);
  if (wrapped == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped).attr("to_pandas")(
      py::arg("ignore_metadata") = true, py::arg("split_blocks") = true);
}

// Zoned times as pandas holds them: a fixed UTC offset under the zone object pandas makes of
// it (pyarrow makes another one, and pandas tells the two dtypes apart), and the categories of a
// categorical in their zone (pyarrow gives them naive, in UTC).
py::object WithPandasZone(py::object values, const arrow::DataType& type) {
  const bool categorical = type.id() == arrow::Type::DICTIONARY;
  const auto& times =
      categorical ? *static_cast<const arrow::DictionaryType&>(type).value_type() : type;
  if (times.id() != arrow::Type::TIMESTAMP) return values;
  const std::string& zone = static_cast<const arrow::TimestampType&>(times).timezone();
  if (categorical && !zone.empty()) {
    py::object categories = values.attr("categories").attr("tz_localize")("UTC");
    return values.attr("rename_categories")(categories.attr("tz_convert")(PandasZone(zone)));
  }
  if (zone.empty() || (zone.front() != '+' && zone.front() != '-')) return values;
  return values.attr("tz_convert")(PandasZone(zone));
}

}  // namespace

arrow::Result<py::object> ToPandasFrame(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<std::string>& labels, int64_t num_rows, const PandasFrameOptions& options) {
  internal::ExportSteps steps;
  const size_t n = columns.size();
  if (labels.size() != n) {
    return arrow::Status::Invalid("to_pandas: ", labels.size(), " labels for ", n, " columns");
  }
  std::vector<Road> roads(n);
  for (size_t i = 0; i < n; ++i) {
    if (columns[i]->length() != num_rows) {
      return arrow::Status::Invalid("to_pandas: column ", i, " has ", columns[i]->length(),
                                    " rows, expected ", num_rows);
    }
    roads[i] = RoadOf(*columns[i]);
  }

  // The column arrays of the numbers and texts, by position.
  std::vector<py::object> arrays(n);
  std::vector<std::function<arrow::Status()>> copies;
  for (size_t i = 0; i < n; ++i) {
    if (roads[i] != Road::kNumbers) continue;
    NumberColumn number = NewNumberColumn(columns[i]);
    arrays[i] = std::move(number.array);
    copies.push_back(std::move(number.copy));
  }
  std::vector<internal::ObjectColumnPlan> plans(n);
  arrow::Status prepared;
  {
    py::gil_scoped_release release;
    for (auto& copy : copies) prepared &= copy();
    steps.Done("numbers");
    for (size_t i = 0; i < n && prepared.ok(); ++i) {
      if (roads[i] != Road::kTexts) continue;
      if (zuna::internal::LooksAllDistinct(columns[i])) {
        roads[i] = Road::kDistinctTexts;
        continue;
      }
      auto plan = internal::PlanObjectColumn(columns[i]);
      if (plan.ok()) {
        plans[i] = *std::move(plan);
      } else {
        prepared = plan.status();
      }
    }
    steps.Done("encode");
  }
  ARROW_RETURN_NOT_OK(prepared);

  const py::object missing = options.nan_for_missing_strings
                                 ? py::object(py::float_(std::numeric_limits<double>::quiet_NaN()))
                                 : py::object(py::none());
  std::vector<std::shared_ptr<arrow::ChunkedArray>> rest;
  std::vector<size_t> rest_positions;
  for (size_t i = 0; i < n; ++i) {
    if (roads[i] != Road::kPyarrow) continue;
    rest.push_back(columns[i]);
    rest_positions.push_back(i);
  }
  py::object rest_frame;
  if (!rest.empty()) {
    ARROW_ASSIGN_OR_RAISE(rest_frame, PyarrowFrame(rest, num_rows));
    if (options.nan_for_missing_strings) MarkMissingStringsWithNaN(rest_frame, rest, missing);
    steps.Done("pyarrow");
  }
  for (size_t i = 0; i < n; ++i) {
    if (roads[i] == Road::kTexts) {
      arrays[i] = internal::MakeObjectColumn(plans[i], missing, steps);
      plans[i] = {};
    } else if (roads[i] == Road::kDistinctTexts) {
      ARROW_ASSIGN_OR_RAISE(arrays[i], internal::MakeDistinctObjectColumn(columns[i], missing, steps));
    } else if (roads[i] == Road::kMixed) {
      arrays[i] = MixedObjects(columns[i], missing);
    }
  }

  py::object make_block = py::module_::import("pandas.core.internals.api").attr("make_block");
  py::list blocks;
  auto place = [&](const py::object& values, size_t position) {
    blocks.append(make_block(values, py::arg("placement") = py::slice(position, position + 1, 1),
                             py::arg("ndim") = 2));
  };
  const auto rows = static_cast<py::ssize_t>(num_rows);
  for (size_t i = 0; i < n; ++i) {
    if (roads[i] != Road::kPyarrow) place(arrays[i].attr("reshape")(1, rows), i);
  }
  if (rest_frame) {
    for (const py::handle block : rest_frame.attr("_mgr").attr("blocks")) {
      py::object values = block.attr("values");
      const bool two_dimensional = values.attr("ndim").cast<int>() == 2;
      py::ssize_t r = 0;
      for (const py::handle j : block.attr("mgr_locs").attr("as_array")) {
        const size_t k = j.cast<size_t>();
        py::object column = two_dimensional ? py::object(values[py::slice(r, r + 1, 1)]) : values;
        place(WithPandasZone(std::move(column), *rest[k]->type()), rest_positions[k]);
        ++r;
      }
    }
  }
  py::module_ pandas = py::module_::import("pandas");
  py::list names;
  for (const auto& label : labels) names.append(py::str(label));
  py::list axes;
  axes.append(pandas.attr("Index")(names, py::arg("dtype") = "object"));
  axes.append(pandas.attr("RangeIndex")(rows));
  py::object manager = py::module_::import("pandas.core.internals").attr("BlockManager")(blocks, axes);
  py::object frame = pandas.attr("DataFrame").attr("_from_mgr")(manager, manager.attr("axes"));
  steps.Done("assemble");
  return frame;
}

arrow::Result<py::object> ToPandasValues(const std::shared_ptr<arrow::ChunkedArray>& column) {
  ARROW_ASSIGN_OR_RAISE(py::object frame, ToPandasFrame({column}, {"0"}, column->length(), {}));
  py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
  return frame.attr("iloc")[py::make_tuple(all_rows, py::int_(0))].attr("_values");
}

}  // namespace zunabe
