/*
 * Moves tables between pandas and the backend through pyarrow, and lets pandas compute answers for
 * operations that hand their columns to it. Coming in, FromPandas sets mixed-value columns aside,
 * has pyarrow convert the rest, puts them back and notes per field what Arrow's types do not tell.
 * Going out, columns become Arrow arrays beside vectors of such notes for ToPandasFrame. Positions
 * tie everything together: data columns first, then the stored index levels, while a range index
 * takes no field. The OnPandasSeries family chains both directions around a pandas call and
 * returns its exceptions as captured statuses.
 */
#include "velocane/backends/zuna/pandas/python_kernels.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/python/pyarrow.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/pandas/arrow_dtypes.h"
#include "velocane/backends/zuna/pandas/arrow_metadata.h"
#include "velocane/backends/zuna/pandas/input_validation.h"
#include "velocane/backends/zuna/pandas/object_import.h"
#include "velocane/backends/zuna/pandas/pandas_frame.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"
#include "zuna/src/zuna/compute/dict.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kPythonKernelsLog = "velocane/backends/zuna/python_kernels.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

using Columns = std::vector<std::shared_ptr<Column>>;

// Column i is labelled with this prefix and i, such as "__dummy_column_name__0". ColumnOfAnswer
// looks for exactly that label in error texts to put the real name there, so the two spellings
// must stay alike.
constexpr char kPlaceholderPrefix[] = "__dummy_column_name__";

llvm::Error KernelError(std::string text) {
  return llvm::make_error<vevo::TupleErrorInfo>(std::move(text));
}

// Loads the pyarrow API that arrow::py's wrap and unwrap functions call through, so it has to
// succeed before any of them. On failure a Python error is pending; constructing error_already_set
// takes it over, and none is left set when the status returns.
arrow::Status ImportPyarrow() {
  if (arrow::py::import_pyarrow() != 0) {
    py::error_already_set error;
    return CapturePythonErrorAsStatus(error);
  }
  return arrow::Status::OK();
}

// Placeholder labels for `count` columns: the metadata carries the real ones.
std::vector<std::string> PlaceholderLabels(size_t count) {
  std::vector<std::string> labels;
  labels.reserve(count);
  for (size_t i = 0; i < count; ++i) labels.push_back(kPlaceholderPrefix + std::to_string(i));
  return labels;
}

// The frame with every object column of mixed values (data column or index level) in place of
// a column of None, the mixed-value columns to put at their positions in pyarrow's table, and
// the marker of each object column's missing values by that position.
struct MixedColumns {
  // The caller's own object until something has to be replaced, then a shallow copy, so that the
  // caller's frame keeps its values.
  py::object frame;
  std::vector<std::pair<int, std::shared_ptr<arrow::ChunkedArray>>> columns;
  std::vector<std::pair<int, MissingMarker>> markers;
  // The positions of the object columns of NumPy scalars of one type (Column::numpy_scalars).
  std::vector<int> numpy_scalars;
};

// Goes over the data columns, then the index levels, handing each one of object dtype to
// ImportObjectColumn. A column in the answer means that it holds mixed values and is swapped for
// None in the frame; a null one leaves the values for pyarrow to convert. The missing marker is
// noted either way. What is not a DataFrame comes back untouched, with no markers.
arrow::Result<MixedColumns> SetMixedColumnsAside(const py::object& obj) {
  MixedColumns out{obj, {}};
  py::module_ pandas = py::module_::import("pandas");
  if (!py::isinstance(obj, pandas.attr("DataFrame"))) return out;
  const py::object object_dtype = py::module_::import("numpy").attr("dtype")("O");
  const py::object all_rows = py::slice(py::none(), py::none(), py::none());
  const py::list dtypes = obj.attr("dtypes").attr("tolist")();
  const py::object labels = obj.attr("columns");
  const auto num_rows = obj.attr("shape")[py::int_(0)].cast<py::ssize_t>();
  auto nones = [&] {
    return py::module_::import("numpy").attr("full")(num_rows, py::none(), py::arg("dtype") = object_dtype);
  };
  for (size_t i = 0; i < dtypes.size(); ++i) {
    if (!object_dtype.equal(py::object(dtypes[i]))) continue;
    // Taken by position, since labels may repeat and a lookup by label would then give several
    // columns.
    py::object values = obj.attr("iloc")[py::make_tuple(all_rows, py::int_(i))].attr("to_numpy")();
    ARROW_ASSIGN_OR_RAISE(auto imported,
                          internal::ImportObjectColumn(values, py::repr(labels[py::int_(i)]).cast<std::string>()));
    out.markers.emplace_back(static_cast<int>(i), imported.missing);
    if (imported.numpy_scalars) out.numpy_scalars.push_back(static_cast<int>(i));
    if (imported.column == nullptr) continue;
    // The first mixed column alone makes the copy. It is shallow, and isetitem puts a new array in
    // place of the column instead of writing into the one shared with the caller.
    if (out.columns.empty()) out.frame = obj.attr("copy")(py::arg("deep") = false);
    out.frame.attr("isetitem")(py::int_(i), nones());
    out.columns.emplace_back(static_cast<int>(i), std::move(imported.column));
  }
  // Index levels follow the data columns in pyarrow's table (a RangeIndex has no column, and
  // is never of objects).
  const py::object index = obj.attr("index");
  const auto levels = index.attr("nlevels").cast<size_t>();
  py::list level_values;
  bool mixed_level = false;
  for (size_t level = 0; level < levels; ++level) {
    py::object values = index.attr("get_level_values")(level);
    if (object_dtype.equal(py::object(values.attr("dtype")))) {
      const py::object name = index.attr("names")[py::int_(level)];
      ARROW_ASSIGN_OR_RAISE(auto imported,
                            internal::ImportObjectColumn(values.attr("to_numpy")(), py::repr(name).cast<std::string>()));
      // Levels count on from the data columns: with 3 of those, level 1 is at position 4. This
      // matches pyarrow's table because FromPandas has every level of several stored, and pyarrow
      // stores a lone level that is no RangeIndex.
      out.markers.emplace_back(static_cast<int>(dtypes.size() + level), imported.missing);
      if (imported.column != nullptr) {
        out.columns.emplace_back(static_cast<int>(dtypes.size() + level), std::move(imported.column));
        values = pandas.attr("Index")(nones(), py::arg("dtype") = object_dtype, py::arg("name") = name);
        mixed_level = true;
      }
    }
    level_values.append(values);
  }
  if (mixed_level) {
    // Tested by identity, as `columns` no longer tells whether a copy exists: the loop above has
    // added the levels to it.
    if (out.frame.is(obj)) out.frame = obj.attr("copy")(py::arg("deep") = false);
    out.frame.attr("index") = levels == 1 ? level_values[0]
                                          : pandas.attr("MultiIndex").attr("from_arrays")(level_values);
  }
  return out;
}

