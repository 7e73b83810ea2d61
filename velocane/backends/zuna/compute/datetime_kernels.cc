// pandas' datetime accessor (`.dt`) on a series: one field of each datetime, and the length
// of each duration in seconds.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/arrow_dtype_operators.h"
#include "velocane/backends/zuna/compute/calendar_flags.h"
#include "velocane/backends/zuna/compute/timedelta_parts.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/time_text.h"
#include "velocane/backends/zuna/compute/value_kernels.h"
#include "velocane/lib/pandas_version.h"
#include "zuna/src/zuna/elementwise/binop.h"
#include "zuna/src/zuna/elementwise/datetime.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe::kernels {
namespace {

using Table = std::shared_ptr<ZunaTable>;
using Values = std::shared_ptr<arrow::ChunkedArray>;

// How a field is computed.
enum class Computation {
  kArrow,       // the Arrow function, cast to the integer result type
  kZuna,        // the library's own function, in the integer result type
  kCast,        // an unchecked cast to the field's own type (date, time)
  kSubsecond,   // the Arrow function's float64 as it is
  kLeapYear,    // the Arrow function, false at null
};

struct Field {
  const char* name;      // pandas' name
  const char* function;  // the function computing it
  Computation computation;
};

// The pandas `.dt` fields that have a kernel.
constexpr Field kFields[] = {
    {"year", "year", Computation::kArrow},
    {"month", "month", Computation::kArrow},
    {"day", "day", Computation::kArrow},
    {"hour", "hour", Computation::kArrow},
    {"minute", "minute", Computation::kArrow},
    {"second", "second", Computation::kArrow},
    {"microsecond", "microsecond", Computation::kZuna},
    {"nanosecond", "nanosecond", Computation::kArrow},
    {"dayofweek", "day_of_week", Computation::kArrow},
    {"day_of_week", "day_of_week", Computation::kArrow},
    {"weekday", "day_of_week", Computation::kArrow},
    {"dayofyear", "day_of_year", Computation::kArrow},
    {"day_of_year", "day_of_year", Computation::kArrow},
    {"quarter", "quarter", Computation::kArrow},
    {"days_in_month", "days_in_month", Computation::kZuna},
    {"daysinmonth", "days_in_month", Computation::kZuna},
    {"is_leap_year", "is_leap_year", Computation::kLeapYear},
    {"date", "date", Computation::kCast},
    {"time", "time", Computation::kCast},
    {"subsecond", "subsecond", Computation::kSubsecond},
};

// pandas fields and properties that have none.
constexpr const char* kFieldsWithoutKernel[] = {"timetz", "tz", "freq", "unit"};

// The properties of durations that have no kernel.
constexpr const char* kDurationPropertiesWithoutKernel[] = {"components", "freq", "unit"};

constexpr const char* kNoTimes = "AttributeError: Can only use .dt accessor with datetimelike values!";

arrow::Result<Values> UncheckedCast(const Values& values, const std::shared_ptr<arrow::DataType>& type) {
  const auto options = arrow::compute::CastOptions::Unsafe(type);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CallFunction("cast", {values}, &options));
  return cast.chunked_array();
}

arrow::Result<Values> ComputeField(const Field& field, const Values& values) {
  // pandas 2 gives int32 fields, earlier versions int64.
  const auto integer = velocane::_GetPdVersionUnder2() ? arrow::int64() : arrow::int32();
  switch (field.computation) {
    case Computation::kZuna: {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum result, zuna::CallZunaFunction(field.function, values, integer, true));
      return result.chunked_array();
    }
    case Computation::kCast:
      return UncheckedCast(values, field.name == std::string("date") ? arrow::date32()
                                                                     : arrow::time64(arrow::TimeUnit::MICRO));
    default:
      break;
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum result, zuna::CallFunction(field.function, {values}));
  if (field.computation == Computation::kSubsecond) return result.chunked_array();
  if (field.computation == Computation::kLeapYear) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum filled,
                          zuna::FillNull(result, std::make_shared<arrow::BooleanScalar>(false)));
    return filled.chunked_array();
  }
  return UncheckedCast(result.chunked_array(), integer);
}

// The field of times named `name`, or null.
const Field* FindField(std::string_view name) {
  for (const Field& known : kFields) {
    if (name == known.name) return &known;
  }
  return nullptr;
}

