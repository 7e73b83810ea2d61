// "velocane.to_csv" and "velocane.write_csv": a table as CSV text, written by the kernel
// library's CSV writer after the values are put in the text pandas writes for them.
#include "velocane/backends/zuna/pandas/csv_output.h"

#include <pybind11/pybind11.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/pandas/parquet_document.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"
#include "zuna/src/zuna/io/csv.h"
#include "zuna/src/zuna/common/float_format.h"
#include "zuna/src/zuna/common/parallel.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kLogSource = "velocane/backends/zuna/csv_output.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

constexpr char kMultiLevelHeader[] =
    "to_csv supports only single-level scalar column name. "
    "You may specify header=False or rename the columns "
    "to avoid this error.";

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

template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FloatText(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  return FormatChunks(column, [](const arrow::Array& chunk) {
    const auto& values = static_cast<const ArrayType&>(chunk);
    // A NaN is a missing value, written as the null text.
    return BuildText(chunk, [&](int64_t k, std::string& out) {
      const auto v = values.Value(k);
      if (v != v) return false;
      out = zuna::FloatRepr(v);
      return true;
    });
  });
}

// Days since 1970-01-01 as year, month, day (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Timestamps as pandas writes them: the date alone when every value is midnight (time-zone
// naive only), else date and time with the fraction the finest value needs, and the UTC offset
// for a time zone.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TimestampText(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  const auto& type = static_cast<const arrow::TimestampType&>(*column->type());
  int64_t per_second = 1;
  switch (type.unit()) {
    case arrow::TimeUnit::SECOND: per_second = 1; break;
    case arrow::TimeUnit::MILLI: per_second = 1000; break;
    case arrow::TimeUnit::MICRO: per_second = 1000000; break;
    case arrow::TimeUnit::NANO: per_second = 1000000000; break;
  }
  const int64_t to_nanos = 1000000000 / per_second;
  std::shared_ptr<arrow::ChunkedArray> local = column;
  const bool zoned = !type.timezone().empty();
  if (zoned) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum shifted, arrow::compute::CallFunction("local_timestamp", {column}));
    local = shifted.chunked_array();
  }
  // The finest part any value needs: 0 date only, 1 seconds, 2 ms, 3 us, 4 ns.
  int precision = zoned ? 1 : 0;
  for (const auto& chunk : local->chunks()) {
    const auto& values = static_cast<const arrow::TimestampArray&>(*chunk);
    for (int64_t k = 0; k < values.length(); ++k) {
      if (values.IsNull(k)) continue;
      const int64_t nanos = (values.Value(k) - FloorDiv(values.Value(k), per_second * 86400) *
                                                   per_second * 86400) * to_nanos;
      if (nanos % 1000 != 0) precision = std::max(precision, 4);
      else if (nanos % 1000000 != 0) precision = std::max(precision, 3);
      else if (nanos % 1000000000 != 0) precision = std::max(precision, 2);
      else if (nanos != 0) precision = std::max(precision, 1);
    }
  }
  arrow::ArrayVector chunks;
  for (int c = 0; c < local->num_chunks(); ++c) {
    const auto& values = static_cast<const arrow::TimestampArray&>(*local->chunk(c));
    const auto& utc = static_cast<const arrow::TimestampArray&>(*column->chunk(c));
    ARROW_ASSIGN_OR_RAISE(auto text, BuildText(values, [&](int64_t k, std::string& out) {
      const int64_t v = values.Value(k);
      const int64_t day_units = per_second * 86400;
      const int64_t days = FloorDiv(v, day_units);
      const int64_t nanos = (v - days * day_units) * to_nanos;
      int64_t year;
      unsigned month, day;
      CivilFromDays(days, year, month, day);
      char buffer[96];
      int n = std::snprintf(buffer, sizeof(buffer), "%" PRId64 "-%02u-%02u", year, month, day);
      if (precision >= 1) {
        const int64_t seconds = nanos / 1000000000;
        n += std::snprintf(buffer + n, sizeof(buffer) - n, " %02d:%02d:%02d",
                           static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                           static_cast<int>(seconds % 60));
        const int64_t fraction = nanos % 1000000000;
        if (precision == 4) {
          n += std::snprintf(buffer + n, sizeof(buffer) - n, ".%09" PRId64, fraction);
        } else if (precision == 3) {
          n += std::snprintf(buffer + n, sizeof(buffer) - n, ".%06" PRId64, fraction / 1000);
        } else if (precision == 2) {
          n += std::snprintf(buffer + n, sizeof(buffer) - n, ".%03" PRId64, fraction / 1000000);
        }
      }
      if (zoned) {
        const int64_t offset = (v - utc.Value(k)) / per_second / 60;
        const int64_t magnitude = offset < 0 ? -offset : offset;
        n += std::snprintf(buffer + n, sizeof(buffer) - n, "%c%02d:%02d", offset < 0 ? '-' : '+',
                           static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
      }
      out.assign(buffer, static_cast<size_t>(n));
      return true;
    }));
    chunks.push_back(std::move(text));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::utf8());
}

