#include "velocane/backends/zuna/pandas/pandas_frame.h"

#include <limits>
#include <optional>
#include <string>
#include <functional>
#include <type_traits>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/cast.h>
#include <arrow/python/pyarrow.h>
#include <pybind11/numpy.h>

#include "velocane/backends/zuna/pandas/export_steps.h"
#include "velocane/backends/zuna/pandas/numpy_copy.h"
#include "velocane/backends/zuna/pandas/text_objects.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/groupby/string_codes.h"

namespace py = pybind11;

namespace zunabe {
namespace {

// Texts that look all distinct are created while they are coded (text_objects.h); mixed
// values are numbers beside texts (table/object_column.h). A column of a nullable dtype takes
// the road of its values, then becomes pandas' nullable array; booleans make theirs at once.
enum class Road { kNumbers, kTexts, kDistinctTexts, kMixed, kObjects, kPyarrow, kNullable, kNumpyScalars };

Road RoadOf(const arrow::ChunkedArray& column) {
  if (IsMixedValues(*column.type())) return Road::kMixed;
  // (pandas holds lists as Python's lists, where pyarrow would give NumPy arrays)
  const auto id = column.type()->id();
  if (id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST) return Road::kObjects;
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

// `keep_type`: the values in their own type whatever their nulls (a nullable dtype's values,
// beside its mask).
NumberColumn NewNumberColumn(const std::shared_ptr<arrow::ChunkedArray>& column, bool keep_type) {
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
    if (std::is_integral_v<Src> && column->null_count() > 0 && !keep_type) {
      make(double{});
    } else {
      make(Src{});
    }
  });
  return out;
}

// A NumPy bool array of `column`'s rows, each set where `bit(chunk, row)` is.
template <typename Bit>
py::array_t<bool> BoolArrayOf(const arrow::ChunkedArray& column, Bit&& bit) {
  py::array_t<bool> array(static_cast<py::ssize_t>(column.length()));
  bool* out = array.mutable_data();
  for (const auto& chunk : column.chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) *out++ = bit(*chunk, i);
  }
  return array;
}

// The mask of a nullable dtype: set where a value is missing.
py::array_t<bool> MissingMask(const arrow::ChunkedArray& column) {
  return BoolArrayOf(column, [](const arrow::Array& chunk, int64_t i) { return chunk.IsNull(i); });
}

// pandas' nullable array of a column whose values (`values`: numbers in their type, or the
// objects of texts with NA for the missing ones) are made.
py::object NullableArray(const arrow::ChunkedArray& column, const py::object& values) {
  py::object arrays = py::module_::import("pandas").attr("arrays");
  const auto id = column.type()->id();
  if (id == arrow::Type::BOOL) {
    py::object bools =
        BoolArrayOf(column, [](const arrow::Array& chunk, int64_t i) {
          return static_cast<const arrow::BooleanArray&>(chunk).Value(i);
        });
    return arrays.attr("BooleanArray")(bools, MissingMask(column));
  }
  if (arrow::is_integer(id)) return arrays.attr("IntegerArray")(values, MissingMask(column));
  if (arrow::is_floating(id)) return arrays.attr("FloatingArray")(values, MissingMask(column));
  return arrays.attr("StringArray")(values);
}

// pandas' array of texts in Arrow's storage ("string[pyarrow]"), over the column's own buffers
// where they are already of large strings, pandas' type for it.
arrow::Result<py::object> ArrowStrings(std::shared_ptr<arrow::ChunkedArray> column) {
  if (column->type()->id() != arrow::Type::LARGE_STRING) {
    ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::Cast(column, arrow::large_utf8()));
    column = cast.chunked_array();
  }
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  py::object wrapped = py::reinterpret_steal<py::object>(arrow::py::wrap_chunked_array(column));
  if (!wrapped) throw py::error_already_set();
  return py::module_::import("pandas").attr("arrays").attr("ArrowStringArray")(wrapped);
}

// The column as pd.ArrowDtype of its type: pandas' ArrowExtensionArray over its chunks.
arrow::Result<py::object> ArrowDtypeValues(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  py::object wrapped = py::reinterpret_steal<py::object>(arrow::py::wrap_chunked_array(column));
  if (!wrapped) throw py::error_already_set();
  return py::module_::import("pandas").attr("arrays").attr("ArrowExtensionArray")(wrapped);
}