// A field of durations: a part of each (pandas' TimedeltaProperties), else pandas' refusal of
// the name; pd.ArrowDtype's durations answer in int32[pyarrow], and refuse the fields of
// times by Arrow's missing kernel (here a NotImplementedError naming the field and the dtype).
arrow::Result<Table> DurationField(const Table& table, const std::shared_ptr<Column>& column,
                                   const std::string& name) {
  const bool arrow_dtype = HoldsArrowDtype(*column);
  ARROW_ASSIGN_OR_RAISE(Values values, column->ToChunkedArray());
  if (IsTimedeltaPart(name)) {
    ARROW_ASSIGN_OR_RAISE(Values part, TimedeltaPart(*values, name, arrow_dtype ? arrow::int32() : arrow::int64()));
    return table->WithDataColumns({ChunkedArrayColumn::Make(column->name, std::move(part), arrow_dtype)});
  }
  for (const char* known : kDurationPropertiesWithoutKernel) {
    if (name == known) return arrow::Status::NotImplemented("datetime_extract: the field '", name, "' is not supported");
  }
  if (arrow_dtype && (IsCalendarFlag(name) || FindField(name) != nullptr)) {
    return arrow::Status::NotImplemented("datetime_extract: the field '", name, "' is not supported for dtype ",
                                         ArrowDtypeName(*values->type()));
  }
  return arrow::Status::Invalid("AttributeError: 'TimedeltaProperties' object has no attribute '", name, "'");
}

// Python's dates hold the years 1 to 9999: pandas' ValueError at the first date past them.
arrow::Status CheckPythonYears(const arrow::ChunkedArray& dates) {
  constexpr int32_t kFirst = -719162, kLast = 2932896;  // 0001-01-01 and 9999-12-31
  for (const auto& chunk : dates.chunks()) {
    const auto& days = static_cast<const arrow::Date32Array&>(*chunk);
    for (int64_t i = 0; i < days.length(); ++i) {
      if (days.IsValid(i) && (days.Value(i) < kFirst || days.Value(i) > kLast)) {
        return arrow::Status::Invalid("ValueError: year ", CivilFromDays(days.Value(i)).year, " is out of range");
      }
    }
  }
  return arrow::Status::OK();
}

arrow::Result<Table> DatetimeExtract(const Table& table, const std::string& name) {
  if (table->data_columns.size() != 1) {
    return arrow::Status::Invalid("DatatimeExtract with multiple columns");
  }
  const std::shared_ptr<Column>& column = table->data_columns.front();
  if (column->Type()->id() == arrow::Type::DURATION) return DurationField(table, column, name);
  if (!IsDateTimeLikeColumn(column)) return arrow::Status::Invalid(kNoTimes);
  const Field* field = FindField(name);
  const bool flag = IsCalendarFlag(name);
  if (field == nullptr && !flag) {
    for (const char* known : kFieldsWithoutKernel) {
      if (name == known) return arrow::Status::NotImplemented("datetime_extract: the field '", name, "' is not supported");
    }
    // (pandas' accessor of pd.ArrowDtype values is its ArrowTemporalProperties)
    return arrow::Status::Invalid("AttributeError: '",
                                  HoldsArrowDtype(*column) ? "ArrowTemporalProperties" : "DatetimeProperties",
                                  "' object has no attribute '", name, "'");
  }
  ARROW_ASSIGN_OR_RAISE(Values values, DateTimeLikeValues(*column));
  if (values->type()->id() == arrow::Type::TIMESTAMP) {
    ARROW_ASSIGN_OR_RAISE(const bool beyond, BeyondAgreedZoneRange(values));
    if (beyond) {
      // pandas' own wall clock of the zoned times, whose fields are the answer.
      const auto zoned = WithValuesOf(*column, values);
      ARROW_ASSIGN_OR_RAISE(auto walls, internal::PandasWallClocks(zoned));
      ARROW_ASSIGN_OR_RAISE(values, walls->ToChunkedArray());
    }
  }
  if (flag) {
    // (from the wall clock's date, as the other fields)
    ARROW_ASSIGN_OR_RAISE(Values months, ComputeField(*FindField("month"), values));
    ARROW_ASSIGN_OR_RAISE(Values days, ComputeField(*FindField("day"), values));
    ARROW_ASSIGN_OR_RAISE(Values last_days, ComputeField(*FindField("days_in_month"), values));
    const bool arrow_dtype = HoldsArrowDtype(*column);
    ARROW_ASSIGN_OR_RAISE(Values flags, CalendarFlag(name, *months, *days, *last_days, arrow_dtype));
    return table->WithDataColumns({ChunkedArrayColumn::Make(column->name, std::move(flags), arrow_dtype)});
  }
  // pandas computes the fields of pd.ArrowDtype times by Arrow's kernels: integers in
  // int64[pyarrow], missing where the time is (is_leap_year too), dates in date32[pyarrow] (any
  // year: no Python date is made); the storage flag follows from the column's.
  const bool by_arrow = HoldsArrowDtype(*column) && field->computation != Computation::kSubsecond;
  if (by_arrow && std::string_view(field->name) == "time" && values->type()->id() == arrow::Type::TIMESTAMP) {
    // (times of day in time64[pyarrow] of the unit, nanoseconds for a unit coarser than microseconds)
    const auto unit = static_cast<const arrow::TimestampType&>(*values->type()).unit();
    const auto of_day = arrow::time64(unit == arrow::TimeUnit::MICRO ? unit : arrow::TimeUnit::NANO);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum times, arrow::compute::Cast(values, arrow::compute::CastOptions::Safe(of_day)));
    auto out = ChunkedArrayColumn::Make(column->name, times.chunked_array());
    out->pyarrow_storage = true;
    return table->WithDataColumns({std::move(out)});
  }
  if (by_arrow) {
    ARROW_ASSIGN_OR_RAISE(Values result, ComputeField(*field, values));
    if (field->computation == Computation::kLeapYear) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum leap, zuna::CallFunction(field->function, {values}));
      result = leap.chunked_array();
    } else if (arrow::is_integer(result->type()->id())) {
      ARROW_ASSIGN_OR_RAISE(result, UncheckedCast(result, arrow::int64()));
    }
    return table->WithDataColumns({ChunkedArrayColumn::Make(column->name, std::move(result), /*nullable_dtype=*/true)});
  }
  Values result;
  if (field->computation == Computation::kCast && values->length() > 0 &&
      values->null_count() == values->length()) {
    // pandas infers the dtype of its objects: dates or times that are all NaT are datetimes.
    ARROW_ASSIGN_OR_RAISE(result, zuna::MakeChunkedArrayOfNull(values, arrow::timestamp(arrow::TimeUnit::NANO), true));
  } else {
    ARROW_ASSIGN_OR_RAISE(result, ComputeField(*field, values));
    if (result->type()->id() == arrow::Type::DATE32) ARROW_RETURN_NOT_OK(CheckPythonYears(*result));
  }
  auto out = ChunkedArrayColumn::Make(column->name, std::move(result));
  // (pandas' dates and times of NaT are NaT)
  if (field->computation == Computation::kCast) out = WithMissingMarker(std::move(out), MissingMarker::kNaT);
  return table->WithDataColumns({std::move(out)});
}