// The column in the text pandas writes where Arrow's text differs: floats as Python's repr,
// booleans True/False, timestamps as above, categories by their values.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasCsvValues(
    std::shared_ptr<arrow::ChunkedArray> column) {
  switch (column->type()->id()) {
    case arrow::Type::DICTIONARY: {
      const auto& value_type = static_cast<const arrow::DictionaryType&>(*column->type()).value_type();
      ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, arrow::compute::Cast(column, value_type));
      return PandasCsvValues(decoded.chunked_array());
    }
    case arrow::Type::FLOAT: return FloatText<arrow::FloatArray>(column);
    case arrow::Type::DOUBLE: return FloatText<arrow::DoubleArray>(column);
    case arrow::Type::HALF_FLOAT: {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum widened, arrow::compute::Cast(column, arrow::float32()));
      return FloatText<arrow::FloatArray>(widened.chunked_array());
    }
    case arrow::Type::BOOL:
      return FormatChunks(column, [](const arrow::Array& chunk) {
        const auto& values = static_cast<const arrow::BooleanArray&>(chunk);
        return BuildText(chunk, [&](int64_t k, std::string& out) {
          out = values.Value(k) ? "True" : "False";
          return true;
        });
      });
    case arrow::Type::TIMESTAMP: return TimestampText(column);
    default: return column;
  }
}

// The header text of a column label: a string as it is, another scalar as Python's str, None
// empty.
arrow::Result<std::string> HeaderName(const std::shared_ptr<Column>& column) {
  const auto& name = column->name;
  const auto* scalar = name != nullptr && name->IsSingleLevel() && name->levels().values.size() == 1
                           ? std::get_if<std::shared_ptr<velocane::Scalar>>(&name->levels().values.front())
                           : nullptr;
  if (scalar == nullptr || *scalar == nullptr) {
    LUMO_LOG_AT(kLogSource, 4) << column->ToString() << "\n";
    return arrow::Status::NotImplemented(kMultiLevelHeader);
  }
  if (!(*scalar)->is_valid) return std::string();
  return LabelFieldName(name);
}

// Python's csv quoting constants.
constexpr int32_t kQuoteAll = 1;
constexpr int32_t kQuoteNone = 3;

arrow::Result<arrow::csv::QuotingStyle> QuotingStyleOf(int32_t value) {
  switch (value) {
    case 0: case kQuoteNone: return arrow::csv::QuotingStyle::None;
    case 2: return arrow::csv::QuotingStyle::Needed;
    case kQuoteAll: case 4: return arrow::csv::QuotingStyle::AllValid;
    default: return arrow::Status::Invalid("Unsupported quoting style: ", value);
  }
}

// A separator of several bytes (one non-ASCII character) is written as this byte, then put in
// its place.
constexpr char kSeparatorStandIn = '\x1f';
// Arrow writes no quotes in a null text: a quoted one is written as this byte, then put in its
// place.
constexpr char kNullStandIn = '\x1e';

int64_t CodePoints(const std::string& text) {
  int64_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Whether a text value of the table holds `needle`.
arrow::Result<bool> AnyTextHolds(const arrow::Table& table, const std::string& needle) {
  arrow::compute::MatchSubstringOptions options(needle);
  for (const auto& column : table.columns()) {
    if (column->type()->id() != arrow::Type::STRING) continue;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum found, arrow::compute::CallFunction("match_substring", {column}, &options));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum any, arrow::compute::CallFunction("any", {found}));
    const auto& flag = any.scalar_as<arrow::BooleanScalar>();
    if (flag.is_valid && flag.value) return true;
  }
  return false;
}