// The name MemberValues reads the elements of lists by.
constexpr char kListElements[] = "list elements";

py::list MemberValues(const std::shared_ptr<arrow::Array>& child, const std::string& name);

// Each list of `lists` (a list or large list array) as a Python list of its elements' values
// (MemberValues: a missing float NaN, a time pandas' Timestamp); None where a list is missing.
template <typename Lists>
py::list PythonLists(const Lists& lists) {
  const py::list elements = MemberValues(lists.values(), kListElements);
  py::list out;
  for (int64_t i = 0; i < lists.length(); ++i) {
    if (lists.IsNull(i)) {
      out.append(py::none());
      continue;
    }
    py::list one;
    const auto first = static_cast<size_t>(lists.value_offset(i));
    for (size_t j = first; j < first + static_cast<size_t>(lists.value_length(i)); ++j) one.append(elements[j]);
    out.append(std::move(one));
  }
  return out;
}

// The Python values of one member of a union chunk, a list as long as the chunk: times as
// pandas' Timestamp and Timedelta (NaT where missing), the integers of a decimal member as
// int, the texts of Python's decimals as Decimal, lists as Python lists, the rest as pyarrow
// gives them (None where missing; NaN for a missing float among a list's elements, as pandas'
// lists hold it).
py::list MemberValues(const std::shared_ptr<arrow::Array>& child, const std::string& name) {
  const auto id = child->type_id();
  if (id == arrow::Type::LIST) return PythonLists(static_cast<const arrow::ListArray&>(*child));
  if (id == arrow::Type::LARGE_LIST) return PythonLists(static_cast<const arrow::LargeListArray&>(*child));
  PyObject* wrapped = arrow::py::wrap_array(RespellFixedOffsets(child, /*pytz=*/false));
  if (wrapped == nullptr) throw py::error_already_set();
  py::object array = py::reinterpret_steal<py::object>(wrapped);
  if (id == arrow::Type::TIMESTAMP && name == kDatetimeMember) {
    // (pyarrow gives datetimes; a missing one is NaT)
    py::list values = array.attr("to_pylist")();
    py::object nat = py::module_::import("pandas").attr("NaT");
    for (size_t k = 0; k < values.size(); ++k) {
      if (values[k].is_none()) values[k] = nat;
    }
    return values;
  }
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
    return array.attr("to_pandas")().attr("astype")("object").attr("tolist")();
  }
  py::list values = array.attr("to_pylist")();
  if (arrow::is_floating(id) && name == kListElements) {
    const py::float_ nan(std::numeric_limits<double>::quiet_NaN());
    for (size_t k = 0; k < values.size(); ++k) {
      if (values[k].is_none()) values[k] = nan;
    }
  }
  if (id == arrow::Type::FIXED_SIZE_LIST && name == kComplexMember) {
    py::object make = py::module_::import("builtins").attr("complex");
    for (size_t k = 0; k < values.size(); ++k) {
      if (values[k].is_none()) continue;
      py::list parts = values[k];
      values[k] = make(parts[0], parts[1]);
    }
  }
  if (id == arrow::Type::STRING && name == kDecimalMember) {
    py::object make = py::module_::import("decimal").attr("Decimal");
    for (size_t k = 0; k < values.size(); ++k) {
      if (!values[k].is_none()) values[k] = make(values[k]);
    }
  }
  if (id == arrow::Type::DECIMAL128 && name == kIntMember) {
    py::object to_int = py::module_::import("builtins").attr("int");
    for (size_t k = 0; k < values.size(); ++k) {
      if (!values[k].is_none()) values[k] = to_int(values[k]);
    }
  }
  return values;
}

// The missing value of an object column's values of `field`: NaN for floats, NaT for times
// (MemberValues gives it), None for a null member (pandas' NA and Decimal('NaN') for the
// members that hold them), else `missing`.
py::object MissingObjectOf(const arrow::Field& field, const py::object& missing) {
  const auto id = field.type()->id();
  if (id == arrow::Type::NA && field.name() == kDecimalNaNMember) {
    return py::module_::import("decimal").attr("Decimal")("NaN");
  }
  if (id == arrow::Type::NA) {
    return field.name() == kNAMember ? py::object(py::module_::import("pandas").attr("NA")) : py::object(py::none());
  }
  if (arrow::is_floating(id)) return py::float_(std::numeric_limits<double>::quiet_NaN());
  return missing;
}

