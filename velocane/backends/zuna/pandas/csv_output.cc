// "velocane.to_csv" and "velocane.write_csv": a table as the CSV text pandas writes.
#include "velocane/backends/zuna/pandas/csv_output.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/file.h>
#include <arrow/util/float16.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/parquet_document.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/temporal_text.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/table/time_text.h"
#include "zuna/src/zuna/common/float_format.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/time_unit.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kCsvOutputLog = "velocane/backends/zuna/csv_output.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

constexpr char kMultiLevelHeader[] =
    "to_csv supports only single-level scalar column name. "
    "You may specify header=False or rename the columns "
    "to avoid this error.";

// Python's csv quoting constants.
enum Quoting : int32_t {
  kQuoteMinimal = 0,
  kQuoteAll = 1,
  kQuoteNonNumeric = 2,
  kQuoteNone = 3,
  kQuoteStrings = 4,
  kQuoteNotNull = 5,
};

// One column in pandas' text: a text per row (null: missing, written as the null text), and
// which rows are numbers (Python's int, float or bool), which QUOTE_NONNUMERIC and
// QUOTE_STRINGS leave unquoted.
// What Python's csv writer is handed for a field: a str, a number (int, float, bool) or another
// object (bytes, a Timestamp or Timedelta, a date): QUOTE_NONNUMERIC quotes all but numbers,
// QUOTE_STRINGS only the str.
enum class FieldKind : uint8_t { kText, kNumber, kObject };

struct CsvColumn {
  std::shared_ptr<arrow::ChunkedArray> text;
  bool numbers = false;
  bool objects = false;  // Python objects that are neither str nor numbers
  // Per row, for a column of mixed values (overrides `numbers` and `objects`).
  std::vector<FieldKind> row_kinds;

  FieldKind Kind() const { return numbers ? FieldKind::kNumber : objects ? FieldKind::kObject : FieldKind::kText; }
};

// Each chunk of `column` through `format` (chunk -> utf8 chunk), one pool task per chunk.
template <typename Format>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FormatChunks(
    const std::shared_ptr<arrow::ChunkedArray>& column, Format&& format) {
  arrow::ArrayVector chunks(column->num_chunks());
  ARROW_RETURN_NOT_OK(zuna::internal::ParallelFor(column->num_chunks(), [&](int i) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(chunks[i], format(*column->chunk(i)));
    return arrow::Status::OK();
  }));
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::utf8());
}

// A utf8 array of text(k) for every valid slot k (text may refuse a value by returning false).
template <typename Text>
arrow::Result<std::shared_ptr<arrow::Array>> BuildText(const arrow::Array& chunk, Text&& text) {
  arrow::StringBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(chunk.length()));
  std::string value;
  for (int64_t k = 0; k < chunk.length(); ++k) {
    if (chunk.IsNull(k) || !text(k, value)) {
      ARROW_RETURN_NOT_OK(builder.AppendNull());
    } else {
      ARROW_RETURN_NOT_OK(builder.Append(value));
    }
  }
  return builder.Finish();
}

// Floats as `Repr` writes them; NaN is a missing value.
template <typename ArrayType, typename Repr>
arrow::Result<std::shared_ptr<arrow::Array>> FloatChunk(const arrow::Array& chunk) {
  const auto& values = static_cast<const ArrayType&>(chunk);
  return BuildText(chunk, [&](int64_t k, std::string& out) {
    const auto v = values.Value(k);
    if (v != v) return false;
    out = zuna::FloatRepr(static_cast<Repr>(v));
    return true;
  });
}

// Half floats as NumPy's str of a float16; NaN is a missing value.
arrow::Result<std::shared_ptr<arrow::Array>> HalfFloatChunk(const arrow::Array& chunk) {
  const auto& values = static_cast<const arrow::HalfFloatArray&>(chunk);
  return BuildText(chunk, [&](int64_t k, std::string& out) {
    if (arrow::util::Float16::FromBits(values.Value(k)).is_nan()) return false;
    out = zuna::HalfFloatRepr(values.Value(k));
    return true;
  });
}