// The refusal of the first object column of `frame` that pyarrow cannot convert (values of a
// kind no mixed-value member holds, such as lists beside numbers), naming the column and the
// types of its values; OK when every object column converts.
arrow::Status RefuseUnconvertedObjectColumn(const py::object& frame) {
  py::module_ pyarrow = py::module_::import("pyarrow");
  const py::object object_dtype = py::module_::import("numpy").attr("dtype")("O");
  const py::list dtypes = frame.attr("dtypes").attr("tolist")();
  const py::object all_rows = py::slice(py::none(), py::none(), py::none());
  for (size_t i = 0; i < dtypes.size(); ++i) {
    if (!object_dtype.equal(py::object(dtypes[i]))) continue;
    py::object values = frame.attr("iloc")[py::make_tuple(all_rows, py::int_(i))];
    try {
      pyarrow.attr("array")(values, py::arg("from_pandas") = true);
    } catch (const py::error_already_set& error) {
      // Has its own message because the list of types below could say just "str" and hide the
      // cause.
      if (error.matches(PyExc_UnicodeEncodeError)) {
        // (a lone surrogate, as from the "surrogateescape" decoding of a file name)
        return arrow::Status::NotImplemented(
            "from_pandas is not supported for the object column ",
            py::repr(frame.attr("columns")[py::int_(i)]).cast<std::string>(),
            ": a text holds a character that UTF-8 cannot encode (",
            py::str(error.value()).cast<std::string>(), ")");
      }
      // A set, so each type is named once and in alphabetical order: a column of 1, [2] and 3
      // gives "int, list".
      std::set<std::string> types;
      for (const py::handle value : values.attr("tolist")()) {
        types.insert(py::type::handle_of(value).attr("__name__").cast<std::string>());
      }
      std::string names;
      for (const auto& type : types) names += (names.empty() ? "" : ", ") + type;
      return arrow::Status::NotImplemented(
          "from_pandas is not supported for the object column ",
          py::repr(frame.attr("columns")[py::int_(i)]).cast<std::string>(), " of values of types ", names);
    }
  }
  // Also the answer when an index level or a column of another dtype was the cause; FromPandas
  // then rethrows pyarrow's own exception.
  return arrow::Status::OK();
}

// Whether pandas holds values of `dtype` in a zone of pytz's FixedOffset.
bool HasPytzFixedOffset(const py::handle& dtype) {
  // Recognised by its class's module, whose name must begin with "pytz" (rfind from 0 tests just
  // the start), and by `_minutes`, which pytz's named zones and its UTC lack. A dtype without
  // `tz`, or with None there, has no zone to judge.
  if (!py::hasattr(dtype, "tz")) return false;
  const py::object zone = dtype.attr("tz");
  return !zone.is_none() && py::str(zone.attr("__class__").attr("__module__")).cast<std::string>().rfind("pytz", 0) == 0 &&
         py::hasattr(zone, "_minutes");
}

// `table`, pyarrow's of `frame`, with the fixed offsets pandas holds as pytz's FixedOffset spelt
// as such (pyarrow spells them as datetime.timezone's): the data columns, then the index levels
// pyarrow stores as columns after them.
arrow::Result<std::shared_ptr<arrow::Table>> WithPytzZones(std::shared_ptr<arrow::Table> table,
                                                           const py::object& frame) {
  if (!py::isinstance(frame, py::module_::import("pandas").attr("DataFrame"))) return table;
  std::vector<bool> pytz;
  for (const py::handle dtype : frame.attr("dtypes").attr("tolist")()) pytz.push_back(HasPytzFixedOffset(dtype));
  const py::object index = frame.attr("index");
  // pyarrow keeps a lone RangeIndex as a description in the schema's metadata, not as a column, so
  // it adds no flag.
  if (!py::isinstance(index, py::module_::import("pandas").attr("RangeIndex"))) {
    const int levels = index.attr("nlevels").cast<int>();
    for (int k = 0; k < levels; ++k) {
      pytz.push_back(HasPytzFixedOffset(index.attr("get_level_values")(k).attr("dtype")));
    }
  }
  for (size_t i = 0; i < pytz.size() && static_cast<int>(i) < table->num_columns(); ++i) {
    if (!pytz[i]) continue;
    const int position = static_cast<int>(i);
    auto column = RespellFixedOffsets(table->column(position), /*pytz=*/true);
    auto field = table->field(position)->WithType(column->type());
    ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(position, std::move(field), std::move(column)));
  }
  return table;
}

// Per field of pyarrow's table of `frame` (the data columns, then the index levels pyarrow
// stores after them), whether its pandas dtype `holds`; none for what is no DataFrame.
std::vector<bool> FieldsWhoseDtype(const py::object& frame, int num_fields, bool (*holds)(const py::handle&)) {
  // One counter `i` runs through both loops below: with 2 data columns and one stored level, the
  // level's answer lands in fields[2]. Fields that no dtype reaches stay false.
  std::vector<bool> fields(static_cast<size_t>(num_fields), false);
  if (!py::isinstance(frame, py::module_::import("pandas").attr("DataFrame"))) return fields;
  size_t i = 0;
  for (const py::handle dtype : frame.attr("dtypes").attr("tolist")()) {
    if (i < fields.size()) fields[i] = holds(dtype);
    ++i;
  }
  const py::object index = frame.attr("index");
  if (py::isinstance(index, py::module_::import("pandas").attr("RangeIndex"))) return fields;
  const int levels = index.attr("nlevels").cast<int>();
  for (int k = 0; k < levels && i < fields.size(); ++k, ++i) {
    fields[i] = holds(index.attr("get_level_values")(k).attr("dtype"));
  }
  return fields;
}

// Per field (as FieldsWhoseDtype), whether pandas holds its zone as a zoneinfo.ZoneInfo.
std::vector<bool> ZoneInfoFields(const py::object& frame, int num_fields) {
  return FieldsWhoseDtype(frame, num_fields, HasZoneInfoZone);
}

// Whether `dtype` is pandas' string dtype of Arrow's storage, or a categorical of it.
bool HasPyarrowStringDtype(const py::handle& dtype) {
  py::object texts = py::reinterpret_borrow<py::object>(dtype);
  if (py::hasattr(texts, "categories")) texts = texts.attr("categories").attr("dtype");
  if (!py::isinstance(texts, py::module_::import("pandas").attr("StringDtype"))) return false;
  // Both storage and missing value count: the string dtype that keeps pyarrow's storage but marks
  // missing texts with NaN answers false. pd.NA is a singleton, hence the identity test.
  return py::str(texts.attr("storage")).cast<std::string>() == "pyarrow" && texts.attr("na_value").is(py::module_::import("pandas").attr("NA"));
}

// The same, or a pd.ArrowDtype the table holds (a categorical's categories too).
bool HasPyarrowStorage(const py::handle& dtype) {
  if (const auto type = ArrowTypeOfDtype(dtype)) return IsHeldArrowDtype(*type);
  return HasPyarrowStringDtype(dtype) || HasArrowDtypeCategories(dtype);
}