// An empty object array of `length` values, and its slots.
std::pair<py::array, PyObject**> NewObjectArray(int64_t length) {
  py::array array(py::dtype("object"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(length)});
  return {array, static_cast<PyObject**>(array.mutable_data())};
}

// An object column of several types: each value as Python holds it; a missing value as
// MissingObjectOf its member.
py::object MixedObjects(const std::shared_ptr<arrow::ChunkedArray>& column,
                        const py::object& missing) {
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  auto [array, out] = NewObjectArray(column->length());
  int64_t k = 0;
  for (const auto& chunk : column->chunks()) {
    const auto& mixed = static_cast<const arrow::SparseUnionArray&>(*chunk);
    const auto& type = *mixed.union_type();
    std::vector<py::list> members;
    std::vector<py::object> missing_of;
    for (int m = 0; m < type.num_fields(); ++m) {
      members.push_back(MemberValues(mixed.field(m), type.field(m)->name()));
      missing_of.push_back(MissingObjectOf(*type.field(m), missing));
    }
    for (int64_t row = 0; row < mixed.length(); ++row, ++k) {
      const int member = mixed.child_id(row);
      py::handle value = members[static_cast<size_t>(member)][static_cast<size_t>(row)];
      PyObject* object = value.is_none() ? missing_of[static_cast<size_t>(member)].ptr() : value.ptr();
      Py_INCREF(object);
      out[k] = object;
    }
  }
  return array;
}

// A column of numbers or booleans held as NumPy scalars of its type: the elements of NumPy's
// array of its values (`values`, made in their type; booleans made here) as the objects, a
// missing row `missing_value`.
py::object NumpyScalarObjects(const arrow::ChunkedArray& column, py::object values, const py::object& missing_value) {
  if (column.type()->id() == arrow::Type::BOOL) {
    values = BoolArrayOf(column, [](const arrow::Array& chunk, int64_t i) {
      return static_cast<const arrow::BooleanArray&>(chunk).Value(i);
    });
  }
  py::array array = NewObjectArray(column.length()).first;
  const py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
  array.attr("__setitem__")(all_rows, py::list(values));  // (a list of NumPy's scalars, kept as they are)
  if (column.null_count() > 0) array.attr("__setitem__")(MissingMask(column), missing_value);
  return array;
}

// The Python object of `marker`, or none for kOfType.
py::object MarkerObject(MissingMarker marker) {
  switch (marker) {
    case MissingMarker::kNone: return py::none();
    case MissingMarker::kNaN: return py::float_(std::numeric_limits<double>::quiet_NaN());
    case MissingMarker::kNaT: return py::module_::import("pandas").attr("NaT");
    case MissingMarker::kNA: return py::module_::import("pandas").attr("NA");
    case MissingMarker::kOfType: break;
  }
  return py::object();
}

// A column of one type held as objects: each value as Python holds it (MemberValues), a
// missing value as `marker` says, else as MissingObjectOf the type.
py::object OneTypeObjects(const std::shared_ptr<arrow::ChunkedArray>& column, const py::object& missing,
                          MissingMarker marker) {
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  auto [array, out] = NewObjectArray(column->length());
  const py::object marked = MarkerObject(marker);
  const py::object missing_value = marked ? marked : MissingObjectOf(*arrow::field("", column->type()), missing);
  int64_t k = 0;
  for (const auto& chunk : column->chunks()) {
    const py::list values = MemberValues(chunk, "");
    for (int64_t row = 0; row < chunk->length(); ++row) {
      const py::handle value = values[static_cast<size_t>(row)];
      const bool is_missing = marked ? chunk->IsNull(row) : value.is_none();
      PyObject* object = is_missing ? missing_value.ptr() : value.ptr();
      Py_INCREF(object);
      out[k++] = object;
    }
  }
  return array;
}