// NumPy's str of the column's own float type (`native`), else Python's repr of the value as a
// float64, which pandas hands the csv writer under every quoting but QUOTE_MINIMAL.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FloatText(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                            bool native) {
  if (column->type()->id() == arrow::Type::FLOAT) {
    return FormatChunks(column, native ? FloatChunk<arrow::FloatArray, float> : FloatChunk<arrow::FloatArray, double>);
  }
  return FormatChunks(column, FloatChunk<arrow::DoubleArray, double>);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> BoolText(const std::shared_ptr<arrow::ChunkedArray>& column) {
  return FormatChunks(column, [](const arrow::Array& chunk) {
    const auto& values = static_cast<const arrow::BooleanArray&>(chunk);
    return BuildText(chunk, [&](int64_t k, std::string& out) {
      out = values.Value(k) ? "True" : "False";
      return true;
    });
  });
}

// The fraction digits a time of day needs: 0 none, 3, 6 or 9.
int FractionDigits(int64_t nanos_of_second) {
  if (nanos_of_second % 1000 != 0) return 9;
  if (nanos_of_second % 1000000 != 0) return 6;
  return nanos_of_second != 0 ? 3 : 0;
}

// Timestamps as pandas writes them. A naive column shares one layout: the date alone when
// every value is midnight, else date and time with the fraction the finest value needs. A
// zoned value (and every value with `each_alone`, as str of a Timestamp) takes its own: no
// fraction, or 6 or 9 digits; a zoned one ends with its UTC offset (and its seconds, where it
// has some). `walls`, where given, are pandas' wall times of the zoned values.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TimestampText(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                                bool each_alone,
                                                                const std::shared_ptr<arrow::ChunkedArray>& walls) {
  const auto& type = static_cast<const arrow::TimestampType&>(*column->type());
  const int64_t per_second = zuna::TicksPerSecond(type.unit());
  const int64_t to_nanos = 1000000000 / per_second;
  const int64_t day_units = per_second * 86400;
  std::shared_ptr<arrow::ChunkedArray> local = column, utc_chunks = column;
  const bool zoned = !type.timezone().empty();
  each_alone = each_alone || zoned;
  if (zoned && walls != nullptr) {
    local = walls;
  } else if (zoned) {
    ARROW_ASSIGN_OR_RAISE(local, PandasWallTimes(column));
  }
  // The column's layout: -1 the date only, else the fraction digits of the finest value.
  int shared_digits = -1;
  if (!each_alone) {
    for (const auto& chunk : local->chunks()) {
      const auto& values = static_cast<const arrow::TimestampArray&>(*chunk);
      for (int64_t k = 0; k < values.length(); ++k) {
        if (values.IsNull(k)) continue;
        const int64_t nanos = (values.Value(k) - FloorDivide(values.Value(k), day_units) * day_units) * to_nanos;
        if (nanos != 0) shared_digits = std::max(shared_digits, FractionDigits(nanos % 1000000000));
      }
    }
  }
  arrow::ArrayVector chunks;
  // (the wall times in the values' chunks; a column without rows has none to write)
  if (zoned && column->length() == 0) {
    local = column;
  } else if (zoned && local->num_chunks() != column->num_chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto one, arrow::Concatenate(local->chunks()));
    local = std::make_shared<arrow::ChunkedArray>(std::move(one));
    ARROW_ASSIGN_OR_RAISE(auto same, arrow::Concatenate(column->chunks()));
    utc_chunks = std::make_shared<arrow::ChunkedArray>(std::move(same));
  }
  for (int c = 0; c < local->num_chunks(); ++c) {
    const auto& values = static_cast<const arrow::TimestampArray&>(*local->chunk(c));
    const auto& utc = static_cast<const arrow::TimestampArray&>(*utc_chunks->chunk(c));
    ARROW_ASSIGN_OR_RAISE(auto text, BuildText(values, [&](int64_t k, std::string& out) {
      const int64_t v = values.Value(k);
      const int64_t days = FloorDivide(v, day_units);
      const int64_t nanos = (v - days * day_units) * to_nanos;
      // pandas writes the year without leading zeros.
      const CivilDay civil = CivilFromDays(days);
      char buffer[96];
      int n = std::snprintf(buffer, sizeof(buffer), "%" PRId64 "-%02d-%02d", civil.year, civil.month, civil.day);
      const int64_t fraction = nanos % 1000000000;
      int digits = shared_digits;
      if (each_alone) digits = fraction == 0 ? 0 : FractionDigits(fraction) == 9 ? 9 : 6;
      if (digits >= 0) {
        const int64_t seconds = nanos / 1000000000;
        n += std::snprintf(buffer + n, sizeof(buffer) - n, " %02d:%02d:%02d", static_cast<int>(seconds / 3600),
                           static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
        if (digits == 9) {
          n += std::snprintf(buffer + n, sizeof(buffer) - n, ".%09" PRId64, fraction);
        } else if (digits == 6) {
          n += std::snprintf(buffer + n, sizeof(buffer) - n, ".%06" PRId64, fraction / 1000);
        } else if (digits == 3) {
          n += std::snprintf(buffer + n, sizeof(buffer) - n, ".%03" PRId64, fraction / 1000000);
        }
      }
      if (zoned) {
        const int64_t offset = (v - utc.Value(k)) / per_second;
        const int64_t magnitude = offset < 0 ? -offset : offset;
        n += std::snprintf(buffer + n, sizeof(buffer) - n, "%c%02d:%02d", offset < 0 ? '-' : '+',
                           static_cast<int>(magnitude / 3600), static_cast<int>(magnitude / 60 % 60));
        if (magnitude % 60 != 0) {
          n += std::snprintf(buffer + n, sizeof(buffer) - n, ":%02d", static_cast<int>(magnitude % 60));
        }
      }
      out.assign(buffer, static_cast<size_t>(n));
      return true;
    }));
    chunks.push_back(std::move(text));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::utf8());
}