// Python's csv.Error of a field that QUOTE_NONE cannot write, kept for the bridge to raise.
arrow::Status NeedsEscape() {
  py::object error = py::module_::import("csv").attr("Error");
  PyErr_SetString(error.ptr(), "need to escape, but no escapechar set");
  return CapturePythonErrorAsStatus(py::error_already_set());
}

llvm::Error MessageAlone(const arrow::Status& status) {
  if (status.IsOutOfMemory()) return TranslateError(status);
  return llvm::make_error<vevo::TupleErrorInfo>(status.message());
}

}  // namespace

namespace internal {

arrow::Result<std::shared_ptr<arrow::Table>> prepare_table_for_csv(
    const TableHandle& handle, zuna::WriteCSVOptions& options, const std::string& sep,
    const std::string& na_rep, bool header, bool index, int32_t quoting_style) {
  const ZunaTable& table = *handle.table;
  if (CodePoints(sep) != 1) {
    return arrow::Status::Invalid("TypeError: \"delimiter\" must be a 1-character string");
  }
  std::vector<std::shared_ptr<Column>> columns;
  if (index) columns = table.index_columns;
  columns.insert(columns.end(), table.data_columns.begin(), table.data_columns.end());
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector arrays;
  for (const auto& column : columns) {
    std::string name;
    if (header) {
      ARROW_ASSIGN_OR_RAISE(name, HeaderName(column));
    }
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(values, PandasCsvValues(std::move(values)));
    fields.push_back(arrow::field(std::move(name), values->type()));
    arrays.push_back(std::move(values));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::csv::QuotingStyle style, QuotingStyleOf(quoting_style));
  const bool row_numbers = index && table.index_columns.empty();
  std::string null_text = na_rep;
  if (quoting_style == kQuoteAll) {
    null_text = std::string(1, kNullStandIn);
  } else if (na_rep.empty() && arrays.size() + (row_numbers ? 1 : 0) == 1) {
    // Python's csv writer quotes the one empty field of a row, so that the row is not blank.
    null_text = std::string(1, kNullStandIn);
    if (arrays.front()->type()->id() == arrow::Type::STRING) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum empty, arrow::compute::CallFunction(
                                                    "equal", {arrays.front(), arrow::Datum(std::string())}));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, arrow::compute::CallFunction(
                                                   "if_else", {empty, arrow::MakeNullScalar(arrow::utf8()),
                                                               arrays.front()}));
      arrays.front() = kept.chunked_array();
    }
  }
  options = zuna::WriteCSVOptions(sep.size() == 1 ? sep[0] : kSeparatorStandIn, null_text, header, style);
  options.row_number_start = row_numbers ? 0 : -1;
  return arrow::Table::Make(arrow::schema(std::move(fields)), std::move(arrays), table.num_rows);
}

}  // namespace internal

