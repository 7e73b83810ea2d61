// "velocane.read_json": a JSON-lines file through pyarrow's reader, with the values and dtypes
// that pandas.read_json gives: numbers as pandas' decoder reads them (json_numbers.h), integer
// and float columns with a date-like name read as epoch timestamps, every timestamp in
// nanoseconds, date texts under other names kept as texts, and pandas' conversions of what is
// left (texts of numbers and booleans with missing values to floats, whole floats to
// integers). As pandas: an empty file is an empty frame, a UTF-8 byte order mark is refused,
// and rows pyarrow cannot parse (a key given twice, of which the last counts) are read by
// pandas itself.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/python/pyarrow.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/pandas/arrow_metadata.h"
#include "velocane/backends/zuna/pandas/input_validation.h"
#include "zuna/src/zuna/io/json_strings.h"
#include "velocane/backends/zuna/pandas/json_numbers.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kJsonKernelsLog = "velocane/backends/zuna/python_kernels_json.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

// pandas' own epoch threshold: a year of seconds. Smaller values are not taken for dates.
constexpr int64_t kMinEpoch = 31536000;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `path` ends, in any case, in ".json" or ".json" and a compression's extension.
bool EndsLikeJsonFile(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* compression : {"", ".tar", ".tar.gz", ".tar.bz2", ".tar.xz", ".gz", ".bz2", ".zip", ".xz", ".zst"}) {
    if (EndsWith(lower, std::string(".json") + compression)) return true;
  }
  return false;
}

// pandas.read_json's test of a column name, on the lower-cased name.
bool IsDateLike(const std::shared_ptr<velocane::ColumnName>& name) {
  std::optional<std::string> label = StringLabel(name);
  if (!label) return false;
  std::string lower = *std::move(label);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return EndsWith(lower, "_at") || EndsWith(lower, "_time") || lower == "modified" ||
         lower == "date" || lower == "datetime" || lower.rfind("timestamp", 0) == 0;
}

// What the valid values' bounds tell: whether the smallest exceeds the epoch threshold, whether
// the largest is beyond int64 (then no unit fits), and the largest as int64.
struct EpochRange {
  bool above_threshold = false;
  bool beyond_int64 = false;
  int64_t max = 0;
};

arrow::Result<EpochRange> ReadEpochRange(const std::shared_ptr<arrow::ChunkedArray>& values) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum range, zuna::CallFunction("min_max", {values}));
  const auto& bounds = range.scalar_as<arrow::StructScalar>().value;
  EpochRange result;
  auto as_uint64 = [](const arrow::Scalar& s) -> std::optional<uint64_t> {
    if (s.type->id() == arrow::Type::UINT64) return static_cast<const arrow::UInt64Scalar&>(s).value;
    return std::nullopt;
  };
  if (auto big = as_uint64(*bounds[1])) {
    const uint64_t min = *as_uint64(*bounds[0]);
    result.above_threshold = min > static_cast<uint64_t>(kMinEpoch);
    result.beyond_int64 = *big > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    result.max = static_cast<int64_t>(std::min<uint64_t>(*big, std::numeric_limits<int64_t>::max()));
    return result;
  }
  ARROW_ASSIGN_OR_RAISE(auto min, bounds[0]->CastTo(arrow::int64()));
  ARROW_ASSIGN_OR_RAISE(auto max, bounds[1]->CastTo(arrow::int64()));
  result.above_threshold = static_cast<const arrow::Int64Scalar&>(*min).value > kMinEpoch;
  result.max = static_cast<const arrow::Int64Scalar&>(*max).value;
  return result;
}

struct EpochUnitScale {
  const char* name;
  int64_t per_unit;  // nanoseconds in one unit
  int digits;        // of a fraction of the unit that count
};
constexpr EpochUnitScale kEpochUnits[] = {
    {"s", 1000000000, 9}, {"ms", 1000000, 6}, {"us", 1000, 3}, {"ns", 1, 0}};