// A duration as pandas prints it: "<days> days" alone in `days_only`, else with the time of
// day ("-1 days +23:59:59.999999999").
std::string DurationText(int64_t nanos, bool days_only) {
  constexpr int64_t kDay = 86400LL * 1000000000LL;
  return days_only ? std::to_string(FloorDivide(nanos, kDay)) + " days" : zunabe::DurationText(nanos);
}

// Durations as pandas writes a column of them: days alone when every value is whole days
// (never with `each_alone`, as str of a Timedelta), else each with its time of day.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DurationText(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                               bool each_alone) {
  const auto unit = static_cast<const arrow::DurationType&>(*column->type()).unit();
  const int64_t to_nanos = 1000000000 / zuna::TicksPerSecond(unit);
  constexpr int64_t kDay = 86400LL * 1000000000LL;
  bool days_only = !each_alone;
  for (const auto& chunk : column->chunks()) {
    const auto& values = static_cast<const arrow::DurationArray&>(*chunk);
    for (int64_t k = 0; k < values.length() && days_only; ++k) {
      if (!values.IsNull(k) && (values.Value(k) * to_nanos) % kDay != 0) days_only = false;
    }
  }
  return FormatChunks(column, [&](const arrow::Array& chunk) {
    const auto& values = static_cast<const arrow::DurationArray&>(chunk);
    return BuildText(chunk, [&](int64_t k, std::string& out) {
      int64_t nanos = 0;
      if (__builtin_mul_overflow(values.Value(k), to_nanos, &nanos)) return false;
      out = DurationText(nanos, days_only);
      return true;
    });
  });
}

// Python's repr of bytes: b'...' (b"..." when it holds a ' and no "), escapes for the rest.
std::string BytesRepr(std::string_view bytes) {
  const bool double_quotes = bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos;
  const char quote = double_quotes ? '"' : '\'';
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "b";
  out += quote;
  for (unsigned char byte : bytes) {
    if (byte == static_cast<unsigned char>(quote) || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += quote;
  return out;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> BytesText(const std::shared_ptr<arrow::ChunkedArray>& column) {
  ARROW_ASSIGN_OR_RAISE(auto binary, arrow::compute::Cast(column, arrow::large_binary()));
  return FormatChunks(binary.chunked_array(), [](const arrow::Array& chunk) {
    const auto& values = static_cast<const arrow::LargeBinaryArray&>(chunk);
    return BuildText(chunk, [&](int64_t k, std::string& out) {
      out = BytesRepr(values.GetView(k));
      return true;
    });
  });
}

// str() of every value as pandas holds it, for the types without a text of their own here
// (lists, dates, decimals): pandas hands the csv writer the objects themselves.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonText(const std::shared_ptr<arrow::ChunkedArray>& column) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame,
                          to_pandas_columns({ChunkedArrayColumn::Make(column)}));
    py::list values = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)]
                          .attr("tolist")();
    py::object isna = py::module_::import("pandas").attr("isna");
    arrow::StringBuilder builder;
    for (const py::handle value : values) {
      const py::object missing = isna(value);
      if (py::isinstance<py::bool_>(missing) && missing.cast<bool>()) {
        ARROW_RETURN_NOT_OK(builder.AppendNull());
      } else {
        ARROW_RETURN_NOT_OK(builder.Append(py::str(value).cast<std::string>()));
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto text, builder.Finish());
    return std::make_shared<arrow::ChunkedArray>(std::move(text));
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

bool IsNumberType(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id()) || type.id() == arrow::Type::BOOL ||
         type.id() == arrow::Type::DECIMAL128;
}