// Per field (as FieldsWhoseDtype), whether pandas holds its texts in Arrow's storage.
std::vector<bool> PyarrowStorageFields(const py::object& frame, int num_fields) {
  return FieldsWhoseDtype(frame, num_fields, HasPyarrowStorage);
}

// `table` with the texts of pandas' string dtype of Arrow's storage (large strings, as pandas
// keeps them) in Arrow's strings, as every other column of texts, where their bytes fit.
arrow::Result<std::shared_ptr<arrow::Table>> WithNarrowTexts(std::shared_ptr<arrow::Table> table,
                                                             const py::object& frame) {
  const std::vector<bool> stored = FieldsWhoseDtype(frame, table->num_columns(), HasPyarrowStringDtype);
  for (int i = 0; i < table->num_columns(); ++i) {
    // The type test leaves out a categorical of such texts: its dtype answers true, yet its column
    // is of dictionary type.
    if (!stored[static_cast<size_t>(i)] || table->column(i)->type()->id() != arrow::Type::LARGE_STRING) continue;
    auto narrow = arrow::compute::Cast(table->column(i), arrow::utf8());
    if (!narrow.ok()) continue;  // (past 2 GiB of texts: kept large)
    auto field = table->field(i)->WithType(arrow::utf8());
    ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(i, std::move(field), narrow->chunked_array()));
  }
  return table;
}

// pyarrow's table of a frame, the marker of each field's missing values and whether pandas
// holds its zone as a zoneinfo.ZoneInfo.
struct PandasImport {
  std::shared_ptr<arrow::Table> table;
  // This vector and the three after it have one entry per column of `table`, in its order.
  // Column() indexes them unchecked, so a change that adds or drops table columns has to keep them
  // in step.
  std::vector<MissingMarker> missing;
  std::vector<bool> zoneinfo;
  std::vector<bool> numpy_scalars;
  std::vector<bool> pyarrow_storage;

  // Builds the backend's column for one field and sets the notes that Make does not take
  // afterwards. `position` must lie below the table's column count; `nullable` and `objects` come
  // from the caller, which works them out for all fields at once.
  std::shared_ptr<ChunkedArrayColumn> Column(std::shared_ptr<velocane::ColumnName> name, int position,
                                             bool nullable, bool objects) const {
    auto column = WithMissingMarker(ChunkedArrayColumn::Make(std::move(name), table->column(position), nullable, objects),
                                    missing[static_cast<size_t>(position)]);
    column->zoneinfo = zoneinfo[static_cast<size_t>(position)];
    column->numpy_scalars = numpy_scalars[static_cast<size_t>(position)];
    column->pyarrow_storage = pyarrow_storage[static_cast<size_t>(position)];
    return column;
  }
};

// `frame` with its index levels unnamed where pyarrow cannot name a field by them (a number
// or another non-text name): the importer takes the names from the frame's description.
py::object WithFieldNamesForPyarrow(const py::object& frame) {
  if (!py::isinstance(frame, py::module_::import("pandas").attr("DataFrame"))) return frame;
  const py::object index = frame.attr("index");
  const py::list names = index.attr("names");
  bool unnamed = false;
  // One name that is neither None nor a text clears the names of every level: ("a", 3) becomes
  // (None, None).
  for (const py::handle name : names) unnamed |= !name.is_none() && !py::isinstance<py::str>(name);
  if (!unnamed) return frame;
  py::object out = frame.attr("copy")(py::arg("deep") = false);
  py::list none;
  for (size_t i = 0; i < names.size(); ++i) none.append(py::none());
  // set_names gives a new index, and it goes onto the shallow copy, so the caller's frame keeps
  // its names.
  out.attr("index") = index.attr("set_names")(none);
  return out;
}

// pyarrow.Table.from_pandas(obj) as an Arrow table, object columns of mixed values as
// mixed-value columns (object_import.h). An object column pyarrow cannot convert is refused
// (NotImplemented); other Python failures propagate as `py::error_already_set`; an unwrap
// failure is the bridge's status.
arrow::Result<PandasImport> FromPandas(const py::object& obj) {
  // The order matters. Arrow dtypes are screened before any work, mixed columns leave before
  // pyarrow sees the frame, and they are back before the table is validated, so the check covers
  // them as well. The notes per field are taken last, when the table has its final columns.
  py::object pyarrow = py::module_::import("pyarrow");
  ARROW_RETURN_NOT_OK(RefuseOtherArrowDtypes(obj));
  ARROW_ASSIGN_OR_RAISE(MixedColumns mixed, SetMixedColumnsAside(obj));
  LUMO_LOG_AT(kPythonKernelsLog, 4) << "from_pandas_frame_metadata: from_pandas...\n";
  py::object converted;
  try {
    // Every level of several is stored as a column: pyarrow keeps a level that pandas hands it
    // as a RangeIndex (consecutive integers, as pandas may cache them) as a range otherwise.
    const py::object frame = WithFieldNamesForPyarrow(mixed.frame);
    const bool levels = py::hasattr(frame, "index") && frame.attr("index").attr("nlevels").cast<int>() > 1;
    converted = levels ? pyarrow.attr("Table").attr("from_pandas")(frame, py::arg("preserve_index") = true)
                       : pyarrow.attr("Table").attr("from_pandas")(frame);
  } catch (const py::error_already_set& error) {
    if (!py::isinstance(mixed.frame, py::module_::import("pandas").attr("DataFrame"))) throw;
    // Gives a refusal that names the column when one can be found; otherwise the bare throw passes
    // on pyarrow's exception, which is still the one being handled, as the tries inside the call
    // have ended.
    ARROW_RETURN_NOT_OK(RefuseUnconvertedObjectColumn(mixed.frame));
    throw;
  }
  ARROW_RETURN_NOT_OK(ImportPyarrow());
  ARROW_ASSIGN_OR_RAISE(auto table, arrow::py::unwrap_table(converted.ptr()));
  for (auto& [position, column] : mixed.columns) {
    // The positions were worked out from pandas' frame, so they are checked against pyarrow's
    // table before a column is replaced at one of them.
    if (position >= table->num_columns() || table->column(position)->length() != column->length()) {
      return arrow::Status::Invalid("ValueError: from_pandas: pyarrow's table has no column ", position,
                                    " of ", column->length(), " rows");
    }
    auto field = arrow::field(table->field(position)->name(), column->type());
    ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(position, std::move(field), std::move(column)));
  }
  ARROW_RETURN_NOT_OK(internal::ValidateConvertedTable("from_pandas", *table));
  ARROW_ASSIGN_OR_RAISE(table, WithPytzZones(std::move(table), mixed.frame));
  ARROW_ASSIGN_OR_RAISE(table, WithNarrowTexts(std::move(table), mixed.frame));
  std::vector<MissingMarker> missing(static_cast<size_t>(table->num_columns()), MissingMarker::kOfType);
  for (const auto& [position, marker] : mixed.markers) {
    if (position < table->num_columns()) missing[static_cast<size_t>(position)] = marker;
  }
  std::vector<bool> zoneinfo = ZoneInfoFields(mixed.frame, table->num_columns());
  std::vector<bool> numpy_scalars(static_cast<size_t>(table->num_columns()), false);
  for (const int position : mixed.numpy_scalars) {
    if (position < table->num_columns()) numpy_scalars[static_cast<size_t>(position)] = true;
  }
  std::vector<bool> pyarrow_storage = PyarrowStorageFields(mixed.frame, table->num_columns());
  return PandasImport{std::move(table), std::move(missing), std::move(zoneinfo), std::move(numpy_scalars),
                      std::move(pyarrow_storage)};
}