// Floats as epoch timestamps in the first unit where every value fits, as pandas converts
// them: the whole part scaled, the fraction rounded to the unit's digits and truncated to
// nanoseconds. Nothing when a value is at or below pandas' threshold or no unit fits.
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> FloatEpochs(
    const std::shared_ptr<arrow::ChunkedArray>& values) {
  ARROW_ASSIGN_OR_RAISE(auto doubles, zuna::CastTo(arrow::Datum(values), arrow::float64(), false, false));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum range, zuna::CallFunction("min_max", {doubles}));
  const auto& bounds = range.scalar_as<arrow::StructScalar>().value;
  const double low = static_cast<const arrow::DoubleScalar&>(*bounds[0]).value;
  const double high = static_cast<const arrow::DoubleScalar&>(*bounds[1]).value;
  if (!(low > static_cast<double>(kMinEpoch))) return std::nullopt;
  for (const auto& unit : kEpochUnits) {
    if (high * static_cast<double>(unit.per_unit) >= 9.2233720368547758e18) continue;
    const double scale = std::pow(10.0, unit.digits);
    arrow::ArrayVector chunks;
    for (const auto& chunk : doubles.chunked_array()->chunks()) {
      const auto& column = static_cast<const arrow::DoubleArray&>(*chunk);
      arrow::TimestampBuilder builder(arrow::timestamp(arrow::TimeUnit::NANO), zuna::EngineMemoryPool());
      ARROW_RETURN_NOT_OK(builder.Reserve(column.length()));
      for (int64_t i = 0; i < column.length(); ++i) {
        if (column.IsNull(i) || std::isnan(column.Value(i))) {
          builder.UnsafeAppendNull();
          continue;
        }
        const double v = column.Value(i);
        const auto base = static_cast<int64_t>(v);
        const double fraction = std::nearbyint((v - static_cast<double>(base)) * scale) / scale;
        builder.UnsafeAppend(base * unit.per_unit +
                             static_cast<int64_t>(fraction * static_cast<double>(unit.per_unit)));
      }
      ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
      chunks.push_back(std::move(array));
    }
    ARROW_ASSIGN_OR_RAISE(auto stamps, arrow::ChunkedArray::Make(std::move(chunks),
                                                                  arrow::timestamp(arrow::TimeUnit::NANO)));
    return stamps;
  }
  return std::nullopt;
}

// The first unit of s, ms, us, ns in which every value is a nanosecond timestamp, as pandas
// tries them; nothing when the column is not read as dates.
arrow::Result<std::optional<std::string>> EpochUnit(const Column& column) {
  if (!arrow::is_integer(column.Type()->id()) || column.Length() == column.NullCount()) {
    return std::nullopt;
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(EpochRange range, ReadEpochRange(values));
  if (!range.above_threshold || range.beyond_int64) return std::nullopt;
  for (const auto& unit : kEpochUnits) {
    if (range.max <= std::numeric_limits<int64_t>::max() / unit.per_unit) return std::string(unit.name);
  }
  return std::nullopt;
}

// pandas' decoder refuses a document nested this deep (objects and arrays together).
constexpr int64_t kDepthLimit = 1024;

// What one pass over the file tells before any parser recurses into it.
struct LinesScan {
  bool content = false;  // anything besides white space (pandas reads none as an empty frame)
  // The fewest keys a line's object names (-1 for no line): where a line names fewer keys than
  // the file's columns, pandas' value of a key it lacks is NaN, not the None of a null.
  int64_t fewest_keys = -1;
};

// Refuses nesting kDepthLimit levels deep or deeper (brackets inside strings do not count) and
// counts each line's top-level keys (its colons at depth one). A file that cannot be opened is
// left to the reader.
arrow::Result<LinesScan> ScanLines(const std::string& path) {
  LinesScan scan;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    scan.content = true;
    return scan;
  }
  std::vector<char> buffer(1 << 16);
  int64_t depth = 0, keys = 0;
  zuna::JsonStrings strings;
  bool line_content = false;
  const auto end_line = [&] {
    if (line_content && (scan.fewest_keys < 0 || keys < scan.fewest_keys)) scan.fewest_keys = keys;
    depth = keys = 0;
    strings = {};
    line_content = false;
  };
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize read = file.gcount();
    for (std::streamsize i = 0; i < read; ++i) {
      const char c = buffer[static_cast<size_t>(i)];
      const bool space = std::isspace(static_cast<unsigned char>(c));
      line_content |= !space;
      scan.content |= !space;
      if (c == '\n') {
        // Each line is a document of its own (a raw newline never belongs to a string).
        end_line();
      } else if (strings.Outside(c)) {
        if (c == ':' && depth == 1) {
          ++keys;
        } else if (c == '{' || c == '[') {
          if (++depth >= kDepthLimit) {
            return arrow::Status::Invalid("ValueError: Reached object decoding depth limit");
          }
        } else if ((c == '}' || c == ']') && depth > 0) {
          --depth;
        }
      }
    }
  }
  end_line();
  return scan;
}