// pyarrow gives a zone of a fixed offset as pytz's FixedOffset; pandas holds the offsets it
// parses as datetime.timezone, which the export gives too where the zone is spelt so.
void FixedOffsetsAsTimezones(const py::object& frame, const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  const py::object all_rows = py::slice(py::none(), py::none(), py::none());
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& type = *columns[i]->type();
    if (type.id() != arrow::Type::TIMESTAMP) continue;
    const std::string& zone = static_cast<const arrow::TimestampType&>(type).timezone();
    const std::optional<int> minutes = zuna::FixedOffsetMinutes(zone);
    if (!minutes || zuna::PytzFixedOffsetMinutes(zone)) continue;
    py::module_ datetime = py::module_::import("datetime");
    py::object tzinfo = datetime.attr("timezone")(datetime.attr("timedelta")(py::arg("minutes") = *minutes));
    py::object values = frame.attr("iloc")[py::make_tuple(all_rows, py::int_(i))];
    frame.attr("isetitem")(py::int_(i), values.attr("dt").attr("tz_convert")(tzinfo));
  }
}

// pyarrow gives None for a missing value of an object column; pandas marks a missing string
// with NaN (read_csv, reindexing, the string methods) unless it came as None, and keeps the
// marker other values came with. `markers[k]`: the marker of `arrays[k]`'s missing values.
void MarkMissingObjects(const py::object& frame, const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays,
                        const std::vector<MissingMarker>& markers, bool nan_for_strings) {
  py::object isna, all_rows;
  const py::object object_dtype = py::module_::import("numpy").attr("dtype")("O");
  for (size_t i = 0; i < arrays.size(); ++i) {
    const auto id = arrays[i]->type()->id();
    const bool is_string = id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
                           id == arrow::Type::STRING_VIEW;
    py::object marker = MarkerObject(markers[i]);
    if (!marker && is_string && nan_for_strings) marker = MarkerObject(MissingMarker::kNaN);
    if (!marker || marker.is_none() || arrays[i]->null_count() == 0) continue;
    if (!isna) {
      isna = py::module_::import("pandas").attr("isna");
      all_rows = py::module_::import("builtins").attr("slice")(py::none());
    }
    const py::int_ position(i);
    py::object column = frame.attr("iloc")[py::make_tuple(all_rows, position)];
    if (!object_dtype.equal(column.attr("dtype"))) continue;
    py::object values = column.attr("to_numpy")(py::arg("dtype") = "object", py::arg("copy") = true);
    values[isna(values)] = marker;
    frame.attr("isetitem")(position, values);
  }
}

// pyarrow's frame of `columns`, one block per column.
arrow::Result<py::object> PyarrowFrame(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, int64_t num_rows) {
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> readable;
  for (size_t i = 0; i < columns.size(); ++i) {
    // pyarrow reads a fixed offset in one spelling only (and gives pytz's zone).
    auto values = RespellFixedOffsets(columns[i], /*pytz=*/false);
    fields.push_back(arrow::field(std::to_string(i), values->type()));
    readable.push_back(std::move(values));
  }
  auto table = arrow::Table::Make(arrow::schema(std::move(fields)), std::move(readable), num_rows);
  if (arrow::py::import_pyarrow() != 0) {
    py::error_already_set error;
    return CapturePythonErrorAsStatus(error);
  }
  PyObject* wrapped = arrow::py::wrap_table(table);
  if (wrapped == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped).attr("to_pandas")(
      py::arg("ignore_metadata") = true, py::arg("split_blocks") = true);
}

// Zoned times as pandas holds them: a zone pandas held as a zoneinfo.ZoneInfo (`zoneinfo`) as
// such, UTC and a fixed UTC offset under the zone object pandas makes of them (pyarrow makes
// pytz's, whose daylight-saving answer strftime prints where pandas' prints nothing; pandas
// tells the two fixed-offset dtypes apart), and the categories of a categorical in their zone
// (pyarrow gives them naive, in UTC).
py::object WithPandasZone(py::object values, const arrow::DataType& type, bool zoneinfo) {
  const bool categorical = type.id() == arrow::Type::DICTIONARY;
  const auto& times =
      categorical ? *static_cast<const arrow::DictionaryType&>(type).value_type() : type;
  if (times.id() != arrow::Type::TIMESTAMP) return values;
  const std::string& zone = static_cast<const arrow::TimestampType&>(times).timezone();
  if (categorical && !zone.empty()) {
    py::object categories = values.attr("categories").attr("tz_localize")("UTC");
    return values.attr("rename_categories")(categories.attr("tz_convert")(PandasZone(zone, zoneinfo)));
  }
  if (zone.empty() || (!zoneinfo && zone.front() != '+' && zone.front() != '-' && zone != "UTC")) return values;
  return values.attr("tz_convert")(PandasZone(zone, zoneinfo));
}