arrow::Result<CsvColumn> CsvValues(const std::shared_ptr<arrow::ChunkedArray>& column, bool quoting, bool objects,
                                   const std::shared_ptr<arrow::ChunkedArray>& walls = nullptr);

// An object column of mixed values: each member in the text of its kind (a time as str of a
// Timestamp or Timedelta), and per row the kind of field it is.
arrow::Result<CsvColumn> MixedText(const std::shared_ptr<arrow::ChunkedArray>& column) {
  CsvColumn out;
  out.row_kinds.reserve(static_cast<size_t>(column->length()));
  arrow::ArrayVector chunks;
  for (const auto& chunk : column->chunks()) {
    const auto& mixed = static_cast<const arrow::SparseUnionArray&>(*chunk);
    std::vector<std::shared_ptr<arrow::StringArray>> members;
    std::vector<FieldKind> kinds;
    for (int m = 0; m < mixed.num_fields(); ++m) {
      const auto& member = mixed.field(m);
      if (mixed.union_type()->field(m)->name() == kDecimalMember) {
        // (Python's decimals: their text, a number to the csv module's quoting)
        members.push_back(std::static_pointer_cast<arrow::StringArray>(member));
        kinds.push_back(FieldKind::kNumber);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(CsvColumn text, CsvValues(std::make_shared<arrow::ChunkedArray>(member),
                                                       /*quoting=*/true, /*objects=*/true));
      ARROW_ASSIGN_OR_RAISE(auto flat, arrow::Concatenate(text.text->chunks()));
      members.push_back(std::static_pointer_cast<arrow::StringArray>(flat));
      kinds.push_back(text.Kind());
    }
    arrow::StringBuilder builder;
    for (int64_t k = 0; k < mixed.length(); ++k) {
      const int member = mixed.child_id(k);
      const auto& text = *members[static_cast<size_t>(member)];
      out.row_kinds.push_back(kinds[static_cast<size_t>(member)]);
      ARROW_RETURN_NOT_OK(text.IsNull(k) ? builder.AppendNull() : builder.Append(text.GetView(k)));
    }
    ARROW_ASSIGN_OR_RAISE(auto text, builder.Finish());
    chunks.push_back(std::move(text));
  }
  out.text = std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::utf8());
  return out;
}