// The first bytes of the file (fewer when it is shorter); nothing when it cannot be opened,
// which the reader then reports.
std::optional<std::string> FileHead(const std::string& path, size_t count) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string head(count, '\0');
  head.resize(std::fread(head.data(), 1, count, file));
  std::fclose(file);
  return head;
}

struct ReadTable {
  std::shared_ptr<arrow::Table> table;
  bool by_pandas = false;  // pandas itself read the file (its conversions are made)
  // Where pandas read the file, the marker of each column's missing values.
  std::vector<MissingMarker> missing;
};

// pandas' frame as a table of its columns under their labels' texts, imported as every frame
// is (values of several types as mixed-value columns), each column's missing marker beside.
arrow::Result<ReadTable> TableOfPandasFrame(const py::object& frame) {
  ARROW_ASSIGN_OR_RAISE(auto columns, from_pandas_columns(frame));
  const py::list labels = frame.attr("columns").attr("tolist")();
  if (columns.size() < labels.size()) return arrow::Status::Invalid("ValueError: read_json: pandas' frame lost columns");
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector arrays;
  ReadTable read{nullptr, true, {}};
  for (size_t i = 0; i < labels.size(); ++i) {
    fields.push_back(arrow::field(py::str(labels[i]).cast<std::string>(), columns[i]->data->type()));
    arrays.push_back(columns[i]->data);
    read.missing.push_back(columns[i]->missing);
  }
  read.table = arrow::Table::Make(arrow::schema(std::move(fields)), std::move(arrays),
                                  frame.attr("shape")[py::int_(0)].cast<int64_t>());
  return read;
}

// pyarrow's table of the file, with the columns of date texts read again as texts: pandas keeps
// them under a name that is not date-like, and parses them by its own rules under one that is.
py::object PyarrowRead(const std::string& path) {
  py::module_ json = py::module_::import("pyarrow.json");
  py::object read = json.attr("read_json")(path);
  py::list texts;
  py::object pyarrow = py::module_::import("pyarrow");
  const py::object schema = read.attr("schema");
  for (const py::handle field : schema) {
    const std::string name = field.attr("name").cast<std::string>();
    if (!py::bool_(pyarrow.attr("types").attr("is_timestamp")(field.attr("type")))) continue;
    texts.append(pyarrow.attr("field")(name, pyarrow.attr("string")()));
  }
  if (texts.empty()) return read;
  py::object options = json.attr("ParseOptions")(py::arg("explicit_schema") = pyarrow.attr("schema")(texts),
                                                 py::arg("unexpected_field_behavior") = "infer");
  return json.attr("read_json")(path, py::arg("parse_options") = options).attr("select")(schema.attr("names"));
}

