// Datetimes as formatted texts (Series.dt.strftime), and as numbers formatted then cast
// (dt.strftime(...).astype(dtype)). Arrow formats what it can print as pandas does; any other
// format goes to pandas' own dt.strftime on the calling thread.
#include <pybind11/pybind11.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/pandas/pandas_astype.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/elementwise/binop.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/elementwise/datetime.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/column/nan_to_null.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kStrftimeKernelsLog = "velocane/backends/zuna/python_kernels_strftime.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;
using TablePtr = std::shared_ptr<ZunaTable>;

bool FormatContains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

arrow::Status CheckSeriesOfDatetimes(const ZunaTable& table) {
  if (table.data_columns.size() != 1) return arrow::Status::Invalid("strftime: input must be Series");
  if (!IsDateTimeLikeColumn(table.data_columns.front())) {
    return arrow::Status::Invalid(
        "AttributeError: Can only use .dt accessor with datetimelike values.");
  }
  return arrow::Status::OK();
}

TablePtr WithValues(const ZunaTable& table, ChunkedArrayPtr values) {
  return table.WithDataColumns(
      {ChunkedArrayColumn::Make(table.data_columns.front()->name, std::move(values))});
}

// The microsecond within the second, 0 to 999999.
arrow::Result<arrow::Datum> Microseconds(const ChunkedArrayPtr& values,
                                         const std::shared_ptr<arrow::DataType>& type) {
  return zuna::CallZunaFunction("microsecond", arrow::Datum(values), type, /*use_threads=*/true);
}

// "%f" as pandas prints it: six digits with leading zeros, after `prefix`.
arrow::Result<ChunkedArrayPtr> MicrosecondTexts(const ChunkedArrayPtr& values,
                                                const std::string& prefix) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum micros, Microseconds(values, arrow::int32()));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum texts,
                        zuna::CastTo(micros, arrow::utf8(), /*safe=*/false, /*use_threads=*/true));
  const arrow::compute::PadOptions pad(6, "0");
  ARROW_ASSIGN_OR_RAISE(texts, zuna::CallFunction("utf8_lpad", {texts}, &pad));
  if (prefix.empty()) return texts.chunked_array();
  ARROW_ASSIGN_OR_RAISE(texts, zuna::CallFunction("binary_join_element_wise",
                                                  {arrow::Datum(prefix), texts, arrow::Datum("")}));
  return texts.chunked_array();
}

// The directives that Arrow prints as Python's strftime does ("%S", "%T" and "%f" need the
// column's unit adjusted first); any other, an unknown one included (which Python prints as
// it is), leaves the format to pandas.
arrow::Status CheckDirectives(const std::string& format) {
  static constexpr std::string_view kDirectives = "%YmdHMSTfjUWaAbByIpz";
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 == format.size() || kDirectives.find(format[i + 1]) == std::string_view::npos) {
      return arrow::Status::Invalid("Unsupported directive in format: ", format);
    }
    ++i;
  }
  return arrow::Status::OK();
}

// The texts Arrow gives in pandas' form, or the reason it cannot.
arrow::Result<ChunkedArrayPtr> ArrowStrftime(const Column& column, std::string format,
                                             const std::string& locale) {
  if (FormatContains(format, "%%S")) return arrow::Status::Invalid("Unsupported format having %%S");
  ARROW_RETURN_NOT_OK(CheckDirectives(format));
  ARROW_ASSIGN_OR_RAISE(auto values, DateTimeLikeValues(column));
  ARROW_ASSIGN_OR_RAISE(const bool beyond, BeyondAgreedZoneRange(values));
  if (beyond) return arrow::Status::Invalid("zoned times outside the range where pandas' offsets are the database's");
  // Arrow's "%S" prints the fraction of the column's unit; pandas none, or six digits for
  // "%S.%f".
  std::optional<arrow::TimeUnit::type> unit;
  const size_t seconds = format.find("%S");
  if (seconds != std::string::npos) {
    const size_t with_fraction = format.find("%S.%f");
    if (with_fraction == seconds) {
      format.replace(with_fraction, 5, "%S");
      unit = arrow::TimeUnit::MICRO;
    } else if (with_fraction != std::string::npos) {
      return arrow::Status::Invalid("Unsupported format with both %S and %S.%f");
    } else {
      unit = arrow::TimeUnit::SECOND;
    }
  }
  if (FormatContains(format, "%T")) {
    if (FormatContains(format, "%f")) return arrow::Status::Invalid("Unsupported format: ", format);
    unit = arrow::TimeUnit::SECOND;
  }
  if (FormatContains(format, "%f")) {
    if (format == "%f") return MicrosecondTexts(values, "");
    if (format == ".%f") return MicrosecondTexts(values, ".");
    return arrow::Status::Invalid("Unsupported format: ", format);
  }
  if (unit) {
    ARROW_ASSIGN_OR_RAISE(values, FlooredTimestamps(values, *unit, /*use_threads=*/true));
  }
  const arrow::compute::StrftimeOptions options(format, locale);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum texts,
                        zuna::CallFunction("strftime", {arrow::Datum(values)}, &options));
  return texts.chunked_array();
}

