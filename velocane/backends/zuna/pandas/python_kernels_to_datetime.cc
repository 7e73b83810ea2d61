// Texts to timestamps: Arrow's strptime with the given format or one that pandas guesses from
// the first values, and pandas itself (to_datetime, or astype for the cast kernel) when that
// cannot give pandas' answer. Everything here may call Python: calling thread only.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/elementwise/timestamp_text.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kToDatetimeKernelsLog = "velocane/backends/zuna/python_kernels_to_datetime.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

arrow::compute::StrptimeOptions ParseOptions(const std::string& format,
                                             const arrow::DataType& target,
                                             const std::string& errors) {
  return arrow::compute::StrptimeOptions(
      format, static_cast<const arrow::TimestampType&>(target).unit(), errors == "coerce");
}

// How the texts must be laid out for the native reader to give pandas' answer: the format
// pandas guesses from the first text (no format), any ISO layout ("ISO8601", "mixed" and
// astype), or the layout of a given format; none for every other format.
std::optional<zuna::TimestampTextRule> RuleFor(const std::shared_ptr<velocane::Scalar>& format,
                                               const arrow::DataType& target, bool astype) {
  zuna::TimestampTextRule rule;
  rule.unit = static_cast<const arrow::TimestampType&>(target).unit();
  if (astype) {
    rule.kind = zuna::TimestampTextRule::Kind::kAnyIso;
    rule.zones = false;  // pandas refuses a zone for a naive dtype
    return rule;
  }
  if (format == nullptr || !format->is_valid) return rule;
  const std::string& text = static_cast<const velocane::StringScalar&>(*format).value;
  if (text == "ISO8601" || text == "mixed") {
    rule.kind = zuna::TimestampTextRule::Kind::kAnyIso;
    return rule;
  }
  auto layout = zuna::LayoutOfFormat(text);
  if (!layout.has_value()) return std::nullopt;
  rule.kind = zuna::TimestampTextRule::Kind::kExact;
  rule.layout = *layout;
  rule.zones = false;
  return rule;
}

// pandas' answer for the column under its name: Series.astype(dtype), or
// pandas.to_datetime(format, errors); an object column where pandas gives one (times of several
// UTC offsets, or beside values it kept as they were).
arrow::Result<std::shared_ptr<Column>> PandasDatetimes(
    const std::shared_ptr<Column>& column, const std::string& dtype, const std::string& errors,
    bool astype_fallback, const std::shared_ptr<velocane::Scalar>& format) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    py::object result;
    py::object series = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    if (astype_fallback) {
      // (the Series' astype: a frame's converts its block in two dimensions, where some of
      // pandas' conversions fail with an internal text)
      result = series.attr("astype")(dtype).attr("to_frame")();
    } else {
      py::object pattern = py::none();
      if (format != nullptr && format->is_valid) {
        pattern = py::str(static_cast<const velocane::StringScalar&>(*format).value);
      }
      result = py::module_::import("pandas")
                   .attr("to_datetime")(series, py::arg("format") = pattern,
                                        py::arg("errors") = errors)
                   .attr("to_frame")();
    }
    ARROW_ASSIGN_OR_RAISE(auto columns, from_pandas_columns(result));
    if (columns.empty()) return arrow::Status::Invalid("to_datetime: pandas returned no column");
    return columns.front()->Rename(column->name);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// "dtype bool cannot be converted to datetime64[ns]": pandas' refusal of booleans and
// durations; with errors="coerce" every row is NaT.
arrow::Result<std::shared_ptr<Column>> RefusedOrNaT(const std::shared_ptr<Column>& column,
                                                    const std::string& errors) {
  if (errors != "coerce") {
    return arrow::Status::Invalid("TypeError: dtype ", PandasDtypeNameOf(*column),
                                  " cannot be converted to datetime64[ns]");
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull(
                                        values, arrow::timestamp(arrow::TimeUnit::NANO), true));
  return ChunkedArrayColumn::Make(column->name, std::move(nulls));
}