namespace {

// The CSV text of a prepared table. Under QUOTE_NONE a field that needs quotes is Python's
// csv.Error; under the default quoting it makes the table be written again with Needed.
// `writer_failed` tells a writer failure (reported by its message alone) from others.
arrow::Result<std::string> CsvText(const std::shared_ptr<arrow::Table>& prepared,
                                   zuna::WriteCSVOptions options, const std::string& sep,
                                   const std::string& na_rep, int32_t quoting_style,
                                   bool* writer_failed) {
  const bool separator_stand_in = sep.size() > 1;
  const bool null_stand_in = options.write_options.null_string == std::string(1, kNullStandIn);
  for (const auto& [used, byte] : {std::pair(separator_stand_in, kSeparatorStandIn),
                                   std::pair(null_stand_in, kNullStandIn)}) {
    if (!used) continue;
    ARROW_ASSIGN_OR_RAISE(bool clash, AnyTextHolds(*prepared, std::string(1, byte)));
    if (clash) {
      return arrow::Status::NotImplemented("to_csv: this separator or quoting with values holding "
                                           "the control byte ", static_cast<int>(byte));
    }
  }
  if (separator_stand_in) {
    ARROW_ASSIGN_OR_RAISE(bool needs_quotes, AnyTextHolds(*prepared, sep));
    if (needs_quotes && quoting_style == kQuoteNone) return NeedsEscape();
    if (needs_quotes && options.write_options.quoting_style == arrow::csv::QuotingStyle::None) {
      options.write_options.quoting_style = arrow::csv::QuotingStyle::Needed;
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto stream, arrow::io::BufferOutputStream::Create(4096));
  arrow::Status written = zuna::WriteCSV(prepared, stream.get(), options);
  if (!written.ok() && written.message().find("RFC4180") != std::string::npos &&
      options.write_options.quoting_style == arrow::csv::QuotingStyle::None) {
    if (quoting_style == kQuoteNone) return NeedsEscape();
    LUMO_LOG_AT(kLogSource, 4) << "to_csv failed with QuotingStyle::None, retrying with QuotingStyle::Needed.\n";
    ARROW_RETURN_NOT_OK(stream->Close());
    ARROW_ASSIGN_OR_RAISE(stream, arrow::io::BufferOutputStream::Create(4096));
    options.write_options.quoting_style = arrow::csv::QuotingStyle::Needed;
    written = zuna::WriteCSV(prepared, stream.get(), options);
  }
  if (!written.ok()) {
    *writer_failed = true;
    return written;
  }
  ARROW_ASSIGN_OR_RAISE(auto buffer, stream->Finish());
  std::string text = buffer->ToString();
  if (separator_stand_in || null_stand_in) {
    const std::string quoted_null = quoting_style == kQuoteAll ? Quoted(na_rep) : "\"\"";
    std::string replaced;
    replaced.reserve(text.size());
    for (char c : text) {
      if (c == kSeparatorStandIn && separator_stand_in) {
        replaced += sep;
      } else if (c == kNullStandIn && null_stand_in) {
        replaced += quoted_null;
      } else {
        replaced += c;
      }
    }
    text = std::move(replaced);
  }
  return text;
}

}  // namespace

llvm::Expected<std::pair<std::string, runa::Chain>> to_csv(
    const TableHandle& table, const std::string& sep, const std::string& na_rep,
    vevo::Attribute<bool> header, vevo::Attribute<bool> index, vevo::Attribute<int32_t> quoting_style) {
  LUMO_LOG_AT(kLogSource, 4) << "to_csv\n";
  zuna::WriteCSVOptions options;
  auto prepared = internal::prepare_table_for_csv(table, options, sep, na_rep, *header, *index,
                                                  *quoting_style);
  if (!prepared.ok()) return TranslateError(prepared.status());
  bool writer_failed = false;
  auto text = CsvText(*prepared, options, sep, na_rep, *quoting_style, &writer_failed);
  if (!text.ok()) return writer_failed ? MessageAlone(text.status()) : TranslateError(text.status());
  return std::make_pair(*std::move(text), runa::Chain());
}

llvm::Expected<runa::Chain> write_csv(const TableHandle& table, const std::string& path,
                                      const std::string& sep, const std::string& na_rep,
                                      vevo::Attribute<bool> header, vevo::Attribute<bool> index,
                                      vevo::Attribute<int32_t> quoting_style) {
  LUMO_LOG_AT(kLogSource, 4) << "write_csv\n";
  zuna::WriteCSVOptions options;
  auto prepared = internal::prepare_table_for_csv(table, options, sep, na_rep, *header, *index,
                                                  *quoting_style);
  if (!prepared.ok()) return TranslateError(prepared.status());
  if (sep.size() > 1 || *quoting_style == kQuoteNone ||
      options.write_options.null_string == std::string(1, kNullStandIn)) {
    // Written whole in memory first: stand-ins put in place, or QUOTE_NONE refused before the
    // file is touched.
    bool writer_failed = false;
    auto text = CsvText(*prepared, options, sep, na_rep, *quoting_style, &writer_failed);
    if (!text.ok()) return writer_failed ? MessageAlone(text.status()) : TranslateError(text.status());
    auto file = arrow::io::FileOutputStream::Open(path, /*append=*/false);
    if (!file.ok()) return MessageAlone(file.status());
    arrow::Status written = (*file)->Write(*text);
    arrow::Status closed = (*file)->Close();
    if (!written.ok()) return MessageAlone(written);
    if (!closed.ok()) return MessageAlone(arrow::Status::IOError("IOError: ", closed.message()));
    return runa::Chain();
  }
  if (arrow::Status written = zuna::WriteCSV(*prepared, path, options); !written.ok()) {
    return MessageAlone(written);
  }
  return runa::Chain();
}

}  // namespace zunabe