arrow::Result<ChunkedArrayPtr> PandasStrftime(const ZunaTable& table, const std::string& format) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns(table.data_columns));
    py::object series =
        frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    py::object texts = series.attr("dt").attr("strftime")(format).attr("to_frame")();
    ARROW_ASSIGN_OR_RAISE(auto columns, from_pandas_columns(texts));
    if (columns.empty()) return arrow::Status::Invalid("strftime: pandas returned no column");
    return columns.front()->ToChunkedArray();
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// pandas formats times of pd.ArrowDtype by Arrow's strftime as it is (its "%S" with the
// fraction of the unit, its refusal of a zone directive on naive times): texts of pd.ArrowDtype,
// missing where the time is.
arrow::Result<TablePtr> ArrowDtypeStrftime(const TablePtr& table, const std::string& format) {
  const auto& column = table->data_columns.front();
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  const arrow::compute::StrftimeOptions options(format, "C");
  arrow::Result<arrow::Datum> texts = zuna::CallFunction("strftime", {arrow::Datum(values)}, &options);
  if (!texts.ok()) return arrow::Status::Invalid("ValueError: ", texts.status().message());
  return table->WithDataColumns({ChunkedArrayColumn::Make(column->name, texts->chunked_array())});
}

arrow::Result<TablePtr> StrftimeImpl(const TablePtr& table, const std::string& format,
                                     const std::string& locale) {
  ARROW_RETURN_NOT_OK(CheckSeriesOfDatetimes(*table));
  if (HoldsArrowDtype(*table->data_columns.front())) return ArrowDtypeStrftime(table, format);
  auto texts = ArrowStrftime(*table->data_columns.front(), format, locale);
  if (!texts.ok()) {
    LUMO_LOG_AT(kStrftimeKernelsLog, 4) << "fallback_attr: name=Series.dt.strftime reason=" << texts.status().message()
                << "\n";
    texts = PandasStrftime(*table, format);
  }
  ARROW_RETURN_NOT_OK(texts.status());
  // (pandas' texts of missing times are NaN, whatever the path)
  return table->WithDataColumns({WithMissingMarker(
      ChunkedArrayColumn::Make(table->data_columns.front()->name, *std::move(texts)), MissingMarker::kNaN)});
}

// Series.dt.strftime(format).astype(dtype) by pandas, the column as a one-column table.
arrow::Result<TablePtr> PandasStrftimeAs(const ZunaTable& table, const std::string& format, const std::string& dtype) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns(table.data_columns));
    py::object series =
        frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    py::object values = series.attr("dt").attr("strftime")(format).attr("astype")(dtype).attr("to_frame")();
    ARROW_ASSIGN_OR_RAISE(auto columns, from_pandas_columns(values));
    if (columns.empty()) return arrow::Status::Invalid("strftime: pandas returned no column");
    return table.WithDataColumns({columns.front()->Rename(table.data_columns.front()->name)});
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// ---- numbers from date fields ----

arrow::Result<arrow::Datum> Field(const ChunkedArrayPtr& values, const char* name) {
  return zuna::CallFunction(name, {arrow::Datum(values)});
}

arrow::Result<arrow::Datum> Op(const char* name, arrow::Datum lhs, arrow::Datum rhs) {
  return zuna::binop(name, std::move(lhs), std::move(rhs));
}

arrow::Datum I32(int32_t value) { return arrow::Datum(std::make_shared<arrow::Int32Scalar>(value)); }