// A column in pandas' text. `quoting`: pandas keeps floats as objects (Python's repr) under any
// quoting but QUOTE_MINIMAL; `objects`: the values are Python objects already (members of a
// mixed column, the categories of a categorical), floats in their own repr; `walls`: pandas'
// wall times of zoned times, where they are not the time-zone database's.
arrow::Result<CsvColumn> CsvValues(const std::shared_ptr<arrow::ChunkedArray>& column, bool quoting, bool objects,
                                   const std::shared_ptr<arrow::ChunkedArray>& walls) {
  const auto& type = *column->type();
  CsvColumn out;
  out.numbers = IsNumberType(type);
  switch (type.id()) {
    case arrow::Type::DICTIONARY: {
      const auto& value_type = static_cast<const arrow::DictionaryType&>(type).value_type();
      ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, arrow::compute::Cast(column, value_type));
      const auto id = value_type->id();
      // Categories of times are written as a column of times, the others as their objects
      // (durations as Timedelta objects, which QUOTE_STRINGS leaves unquoted).
      const bool times = id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
      ARROW_ASSIGN_OR_RAISE(CsvColumn categories, CsvValues(decoded.chunked_array(), quoting, !times));
      categories.objects = categories.objects || id == arrow::Type::DURATION;
      return categories;
    }
    case arrow::Type::SPARSE_UNION:
      return MixedText(column);
    case arrow::Type::HALF_FLOAT: {
      if (!objects && !quoting) {
        ARROW_ASSIGN_OR_RAISE(out.text, FormatChunks(column, HalfFloatChunk));
        return out;
      }
      ARROW_ASSIGN_OR_RAISE(arrow::Datum widened, arrow::compute::Cast(column, arrow::float32()));
      return CsvValues(widened.chunked_array(), quoting, objects);
    }
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: {
      ARROW_ASSIGN_OR_RAISE(out.text, FloatText(column, objects || !quoting));
      return out;
    }
    case arrow::Type::BOOL: {
      ARROW_ASSIGN_OR_RAISE(out.text, BoolText(column));
      return out;
    }
    case arrow::Type::TIMESTAMP: {
      ARROW_ASSIGN_OR_RAISE(out.text, TimestampText(column, objects, walls));
      out.objects = objects;
      return out;
    }
    case arrow::Type::DURATION: {
      ARROW_ASSIGN_OR_RAISE(out.text, DurationText(column, objects));
      out.objects = objects;
      return out;
    }
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY: {
      ARROW_ASSIGN_OR_RAISE(out.text, BytesText(column));
      out.objects = true;
      return out;
    }
    case arrow::Type::STRING:
      out.text = column;
      return out;
    case arrow::Type::NA:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW:
    case arrow::Type::DECIMAL128: {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum text, arrow::compute::Cast(column, arrow::utf8()));
      out.text = text.chunked_array();
      return out;
    }
    default: {
      if (arrow::is_integer(type.id())) {
        ARROW_ASSIGN_OR_RAISE(arrow::Datum text, arrow::compute::Cast(column, arrow::utf8()));
        out.text = text.chunked_array();
        return out;
      }
      ARROW_ASSIGN_OR_RAISE(out.text, PythonText(column));
      out.objects = true;
      return out;
    }
  }
}

// One header field: the label's text, and whether the label is a number.
struct HeaderField {
  std::string text;
  bool number = false;
};

// Whether Python takes a label for false: None, a zero, False, an empty text (`text`: its str).
bool FalsyLabel(const velocane::Scalar& label, const std::string& text) {
  using Type = velocane::Scalar::Type;
  if (!label.is_valid || text.empty()) return true;
  const auto type = static_cast<int32_t>(label.type());
  const bool number = type >= static_cast<int32_t>(Type::F32) && type <= static_cast<int32_t>(Type::Bool);
  return number && (text == "0" || text == "0.0" || text == "-0.0" || text == "False");
}

// Where a header field comes from: a data column's label, the name of an index level of a
// one-level or a multi-level index.
enum class HeaderSource { kColumn, kIndex, kIndexLevel };

// The header field of a column: pandas writes a missing column label (None, NaN) as `na_rep`,
// the name None of an index as nothing, the name of a level of several as nothing where
// Python takes it for false (0, False, ''), bytes as their repr; NaN names an index as "nan".
arrow::Result<HeaderField> HeaderOf(const std::shared_ptr<Column>& column, HeaderSource source,
                                    const std::string& na_rep) {
  const auto& name = column->name;
  const auto* scalar = name != nullptr && name->IsSingleLevel() && name->levels().values.size() == 1
                           ? std::get_if<std::shared_ptr<velocane::Scalar>>(&name->levels().values.front())
                           : nullptr;
  if (scalar == nullptr || *scalar == nullptr) {
    LUMO_LOG_AT(kCsvOutputLog, 4) << column->ToString() << "\n";
    return arrow::Status::NotImplemented(kMultiLevelHeader);
  }
  const velocane::Scalar& label = **scalar;
  const bool index_level = source != HeaderSource::kColumn;
  if (!label.is_valid) return HeaderField{index_level ? "" : na_rep};
  if (source == HeaderSource::kIndexLevel && FalsyLabel(label, LabelFieldName(name))) return HeaderField{};
  using Type = velocane::Scalar::Type;
  const bool nan = (label.type() == Type::F64 && std::isnan(static_cast<const velocane::F64Scalar&>(label).value)) ||
                   (label.type() == Type::F32 && std::isnan(static_cast<const velocane::F32Scalar&>(label).value));
  if (nan && !index_level) return HeaderField{na_rep};
  if (label.type() == Type::Binary) {
    return HeaderField{PythonBytesRepr(static_cast<const velocane::BinaryScalar&>(label).value)};
  }
  // Numbers and booleans are Python numbers; texts, bytes and times are not.
  const auto type = static_cast<int32_t>(label.type());
  const bool number = type >= static_cast<int32_t>(Type::F32) && type <= static_cast<int32_t>(Type::Bool);
  return HeaderField{LabelFieldName(name), number};
}

