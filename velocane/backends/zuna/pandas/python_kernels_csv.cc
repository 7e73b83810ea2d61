// The CSV kernels: a native read with pandas' rules for names and index columns, and
// pandas.read_csv when the native read fails.
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/python/pyarrow.h>
#include <arrow/util/utf8.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/pandas/arrow_metadata.h"
#include "velocane/backends/zuna/pandas/input_validation.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/cast.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kCsvKernelsLog = "velocane/backends/zuna/python_kernels_csv.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

constexpr char kIndexLevelPrefix[] = "__index_level_";

std::string IndexLevelName(int k) { return kIndexLevelPrefix + std::to_string(k) + "__"; }

// Makes the positions non-negative against `num_fields` and checks them.
arrow::Status NormaliseIndexPositions(std::vector<int32_t>& positions, int num_fields) {
  std::set<int32_t> seen;
  for (auto& p : positions) {
    const int64_t adjusted = p < 0 ? int64_t{p} + num_fields : int64_t{p};
    if (adjusted < 0 || adjusted >= num_fields) {
      return arrow::Status::Invalid("IndexError: index_col: ", adjusted, " is out-of-bound\n");
    }
    p = static_cast<int32_t>(adjusted);
    if (!seen.insert(p).second) {
      return arrow::Status::Invalid("read_csv: index_col: ", p, " is given twice");
    }
  }
  return arrow::Status::OK();
}

// The label of field `i` named `name`, by the naming rule that the table read and its metadata
// share.
std::shared_ptr<velocane::ColumnName> FieldName(const std::string& name, int i, bool is_index) {
  if (is_index) {
    if (name.empty() || name.rfind(kIndexLevelPrefix, 0) == 0) return velocane::ColumnName::None();
    return velocane::ColumnName::Single(name);
  }
  if (name.empty()) return velocane::ColumnName::Single("Unnamed: " + std::to_string(i));
  return velocane::ColumnName::Single(name);
}

std::shared_ptr<velocane::ColumnName> IntegerName(int64_t i) {
  return velocane::ColumnName::Single(std::make_shared<velocane::I64Scalar>(i, true));
}

// The label pandas gives field `i` of a file without header: its position, which pandas' own
// read spells as the field's name.
std::shared_ptr<velocane::ColumnName> GeneratedName(const std::string& name, int i) {
  const bool digits = !name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos;
  return IntegerName(digits ? std::stoll(name) : i);
}

// The columns read with `usecols`: the schema's fields in file order whose names are listed;
// `include` is rewritten in that order (pandas ignores the order of usecols). A name the file
// does not have is refused.
arrow::Result<std::shared_ptr<arrow::Schema>> SelectIncludedColumns(
    const std::shared_ptr<arrow::Schema>& schema, std::vector<std::string>& include) {
  const std::unordered_set<std::string> wanted(include.begin(), include.end());
  std::unordered_set<std::string> found;
  arrow::FieldVector fields;
  std::vector<std::string> ordered;
  for (const auto& field : schema->fields()) {
    if (!wanted.count(field->name()) || !found.insert(field->name()).second) continue;
    fields.push_back(field);
    ordered.push_back(field->name());
  }
  for (const auto& name : wanted) {
    if (!found.count(name)) {
      return arrow::Status::Invalid("read_csv: usecols do not match columns: ", name);
    }
  }
  include = std::move(ordered);
  return arrow::schema(std::move(fields));
}