// Per column of the table pyarrow made of `frame`: whether pandas holds it in a nullable
// dtype, or, a categorical, its categories in one (which pyarrow's document does not tell).
std::vector<bool> NullableFields(const arrow::Schema& schema, const py::object& frame) {
  std::vector<bool> nullable = NullableDtypeFields(schema);
  if (!py::isinstance(frame, py::module_::import("pandas").attr("DataFrame"))) return nullable;
  // (index levels too: pyarrow's document tells no pd.ArrowDtype of a level)
  const std::vector<bool> arrow_numbers = FieldsWhoseDtype(frame, static_cast<int>(nullable.size()), [](const py::handle& dtype) {
    const auto type = ArrowTypeOfDtype(dtype);
    return type != nullptr && IsNullableArrowDtype(*type);
  });
  for (size_t i = 0; i < nullable.size(); ++i) nullable[i] = nullable[i] || arrow_numbers[i];
  const py::list dtypes = frame.attr("dtypes").attr("tolist")();
  for (size_t i = 0; i < dtypes.size() && i < nullable.size(); ++i) {
    const py::object dtype = dtypes[i];
    // For a data column the dtype's own answer replaces the flag, so it can also turn off what the
    // document said. Index levels are not visited here and keep the merged flag, which a
    // pd.ArrowDtype can just turn on.
    if (const auto type = ArrowTypeOfDtype(dtype)) nullable[i] = IsNullableArrowDtype(*type);
    if (!py::hasattr(dtype, "categories")) continue;
    const auto name = py::str(dtype.attr("categories").attr("dtype")).cast<std::string>();
    if (IsNullableDtypeName(name)) nullable[i] = true;
  }
  return nullable;
}

// The mismatch refusals of from_pandas_frame_metadata are worded here, which gives them the head
// "ValueError: " that the bridge chooses the exception by.
std::string MetadataMismatch(const std::string& what) {
  return "ValueError: from_pandas_frame_metadata: the metadata does not match the frame: " + what;
}

}  // namespace

// Gives one Arrow array per column, in order, rebuilding dictionaries that are large beside the
// rows that use them. With a ratio of 10 and 10 rows, a dictionary of 200 entries is rebuilt (200
// / 10 = 20 > 10), while one of 109 stays, as 109 / 10 is cut to 10. A ratio of zero or less turns
// this off, which also guards the division.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> createDataColumnsForToPandas(
    const Columns& columns) {
  const int64_t ratio = GetBackendOptions().dictionary_rebuild_ratio;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> arrays;
  arrays.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    if (array->type()->id() == arrow::Type::DICTIONARY && ratio > 0) {
      // Chunks may carry different dictionaries, so the largest one decides; without chunks it
      // stays 0 and nothing is rebuilt.
      int64_t largest = 0;
      for (const auto& chunk : array->chunks()) {
        largest = std::max(largest,
                           static_cast<const arrow::DictionaryArray&>(*chunk).dictionary()->length());
      }
      if (largest / ratio > array->length()) {
        ARROW_ASSIGN_OR_RAISE(array, zuna::internal::RebuildDictionary(array, true));
      }
    }
    arrays.push_back(std::move(array));
  }
  return arrays;
}

namespace {

// The first case that fits wins, so a nullable dtype is kNullable even when numpy_scalars is set.
Holding HoldingOf(const Column& column) {
  if (column.IsNullableDtype() || column.HasNullableCategories()) return Holding::kNullable;
  const auto id = column.Type()->id();
  const bool numbers = arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL;
  const bool lists = id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST;
  // Lists need just numpy_scalars, while numbers and booleans need object dtype too: an int64
  // column with numpy_scalars but no object dtype goes on to kPlain, and a column of texts with
  // the flag never becomes kNumpyValues.
  if (column.numpy_scalars && (lists || (numbers && column.IsObjectDtype()))) {
    return Holding::kNumpyValues;
  }
  return column.IsObjectDtype() ? Holding::kObjects : Holding::kPlain;
}

// Per column, how pandas holds it.
std::vector<Holding> HoldingsOf(const Columns& columns) {
  // This vector and those of the three functions after it follow the order of
  // createDataColumnsForToPandas' arrays, one entry per column, since ToPandasFrame receives them
  // side by side.
  std::vector<Holding> holdings;
  for (const auto& column : columns) holdings.push_back(HoldingOf(*column));
  return holdings;
}

// Per column, the marker of its missing values.
std::vector<MissingMarker> MarkersOf(const Columns& columns) {
  std::vector<MissingMarker> markers;
  for (const auto& column : columns) markers.push_back(column->missing);
  return markers;
}

// Per column, whether pandas holds its zone as a zoneinfo.ZoneInfo.
std::vector<bool> ZoneInfosOf(const Columns& columns) {
  std::vector<bool> zoneinfo;
  for (const auto& column : columns) zoneinfo.push_back(column->zoneinfo);
  return zoneinfo;
}

// Per column, whether pandas holds its texts in Arrow's storage.
std::vector<bool> PyarrowStoragesOf(const Columns& columns) {
  std::vector<bool> stored;
  for (const auto& column : columns) stored.push_back(column->pyarrow_storage);
  return stored;
}

}  // namespace

arrow::Result<py::object> to_pandas_columns(const Columns& columns) {
  // The row count handed on below is the first column's, so there has to be one, and the others
  // are expected to share its length.
  if (columns.empty()) return arrow::Status::Invalid("to_pandas_columns: no columns given");
  ARROW_ASSIGN_OR_RAISE(auto arrays, createDataColumnsForToPandas(columns));
  // Python exceptions are not caught here, so a caller has to run this inside its own try.
  // nan_for_missing_strings is off, while to_pandas_frame_metadata turns it on.
  return ToPandasFrame(arrays, HoldingsOf(columns), PlaceholderLabels(arrays.size()), columns.front()->Length(),
                       {.nan_for_missing_strings = false, .missing = MarkersOf(columns),
                        .zoneinfo = ZoneInfosOf(columns), .pyarrow_storage = PyarrowStoragesOf(columns)});
}