// pandas' wall times of a column whose zone it holds as a zoneinfo.ZoneInfo, where they may
// differ from the time-zone database's (BeyondAgreedZoneRange); else null.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ZoneInfoWallTimes(const std::shared_ptr<Column>& source,
                                                                      const std::shared_ptr<arrow::ChunkedArray>& values) {
  if (!source->zoneinfo || values->type()->id() != arrow::Type::TIMESTAMP) return nullptr;
  ARROW_ASSIGN_OR_RAISE(const bool beyond, BeyondAgreedZoneRange(values));
  if (!beyond) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto walls, internal::PandasWallClocks(WithValuesOf(*source, values)));
  return walls->ToChunkedArray();
}

int64_t CodePoints(const std::string& text) {
  int64_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// Python's csv.Error with `message`, kept for the bridge to raise.
arrow::Status CsvError(const char* message) {
  py::object error = py::module_::import("csv").attr("Error");
  PyErr_SetString(error.ptr(), message);
  return CapturePythonErrorAsStatus(py::error_already_set());
}

constexpr char kNeedsEscape[] = "need to escape, but no escapechar set";
constexpr char kSingleEmptyField[] = "single empty field record must be quoted";

// The writer of rows under one quoting: fields appended to `out` as Python's csv writer lays
// them out.
class RowWriter {
 public:
  RowWriter(const std::string& sep, const std::string& na_rep, int32_t quoting)
      : sep_(sep), na_rep_(na_rep), quoting_(quoting) {}

  // Appends one field; `text` null is a missing value. False: QUOTE_NONE met a field that
  // needs escaping.
  bool Field(std::string& out, const std::string_view* text, FieldKind kind, bool first) const {
    if (!first) out += sep_;
    const std::string_view value = text != nullptr ? *text : std::string_view(na_rep_);
    // The null text is a string, whatever the column holds.
    if (text == nullptr) kind = FieldKind::kText;
    bool quote = false;
    switch (quoting_) {
      case kQuoteAll:
      case kQuoteNotNull: quote = true; break;
      case kQuoteNonNumeric: quote = kind != FieldKind::kNumber; break;
      case kQuoteStrings: quote = kind == FieldKind::kText; break;
      default: break;
    }
    if (!quote && NeedsQuotes(value)) {
      if (quoting_ == kQuoteNone) return false;
      quote = true;
    }
    if (!quote) {
      out += value;
      return true;
    }
    out += '"';
    for (char c : value) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    return true;
  }

  // Ends a row of `fields` fields that began at `start`. False: QUOTE_NONE met a row of one
  // empty field.
  bool End(std::string& out, size_t start, size_t fields) const {
    if (fields == 1 && out.size() == start) {
      if (quoting_ == kQuoteNone) return false;
      out += "\"\"";
    }
    out += '\n';
    return true;
  }

 private:
  // (pandas gives the writer no quote character under QUOTE_NONE: a quote is then a character)
  bool NeedsQuotes(std::string_view value) const {
    return value.find(sep_) != std::string_view::npos ||
           value.find_first_of(quoting_ == kQuoteNone ? "\n\r" : "\"\n\r") != std::string_view::npos;
  }

  const std::string& sep_;
  const std::string& na_rep_;
  const int32_t quoting_;
};

// Reads the rows of a utf8 chunked array in order.
class TextCursor {
 public:
  explicit TextCursor(const arrow::ChunkedArray& column) : column_(column) {}

  void Seek(int64_t row) {
    chunk_ = 0;
    while (chunk_ < column_.num_chunks() && row >= column_.chunk(chunk_)->length()) {
      row -= column_.chunk(chunk_)->length();
      ++chunk_;
    }
    row_ = row;
  }

  // The text of the next row, or false for a missing value.
  bool Next(std::string_view* text) {
    while (chunk_ < column_.num_chunks() && row_ >= column_.chunk(chunk_)->length()) {
      ++chunk_;
      row_ = 0;
    }
    const auto& chunk = static_cast<const arrow::StringArray&>(*column_.chunk(chunk_));
    const bool valid = chunk.IsValid(row_);
    if (valid) *text = chunk.GetView(row_);
    ++row_;
    return valid;
  }

 private:
  const arrow::ChunkedArray& column_;
  int chunk_ = 0;
  int64_t row_ = 0;
};

enum class RowFault { kNone, kNeedsEscape, kSingleEmptyField };

// Rows [begin, end) of the table: a row number first with `row_numbers`.
RowFault WriteRows(const std::vector<CsvColumn>& columns, bool row_numbers, const RowWriter& writer,
                   int64_t begin, int64_t end, std::string& out) {
  std::vector<TextCursor> cursors;
  cursors.reserve(columns.size());
  for (const auto& column : columns) {
    cursors.emplace_back(*column.text);
    cursors.back().Seek(begin);
  }
  const size_t fields = columns.size() + (row_numbers ? 1 : 0);
  std::string number;
  for (int64_t row = begin; row < end; ++row) {
    const size_t start = out.size();
    bool first = true;
    if (row_numbers) {
      number = std::to_string(row);
      const std::string_view text(number);
      writer.Field(out, &text, FieldKind::kNumber, first);
      first = false;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string_view text;
      const bool valid = cursors[c].Next(&text);
      const FieldKind kind = columns[c].row_kinds.empty() ? columns[c].Kind()
                                                          : columns[c].row_kinds[static_cast<size_t>(row)];
      if (!writer.Field(out, valid ? &text : nullptr, kind, first)) return RowFault::kNeedsEscape;
      first = false;
    }
    if (!writer.End(out, start, fields)) return RowFault::kSingleEmptyField;
  }
  return RowFault::kNone;
}

// pandas fills the missing rows of naive categories of times with `na_rep` before it writes
// them: a text it reads as NaT keeps a column of times (one layout), any other makes objects,
// each written as str of its Timestamp.
bool TimeCategoriesAsObjects(const arrow::DataType& type, const std::string& na_rep) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  const auto& categories = *static_cast<const arrow::DictionaryType&>(type).value_type();
  if (categories.id() != arrow::Type::TIMESTAMP ||
      !static_cast<const arrow::TimestampType&>(categories).timezone().empty()) {
    return false;
  }
  for (const char* nat : {"", "NaT", "nat", "NAT", "nan", "NaN", "NAN"}) {
    if (na_rep == nat) return false;
  }
  return true;
}

}  // namespace