// pandas.read_csv(path, **kwargs) as the Python layer's options ask; `index_positions` become
// the positions of the frame's index columns once pyarrow has appended them. pandas' own
// exceptions propagate as `py::error_already_set`.
py::object PandasReadCsv(const std::string& path, const velocane::ReadCSVOptions& options,
                         std::vector<int32_t>& index_positions) {
  LUMO_LOG_AT(kCsvKernelsLog, 4) << "pandas.read_csv: filename=" << path << "\n";
  py::object pandas = py::module_::import("pandas");
  py::dict kwargs;
  if (!index_positions.empty()) kwargs["index_col"] = py::cast(index_positions);
  if (!options.include_columns.empty()) kwargs["usecols"] = py::cast(options.include_columns);
  kwargs["delimiter"] = options.delimiter;
  if (!options.names.empty()) kwargs["names"] = py::cast(options.names);
  kwargs["skiprows"] = options.skiprows;
  if (options.autogenerate_column_names) kwargs["header"] = py::none();
  if (!options.default_dtype.empty() && !options.column_types.empty()) {
    py::object default_dtype = py::str(options.default_dtype);
    py::object factory = py::cpp_function([default_dtype]() { return default_dtype; });
    py::object dtypes = py::module_::import("collections").attr("defaultdict")(factory);
    for (const auto& [name, dtype] : options.column_types) dtypes[py::str(name)] = dtype;
    kwargs["dtype"] = dtypes;
  } else if (!options.default_dtype.empty()) {
    kwargs["dtype"] = options.default_dtype;
  } else if (!options.column_types.empty()) {
    kwargs["dtype"] = py::cast(options.column_types);
  }
  if (!options.comment.empty()) kwargs["comment"] = options.comment;
  py::object frame = pandas.attr("read_csv")(path, **kwargs);
  index_positions.clear();

  if (!py::isinstance(frame.attr("index"), pandas.attr("RangeIndex"))) {
    const int64_t c = frame.attr("shape").cast<py::tuple>()[1].cast<int64_t>();
    const int64_t levels = frame.attr("index").attr("nlevels").cast<int64_t>();
    for (int64_t k = 0; k < levels; ++k) index_positions.push_back(static_cast<int32_t>(c + k));
  }
  return frame;
}