// pandas' read of the file (what pyarrow refuses to parse, or cannot read as pandas does), as
// an open file so that the path is never taken for a URL; its frame then goes through pyarrow.
// Python's exceptions pass to the caller.
arrow::Result<ReadTable> ReadWithPandas(const std::string& path) {
  py::object file = py::module_::import("builtins").attr("open")(path, "rb");
  py::object frame;
  try {
    frame = py::module_::import("pandas").attr("read_json")(file, py::arg("lines") = true);
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return TableOfPandasFrame(frame);
}

// Whether a column of other values than numbers has missing values: pandas holds them as
// objects, a key a line lacks as NaN and a null as None, which pyarrow's reader cannot tell
// apart (in numbers both are NaN).
bool MissingValuesAsObjects(const arrow::Table& table) {
  for (const auto& column : table.columns()) {
    const auto id = column->type()->id();
    if (column->null_count() > 0 && !arrow::is_integer(id) && !arrow::is_floating(id)) return true;
  }
  return false;
}

arrow::Result<ReadTable> ReadWithPyarrow(const std::string& path) {
  ARROW_ASSIGN_OR_RAISE(const LinesScan scan, ScanLines(path));
  if (!scan.content) return ReadTable{arrow::Table::Make(arrow::schema({}), arrow::ChunkedArrayVector{}, 0)};
  try {
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    py::object read;
    try {
      read = PyarrowRead(path);
    } catch (const py::error_already_set& error) {
      if (!error.matches(PyExc_ValueError) ||
          std::string(py::str(error.value())).find("JSON parse error") == std::string::npos) {
        throw;
      }
      return ReadWithPandas(path);
    }
    ARROW_ASSIGN_OR_RAISE(auto table, arrow::py::unwrap_table(read.ptr()));
    if (scan.fewest_keys < table->num_columns() && MissingValuesAsObjects(*table)) return ReadWithPandas(path);
    return ReadTable{std::move(table), false, {}};
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// A double column of `numbers` as pandas reads it: uint64 where every value is an integer and
// some lies past int64 (none missing), else doubles by pandas' decoder.
arrow::Result<std::shared_ptr<arrow::Array>> PandasNumbers(const std::vector<internal::JsonNumber>& numbers) {
  using Number = internal::JsonNumber;
  const bool whole = std::all_of(numbers.begin(), numbers.end(), [](const Number& n) {
    return n.kind == Number::kUnsigned || (n.kind == Number::kSigned && n.as_signed >= 0);
  });
  const bool past_int64 =
      std::any_of(numbers.begin(), numbers.end(), [](const Number& n) { return n.kind == Number::kUnsigned; });
  if (whole && past_int64) {
    arrow::UInt64Builder builder(zuna::EngineMemoryPool());
    ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(numbers.size())));
    for (const Number& n : numbers) {
      builder.UnsafeAppend(n.kind == Number::kUnsigned ? n.as_unsigned : static_cast<uint64_t>(n.as_signed));
    }
    return builder.Finish();
  }
  arrow::DoubleBuilder builder(zuna::EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(numbers.size())));
  for (const Number& n : numbers) {
    switch (n.kind) {
      case Number::kNone: builder.UnsafeAppendNull(); break;
      case Number::kSigned: builder.UnsafeAppend(static_cast<double>(n.as_signed)); break;
      case Number::kUnsigned: builder.UnsafeAppend(static_cast<double>(n.as_unsigned)); break;
      case Number::kDouble: builder.UnsafeAppend(n.as_double); break;
    }
  }
  return builder.Finish();
}

// The double columns of pyarrow's `table` (numbers beyond int64 among them) with pandas'
// numbers of the file; a number pandas refuses is its error.
arrow::Result<std::shared_ptr<arrow::Table>> WithPandasNumbers(const std::string& path,
                                                               std::shared_ptr<arrow::Table> table) {
  std::vector<std::string> keys;
  std::vector<int> positions;
  for (int i = 0; i < table->num_columns(); ++i) {
    if (table->field(i)->type()->id() != arrow::Type::DOUBLE) continue;
    keys.push_back(table->field(i)->name());
    positions.push_back(i);
  }
  if (keys.empty()) return table;
  ARROW_ASSIGN_OR_RAISE(auto numbers, internal::ReadJsonNumbers(path, keys, table->num_rows()));
  if (!numbers) return table;
  for (size_t k = 0; k < keys.size(); ++k) {
    ARROW_ASSIGN_OR_RAISE(auto values, PandasNumbers((*numbers)[k]));
    const int i = positions[k];
    auto field = table->field(i)->WithType(values->type());
    ARROW_ASSIGN_OR_RAISE(table, table->SetColumn(i, std::move(field), std::make_shared<arrow::ChunkedArray>(values)));
  }
  return table;
}

// Whether the first present value of a text column reads as a Python float.
bool StartsWithFloatText(const arrow::ChunkedArray& texts) {
  for (const auto& chunk : texts.chunks()) {
    const auto& strings = static_cast<const arrow::StringArray&>(*chunk);
    for (int64_t i = 0; i < strings.length(); ++i) {
      if (strings.IsNull(i)) continue;
      try {
        py::module_::import("builtins").attr("float")(py::str(std::string(strings.GetView(i))));
        return true;
      } catch (const py::error_already_set&) {
        return false;
      }
    }
  }
  return false;
}