// Returns every field of pyarrow's table, so the stored levels of an index that is no RangeIndex
// follow the data columns. A caller that wants the data alone takes the front column, or resets
// the index first. Labels in `obj` are not kept: column i gets the placeholder for i.
arrow::Result<std::vector<std::shared_ptr<ChunkedArrayColumn>>> from_pandas_columns(
    const py::object& obj) {
  PandasImport imported;
  try {
    ARROW_ASSIGN_OR_RAISE(imported, FromPandas(obj));
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
  const auto& table = imported.table;
  const std::vector<bool> nullable = NullableFields(*table->schema(), obj);
  const std::vector<bool> objects = ObjectDtypeFields(*table->schema());
  std::vector<std::shared_ptr<ChunkedArrayColumn>> columns;
  for (int i = 0; i < table->num_columns(); ++i) {
    columns.push_back(imported.Column(velocane::ColumnName::Single(kPlaceholderPrefix + std::to_string(i)), i,
                                      nullable[static_cast<size_t>(i)], objects[static_cast<size_t>(i)]));
  }
  return columns;
}

namespace internal {

namespace {

// The column of pandas' answer `out` (a Series of `like`'s length) named like `like`.
arrow::Result<std::shared_ptr<Column>> ColumnOfAnswer(const py::object& out, const Column& like) {
  // Reads a pandas answer back under the name and length of `like`. to_frame makes the Series
  // column 0, and just the front column is used, as the answer's index may add others behind it.
  auto imported = from_pandas_columns(out.attr("to_frame")());
  if (!imported.ok()) {
    // (an answer this module holds no column of, named as the column it came from)
    std::string text = imported.status().message();
    // In quotes, as py::repr writes the label in a refusal. When the answer has another name the
    // text stays as it is.
    const std::string placeholder = "'" + std::string(kPlaceholderPrefix) + "0'";
    if (const size_t at = text.find(placeholder); at != std::string::npos) {
      text.replace(at, placeholder.size(), like.name->ToString());
    }
    return arrow::Status(imported.status().code(), std::move(text));
  }
  auto columns = *std::move(imported);
  // A call that filters or expands the Series is refused here, since the result has to line up
  // with the rows of `like`.
  if (columns.empty() || columns.front()->Length() != like.Length()) {
    return arrow::Status::Invalid("ValueError: pandas gave no column of ", like.Length(), " rows");
  }
  // (pandas' dtype of the answer: its nullable or object dtype and missing marker kept)
  const auto& answer = *columns.front();
  return std::static_pointer_cast<Column>(WithMissingMarker(
      ChunkedArrayColumn::Make(like.name, answer.data, answer.nullable_dtype, answer.object_dtype), answer.missing));
}

py::object SeriesAt(const py::object& frame, int position) {
  const py::object rows = frame.attr("iloc");
  return rows[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)];
}

}  // namespace

// Sends the column out as a one-column frame, hands its Series to `call` and reads back the Series
// that it returns. Exceptions from `call` are captured as well as those of the conversions. The
// interpreter lock must already be held: this function and those up to PandasStackedPieces do not
// take it, unlike PandasReduction.
arrow::Result<std::shared_ptr<Column>> OnPandasSeries(
    const std::shared_ptr<Column>& column, const std::function<py::object(const py::object& series)>& call) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    return ColumnOfAnswer(call(SeriesAt(frame, 0)), *column);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// Both columns travel in one frame, so their Series share an index and pandas lines them up row by
// row; they have to be equally long. The answer takes the name and length of `left`.
arrow::Result<std::shared_ptr<Column>> OnPandasSeriesPair(
    const std::shared_ptr<Column>& left, const std::shared_ptr<Column>& right,
    const std::function<py::object(const py::object& left, const py::object& right)>& call) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({left, right}));
    return ColumnOfAnswer(call(SeriesAt(frame, 0), SeriesAt(frame, 1)), *left);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// Works as OnPandasSeriesPair does, with `first` giving the answer's name and length.
arrow::Result<std::shared_ptr<Column>> OnPandasSeriesTriple(
    const std::shared_ptr<Column>& first, const std::shared_ptr<Column>& second, const std::shared_ptr<Column>& third,
    const std::function<py::object(const py::object& first, const py::object& second, const py::object& third)>&
        call) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({first, second, third}));
    return ColumnOfAnswer(call(SeriesAt(frame, 0), SeriesAt(frame, 1), SeriesAt(frame, 2)), *first);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// The mapping has its own frame because its length need not be that of `column`. Labels [1, 2] and
// values ["a", "b"] reach `call` as a Series of "a" and "b" indexed by 1 and 2; the answer has to
// match `column`, not the mapping.
arrow::Result<std::shared_ptr<Column>> OnPandasSeriesAndMapping(
    const std::shared_ptr<Column>& column, const std::shared_ptr<Column>& labels, const std::shared_ptr<Column>& values,
    const std::function<py::object(const py::object& series, const py::object& mapping)>& call) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    ARROW_ASSIGN_OR_RAISE(py::object pair, to_pandas_columns({labels, values}));
    const py::object index = py::module_::import("pandas").attr("Index")(SeriesAt(pair, 0));
    return ColumnOfAnswer(call(SeriesAt(frame, 0), SeriesAt(pair, 1).attr("set_axis")(index)), *column);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// True when at least one piece holds an Arrow dtype and some piece differs from the first in type,
// storage, or nullable or object flag. Two Arrow pieces that are alike give false, and so do an
// int32 and an int64 piece without Arrow dtypes. Comparing with the first alone is enough, as
// equality carries over.
bool ArrowDtypesStackedByPandas(const std::vector<std::shared_ptr<Column>>& pieces) {
  if (pieces.empty()) return false;
  bool arrow_values = false, one_dtype = true;
  for (const auto& piece : pieces) {
    arrow_values |= HoldsArrowDtype(*piece);
    const Column& first = *pieces.front();
    one_dtype &= piece->Type()->Equals(*first.Type()) && piece->pyarrow_storage == first.pyarrow_storage &&
                 piece->nullable_dtype == first.nullable_dtype && piece->object_dtype == first.object_dtype;
  }
  return arrow_values && !one_dtype;
}