// The Arrow table of pyarrow.Table.from_pandas(frame, preserve_index=...). Python failures are
// kept for the bridge to raise.
arrow::Result<std::shared_ptr<arrow::Table>> PandasFrameToArrow(const py::object& frame,
                                                                bool preserve_index) {
  try {
    py::object pyarrow = py::module_::import("pyarrow");
    py::object table = pyarrow.attr("Table").attr("from_pandas")(
        frame, py::arg("preserve_index") = preserve_index);
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    return arrow::py::unwrap_table(table.ptr());
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// Arrow reads an integer beyond int64 as a float64 that loses digits, where pandas gives uint64
// or the digits as text: a float64 column with a value outside the int64 range is left to pandas.
arrow::Status RefuseIntegersBeyondInt64(const arrow::Table& table) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  for (const auto& column : table.columns()) {
    if (column->type()->id() != arrow::Type::DOUBLE || column->length() == column->null_count()) {
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(arrow::Datum range, arrow::compute::MinMax(column));
    const auto& pair = range.scalar_as<arrow::StructScalar>().value;
    const double min = static_cast<const arrow::DoubleScalar&>(*pair[0]).value;
    const double max = static_cast<const arrow::DoubleScalar&>(*pair[1]).value;
    // (-2^63 - 1 rounds to -2^63: a value at the bound may lie past it)
    if (min <= -kTwoTo63 || max >= kTwoTo63) {
      return arrow::Status::NotImplemented("read_csv: a number outside the int64 range");
    }
  }
  return arrow::Status::OK();
}

// Arrow parses NaN in any spelling as a float; pandas takes only its missing-value texts (which
// Arrow reads as nulls) and keeps a column with another spelling ("NAN", "+nan") as texts. A
// NaN in a float column read natively is such a spelling: the file is left to pandas.
arrow::Status RefuseNaNTexts(const arrow::Table& table) {
  for (const auto& column : table.columns()) {
    if (column->type()->id() != arrow::Type::DOUBLE && column->type()->id() != arrow::Type::FLOAT) continue;
    for (const auto& chunk : column->chunks()) {
      const auto has_nan = [&](const auto& values) {
        for (int64_t i = 0; i < values.length(); ++i) {
          if (values.IsValid(i) && std::isnan(values.Value(i))) return true;
        }
        return false;
      };
      const bool found = chunk->type_id() == arrow::Type::DOUBLE
                             ? has_nan(static_cast<const arrow::DoubleArray&>(*chunk))
                             : has_nan(static_cast<const arrow::FloatArray&>(*chunk));
      if (found) return arrow::Status::NotImplemented("read_csv: a NaN that is no missing-value text");
    }
  }
  return arrow::Status::OK();
}

// Arrow checks the values' UTF-8, not the header's: a name that is no UTF-8 is left to pandas,
// whose decoder's error (on the text around it) is the answer.
arrow::Status RefuseUndecodedNames(const arrow::Table& table) {
  for (const auto& field : table.schema()->fields()) {
    if (!arrow::util::ValidateUTF8(field->name())) {
      return arrow::Status::NotImplemented("read_csv: a name that is no UTF-8");
    }
  }
  return arrow::Status::OK();
}

// Whether `text` is blank to pandas' tokenizer: spaces and tabs only.
bool IsBlankLine(std::string_view text) {
  return !text.empty() && text.find_first_not_of(" \t") == std::string_view::npos;
}

// pandas skips lines of spaces and tabs as it skips empty lines; Arrow reads them as a field of a
// file of one column (as its header, or as a value), where they are left to pandas. (In a file
// of several columns such a line is a short row, which Arrow refuses.)
arrow::Status RefuseBlankLines(const arrow::Table& table) {
  if (table.num_columns() != 1) return arrow::Status::OK();
  const auto refuse = [] { return arrow::Status::NotImplemented("read_csv: a line of white space"); };
  if (IsBlankLine(table.field(0)->name())) return refuse();
  if (table.column(0)->type()->id() != arrow::Type::STRING) return arrow::Status::OK();
  for (const auto& chunk : table.column(0)->chunks()) {
    const auto& texts = static_cast<const arrow::StringArray&>(*chunk);
    for (int64_t i = 0; i < texts.length(); ++i) {
      if (texts.IsValid(i) && IsBlankLine(texts.GetView(i))) return refuse();
    }
  }
  return arrow::Status::OK();
}

// Dtype names the native reader reads as another name's type ("object" holds texts, as "str").
std::string NativeCsvDtypeName(const std::string& dtype) {
  return dtype == "object" || dtype == "O" || dtype == "U" ? "str" : dtype;
}

// The Arrow type the native reader gives a column of `dtype`. A dtype name is never a reason to
// read with pandas: one pandas knows that the cast table does not name (its nullable dtypes,
// int16, timedelta64, ...) is refused in its name, an unknown one with pandas' TypeError.
arrow::Result<std::shared_ptr<arrow::DataType>> NativeCsvType(const std::string& dtype) {
  // pandas parses no times or complex numbers by dtype
  const auto starts = [&](const char* prefix) { return dtype.rfind(prefix, 0) == 0; };
  if (starts("datetime64") || starts("timedelta64") || starts("complex")) {
    return arrow::Status::Invalid("TypeError: the dtype ", dtype, " is not supported for parsing",
                                  starts("datetime64") ? ", pass this column using parse_dates instead" : "");
  }
  auto type = toArrowDataType(NativeCsvDtypeName(dtype));
  if (type.ok()) return type;
  try {
    py::module_::import("pandas").attr("api").attr("types").attr("pandas_dtype")(dtype);
  } catch (const py::error_already_set&) {
    return type.status();
  }
  return arrow::Status::NotImplemented("read_csv: dtype '", dtype, "' is not supported");
}

// The whole read: native, then pandas. pandas' exceptions propagate as `py::error_already_set`.
// Whether the columns take their positions for labels: a file without a header, unless names
// are given (which pandas takes whatever the header).
bool IntegerLabels(const velocane::ReadCSVOptions& options) {
  return options.autogenerate_column_names && options.names.empty();
}

arrow::Result<std::shared_ptr<ZunaTable>> ReadCsvTable(const std::string& path,
                                                       const velocane::ReadCSVOptions& options) {
  LUMO_LOG_AT(kCsvKernelsLog, 4) << "read_csv: filename=" << path << "\n";
  ARROW_ASSIGN_OR_RAISE(auto zuna_options, internal::GetZunaReadCsvOptions(options));
  // A signal that Python has to handle (Ctrl-C) stops a long read between blocks; its
  // exception is raised once the read has stopped.
  std::optional<py::error_already_set> interrupted;
  zuna_options.interrupt_check = [&interrupted]() -> arrow::Status {
    if (PyErr_CheckSignals() == 0) return arrow::Status::OK();
    interrupted.emplace();
    return arrow::Status::Cancelled("read_csv: interrupted");
  };
  std::vector<int32_t> index_positions = options.index_col;
  auto native = [&]() -> arrow::Result<std::shared_ptr<arrow::Table>> {
    ARROW_ASSIGN_OR_RAISE(auto schema, internal::validate_inputs_and_get_schema(
                                           path, zuna_options, index_positions));
    return zuna::ReadCsv(path, zuna_options, schema);
  }();
  if (interrupted) throw *std::move(interrupted);
  if (native.ok()) ARROW_RETURN_NOT_OK(internal::ValidateFileTable("read_csv", path, **native));
  arrow::Status refused = native.ok() ? RefuseIntegersBeyondInt64(**native) : native.status();
  if (refused.ok()) refused = RefuseBlankLines(**native);
  if (refused.ok()) refused = RefuseNaNTexts(**native);
  if (refused.ok()) refused = RefuseUndecodedNames(**native);
  if (refused.ok()) {
    return internal::ArrowTableToZunaTable(*native, index_positions,
                                           IntegerLabels(options), &options);
  }
  LUMO_LOG_AT(kCsvKernelsLog, 4) << "fallback_attr: name=pandas.read_csv reason=" << refused.message() << "\n";
  if (internal::PandasOpensRemotely(path)) {
    return arrow::Status::IOError("read_csv: only local file paths are supported: ", path);
  }
  py::object frame = PandasReadCsv(path, options, index_positions);
  ARROW_ASSIGN_OR_RAISE(auto table, PandasFrameToArrow(frame, !index_positions.empty()));
  return internal::ArrowTableToZunaTable(table, index_positions,
                                         IntegerLabels(options), &options);
}

}  // namespace

namespace internal {

bool PandasOpensRemotely(const std::string& path) {
  py::object common = py::module_::import("pandas.io.common");
  // The text as pandas' reader sees it, then the two tests that choose its way of opening.
  py::object text = common.attr("stringify_path")(py::str(path));
  return common.attr("is_url")(text).cast<bool>() || common.attr("is_fsspec_url")(text).cast<bool>();
}

// Every spelling of `word` in upper and lower case: pandas reads booleans from "true" and
// "false" in any case and from nothing else (Arrow's defaults also take "1" and "0", which
// made a column of "True" beside "1" booleans where pandas keeps the texts).
std::vector<std::string> EveryCaseOf(const std::string& word) {
  std::vector<std::string> spellings{""};
  for (char c : word) {
    std::vector<std::string> longer;
    for (const auto& prefix : spellings) {
      longer.push_back(prefix + static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      longer.push_back(prefix + static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    spellings = std::move(longer);
  }
  return spellings;
}

arrow::Result<zuna::ReadCSVOptions> GetZunaReadCsvOptions(const velocane::ReadCSVOptions& options) {
  if (options.delimiter.size() != 1) {
    return arrow::Status::Invalid("read_csv: delimiter must be single character");
  }
  zuna::ReadCSVOptions result;
  result.other_types_as_string = true;
  result.convert_options.strings_can_be_null = true;
  // pandas' missing-value texts: Arrow's, with "None" and "<NA>"
  for (const char* text : {"None", "<NA>"}) result.convert_options.null_values.emplace_back(text);
  result.convert_options.true_values = EveryCaseOf("true");
  result.convert_options.false_values = EveryCaseOf("false");
  if (!options.include_columns.empty()) {
    result.convert_options.include_columns = options.include_columns;
  }
  result.parse_options.delimiter = options.delimiter[0];
  result.read_options.column_names = options.names;
  result.read_options.skip_rows = options.skiprows;
  result.read_options.autogenerate_column_names = options.autogenerate_column_names;
  result.comment = options.comment;
  result.block_size = GetBackendOptions().block_size;
  if (!options.default_dtype.empty()) {
    ARROW_ASSIGN_OR_RAISE(result.default_type, NativeCsvType(options.default_dtype));
  }
  for (const auto& [name, dtype] : options.column_types) {
    ARROW_ASSIGN_OR_RAISE(result.convert_options.column_types[name], NativeCsvType(dtype));
  }
  return result;
}

arrow::Result<std::shared_ptr<arrow::Schema>> validate_inputs_and_get_schema(
    const std::string& path, zuna::ReadCSVOptions& options, std::vector<int32_t>& index_positions) {
  auto& include = options.convert_options.include_columns;
  if (options.read_options.column_names.empty()) {
    std::shared_ptr<arrow::Schema> schema;
    if (include.empty()) {
      ARROW_ASSIGN_OR_RAISE(schema, zuna::ReadCsvSchema(path, options));
    } else {
      // The file's own order decides; index positions count among the used columns.
      zuna::ReadCSVOptions all = options;
      all.convert_options.include_columns.clear();
      ARROW_ASSIGN_OR_RAISE(auto full, zuna::ReadCsvSchema(path, all));
      ARROW_ASSIGN_OR_RAISE(schema, SelectIncludedColumns(full, include));
    }
    ARROW_RETURN_NOT_OK(NormaliseIndexPositions(index_positions, schema->num_fields()));
    return schema;
  }
  if (!include.empty()) {
    return arrow::Status::NotImplemented("read_csv: usecols together with names");
  }

  if (std::set<std::string>(options.read_options.column_names.begin(),
                            options.read_options.column_names.end())
          .size() != options.read_options.column_names.size()) {
    return arrow::Status::Invalid("read_csv: names are given twice");
  }
  std::vector<std::string> names = std::move(options.read_options.column_names);
  options.read_options.column_names.clear();
  zuna::ReadCSVOptions inference = options;
  inference.read_options.autogenerate_column_names = true;
  ARROW_ASSIGN_OR_RAISE(auto schema, zuna::ReadCsvSchema(path, inference));
  const int64_t F = schema->num_fields();
  const int64_t N = static_cast<int64_t>(names.size());
  const int64_t K = static_cast<int64_t>(index_positions.size());
  std::vector<std::string> final_names;
  if (F == N) {
    ARROW_RETURN_NOT_OK(NormaliseIndexPositions(index_positions, static_cast<int>(F)));
    final_names = names;
  } else if (K == 0 && F > N) {
    for (int64_t k = 0; k < F - N; ++k) {
      index_positions.push_back(static_cast<int32_t>(k));
      final_names.push_back(IndexLevelName(static_cast<int>(k)));
    }
    final_names.insert(final_names.end(), names.begin(), names.end());
  } else if (K == 0) {
    return arrow::Status::Invalid("Expected ", N, " fields, Observed: ", F, "\n");
  } else if (F == N + K) {
    ARROW_RETURN_NOT_OK(NormaliseIndexPositions(index_positions, static_cast<int>(F)));
    const std::set<int32_t> positions(index_positions.begin(), index_positions.end());
    size_t next = 0;
    int k = 0;
    for (int64_t j = 0; j < F; ++j) {
      final_names.push_back(positions.count(static_cast<int32_t>(j)) ? IndexLevelName(k++)
                                                                       : names[next++]);
    }
  } else {
    return arrow::Status::Invalid("Expected ", N + K, " fields, Observed: ", F, "\n");
  }
  ARROW_ASSIGN_OR_RAISE(schema, schema->WithNames(final_names));
  options.read_options.column_names = std::move(final_names);
  options.read_options.autogenerate_column_names = false;
  return schema;
}

arrow::Result<std::shared_ptr<ZunaTable>> ArrowTableToZunaTable(
    const std::shared_ptr<arrow::Table>& table, const std::vector<int32_t>& index_positions,
    bool rename, const velocane::ReadCSVOptions* dtypes) {
  LUMO_LOG_AT(kCsvKernelsLog, 4) << "ArrowTableToZunaTable block_size=" << GetBackendOptions().block_size << "\n";
  if (lumo::log::LogMessage::getMinLogLevel() >= 4) {
    for (int i = 0; i < table->num_columns(); ++i) {
      LUMO_LOG_AT(kCsvKernelsLog, 4) << "ArrowTableToZunaTable column[" << i
                  << "] num_chunks=" << table->column(i)->num_chunks()
                  << " type=" << table->column(i)->type()->ToString() << "\n";
    }
  }
  const int num_fields = table->num_columns();
  std::vector<bool> is_index(num_fields, false);
  for (int32_t p : index_positions) {
    if (p < 0 || p >= num_fields) {
      return arrow::Status::Invalid("IndexError: index_col: ", p, " is out-of-bound\n");
    }
    is_index[p] = true;
  }
  const auto& null_type = GetBackendOptions().null_column_type;
  std::vector<std::shared_ptr<Column>> columns(num_fields);
  for (int i = 0; i < num_fields; ++i) {
    auto array = table->column(i);
    // All-null columns read as float64 NaN, as pandas reads an empty column; categorical
    // columns stay categorical, and a dtype the caller gives stays (pandas' object column of
    // NaN for "str").
    const bool typed = dtypes != nullptr && (!dtypes->default_dtype.empty() ||
                                             dtypes->column_types.count(table->field(i)->name()) > 0);
    const bool all_null = array->length() > 0 && array->null_count() == array->length();
    if (typed && all_null && array->type()->id() == arrow::Type::NA) {
      ARROW_ASSIGN_OR_RAISE(array, zuna::MakeChunkedArrayOfNull(array->length(), arrow::utf8()));
    } else if (!typed && null_type && all_null && !array->type()->Equals(*null_type) &&
               array->type()->id() != arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(array, zuna::MakeChunkedArrayOfNull(array->length(), null_type));
    }
    if (is_index[i] && array->type()->id() == arrow::Type::BOOL && array->null_count() > 0) {
      // pandas' parser makes an index of booleans beside missing values floats (1.0, 0.0, NaN)
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::float64()));
    }
    const std::string& field = table->field(i)->name();
    // (pandas labels the columns of a file without header by their positions, index columns too)
    const bool generated = rename && (!is_index[i] || field.rfind(kIndexLevelPrefix, 0) != 0);
    columns[i] = ChunkedArrayColumn::Make(generated ? GeneratedName(field, i) : FieldName(field, i, is_index[i]),
                                          std::move(array));
  }
  ZunaTable::Columns index_columns;
  for (int32_t p : index_positions) index_columns.push_back(columns[p]);
  ZunaTable::Columns data_columns;
  for (int i = 0; i < num_fields; ++i) {
    if (is_index[i]) continue;
    data_columns.push_back(columns[i]);
  }
  if (index_columns.empty()) {
    index_columns.push_back(RangeColumn::Make(Range{0, table->num_rows(), 1}));
  }
  return ZunaTable::Make(std::move(data_columns), std::move(index_columns),
                         velocane::ColumnName::None(), index_positions.size() > 1,
                         table->num_rows());
}

arrow::Result<std::shared_ptr<velocane::Metadata>> ArrowSchemaToMetadata(
    const std::shared_ptr<arrow::Schema>& schema, const std::vector<int32_t>& index_positions) {
  const int num_fields = schema->num_fields();
  std::vector<bool> is_index(num_fields, false);
  for (int32_t p : index_positions) {
    if (p < 0 || p >= num_fields) {
      return arrow::Status::Invalid("IndexError: index_col: ", p, " is out-of-bound\n");
    }
    is_index[p] = true;
  }
  velocane::Metadata::Columns data, index;
  for (int i = 0; i < num_fields; ++i) {
    if (is_index[i]) continue;
    data.push_back(std::make_shared<velocane::ColumnMetadata>(
        FieldName(schema->field(i)->name(), i, false)));
  }
  // Index levels in the order of the positions, as the table read has them; without any, the
  // table's default range index.
  for (int32_t p : index_positions) {
    index.push_back(std::make_shared<velocane::ColumnMetadata>(
        FieldName(schema->field(p)->name(), p, true)));
  }
  if (index.empty()) {
    index.push_back(std::make_shared<velocane::ColumnMetadata>(velocane::ColumnName::None()));
  }
  const int levels = data.empty() ? 1 : std::max(1, data.front()->name->LevelCount());
  return std::make_shared<velocane::Metadata>(
      data, index, velocane::ColumnName::MakeDefaultColumnNames(levels, false),
      index.size() > 1);
}

}  // namespace internal

llvm::Expected<TableHandle> read_csv(const std::string& path,
                                     const velocane::ReadCSVOptions& options) {
  try {
    auto table = ReadCsvTable(path, options);
    if (!table.ok()) return TranslateError(table.status());
    // (pandas' read_csv marks every missing value NaN, booleans beside them too)
    return TableHandle{WithMissingAsRead(*table, MissingMarker::kNaN)};
  } catch (const py::error_already_set& error) {
    return PythonErrorToKernelError(error);
  }
}

llvm::Expected<TableHandle> read_csv_with_metadata(const std::string& path,
                                                   const velocane::ReadCSVOptions& options,
                                                   const velocane::Metadata&) {
  return read_csv(path, options);
}

llvm::Expected<std::shared_ptr<velocane::Metadata>> read_csv_metadata(
    const std::string& path, const velocane::ReadCSVOptions& options) {
  auto zuna_options = internal::GetZunaReadCsvOptions(options);
  if (!zuna_options.ok()) return TranslateError(zuna_options.status());
  std::vector<int32_t> index_positions = options.index_col;
  std::shared_ptr<velocane::Metadata> metadata;
  auto schema = internal::validate_inputs_and_get_schema(path, *zuna_options, index_positions);
  if (schema.ok()) {
    auto made = internal::ArrowSchemaToMetadata(*schema, index_positions);
    if (!made.ok()) return TranslateError(made.status());
    metadata = *std::move(made);
    if (IntegerLabels(options)) {
      // (the columns' positions in the file, as the table read names them)
      const std::set<int32_t> index(index_positions.begin(), index_positions.end());
      velocane::Metadata::Columns data, levels;
      for (int32_t i = 0; data.size() < metadata->dataColumns.size(); ++i) {
        if (index.count(i) == 0) data.push_back(std::make_shared<velocane::ColumnMetadata>(IntegerName(i)));
      }
      for (int32_t p : index_positions) levels.push_back(std::make_shared<velocane::ColumnMetadata>(IntegerName(p)));
      metadata = std::make_shared<velocane::Metadata>(data, levels.empty() ? metadata->indexColumns : levels,
                                                      metadata->column_index_names, metadata->isMultiLevelRowIndex);
    }
  } else {
    auto table = read_csv(path, options);
    if (!table) return table.takeError();
    metadata = MakeMetadata(table->table);
  }
  LUMO_LOG_AT(kCsvKernelsLog, 4) << "read_csv_metadata metadata=" << metadata->ToString() << "\n";
  return metadata;
}

}  // namespace zunabe