// Texts as pandas' astype("float64") of them, or nothing where a text is not a number.
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> FloatsOfTexts(
    const std::shared_ptr<arrow::ChunkedArray>& texts) {
  if (!StartsWithFloatText(*texts)) return std::nullopt;
  try {
    PyObject* wrapped = arrow::py::wrap_chunked_array(texts);
    if (wrapped == nullptr) throw py::error_already_set();
    py::object values = py::reinterpret_steal<py::object>(wrapped).attr("to_pandas")();
    py::object floats;
    try {
      floats = values.attr("astype")("float64");
    } catch (const py::error_already_set& error) {
      if (error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError)) return std::nullopt;
      throw;
    }
    py::object array = py::module_::import("pyarrow").attr("chunked_array")(
        py::make_tuple(py::module_::import("pyarrow").attr("array")(floats, py::arg("from_pandas") = true)));
    ARROW_ASSIGN_OR_RAISE(auto result, arrow::py::unwrap_chunked_array(array.ptr()));
    return result;
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// Doubles as int64 where every value is present and a whole number int64 holds, as pandas
// turns such a float column into integers.
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> WholeFloatsAsIntegers(
    const std::shared_ptr<arrow::ChunkedArray>& values) {
  if (values->length() == 0 || values->null_count() > 0) return std::nullopt;
  constexpr double kBound = 9223372036854775808.0;  // 2^63
  arrow::Int64Builder builder(zuna::EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(values->length()));
  for (const auto& chunk : values->chunks()) {
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < doubles.length(); ++i) {
      const double v = doubles.Value(i);
      if (!(v >= -kBound && v < kBound) || std::trunc(v) != v) return std::nullopt;
      builder.UnsafeAppend(static_cast<int64_t>(v));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto integers, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(integers));
}

// A date-like column of texts as pandas converts it: texts of integers as epochs where every one
// exceeds pandas' threshold, else the texts (missing values beside them) by pandas.to_datetime
// in the first unit of s, ms, us, ns it takes; nothing where pandas keeps the texts.
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> PandasDatesOfTexts(
    const std::shared_ptr<arrow::ChunkedArray>& texts) {
  try {
    PyObject* wrapped = arrow::py::wrap_chunked_array(texts);
    if (wrapped == nullptr) throw py::error_already_set();
    const py::object values = py::reinterpret_steal<py::object>(wrapped).attr("to_pandas")();
    py::object data = values;
    try {
      py::object integers = values.attr("astype")("int64");
      if (!py::bool_(integers.attr("gt")(kMinEpoch).attr("all")())) return std::nullopt;
      data = integers;
    } catch (const py::error_already_set& error) {
      if (error.matches(PyExc_OverflowError)) return std::nullopt;
      if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
    }
    const py::module_ pandas = py::module_::import("pandas");
    const py::module_ warnings = py::module_::import("warnings");
    py::object quiet = warnings.attr("catch_warnings")();
    quiet.attr("__enter__")();
    py::object dates;
    try {
      warnings.attr("simplefilter")("ignore");
      for (const char* unit : {"s", "ms", "us", "ns"}) {
        try {
          dates = pandas.attr("to_datetime")(data, py::arg("errors") = "raise", py::arg("unit") = unit);
          break;
        } catch (const py::error_already_set& error) {
          if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_OverflowError) &&
              !error.matches(PyExc_TypeError)) {
            throw;
          }
        }
      }
    } catch (...) {
      quiet.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    if (!dates) return std::nullopt;
    if (py::str(dates.attr("dtype").attr("kind")).cast<std::string>() != "M") {
      return arrow::Status::NotImplemented("read_json: dates of several time zones");
    }
    const py::module_ pyarrow = py::module_::import("pyarrow");
    py::object array = pyarrow.attr("chunked_array")(
        py::make_tuple(pyarrow.attr("array")(dates, py::arg("from_pandas") = true)));
    ARROW_ASSIGN_OR_RAISE(auto result, arrow::py::unwrap_chunked_array(array.ptr()));
    return result;
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// pandas' last conversions of a column that is no date: texts of numbers (and missing values
// only) to floats, booleans with missing values to floats, whole floats to integers.
arrow::Result<std::shared_ptr<Column>> WithPandasDtype(std::shared_ptr<Column> column) {
  if (column->Length() == 0) return column;
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  const auto id = values->type()->id();
  if (id == arrow::Type::STRING) {
    ARROW_ASSIGN_OR_RAISE(auto floats, FloatsOfTexts(values));
    if (!floats) return column;
    values = *std::move(floats);
  } else if (id == arrow::Type::NA || (id == arrow::Type::BOOL && values->null_count() > 0)) {
    ARROW_ASSIGN_OR_RAISE(values, zuna::CastChunkedArray(values, arrow::float64()));
  } else if (id != arrow::Type::DOUBLE) {
    return column;
  }
  ARROW_ASSIGN_OR_RAISE(auto integers, WholeFloatsAsIntegers(values));
  if (integers) values = *std::move(integers);
  return ChunkedArrayColumn::Make(column->name, std::move(values));
}

// The column labels pandas gives names read from a file: it converts the column axis as it
// converts values (texts of integers to integers, of other numbers, of epochs and of dates to
// timestamps, "" and "nat" to NaT), so pandas itself converts them, from a line of the names
// alone. Integer and float labels are kept; timestamps are refused by name. `names`: the
// columns' keys in the file (an empty key is a label of its own, as in pandas).
arrow::Result<ZunaTable::Columns> WithPandasLabels(ZunaTable::Columns columns, const std::vector<std::string>& names) {
  if (columns.empty() || names.size() != columns.size()) return columns;
  try {
    py::dict line;
    for (const auto& name : names) line[py::str(name)] = py::none();
    if (py::len(line) != columns.size()) return columns;
    const py::module_ warnings = py::module_::import("warnings");
    py::object quiet = warnings.attr("catch_warnings")();
    quiet.attr("__enter__")();
    py::object labels;
    try {
      warnings.attr("simplefilter")("ignore");
      const py::object text = py::module_::import("io").attr("StringIO")(py::module_::import("json").attr("dumps")(line));
      labels = py::module_::import("pandas").attr("read_json")(text, py::arg("lines") = true).attr("columns").attr("tolist")();
    } catch (...) {
      quiet.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    for (size_t i = 0; i < columns.size(); ++i) {
      const py::handle label = labels[py::int_(i)];
      std::shared_ptr<velocane::Scalar> scalar;
      if (py::isinstance<py::str>(label)) {
        columns[i] = columns[i]->Rename(velocane::ColumnName::Single(names[i]));
        continue;
      }
      if (PyLong_Check(label.ptr()) && !PyBool_Check(label.ptr())) {
        scalar = std::make_shared<velocane::I64Scalar>(label.cast<int64_t>(), true);
      } else if (PyFloat_Check(label.ptr())) {
        scalar = std::make_shared<velocane::F64Scalar>(label.cast<double>(), true);
      } else {
        return arrow::Status::NotImplemented("read_json: column labels that pandas reads as dates (",
                                             std::string(py::str(label)), ")");
      }
      columns[i] = columns[i]->Rename(velocane::ColumnName::Single(std::move(scalar)));
    }
    return columns;
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// pandas decodes the whole file as UTF-8 before it parses: invalid bytes are its
// UnicodeDecodeError, found by Python's decoder on the file's bytes.
arrow::Status CheckUtf8(const std::string& path) {
  try {
    py::object file = py::module_::import("builtins").attr("open")(path, "rb");
    py::object bytes;
    try {
      bytes = file.attr("read")();
    } catch (...) {
      file.attr("close")();
      throw;
    }
    file.attr("close")();
    bytes.attr("decode")("utf-8");
    return arrow::Status::OK();
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

arrow::Result<std::shared_ptr<ZunaTable>> ReadJsonTable(const std::string& path) {
  LUMO_LOG_AT(kJsonKernelsLog, 4) << "read_json: filename=" << path << "\n";
  // pandas takes a path that names no file for JSON text unless it ends like a JSON file.
  if (!std::filesystem::exists(path) && !EndsLikeJsonFile(path)) {
    return arrow::Status::Invalid("ValueError: Expected object or value");
  }
  ARROW_RETURN_NOT_OK(internal::CheckFileToRead(path, /*directory_allowed=*/false,
                                                "File " + path + " does not exist"));
  const std::optional<std::string> head = FileHead(path, 3);
  if (head && *head == "\xEF\xBB\xBF") {
    return arrow::Status::Invalid("ValueError: Expected object or value");
  }
  ReadTable read{arrow::Table::Make(arrow::schema({}), arrow::ChunkedArrayVector{}, 0)};
  if (!head || !head->empty()) {
    ARROW_ASSIGN_OR_RAISE(read, ReadWithPyarrow(path));
  }
  std::shared_ptr<arrow::Table> arrow_table = std::move(read.table);
  if (!read.by_pandas && arrow_table->num_rows() > 0) {
    ARROW_ASSIGN_OR_RAISE(arrow_table, WithPandasNumbers(path, arrow_table));
  }
  if (arrow::Status valid = internal::ValidateFileTable("read_json", path, *arrow_table); !valid.ok()) {
    ARROW_RETURN_NOT_OK(CheckUtf8(path));
    return valid;
  }
  ARROW_ASSIGN_OR_RAISE(auto table, internal::ArrowTableToZunaTable(arrow_table, {}, false));
  ZunaTable::Columns columns = table->data_columns;
  for (auto& column : columns) {
    const bool date_like = IsDateLike(column->name);
    if (date_like && column->Length() > 0 && column->NullCount() == column->Length() &&
        zuna::check_is_numeric(column->Type(), false, false)) {
      // pandas reads a date-like column without any value as NaT.
      ARROW_ASSIGN_OR_RAISE(column, MakeColumnOfNulls(column->Length(), column->name,
                                                      arrow::timestamp(arrow::TimeUnit::NANO)));
      continue;
    }
    if (date_like && arrow::is_floating(column->Type()->id())) {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto stamps, FloatEpochs(values));
      if (stamps) column = ChunkedArrayColumn::Make(column->name, *std::move(stamps));
    } else if (date_like && !read.by_pandas && column->Type()->id() == arrow::Type::STRING &&
               column->Length() > column->NullCount()) {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto stamps, PandasDatesOfTexts(values));
      if (stamps) {
        column = ChunkedArrayColumn::Make(column->name, *std::move(stamps));
        continue;
      }
    } else if (date_like) {
      ARROW_ASSIGN_OR_RAISE(auto unit, EpochUnit(*column));
      if (unit) {
        ARROW_ASSIGN_OR_RAISE(column, internal::CastColumnImpl(column, "datetime64[" + *unit + "]",
                                                               /*skip_integer_null_check=*/true,
                                                               /*parallel=*/true));
      }
    }
    if (column->Type()->id() == arrow::Type::BOOL && column->NullCount() > 0) {
      // pandas reads booleans beside missing values as float64 (1.0, 0.0, NaN).
      ARROW_ASSIGN_OR_RAISE(column, internal::CastColumnImpl(column, "float64", /*skip_integer_null_check=*/true,
                                                             /*parallel=*/true));
      continue;
    }
    const auto& type = column->Type();
    if (type->id() == arrow::Type::TIMESTAMP &&
        static_cast<const arrow::TimestampType&>(*type).unit() != arrow::TimeUnit::NANO) {
      ARROW_ASSIGN_OR_RAISE(column, internal::CastColumnImpl(column, "datetime64[ns]",
                                                             /*skip_integer_null_check=*/true,
                                                             /*parallel=*/true));
    }
    if (!read.by_pandas) {
      ARROW_ASSIGN_OR_RAISE(column, WithPandasDtype(column));
    }
  }
  ARROW_ASSIGN_OR_RAISE(columns, WithPandasLabels(std::move(columns), arrow_table->schema()->field_names()));
  if (!read.by_pandas) return WithMissingAsRead(table->WithDataColumns(std::move(columns)));
  for (size_t i = 0; i < columns.size() && i < read.missing.size(); ++i) {
    columns[i] = MarkedMissing(columns[i], read.missing[i]);
  }
  return table->WithDataColumns(std::move(columns));
}

}  // namespace

llvm::Expected<TableHandle> read_json(const std::string& path) {
  auto table = ReadJsonTable(path);
  if (!table.ok()) return TranslateError(table.status());
  return TableHandle{*std::move(table)};
}

}  // namespace zunabe
