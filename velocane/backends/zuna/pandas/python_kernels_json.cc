// "velocane.read_json": a JSON-lines file through pyarrow's reader, with the dates that
// pandas.read_json gives: integer columns with a date-like name read as epoch timestamps, and
// every timestamp in nanoseconds.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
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
#include "velocane/backends/zuna/pandas/input_validation.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kLogSource = "velocane/backends/zuna/python_kernels_json.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

// pandas' own epoch threshold: a year of seconds. Smaller values are not taken for dates.
constexpr int64_t kMinEpoch = 31536000;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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

// The first unit of s, ms, us, ns in which every value is a nanosecond timestamp, as pandas
// tries them; nothing when the column is not read as dates.
arrow::Result<std::optional<std::string>> EpochUnit(const Column& column) {
  if (!arrow::is_integer(column.Type()->id()) || column.Length() == column.NullCount()) {
    return std::nullopt;
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(EpochRange range, ReadEpochRange(values));
  if (!range.above_threshold || range.beyond_int64) return std::nullopt;
  static const std::pair<const char*, int64_t> kUnits[] = {
      {"s", 1000000000}, {"ms", 1000000}, {"us", 1000}, {"ns", 1}};
  for (const auto& [unit, per_unit] : kUnits) {
    if (range.max <= std::numeric_limits<int64_t>::max() / per_unit) return std::string(unit);
  }
  return std::nullopt;
}

// pandas' decoder refuses a document nested this deep (objects and arrays together).
constexpr int64_t kDepthLimit = 1024;

// One pass over the file before any parser recurses into it: refuses nesting kDepthLimit levels
// deep or deeper (brackets inside strings do not count), and answers whether the file holds
// anything besides white space (pandas reads such a file as an empty frame; pyarrow refuses
// it). A file that cannot be opened is left to the reader.
arrow::Result<bool> ScanLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return true;
  bool content = false;
  std::vector<char> buffer(1 << 16);
  int64_t depth = 0;
  bool in_string = false, escaped = false;
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize read = file.gcount();
    for (std::streamsize i = 0; i < read; ++i) {
      const char c = buffer[static_cast<size_t>(i)];
      content |= !std::isspace(static_cast<unsigned char>(c));
      if (c == '\n') {
        // Each line is a document of its own (a raw newline never belongs to a string).
        depth = 0;
        in_string = escaped = false;
      } else if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        if (++depth >= kDepthLimit) {
          return arrow::Status::Invalid("ValueError: Reached object decoding depth limit");
        }
      } else if ((c == '}' || c == ']') && depth > 0) {
        --depth;
      }
    }
  }
  return content;
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadWithPyarrow(const std::string& path) {
  ARROW_ASSIGN_OR_RAISE(const bool content, ScanLines(path));
  if (!content) return arrow::Table::Make(arrow::schema({}), arrow::ChunkedArrayVector{}, 0);
  try {
    py::object read = py::module_::import("pyarrow.json").attr("read_json")(path);
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    return arrow::py::unwrap_table(read.ptr());
  } catch (const py::error_already_set& error) {
    return PythonErrorToStatus(error);
  }
}

arrow::Result<std::shared_ptr<ZunaTable>> ReadJsonTable(const std::string& path) {
  LUMO_LOG_AT(kLogSource, 4) << "read_json: filename=" << path << "\n";
  ARROW_ASSIGN_OR_RAISE(auto arrow_table, ReadWithPyarrow(path));
  ARROW_RETURN_NOT_OK(internal::ValidateFileTable("read_json", path, *arrow_table));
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
    if (date_like) {
      ARROW_ASSIGN_OR_RAISE(auto unit, EpochUnit(*column));
      if (unit) {
        ARROW_ASSIGN_OR_RAISE(column, internal::CastColumnImpl(column, "datetime64[" + *unit + "]",
                                                               /*skip_integer_null_check=*/true,
                                                               /*parallel=*/true));
      }
    }
    const auto& type = column->Type();
    if (type->id() == arrow::Type::TIMESTAMP &&
        static_cast<const arrow::TimestampType&>(*type).unit() != arrow::TimeUnit::NANO) {
      ARROW_ASSIGN_OR_RAISE(column, internal::CastColumnImpl(column, "datetime64[ns]",
                                                             /*skip_integer_null_check=*/true,
                                                             /*parallel=*/true));
    }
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