// Has pandas concatenate the pieces and cuts the result back into one column per piece, so that
// all come out in the common dtype pandas chose. An empty list makes pandas' concat raise, which
// is returned as a captured status.
arrow::Result<std::vector<std::shared_ptr<Column>>> PandasStackedPieces(
    const std::vector<std::shared_ptr<Column>>& pieces, bool series) {
  try {
    py::list parts;
    for (const auto& piece : pieces) {
      // Converted one at a time, so that each piece's column has the same label and concat puts
      // them under one another; different labels would give one column each.
      ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({piece}));
      parts.append(series ? SeriesAt(frame, 0) : frame);
    }
    // ignore_index leaves a RangeIndex, which adds no field, so the check below can expect exactly
    // one column.
    py::object stacked = py::module_::import("pandas").attr("concat")(parts, py::arg("ignore_index") = true);
    if (series) stacked = stacked.attr("to_frame")();
    ARROW_ASSIGN_OR_RAISE(auto columns, from_pandas_columns(stacked));
    int64_t total = 0;
    for (const auto& piece : pieces) total += piece->Length();
    if (columns.size() != 1 || columns.front()->Length() != total) {
      return arrow::Status::Invalid("concat: pandas gave no column of ", total, " rows");
    }
    std::vector<std::shared_ptr<Column>> cut;
    int64_t offset = 0;
    for (const auto& piece : pieces) {
      // Pieces of 3 and 2 rows are cut as (0, 3) and (3, 2); concat keeps the order of rows, so
      // each cut holds its own piece's.
      ARROW_ASSIGN_OR_RAISE(auto part, columns.front()->Slice(offset, piece->Length()));
      offset += piece->Length();
      cut.push_back(part->Rename(piece->name));
    }
    return cut;
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// Throws error_already_set instead of returning a status, so the caller needs a handler for it,
// and must hold the interpreter lock.
py::object PythonValueOf(const std::shared_ptr<arrow::Scalar>& scalar) {
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  std::shared_ptr<arrow::Scalar> readable = scalar;
  if (scalar->type->id() == arrow::Type::TIMESTAMP) {
    // pyarrow reads a fixed offset in one spelling only (and gives pytz's zone).
    auto type = RespellFixedOffsets(scalar->type, /*pytz=*/false);
    if (type != scalar->type) {
      const auto& stamp = static_cast<const arrow::TimestampScalar&>(*scalar);
      // The stored number is reused, since the spelling of the offset changes but not the instant.
      // A null scalar has no such number and is made anew in the new type.
      readable = stamp.is_valid ? std::make_shared<arrow::TimestampScalar>(stamp.value, std::move(type))
                                : arrow::MakeNullScalar(std::move(type));
    }
  }
  PyObject* wrapped = arrow::py::wrap_scalar(readable);
  if (wrapped == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped).attr("as_py")();
}

// Turns a pandas answer into an Arrow scalar. None and a float NaN both become a null of float64,
// whatever the type of the column they came from; NumPy's float64 counts as a float here, being a
// subclass of it.
std::shared_ptr<arrow::Scalar> ArrowScalarOf(const py::handle& value) {
  if (value.is_none() || (PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AS_DOUBLE(value.ptr())))) {
    return arrow::MakeNullScalar(arrow::float64());
  }
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    // (a Python integer past int64 that uint64 holds: pyarrow would take it for int64 and fail)
    int overflow = 0;
    // `overflow` is positive above int64's range, negative below it and 0 within it. So 2**63 goes
    // on to the unsigned read and becomes a uint64 scalar, while -2**63 - 1 is left to pyarrow.
    PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow > 0) {
      const unsigned long long wide = PyLong_AsUnsignedLongLong(value.ptr());
      // The failure value -1 is also what 2**64 - 1 looks like as unsigned, so a pending error is
      // what tells them apart.
      if (!(wide == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        return std::make_shared<arrow::UInt64Scalar>(wide);
      }
      // From 2**64 on the read fails; its error has to go before pyarrow is called, as Python code
      // must not run with one pending.
      PyErr_Clear();
    }
  }
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  py::object scalar = py::module_::import("pyarrow").attr("scalar")(value);
  auto unwrapped = arrow::py::unwrap_scalar(scalar.ptr());
  if (!unwrapped.ok()) throw py::value_error(unwrapped.status().message());
  return *std::move(unwrapped);
}

// `name` is called as a method of the pandas object, so it has to be one. A Series answers with
// the value itself, a one-column frame with a Series of one value, which iloc[0] takes out.
arrow::Result<std::shared_ptr<arrow::Scalar>> PandasReduction(const std::shared_ptr<Column>& column,
                                                              const std::string& name, int ddof, bool series) {
  // Declared first, so the lock is released last, after the Python objects below have been
  // destroyed.
  py::gil_scoped_acquire gil;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    py::object subject = series ? frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)]
                                : frame;
    py::dict options;
    // `ddof` goes to these three alone, as reductions such as sum do not take it.
    if (name == "std" || name == "var" || name == "sem") options["ddof"] = ddof;
    py::object answer = subject.attr(name.c_str())(**options);
    if (!series) answer = answer.attr("iloc")[py::int_(0)];
    return ArrowScalarOf(answer);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// Works as PandasReduction does on a frame, with the columns reduced in one call and one scalar
// made per answer, in the order pandas gives them.
arrow::Result<std::vector<std::shared_ptr<arrow::Scalar>>> PandasFrameReduction(
    const std::vector<std::shared_ptr<Column>>& columns, const std::string& name, int ddof) {
  py::gil_scoped_acquire gil;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns(columns));
    py::dict options;
    if (name == "std" || name == "var" || name == "sem") options["ddof"] = ddof;
    // (a copy holds the columns of one dtype in one block, as a frame pandas builds does)
    py::object answers = frame.attr("copy")().attr(name.c_str())(**options).attr("tolist")();
    std::vector<std::shared_ptr<arrow::Scalar>> out;
    for (const auto& answer : answers) out.push_back(ArrowScalarOf(answer));
    return out;
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PyArrowValuesOf(const std::shared_ptr<Column>& column) {
  py::gil_scoped_acquire gil;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    py::object array = py::module_::import("pyarrow").attr("array")(SeriesAt(frame, 0), py::arg("from_pandas") = true);
    ARROW_ASSIGN_OR_RAISE(auto values, arrow::py::unwrap_array(array.ptr()));
    return std::make_shared<arrow::ChunkedArray>(std::move(values));
  } catch (const py::error_already_set& error) {
    // The Python exception is not captured, so the bridge finds none to raise under this text.
    return arrow::Status::Invalid("the values of ", column->name->ToString(), " have no one type");
  }
}