// A categorical whose categories pandas holds in a nullable dtype: the categories in it.
py::object WithNullableCategories(py::object values, const arrow::DataType& type, bool pyarrow_storage) {
  if (type.id() != arrow::Type::DICTIONARY) return values;
  const auto& categories = *static_cast<const arrow::DictionaryType&>(type).value_type();
  if (!HasNullableDtype(categories)) return values;
  const bool texts = categories.id() == arrow::Type::STRING || categories.id() == arrow::Type::LARGE_STRING;
  py::object index = values.attr("categories").attr("astype")(
      texts && pyarrow_storage ? std::string("string[pyarrow]") : NullableDtypeNameOf(categories));
  return values.attr("rename_categories")(index);
}

// A categorical whose categories pandas holds as pd.ArrowDtype (astype("category") of such a
// column): the categories in it, a zone's times after WithPandasZone gave them their zone.
py::object WithArrowCategories(py::object values, const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return values;
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  const auto& categories = static_cast<const arrow::DictionaryType&>(type).value_type();
  py::object wrapped = py::reinterpret_steal<py::object>(arrow::py::wrap_data_type(categories));
  if (!wrapped) throw py::error_already_set();
  py::object dtype = py::module_::import("pandas").attr("ArrowDtype")(wrapped);
  return values.attr("rename_categories")(values.attr("categories").attr("astype")(dtype));
}

}  // namespace