// Integers as nanoseconds since the epoch, as pandas reads them without a format: the smallest
// int64 is NaT, and a count past int64 is pandas' OutOfBoundsDatetime (NaT with "coerce").
arrow::Result<std::shared_ptr<Column>> EpochNanoseconds(const std::shared_ptr<Column>& column,
                                                        const std::string& errors) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (values->type()->id() == arrow::Type::UINT64) {
    int64_t position = 0;
    for (const auto& chunk : values->chunks()) {
      const auto& counts = static_cast<const arrow::UInt64Array&>(*chunk);
      for (int64_t i = 0; i < counts.length(); ++i, ++position) {
        if (counts.IsValid(i) && counts.Value(i) > uint64_t{INT64_MAX} && errors != "coerce") {
          return arrow::Status::Invalid("OutOfBoundsDatetime: cannot convert input ", counts.Value(i),
                                        " with the unit 'ns', at position ", position);
        }
      }
    }
  }
  // A count past int64 becomes null (coerce), then every count is read as nanoseconds.
  arrow::compute::CastOptions checked = arrow::compute::CastOptions::Safe(arrow::int64());
  arrow::Datum counts(values);
  if (values->type()->id() == arrow::Type::UINT64) {
    arrow::Datum limit(std::make_shared<arrow::UInt64Scalar>(uint64_t{INT64_MAX}));
    ARROW_ASSIGN_OR_RAISE(auto fits, zuna::CallFunction("less_equal", {counts, limit}));
    ARROW_ASSIGN_OR_RAISE(counts, zuna::CallFunction("if_else", {fits, counts,
                                                                 arrow::Datum(arrow::MakeNullScalar(arrow::uint64()))}));
  }
  ARROW_ASSIGN_OR_RAISE(counts, zuna::CastTo(counts, &checked, true));
  arrow::Datum nat(std::make_shared<arrow::Int64Scalar>(std::numeric_limits<int64_t>::min()));
  ARROW_ASSIGN_OR_RAISE(auto is_nat, zuna::CallFunction("equal", {counts, nat}));
  ARROW_ASSIGN_OR_RAISE(counts, zuna::CallFunction("if_else", {is_nat, arrow::Datum(arrow::MakeNullScalar(arrow::int64())), counts}));
  ARROW_ASSIGN_OR_RAISE(counts, zuna::CastTo(counts, arrow::timestamp(arrow::TimeUnit::NANO), false, true));
  return ChunkedArrayColumn::Make(column->name, counts.chunked_array());
}

}  // namespace

arrow::Result<std::optional<arrow::Datum>> ParseTimestampsInGuessedFormat(const arrow::Datum& texts,
                                                                           const std::string& sample,
                                                                           const arrow::DataType& type) {
  ARROW_ASSIGN_OR_RAISE(std::string format, infer_datetime_format(sample));
  if (format == "None") return std::optional<arrow::Datum>();
  const auto options = ParseOptions(format, type, /*errors=*/"raise");
  arrow::Result<arrow::Datum> parsed = zuna::CallFunction("strptime", {texts}, &options);
  if (!parsed.ok()) return std::optional<arrow::Datum>();
  return std::optional<arrow::Datum>(std::move(parsed).MoveValueUnsafe());
}

namespace internal {

arrow::Result<std::shared_ptr<Column>> string_to_datetime(
    const std::shared_ptr<Column>& column, const std::string& dtype, const std::string& errors,
    bool astype_fallback, const std::shared_ptr<velocane::Scalar>& format, bool parallel,
    const std::shared_ptr<Column>& original) {
  // The fallbacks call pandas: never where the interpreter's lock is not held (a pool thread,
  // or the calling thread while it runs pool work with the lock let go).
  if (Py_IsInitialized() != 0 && PyGILState_Check() == 0) {
    return arrow::Status::Invalid("string_to_datetime: called without the interpreter's lock");
  }
  ARROW_ASSIGN_OR_RAISE(auto target, toArrowDataType(dtype));
  if (target->id() != arrow::Type::TIMESTAMP) {
    return arrow::Status::Invalid("TypeError: data type '", dtype, "' not understood");
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (values->type()->id() != arrow::Type::STRING) {
    return arrow::Status::Invalid("string_to_datetime: the column does not hold utf8 strings");
  }
  if (format != nullptr && format->is_valid && format->type() != velocane::Scalar::Type::String) {
    return arrow::Status::NotImplemented(
        "to_datetime: Only None or a string-type format is supported");
  }
  if (column->Length() == column->NullCount()) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull(values, target, parallel));
    return ChunkedArrayColumn::Make(column->name, std::move(nulls));
  }
  if (auto rule = RuleFor(format, *target, astype_fallback); rule.has_value()) {
    ARROW_ASSIGN_OR_RAISE(auto parsed, zuna::ParseTimestampTexts(values, *rule, parallel));
    if (parsed.has_value()) return ChunkedArrayColumn::Make(column->name, std::move(*parsed));
  }
  LUMO_LOG_AT(kToDatetimeKernelsLog, 4) << "fallback_attr: name=Series.astype reason=texts outside the "
                                "native layouts\n";
  ARROW_ASSIGN_OR_RAISE(auto converted, PandasDatetimes(original != nullptr ? original : column,
                                                        dtype, errors, astype_fallback, format));
  return converted->Rename(column->name);
}

}  // namespace internal