arrow::Result<std::string> PandasInferredType(const std::shared_ptr<Column>& column) {
  py::gil_scoped_acquire gil;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    py::object infer = py::module_::import("pandas.api.types").attr("infer_dtype");
    // With skipna false the missing values count as values: an object Series of "a", NaN and "b"
    // is "mixed", where skipping them would give "string".
    return infer(SeriesAt(frame, 0), py::arg("skipna") = false).cast<std::string>();
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// A list of probabilities gives a Series with one value for each, in the list's order. The column
// returned still has its placeholder name.
arrow::Result<std::shared_ptr<ChunkedArrayColumn>> PandasQuantiles(const std::shared_ptr<Column>& column,
                                                                   const std::vector<double>& qs,
                                                                   const std::string& interpolation) {
  py::gil_scoped_acquire gil;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    py::list probabilities;
    for (double q : qs) probabilities.append(q);
    py::object answer = SeriesAt(frame, 0).attr("quantile")(probabilities, py::arg("interpolation") = interpolation);
    // quantile indexes its answer by the probabilities, which pyarrow would store as a second
    // column; dropping that index leaves the values alone.
    ARROW_ASSIGN_OR_RAISE(auto out, from_pandas_columns(answer.attr("reset_index")(py::arg("drop") = true).attr("to_frame")()));
    if (out.empty()) return arrow::Status::Invalid("ValueError: pandas gave no quantiles");
    return out.front();
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// axis=1 makes pandas apply the named reduction across the columns, which gives one value per row.
// The result takes NullScalarName() as its name, not that of a column it was made from.
arrow::Result<std::shared_ptr<ChunkedArrayColumn>> PandasRowReduction(const Columns& columns,
                                                                      const std::string& name) {
  py::gil_scoped_acquire gil;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns(columns));
    py::object answer = frame.attr("agg")(name, py::arg("axis") = 1);
    ARROW_ASSIGN_OR_RAISE(auto out, from_pandas_columns(answer.attr("to_frame")()));
    if (out.empty()) return arrow::Status::Invalid("ValueError: pandas gave no row reduction");
    const auto& sums = *out.front();
    return WithMissingMarker(
        ChunkedArrayColumn::Make(NullScalarName(), sums.data, sums.nullable_dtype, sums.object_dtype), sums.missing);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

}  // namespace internal

// Checks the metadata by itself, converts the frame, then checks the two against each other.
// Names, ranges and frequencies are taken from the metadata, values and dtypes from the frame.
// Failed statuses and Python exceptions of the conversion both leave as kernel errors.
llvm::Expected<TableHandle> from_pandas_frame_metadata(const py::object& obj,
                                                       const velocane::Metadata& md) {
  LUMO_LOG_AT(kPythonKernelsLog, 4) << "from_pandas_frame_metadata\n";
  LUMO_LOG_AT(kPythonKernelsLog, 4) << "from_pandas_frame_metadata: meta=" << md.ToString() << "\n";
  if (!md.additional_index_metadata) {
    return KernelError(MetadataMismatch("no index description"));
  }
  const auto& entries = md.additional_index_metadata->indexes;
  if (entries.size() != md.indexColumns.size()) {
    return KernelError(MetadataMismatch(std::to_string(entries.size()) +
                                        " index entries for " +
                                        std::to_string(md.indexColumns.size()) +
                                        " index columns"));
  }
  // Column labels have as many levels as the column index names.
  const bool multi_level_columns = md.IsMultiLevelColumnIndex();
  for (size_t i = 0; i < md.dataColumns.size(); ++i) {
    const auto& name = *md.dataColumns[i]->name;
    // Equality of the two flags is the mismatch: a single-level label under multi-level names, or
    // the reverse. With several levels the counts must agree too, so a label of 2 levels under 3
    // names is refused.
    if (name.IsSingleLevel() == multi_level_columns ||
        (multi_level_columns && name.LevelCount() != md.column_index_names->LevelCount())) {
      return KernelError(MetadataMismatch(
          "column " + std::to_string(i) + " is labelled " + name.ToString() +
          " under the column index names " + md.column_index_names->ToString()));
    }
  }
  PandasImport imported;
  try {
    auto converted = FromPandas(obj);
    if (!converted.ok()) return TranslateError(converted.status());
    imported = *std::move(converted);
  } catch (const py::error_already_set& error) {
    return PythonErrorToKernelError(error);
  }
  const auto& table = imported.table;
  if (table->schema()->metadata() == nullptr) return KernelError("arrow::Table has no metadata");

  const int64_t num_data = static_cast<int64_t>(md.dataColumns.size());
  int64_t num_stored = 0;
  // A position below zero marks a range, which has no field. With 3 data columns, a lone range
  // needs a table of 3 columns, and two stored levels need one of 5.
  for (const auto& entry : entries) num_stored += entry.pos >= 0 ? 1 : 0;
  if (table->num_columns() != num_data + num_stored) {
    return KernelError(MetadataMismatch(
        std::to_string(table->num_columns()) + " columns for " + std::to_string(num_data) +
        " data columns and " + std::to_string(num_stored) + " stored index levels"));
  }

  const std::vector<bool> nullable = NullableFields(*table->schema(), obj);
  const std::vector<bool> objects = ObjectDtypeFields(*table->schema());
  Columns index_columns;
  // The next field that no level has claimed yet; it starts just after the data columns and moves
  // on with each stored level.
  int64_t j = num_data;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const auto& name = md.indexColumns[i]->name;
    // The range is built from the metadata's numbers alone, so its length is compared with the
    // table's rows further down.
    if (entry.pos < 0) {
      index_columns.push_back(
          RangeColumn::Make(name, Range{entry.range.start, entry.range.stop, entry.range.step}));
      continue;
    }
    // Stored levels must be listed in table order without gaps, or a level would get another one's
    // values under its name.
    if (entry.pos != j) {
      return KernelError(MetadataMismatch("index level " + std::to_string(i) + " at position " +
                                          std::to_string(entry.pos) + ", stored at " +
                                          std::to_string(j)));
    }
    auto level = imported.Column(name, static_cast<int>(j), nullable[static_cast<size_t>(j)],
                                 objects[static_cast<size_t>(j)]);
    if (level->Type()->id() == arrow::Type::TIMESTAMP) level->freq = entry.freq;
    index_columns.push_back(std::move(level));
    ++j;
  }
  // A range level must have as many rows as the frame.
  for (const auto& column : index_columns) {
    if (column->Length() != table->num_rows()) {
      return KernelError(MetadataMismatch("index of " + std::to_string(column->Length()) +
                                          " rows for " + std::to_string(table->num_rows()) +
                                          " rows"));
    }
  }
  // The log level is tested around the loops so that no text is built for each column when nothing
  // would be printed.
  if (lumo::log::LogMessage::getMinLogLevel() >= 4) {
    for (size_t i = 0; i < index_columns.size(); ++i) {
      LUMO_LOG_AT(kPythonKernelsLog, 4) << "from_pandas_frame_metadata: indexColumns[" << i
                  << "]=" << index_columns[i]->ToString() << "\n";
    }
    for (int i = 0; i < table->num_columns(); ++i) {
      LUMO_LOG_AT(kPythonKernelsLog, 4) << "from_pandas_frame_metadata: column[" << i
                  << "] type=" << table->field(i)->type()->ToString() << "\n";
    }
  }

  Columns data_columns;
  data_columns.reserve(num_data);
  for (int64_t i = 0; i < num_data; ++i) {
    data_columns.push_back(imported.Column(md.dataColumns[i]->name, static_cast<int>(i),
                                           nullable[static_cast<size_t>(i)], objects[static_cast<size_t>(i)]));
  }
  return TableHandle{ZunaTable::Make(std::move(data_columns), std::move(index_columns),
                                     md.column_index_names, md.isMultiLevelRowIndex,
                                     table->num_rows())};
}