arrow::Result<py::object> ToPandasFrame(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const std::vector<Holding>& holdings,
    const std::vector<std::string>& labels, int64_t num_rows, const PandasFrameOptions& options) {
  internal::ExportSteps steps;
  const size_t n = columns.size();
  if (labels.size() != n) {
    return arrow::Status::Invalid("to_pandas: ", labels.size(), " labels for ", n, " columns");
  }
  const auto is_nullable = [&](size_t i) { return i < holdings.size() && holdings[i] == Holding::kNullable; };
  const auto is_objects = [&](size_t i) { return i < holdings.size() && holdings[i] == Holding::kObjects; };
  std::vector<Road> roads(n);
  // The column arrays of the numbers and texts, by position.
  std::vector<py::object> arrays(n);
  for (size_t i = 0; i < n; ++i) {
    if (columns[i]->length() != num_rows) {
      return arrow::Status::Invalid("to_pandas: column ", i, " has ", columns[i]->length(),
                                    " rows, expected ", num_rows);
    }
    roads[i] = RoadOf(*columns[i]);
    // A nullable boolean column makes its arrays at once.
    if (is_nullable(i) && columns[i]->type()->id() == arrow::Type::BOOL) roads[i] = Road::kNullable;
    if (is_objects(i) && roads[i] != Road::kMixed && roads[i] != Road::kTexts) roads[i] = Road::kObjects;
    if (i < holdings.size() && holdings[i] == Holding::kNumpyValues) {
      const auto id = columns[i]->type()->id();
      roads[i] = id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST ? Road::kPyarrow : Road::kNumpyScalars;
    }
    const bool stored = i < options.pyarrow_storage.size() && options.pyarrow_storage[i];
    const auto id = columns[i]->type()->id();
    if (stored && (id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST)) {
      // (lists of pd.ArrowDtype: a split of its texts)
      ARROW_ASSIGN_OR_RAISE(arrays[i], ArrowDtypeValues(columns[i]));
      roads[i] = Road::kNullable;
    } else if (is_nullable(i) && roads[i] == Road::kTexts && stored) {
      ARROW_ASSIGN_OR_RAISE(arrays[i], ArrowStrings(columns[i]));
      roads[i] = Road::kNullable;
    } else if (stored && roads[i] != Road::kMixed && roads[i] != Road::kObjects &&
               columns[i]->type()->id() != arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(arrays[i], ArrowDtypeValues(columns[i]));
      roads[i] = Road::kNullable;
    }
  }

  std::vector<std::function<arrow::Status()>> copies;
  for (size_t i = 0; i < n; ++i) {
    // (a NumPy scalar's values in their type; booleans are made with their objects)
    const bool scalars = roads[i] == Road::kNumpyScalars && columns[i]->type()->id() != arrow::Type::BOOL;
    if (roads[i] != Road::kNumbers && !scalars) continue;
    NumberColumn number = NewNumberColumn(columns[i], is_nullable(i) || scalars);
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
  const auto marker_of = [&](size_t i) {
    return i < options.missing.size() ? options.missing[i] : MissingMarker::kOfType;
  };
  py::object na;
  const auto missing_of = [&](size_t i) -> py::object {
    if (is_nullable(i)) {
      if (!na) na = py::module_::import("pandas").attr("NA");
      return na;
    }
    py::object marker = MarkerObject(marker_of(i));
    return marker ? marker : missing;
  };
  std::vector<std::shared_ptr<arrow::ChunkedArray>> rest;
  std::vector<size_t> rest_positions;
  std::vector<MissingMarker> rest_markers;
  for (size_t i = 0; i < n; ++i) {
    if (roads[i] != Road::kPyarrow) continue;
    rest.push_back(columns[i]);
    rest_positions.push_back(i);
    rest_markers.push_back(is_nullable(i) ? MissingMarker::kOfType : marker_of(i));
  }
  py::object rest_frame;
  if (!rest.empty()) {
    ARROW_ASSIGN_OR_RAISE(rest_frame, PyarrowFrame(rest, num_rows));
    MarkMissingObjects(rest_frame, rest, rest_markers, options.nan_for_missing_strings);
    FixedOffsetsAsTimezones(rest_frame, rest);
    steps.Done("pyarrow");
  }
  for (size_t i = 0; i < n; ++i) {
    if (roads[i] == Road::kTexts) {
      arrays[i] = internal::MakeObjectColumn(plans[i], missing_of(i), steps);
      plans[i] = {};
    } else if (roads[i] == Road::kDistinctTexts) {
      ARROW_ASSIGN_OR_RAISE(arrays[i], internal::MakeDistinctObjectColumn(columns[i], missing_of(i), steps));
    } else if (roads[i] == Road::kMixed) {
      arrays[i] = MixedObjects(columns[i], missing);
    } else if (roads[i] == Road::kObjects) {
      arrays[i] = OneTypeObjects(columns[i], missing, marker_of(i));
    } else if (roads[i] == Road::kNumpyScalars) {
      const py::object marked = MarkerObject(marker_of(i));
      arrays[i] = NumpyScalarObjects(*columns[i], arrays[i],
                                     marked ? marked : MissingObjectOf(*arrow::field("", columns[i]->type()), missing));
    }
    const bool made = roads[i] == Road::kNullable && arrays[i];  // (texts of Arrow's storage)
    if (is_nullable(i) && !made && roads[i] != Road::kPyarrow && roads[i] != Road::kMixed && roads[i] != Road::kObjects) {
      arrays[i] = NullableArray(*columns[i], arrays[i]);
      roads[i] = Road::kNullable;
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
    if (roads[i] == Road::kNullable) {
      place(arrays[i], i);
    } else if (roads[i] != Road::kPyarrow) {
      place(arrays[i].attr("reshape")(1, rows), i);
    }
  }
  if (rest_frame) {
    for (const py::handle block : rest_frame.attr("_mgr").attr("blocks")) {
      py::object values = block.attr("values");
      const bool two_dimensional = values.attr("ndim").cast<int>() == 2;
      py::ssize_t r = 0;
      for (const py::handle j : block.attr("mgr_locs").attr("as_array")) {
        const size_t k = j.cast<size_t>();
        py::object column = two_dimensional ? py::object(values[py::slice(r, r + 1, 1)]) : values;
        const size_t position = rest_positions[k];
        if (is_nullable(position)) {
          const bool pyarrow_storage = position < options.pyarrow_storage.size() && options.pyarrow_storage[position];
          column = WithNullableCategories(std::move(column), *rest[k]->type(), pyarrow_storage);
        }
        const bool zoneinfo = position < options.zoneinfo.size() && options.zoneinfo[position];
        column = WithPandasZone(std::move(column), *rest[k]->type(), zoneinfo);
        const bool stored = position < options.pyarrow_storage.size() && options.pyarrow_storage[position];
        if (stored && !is_nullable(position)) column = WithArrowCategories(std::move(column), *rest[k]->type());
        place(column, position);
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
  ARROW_ASSIGN_OR_RAISE(py::object frame, ToPandasFrame({column}, {}, {"0"}, column->length(), {}));
  py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
  return frame.attr("iloc")[py::make_tuple(all_rows, py::int_(0))].attr("_values");
}

}  // namespace zunabe