namespace internal {

arrow::Result<std::string> CsvText(const ZunaTable& table, const std::string& sep, const std::string& na_rep,
                                   bool header, bool index, int32_t quoting_style) {
  if (CodePoints(sep) != 1) {
    return arrow::Status::Invalid("TypeError: \"delimiter\" must be a 1-character string");
  }
  if (quoting_style < kQuoteMinimal || quoting_style > kQuoteNotNull) {
    return arrow::Status::Invalid("TypeError: bad \"quoting\" value");
  }
  // Python's csv writer: no line break as the separator, nor the quote where quotes are written.
  if (sep == "\n" || sep == "\r") return arrow::Status::Invalid("ValueError: bad delimiter value");
  if (sep == "\"" && quoting_style != kQuoteNone) {
    return arrow::Status::Invalid("ValueError: bad delimiter or quotechar value");
  }
  std::vector<std::shared_ptr<Column>> sources;
  if (index) sources = table.index_columns;
  sources.insert(sources.end(), table.data_columns.begin(), table.data_columns.end());
  std::vector<HeaderField> labels;
  std::vector<CsvColumn> columns;
  for (size_t i = 0; i < sources.size(); ++i) {
    const auto& source = sources[i];
    if (header) {
      const HeaderSource from = !index || i >= table.index_columns.size() ? HeaderSource::kColumn
                                : table.index_columns.size() > 1      ? HeaderSource::kIndexLevel
                                                                      : HeaderSource::kIndex;
      ARROW_ASSIGN_OR_RAISE(HeaderField label, HeaderOf(source, from, na_rep));
      labels.push_back(std::move(label));
    }
    ARROW_ASSIGN_OR_RAISE(auto values, source->ToChunkedArray());
    const bool objects = TimeCategoriesAsObjects(*values->type(), na_rep);
    if (objects) {
      const auto& times = static_cast<const arrow::DictionaryType&>(*values->type()).value_type();
      ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, arrow::compute::Cast(values, times));
      values = decoded.chunked_array();
    }
    ARROW_ASSIGN_OR_RAISE(auto walls, ZoneInfoWallTimes(source, values));
    ARROW_ASSIGN_OR_RAISE(CsvColumn column, CsvValues(values, quoting_style != kQuoteMinimal, objects, walls));
    columns.push_back(std::move(column));
  }
  const bool row_numbers = index && table.index_columns.empty();
  const RowWriter writer(sep, na_rep, quoting_style);