// a * 10000 + b * 100 + c, the digits of three two-digit fields side by side.
arrow::Result<arrow::Datum> Digits(arrow::Datum a, arrow::Datum b, arrow::Datum c) {
  ARROW_ASSIGN_OR_RAISE(auto high, Op("multiply", std::move(a), I32(10000)));
  ARROW_ASSIGN_OR_RAISE(auto middle, Op("multiply", std::move(b), I32(100)));
  ARROW_ASSIGN_OR_RAISE(auto sum, Op("add", std::move(high), std::move(middle)));
  return Op("add", std::move(sum), std::move(c));
}

// Microseconds as the fraction of a second that pandas reads back from ".%f" (a second count
// `whole` in front of it for "%S.%f"): one division, so the value is that of the text.
arrow::Result<arrow::Datum> SecondsWithFraction(const ChunkedArrayPtr& values,
                                                std::optional<arrow::Datum> whole) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum micros, Microseconds(values, arrow::int64()));
  if (whole) {
    ARROW_ASSIGN_OR_RAISE(auto scaled, Op("multiply", *std::move(whole), I32(1000000)));
    ARROW_ASSIGN_OR_RAISE(micros, Op("add", std::move(scaled), std::move(micros)));
  }
  ARROW_ASSIGN_OR_RAISE(micros, zuna::CastTo(std::move(micros), arrow::float64(), false, true));
  return Op("divide", std::move(micros), arrow::Datum(1000000.0));
}

// The formats whose numbers are computed from date fields, without text (those printing a
// fraction only for a floating dtype: their text is no integer).
bool IsFieldFormat(const std::string& format, const std::string& locale, bool integer) {
  static const auto* const kFormats = new std::set<std::string>{
      "%Y", "%m", "%d", "%H", "%M", "%S", "%j", "%W", "%f", "%y", "%Y%m%d", "%y%m%d", "%H%M%S"};
  if (format == ".%f" || format == "%S.%f") return !integer;
  return kFormats->count(format) > 0 || (format == "%OS" && locale == "C");
}

// pandas' refusal of the first text (in row order) that astype cannot make an integer: a
// missing one is the NaN that strftime gives NaT; OK where every text is an integer.
arrow::Status CheckIntegerTexts(const arrow::ChunkedArray& texts) {
  for (const auto& chunk : texts.chunks()) {
    const auto& strings = static_cast<const arrow::StringArray&>(*chunk);
    for (int64_t i = 0; i < strings.length(); ++i) {
      if (strings.IsNull(i)) return arrow::Status::Invalid("ValueError: cannot convert float NaN to integer");
      const std::string_view text = strings.GetView(i);
      size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
      const bool integer = text.size() > digits &&
                           text.find_first_not_of("0123456789", digits) == std::string_view::npos;
      if (!integer) {
        return arrow::Status::Invalid("ValueError: invalid literal for int() with base 10: ", PythonRepr(text));
      }
    }
  }
  return arrow::Status::OK();
}

// The number that a format of `IsFieldFormat` prints ("%OS" reads as "%S").
arrow::Result<arrow::Datum> FormattedNumber(const ChunkedArrayPtr& values, const std::string& format) {
  static const auto* const kFields = new std::map<std::string, const char*>{
      {"%Y", "year"}, {"%m", "month"}, {"%d", "day"}, {"%H", "hour"},
      {"%M", "minute"}, {"%S", "second"}, {"%OS", "second"}, {"%j", "day_of_year"}};
  if (auto field = kFields->find(format); field != kFields->end()) {
    return Field(values, field->second);
  }
  if (format == "%f") return Microseconds(values, arrow::int64());
  if (format == ".%f") return SecondsWithFraction(values, std::nullopt);
  if (format == "%S.%f") {
    ARROW_ASSIGN_OR_RAISE(auto second, Field(values, "second"));
    return SecondsWithFraction(values, std::move(second));
  }
  if (format == "%W") {
    // Weeks start on Monday; days before the year's first Monday are in week 0.
    ARROW_ASSIGN_OR_RAISE(auto day, Field(values, "day_of_year"));
    ARROW_ASSIGN_OR_RAISE(auto weekday, Field(values, "day_of_week"));
    ARROW_ASSIGN_OR_RAISE(auto shifted, Op("add", std::move(day), I32(6)));
    ARROW_ASSIGN_OR_RAISE(shifted, Op("subtract", std::move(shifted), std::move(weekday)));
    return Op("floordiv-unsafe", std::move(shifted), I32(7));
  }
  if (format == "%y" || format == "%y%m%d") {
    ARROW_ASSIGN_OR_RAISE(auto year, Field(values, "year"));
    ARROW_ASSIGN_OR_RAISE(auto short_year, Op("modulo-unsafe", std::move(year), I32(100)));
    if (format == "%y") return short_year;
    ARROW_ASSIGN_OR_RAISE(auto month, Field(values, "month"));
    ARROW_ASSIGN_OR_RAISE(auto day, Field(values, "day"));
    return Digits(std::move(short_year), std::move(month), std::move(day));
  }
  const bool date = format == "%Y%m%d";
  ARROW_ASSIGN_OR_RAISE(auto a, Field(values, date ? "year" : "hour"));
  ARROW_ASSIGN_OR_RAISE(auto b, Field(values, date ? "month" : "minute"));
  ARROW_ASSIGN_OR_RAISE(auto c, Field(values, date ? "day" : "second"));
  return Digits(std::move(a), std::move(b), std::move(c));
}