namespace {

// The column as pandas' to_datetime(format, errors) converts it ("raise" or "coerce").
arrow::Result<std::shared_ptr<Column>> DatetimesOf(const std::shared_ptr<Column>& column,
                                                   const std::shared_ptr<velocane::Scalar>& format,
                                                   const std::string& errors) {
  const auto type = column->Type();
  const bool has_format = format != nullptr && format->is_valid;
  const bool mixed = has_format && format->type() == velocane::Scalar::Type::String &&
                     static_cast<const velocane::StringScalar&>(*format).value == "mixed";
  std::shared_ptr<Column> result;
  if (column->IsObjectDtype()) {
    // Times, durations, booleans and numbers held as objects: pandas reads each by its type.
    ARROW_ASSIGN_OR_RAISE(result, PandasDatetimes(column, "datetime64[ns]", errors,
                                                  /*astype_fallback=*/false, format));
  } else if (type->id() == arrow::Type::TIMESTAMP) {
    // Times stay as they are: unit, zone and all, whatever the format.
    result = column;
  } else if (HoldsArrowDtype(*column) && (type->id() == arrow::Type::BOOL || type->id() == arrow::Type::DURATION)) {
    // (pandas names bool[pyarrow] in its refusal, and reads durations of pd.ArrowDtype as
    // objects, each refused by its text)
    ARROW_ASSIGN_OR_RAISE(result, PandasDatetimes(column, "datetime64[ns]", errors,
                                                  /*astype_fallback=*/false, format));
  } else if (type->id() == arrow::Type::BOOL || type->id() == arrow::Type::DURATION) {
    ARROW_ASSIGN_OR_RAISE(result, RefusedOrNaT(column, errors));
  } else if (arrow::is_integer(type->id()) && (!has_format || mixed)) {
    ARROW_ASSIGN_OR_RAISE(result, EpochNanoseconds(column, errors));
  } else if (zuna::check_is_string_like(type) || arrow::is_integer(type->id())) {
    // Integers read with a format are read as their decimal text, as pandas reads them.
    std::shared_ptr<Column> texts = column;
    if (type->id() != arrow::Type::STRING) {
      ARROW_ASSIGN_OR_RAISE(texts, AsType(column, arrow::utf8(), /*safe=*/false, /*use_threads=*/true));
    }
    ARROW_ASSIGN_OR_RAISE(result, internal::string_to_datetime(texts, "datetime64[ns]", errors,
                                                               /*astype_fallback=*/false,
                                                               format, /*parallel=*/true, column));
  } else {
    // Floats, categoricals and the rest: pandas' own reading.
    ARROW_ASSIGN_OR_RAISE(result, PandasDatetimes(column, "datetime64[ns]", errors,
                                                  /*astype_fallback=*/false, format));
  }
  return result;
}

}  // namespace

llvm::Expected<std::pair<TableHandle, runa::Chain>> to_datetime(
    const TableHandle& table, const std::shared_ptr<velocane::Scalar>& format,
    const std::string& errors) {
  auto converted = RunTableKernel("to_datetime", table, [&](const std::shared_ptr<ZunaTable>& t)
                                                    -> arrow::Result<std::shared_ptr<ZunaTable>> {
    const auto& input = *t;
    if (input.data_columns.size() != 1) {
      return arrow::Status::NotImplemented("to_datetime: input must be Series");
    }
    const auto& column = input.data_columns.front();
    if (errors != "ignore") {
      ARROW_ASSIGN_OR_RAISE(auto result, DatetimesOf(column, format, errors));
      return input.WithDataColumns({result});
    }
    // errors="ignore": where pandas' conversion fails it gives the input back (as it was, or its
    // values as objects): pandas' own answer.
    arrow::Result<std::shared_ptr<Column>> result = DatetimesOf(column, format, "raise");
    if (!result.ok() && !result.status().IsNotImplemented()) {
      result = PandasDatetimes(column, "datetime64[ns]", errors, /*astype_fallback=*/false, format);
    }
    ARROW_RETURN_NOT_OK(result.status());
    return input.WithDataColumns({*result});
  });
  // pandas' to_datetime answers NumPy's datetime64 for values of any storage but times of
  // pd.ArrowDtype, which stay as they are.
  if (!converted || table.table == nullptr || table.table->data_columns.size() != 1) return converted;
  const Column& source = *table.table->data_columns.front();
  if (HoldsArrowDtype(source) && source.Type()->id() == arrow::Type::TIMESTAMP) return converted;
  converted->first.table = WithFlaggedColumns(
      converted->first.table, &Column::pyarrow_storage,
      [](const Column& column) { return column.Type()->id() == arrow::Type::TIMESTAMP; }, false);
  return converted;
}

}  // namespace zunabe