arrow::Result<double> UnitsPerSecond(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1.0;
    case arrow::TimeUnit::MILLI: return 1000.0;
    case arrow::TimeUnit::MICRO: return 1000000.0;
    case arrow::TimeUnit::NANO: return 1000000000.0;
  }
  return arrow::Status::Invalid("Unknown arrow::TimeUnit::type: ", static_cast<int>(unit));
}

arrow::Result<Table> TotalSeconds(const Table& table) {
  if (table->data_columns.size() != 1) {
    return arrow::Status::Invalid("total_seconds with multiple columns!");
  }
  const std::shared_ptr<Column>& column = table->data_columns.front();
  const std::shared_ptr<arrow::DataType> type = column->Type();
  if (type->id() != arrow::Type::DURATION) {
    // (pandas' accessor refuses a column of no times before it looks for the method)
    if (!IsDateTimeLikeColumn(column)) return arrow::Status::Invalid(kNoTimes);
    return arrow::Status::Invalid("AttributeError: '",
                                  HoldsArrowDtype(*column) ? "ArrowTemporalProperties" : "DatetimeProperties",
                                  "' object has no attribute 'total_seconds'");
  }
  ARROW_ASSIGN_OR_RAISE(auto int64, toArrowDataType("int64"));
  ARROW_ASSIGN_OR_RAISE(auto counts, AsType(column, int64, /*safe=*/false, /*use_threads=*/true));
  ARROW_ASSIGN_OR_RAISE(double divisor,
                        UnitsPerSecond(static_cast<const arrow::DurationType&>(*type).unit()));
  ARROW_ASSIGN_OR_RAISE(Values units, counts->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum seconds,
                        zuna::binop("truediv-unsafe", units, std::make_shared<arrow::DoubleScalar>(divisor)));
  ARROW_ASSIGN_OR_RAISE(Values result, zuna::NaNToNull(seconds.chunked_array()));
  // (durations of pd.ArrowDtype: double[pyarrow], missing where the duration is)
  return table->WithDataColumns(
      {ChunkedArrayColumn::Make(column->name, std::move(result), /*nullable_dtype=*/HoldsArrowDtype(*column))});
}

}  // namespace

TableResult datetime_extract(const TableHandle& table, const std::string& field) {
  return RunTableKernel("datetime_extract", table, [&](const Table& t) { return DatetimeExtract(t, field); });
}

TableResult total_seconds(const TableHandle& table) {
  return RunTableKernel("total_seconds", table, [](const Table& t) { return TotalSeconds(t); });
}

}  // namespace zunabe::kernels