  std::string text;
  if (header) {
    const size_t fields = labels.size() + (row_numbers ? 1 : 0);
    bool first = true;
    if (row_numbers) {
      const std::string_view empty;
      writer.Field(text, &empty, FieldKind::kText, first);
      first = false;
    }
    for (const auto& label : labels) {
      const std::string_view value(label.text);
      if (!writer.Field(text, &value, label.number ? FieldKind::kNumber : FieldKind::kText, first)) {
        return CsvError(kNeedsEscape);
      }
      first = false;
    }
    if (!writer.End(text, 0, fields)) return CsvError(kSingleEmptyField);
  }

  // Rows in blocks, one pool task each, joined in order.
  constexpr int64_t kRowsPerBlock = 1 << 16;
  const int64_t rows = table.num_rows;
  const int blocks = static_cast<int>((rows + kRowsPerBlock - 1) / kRowsPerBlock);
  std::vector<std::string> pieces(static_cast<size_t>(blocks));
  std::vector<RowFault> faults(static_cast<size_t>(blocks), RowFault::kNone);
  ARROW_RETURN_NOT_OK(zuna::internal::ParallelFor(blocks, [&](int b) -> arrow::Status {
    const int64_t begin = b * kRowsPerBlock;
    faults[static_cast<size_t>(b)] = WriteRows(columns, row_numbers, writer, begin,
                                               std::min(rows, begin + kRowsPerBlock), pieces[static_cast<size_t>(b)]);
    return arrow::Status::OK();
  }));
  for (RowFault fault : faults) {
    if (fault == RowFault::kNeedsEscape) return CsvError(kNeedsEscape);
    if (fault == RowFault::kSingleEmptyField) return CsvError(kSingleEmptyField);
  }
  size_t size = text.size();
  for (const auto& piece : pieces) size += piece.size();
  text.reserve(size);
  for (auto& piece : pieces) {
    text += piece;
    std::string().swap(piece);
  }
  return text;
}

}  // namespace internal

llvm::Expected<std::pair<std::string, runa::Chain>> to_csv(
    const TableHandle& table, const std::string& sep, const std::string& na_rep,
    vevo::Attribute<bool> header, vevo::Attribute<bool> index, vevo::Attribute<int32_t> quoting_style) {
  return RunValueKernel("to_csv", {table}, [&]() -> arrow::Result<std::pair<std::string, runa::Chain>> {
    ARROW_ASSIGN_OR_RAISE(std::string text,
                          internal::CsvText(*table.table, sep, na_rep, *header, *index, *quoting_style));
    return std::make_pair(std::move(text), runa::Chain());
  });
}

llvm::Expected<runa::Chain> write_csv(const TableHandle& table, const std::string& path,
                                      const std::string& sep, const std::string& na_rep,
                                      vevo::Attribute<bool> header, vevo::Attribute<bool> index,
                                      vevo::Attribute<int32_t> quoting_style) {
  return RunValueKernel("write_csv", {table}, [&]() -> arrow::Result<runa::Chain> {
    ARROW_ASSIGN_OR_RAISE(std::string text,
                          internal::CsvText(*table.table, sep, na_rep, *header, *index, *quoting_style));
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
      return arrow::Status::IOError("Cannot save file into a non-existent directory: '", parent.string(), "'");
    }
    ARROW_ASSIGN_OR_RAISE(auto file, arrow::io::FileOutputStream::Open(path, /*append=*/false));
    ARROW_RETURN_NOT_OK(file->Write(text));
    ARROW_RETURN_NOT_OK(file->Close());
    return runa::Chain();
  });
}

}  // namespace zunabe