arrow::Result<TablePtr> ExtractAsFormattedImpl(const TablePtr& table, const std::string& format,
                                               const std::string& locale,
                                               const std::vector<std::string>& dtypes) {
  if (table->data_columns.size() != 1) return arrow::Status::Invalid("strftime: input must be Series");
  if (dtypes.size() != 1) return arrow::Status::Invalid("dtype: must be a scalar");
  const std::string& dtype = dtypes.front();
  ARROW_ASSIGN_OR_RAISE(auto target, toArrowDataType(dtype));
  ARROW_RETURN_NOT_OK(CheckSeriesOfDatetimes(*table));
  const auto& column = table->data_columns.front();
  // (texts of pd.ArrowDtype from Arrow's strftime: pandas' astype of them answers)
  if (HoldsArrowDtype(*column)) return PandasStrftimeAs(*table, format, dtype);
  ARROW_ASSIGN_OR_RAISE(auto values, DateTimeLikeValues(*column));
  LUMO_LOG_AT(kStrftimeKernelsLog, 4) << "ExtractAsFormattedImpl is called with format: " << format << "; dtype: " << dtype
              << "\n";
  const bool integer = arrow::is_integer(target->id());
  std::optional<arrow::Datum> numbers;
  ARROW_ASSIGN_OR_RAISE(const bool beyond, BeyondAgreedZoneRange(values));
  if ((integer || arrow::is_floating(target->id())) && IsFieldFormat(format, locale, integer) && !beyond) {
    ARROW_ASSIGN_OR_RAISE(numbers, FormattedNumber(values, format));
  } else {
    ARROW_ASSIGN_OR_RAISE(auto texts, StrftimeImpl(table, format, locale));
    ARROW_ASSIGN_OR_RAISE(auto formatted, texts->data_columns.front()->ToChunkedArray());
    if (integer) ARROW_RETURN_NOT_OK(CheckIntegerTexts(*formatted));
    numbers = arrow::Datum(std::move(formatted));
    if (target->id() == arrow::Type::STRING || target->id() == arrow::Type::BOOL) {
      // pandas' dt.strftime gives NaN for NaT, which prints "nan" and is truthy.
      ARROW_ASSIGN_OR_RAISE(numbers, zuna::CallFunction("coalesce", {*numbers, arrow::Datum("nan")}));
    }
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast,
                        AsType(*std::move(numbers), target, /*safe=*/false, /*use_threads=*/true));
  ChunkedArrayPtr result = cast.chunked_array();
  // pandas cannot give an integer column the NaN that strftime makes of NaT.
  if (arrow::is_integer(target->id()) && result->null_count() > 0) {
    return arrow::Status::Invalid("ValueError: cannot convert float NaN to integer");
  }
  if (arrow::is_floating(target->id())) {
    ARROW_ASSIGN_OR_RAISE(result, zuna::NaNToNull(result));
  }
  return WithValues(*table, std::move(result));
}

}  // namespace

llvm::Expected<std::pair<TableHandle, runa::Chain>> strftime(const TableHandle& table,
                                                             const std::string& format,
                                                             const std::string& locale) {
  return RunTableKernel("strftime", table, [&](const TablePtr& t) {
    return StrftimeImpl(t, format, locale);
  });
}

llvm::Expected<std::pair<TableHandle, runa::Chain>> datetime_extract_as_formatted(
    const TableHandle& table, const std::string& format, const std::string& locale,
    const std::vector<std::string>& dtypes) {
  return RunTableKernel("datetime_extract_as_formatted", table, [&](const TablePtr& t) {
    return ExtractAsFormattedImpl(t, format, locale, dtypes);
  });
}

}  // namespace zunabe