// Walks the index levels twice, and both walks must treat them alike: the first appends the arrays
// of the non-range levels behind the data columns, the second numbers those levels in the same
// order for the metadata. A level skipped in one walk but not in the other would shift the
// positions of those after it.
llvm::Expected<std::tuple<py::object, std::shared_ptr<velocane::Metadata>, runa::Chain>>
to_pandas_frame_metadata(const TableHandle& handle) {
  LUMO_LOG_AT(kPythonKernelsLog, 4) << "to_pandas_frame_metadata\n";
  const auto& table = handle.table;
  const Columns index_columns = table->index_columns;
  for (size_t i = 0; i < index_columns.size(); ++i) {
    LUMO_LOG_AT(kPythonKernelsLog, 4) << "to_pandas_frame_metadata: indexColumns[" << i
                << "]=" << index_columns[i]->ToString() << "\n";
  }
  auto arrays = createDataColumnsForToPandas(table->data_columns);
  if (!arrays.ok()) return TranslateError(arrays.status());
  std::vector<Holding> holdings = HoldingsOf(table->data_columns);
  std::vector<MissingMarker> markers = MarkersOf(table->data_columns);
  std::vector<bool> zoneinfo = ZoneInfosOf(table->data_columns);
  std::vector<bool> pyarrow_storage = PyarrowStoragesOf(table->data_columns);
  for (const auto& column : index_columns) {
    // A range level sends no array; its start, stop and step travel in the metadata.
    if (dynamic_cast<const RangeColumn*>(column.get()) != nullptr) continue;
    auto array = column->ToChunkedArray();
    if (!array.ok()) return TranslateError(array.status());
    // The array and its four notes are appended together, which keeps the vectors aligned with the
    // arrays.
    arrays->push_back(*std::move(array));
    holdings.push_back(HoldingOf(*column));
    markers.push_back(column->missing);
    zoneinfo.push_back(column->zoneinfo);
    pyarrow_storage.push_back(column->pyarrow_storage);
  }

  py::object frame;
  try {
    // The row count is given apart from the arrays, as a table without data columns whose index is
    // a range has no array to take it from.
    auto converted = ToPandasFrame(*arrays, holdings, PlaceholderLabels(arrays->size()), table->num_rows,
                                   {.nan_for_missing_strings = true, .missing = std::move(markers),
                                    .zoneinfo = std::move(zoneinfo),
                                    .pyarrow_storage = std::move(pyarrow_storage)});
    if (!converted.ok()) return TranslateError(converted.status());
    frame = *std::move(converted);
  } catch (const py::error_already_set& error) {
    return PythonErrorToKernelError(error);
  }

  LUMO_LOG_AT(kPythonKernelsLog, 4) << "createMetadataForToPandas\n";
  velocane::IndexMetadata index;
  // Positions count on from the data columns and ranges use none: 2 data columns with a range
  // level and a text level give -1 and 2.
  int32_t position = static_cast<int32_t>(table->data_columns.size());
  for (const auto& column : index_columns) {
    velocane::IndexMetadata::Index entry;
    entry.name = column->name;
    if (const auto* range = dynamic_cast<const RangeColumn*>(column.get())) {
      entry.pos = -1;
      entry.range = {range->range.start, range->range.stop, range->range.step};
    } else {
      entry.pos = position++;
      entry.range = {0, 0, 0};
      entry.freq = column->freq;
    }
    index.indexes.push_back(std::move(entry));
  }
  auto metadata = MakeMetadata(table)->WithAdditionalIndexMetadata(index);
  LUMO_LOG_AT(kPythonKernelsLog, 4) << "to_pandas_frame_metadata metadata=" << metadata->ToString() << "\n";
  return std::make_tuple(std::move(frame), std::move(metadata), runa::Chain());
}

// Files each kernel under the name it is looked up by. The name need not follow the function's:
// "velocane.extract_as_formatted" is served by datetime_extract_as_formatted. Renaming a function
// therefore leaves its string alone, while changing the string changes what users of the registry
// have to ask for.
void RegisterPythonKernels(vevo::KernelRegistry& registry) {
  registry.AddKernel("velocane.cast", VEVO_KERNEL(cast));
  registry.AddKernel("velocane.extract_as_formatted", VEVO_KERNEL(datetime_extract_as_formatted));
  registry.AddKernel("velocane.from_pandas.frame.metadata", VEVO_KERNEL(from_pandas_frame_metadata));
  registry.AddKernel("velocane.read_csv", VEVO_KERNEL(read_csv));
  registry.AddKernel("velocane.read_csv_metadata", VEVO_KERNEL(read_csv_metadata));
  registry.AddKernel("velocane.read_csv_with_metadata", VEVO_KERNEL(read_csv_with_metadata));
  registry.AddKernel("velocane.read_json", VEVO_KERNEL(read_json));
  registry.AddKernel("velocane.strftime", VEVO_KERNEL(strftime));
  registry.AddKernel("velocane.to_datetime", VEVO_KERNEL(to_datetime));
  registry.AddKernel("velocane.to_pandas.frame.metadata", VEVO_KERNEL(to_pandas_frame_metadata));
  registry.AddKernel("velocane.to_numpy", VEVO_KERNEL(to_numpy));
  registry.AddKernel("velocane.to_frame", VEVO_KERNEL(to_frame));
  registry.AddKernel("velocane.unique", VEVO_KERNEL(unique));
  registry.AddKernel("velocane.read_parquet", VEVO_KERNEL(read_parquet));
  registry.AddKernel("velocane.read_parquet_metadata", VEVO_KERNEL(read_parquet_metadata));
  registry.AddKernel("velocane.read_parquet_with_metadata", VEVO_KERNEL(read_parquet_with_metadata));
  registry.AddKernel("velocane.read_feather", VEVO_KERNEL(read_feather));
  registry.AddKernel("velocane.read_feather_metadata", VEVO_KERNEL(read_feather_metadata));
  registry.AddKernel("velocane.read_feather_with_metadata", VEVO_KERNEL(read_feather_with_metadata));
}

// ---- pandas' reading of date and duration texts ----

arrow::Result<std::string> infer_datetime_format(const std::string& text) {
  // pandas returns None when it can make no guess, which comes out as the text "None" and not as
  // an error.
  try {
    py::object format =
        py::module_::import("pandas.core.tools.datetimes").attr("guess_datetime_format")(text);
    return py::str(format).cast<std::string>();
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// "1 min" gives 60000000000, and a text pandas reads as missing gives int64's lowest value, which
// is NaT's. A text it cannot read raises and is captured. The second handler is for a value that
// does not convert to int64, which pybind11 reports by a C++ exception of its own, with no Python
// exception to capture.
arrow::Result<int64_t> infer_duration_ns(const std::string& text) {
  try {
    return py::module_::import("pandas").attr("to_timedelta")(text).attr("value").cast<int64_t>();
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  } catch (const py::cast_error& error) {
    return arrow::Status::Invalid("ValueError: ", error.what());
  }
}

}  // namespace zunabe
