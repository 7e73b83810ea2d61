// Texts to timestamps: Arrow's strptime with the given format or one that pandas guesses from
// the first values, and pandas itself (to_datetime, or astype for the cast kernel) when that
// cannot give pandas' answer. Everything here may call Python: calling thread only.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kLogSource = "velocane/backends/zuna/python_kernels_to_datetime.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

constexpr int64_t kFormatSamples = 10;

arrow::compute::StrptimeOptions ParseOptions(const std::string& format,
                                             const arrow::DataType& target,
                                             const std::string& errors) {
  return arrow::compute::StrptimeOptions(
      format, static_cast<const arrow::TimestampType&>(target).unit(), errors == "coerce");
}

// A format for the whole column, or the reason that there is none.
struct InferredFormat {
  std::string format;
  std::string reason;
};

// The format pandas guesses for the first values, when the first ten agree and the first
// parses with it.
arrow::Result<InferredFormat> InferFormat(const Column& column, const arrow::DataType& target,
                                          const std::string& errors) {
  const int64_t wanted = std::min(column.Length() - column.NullCount(), kFormatSamples);
  std::string format = "None";
  int64_t agreeing = 0;
  for (int64_t row = 0; row < column.Length() && agreeing < wanted; ++row) {
    ARROW_ASSIGN_OR_RAISE(auto value, column.GetScalar(row));
    if (!value->is_valid) continue;
    const auto& text = static_cast<const arrow::StringScalar&>(*value);
    ARROW_ASSIGN_OR_RAISE(std::string guess, infer_datetime_format(std::string(text.view())));
    if (guess == "None") break;
    if (agreeing > 0) {
      if (guess != format) break;
      ++agreeing;
      continue;
    }
    format = guess;
    const auto options = ParseOptions(format, target, errors);
    if (!zuna::CallFunction("strptime", {arrow::Datum(value)}, &options).ok()) break;
    agreeing = 1;
  }
  if (agreeing == wanted) return InferredFormat{format, ""};
  if (format == "None") return InferredFormat{format, "unable to infer format"};
  return InferredFormat{format,
                        "string column might have multiple formats or encountered an unsupported "
                        "format: " + format};
}

// pandas' answer for the column: Series.astype(dtype), or pandas.to_datetime(format, errors).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasDatetimes(
    const std::shared_ptr<Column>& column, const std::string& dtype, const std::string& errors,
    bool astype_fallback, const std::shared_ptr<velocane::Scalar>& format) {
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({column}));
    py::object result;
    if (astype_fallback) {
      result = frame.attr("astype")(dtype);
    } else {
      py::object series =
          frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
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
    return columns.front()->ToChunkedArray();
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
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
    bool astype_fallback, const std::shared_ptr<velocane::Scalar>& format, bool parallel) {
  // Inference and the fallbacks call pandas, and only the thread that called `execute` holds
  // the interpreter.
  if (arrow::internal::GetCpuThreadPool()->OwnsThisThread()) {
    return arrow::Status::Invalid("string_to_datetime: called from a pool thread");
  }
  ARROW_ASSIGN_OR_RAISE(auto target, toArrowDataType(dtype));
  if (target->id() != arrow::Type::TIMESTAMP) {
    return arrow::Status::Invalid("TypeError: data type '", dtype, "' not understood");
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (values->type()->id() != arrow::Type::STRING) {
    return arrow::Status::Invalid("string_to_datetime: the column does not hold utf8 strings");
  }
  if (column->Length() == column->NullCount()) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull(values, target, parallel));
    return ChunkedArrayColumn::Make(column->name, std::move(nulls));
  }

  std::string pattern, reason;
  if (format != nullptr && format->is_valid) {
    if (format->type() != velocane::Scalar::Type::String) {
      return arrow::Status::NotImplemented(
          "to_datetime: Only None or a string-type format is supported");
    }
    pattern = static_cast<const velocane::StringScalar&>(*format).value;
  } else {
    ARROW_ASSIGN_OR_RAISE(auto inferred, InferFormat(*column, *target, errors));
    pattern = std::move(inferred.format);
    reason = std::move(inferred.reason);
  }
  if (reason.empty()) {
    const auto options = ParseOptions(pattern, *target, errors);
    arrow::compute::ExecContext context(zuna::EngineMemoryPool());
    context.set_use_threads(parallel);
    auto parsed = zuna::CallFunction("strptime", {arrow::Datum(values)}, &options, &context);
    if (parsed.ok()) return ChunkedArrayColumn::Make(column->name, parsed->chunked_array());
    reason = parsed.status().message() + " with format: " + pattern;
  }
  LUMO_LOG_AT(kLogSource, 4) << "fallback_attr: name=Series.astype reason=" << reason << "\n";
  ARROW_ASSIGN_OR_RAISE(auto converted,
                        PandasDatetimes(column, dtype, errors, astype_fallback, format));
  return ChunkedArrayColumn::Make(column->name, std::move(converted));
}

}  // namespace internal

llvm::Expected<std::pair<TableHandle, runa::Chain>> to_datetime(
    const TableHandle& table, const std::shared_ptr<velocane::Scalar>& format,
    const std::string& errors) {
  return RunTableKernel("to_datetime", table, [&](const std::shared_ptr<ZunaTable>& t)
                                                    -> arrow::Result<std::shared_ptr<ZunaTable>> {
    const auto& input = *t;
    if (input.data_columns.size() != 1) {
      return arrow::Status::NotImplemented("to_datetime: input must be Series");
    }
    const auto& column = input.data_columns.front();
    std::shared_ptr<Column> result;
    if (zuna::check_is_string_like(column->Type()) || (format != nullptr && format->is_valid)) {
      // Numbers read with a format are read as their decimal text.
      ARROW_ASSIGN_OR_RAISE(auto texts,
                            AsType(column, arrow::utf8(), /*safe=*/false, /*use_threads=*/true));
      ARROW_ASSIGN_OR_RAISE(result, internal::string_to_datetime(texts, "datetime64[ns]", errors,
                                                                 /*astype_fallback=*/false,
                                                                 format, /*parallel=*/true));
    } else {
      ARROW_ASSIGN_OR_RAISE(result, AsType(column, arrow::timestamp(arrow::TimeUnit::NANO),
                                           /*safe=*/false, /*use_threads=*/true));
    }
    return input.WithDataColumns({result});
  });
}

}  // namespace zunabe
