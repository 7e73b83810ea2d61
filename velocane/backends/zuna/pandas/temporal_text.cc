#include "velocane/backends/zuna/pandas/temporal_text.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/time_text.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/common/time_unit.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kDay = 86400 * kSecond;

// The int64 counts of times or durations, in their unit.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Counts(
    const std::shared_ptr<arrow::ChunkedArray>& values) {
  ARROW_ASSIGN_OR_RAISE(auto counts, zuna::CastTo(arrow::Datum(values), arrow::int64(), false, true));
  return counts.chunked_array();
}

// One text per row of `counts` (int64), "NaT" where missing; `format` also sees the row of
// `other` (int64, the same length in any chunk layout), or 0 without one.
template <typename Format>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapRows(
    const std::shared_ptr<arrow::ChunkedArray>& counts, const std::shared_ptr<arrow::ChunkedArray>* other,
    Format&& format) {
  std::shared_ptr<arrow::Array> flat_other;
  // (a column without rows may have no chunk, which Concatenate refuses)
  if (other != nullptr && (*other)->num_chunks() > 0) {
    ARROW_ASSIGN_OR_RAISE(flat_other, arrow::Concatenate((*other)->chunks()));
  }
  const auto* second = static_cast<const arrow::Int64Array*>(flat_other.get());
  arrow::ArrayVector chunks;
  int64_t row = 0;
  for (int k = 0; k < counts->num_chunks(); ++k) {
    const auto& chunk = static_cast<const arrow::Int64Array&>(*counts->chunk(k));
    arrow::StringBuilder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(chunk.length()));
    for (int64_t i = 0; i < chunk.length(); ++i, ++row) {
      if (chunk.IsNull(i)) {
        ARROW_RETURN_NOT_OK(builder.Append("NaT"));
      } else {
        ARROW_RETURN_NOT_OK(builder.Append(format(chunk.Value(i), second ? second->Value(row) : 0)));
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto texts, builder.Finish());
    chunks.push_back(std::move(texts));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), arrow::utf8());
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DurationTexts(
    const std::shared_ptr<arrow::ChunkedArray>& values) {
  // Days and the time of day in the values' own unit: a coarse unit holds lengths that
  // nanoseconds cannot.
  const int64_t per_second = zuna::TicksPerSecond(static_cast<const arrow::DurationType&>(*values->type()).unit());
  const int64_t per_day = 86400 * per_second;
  const int64_t nanos_per_tick = kSecond / per_second;
  ARROW_ASSIGN_OR_RAISE(auto counts, Counts(values));
  bool whole_days = true;
  for (const auto& chunk : counts->chunks()) {
    const auto& c = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < c.length() && whole_days; ++i) {
      whole_days = c.IsNull(i) || c.Value(i) % per_day == 0;
    }
  }
  return MapRows(counts, nullptr, [whole_days, per_day, nanos_per_tick](int64_t v, int64_t) {
    const int64_t days = FloorDivide(v, per_day);
    if (whole_days) return std::to_string(days) + " days";
    return DurationText(days, (v - days * per_day) * nanos_per_tick);
  });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasWallTimes(const std::shared_ptr<arrow::ChunkedArray>& zoned) {
  const auto& type = static_cast<const arrow::TimestampType&>(*zoned->type());
  const int64_t per_second = zuna::TicksPerSecond(type.unit());
  // pytz reads the 32-bit transitions of a zone: before the first (-2^31 s) the zone's first
  // offset holds (its local mean time), after the last (2^31 - 1 s) the offset then in effect.
  constexpr int64_t kFirst = -2147483648LL, kLast = 2147483647LL;
  // 1700-01-01, within every unit's range and before every zone's first change.
  constexpr int64_t kEarly = -8520336000LL;
  arrow::TimestampBuilder ends_builder(zoned->type(), arrow::default_memory_pool());
  ARROW_RETURN_NOT_OK(ends_builder.AppendValues({kEarly * per_second, kLast * per_second}));
  ARROW_ASSIGN_OR_RAISE(auto ends, ends_builder.Finish());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum end_walls, arrow::compute::CallFunction("local_timestamp", {ends}));
  const auto& end_wall = static_cast<const arrow::TimestampArray&>(*end_walls.make_array());
  const int64_t first_offset = end_wall.Value(0) / per_second - kEarly;
  const int64_t last_offset = end_wall.Value(1) / per_second - kLast;

  ARROW_ASSIGN_OR_RAISE(arrow::Datum local, arrow::compute::CallFunction("local_timestamp", {zoned}));
  if (zoned->length() == 0) return local.chunked_array();
  ARROW_ASSIGN_OR_RAISE(auto walls, arrow::Concatenate(local.chunked_array()->chunks()));
  const auto& wall = static_cast<const arrow::TimestampArray&>(*walls);
  arrow::ArrayVector chunks;
  int64_t row = 0;
  for (const auto& chunk : zoned->chunks()) {
    const auto& utc = static_cast<const arrow::TimestampArray&>(*chunk);
    arrow::TimestampBuilder builder(walls->type(), arrow::default_memory_pool());
    ARROW_RETURN_NOT_OK(builder.Reserve(utc.length()));
    for (int64_t i = 0; i < utc.length(); ++i, ++row) {
      if (utc.IsNull(i)) {
        builder.UnsafeAppendNull();
        continue;
      }
      const int64_t second = FloorDivide(utc.Value(i), per_second);
      const int64_t offset = second < kFirst  ? first_offset
                             : second > kLast ? last_offset
                                              : (wall.Value(row) - utc.Value(i)) / per_second;
      // pytz holds each offset rounded to the nearest minute.
      builder.UnsafeAppend(utc.Value(i) + FloorDivide(offset + 30, 60) * 60 * per_second);
    }
    ARROW_ASSIGN_OR_RAISE(auto times, builder.Finish());
    chunks.push_back(std::move(times));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), walls->type());
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ZonedTimestampTexts(
    const std::shared_ptr<arrow::ChunkedArray>& values) {
  // (in the column's own unit: a coarse unit holds instants past the nanoseconds' range)
  const int64_t per_second = zuna::TicksPerSecond(static_cast<const arrow::TimestampType&>(*values->type()).unit());
  const int64_t per_day = 86400 * per_second;
  const int64_t nanos_per_tick = kSecond / per_second;
  ARROW_ASSIGN_OR_RAISE(auto local, PandasWallTimes(values));
  ARROW_ASSIGN_OR_RAISE(auto utc_counts, Counts(values));
  ARROW_ASSIGN_OR_RAISE(auto local_counts, Counts(local));
  return MapRows(local_counts, &utc_counts, [=](int64_t wall, int64_t utc) {
    const int64_t days = FloorDivide(wall, per_day);
    const int64_t offset_minutes = (wall - utc) / (60 * per_second);
    const int64_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char zone[48];  // (room for any count: the compiler cannot bound the offset)
    std::snprintf(zone, sizeof(zone), "%c%02" PRId64 ":%02" PRId64, offset_minutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return CivilDate(days) + " " + TimeOfDay((wall - days * per_day) * nanos_per_tick) + zone;
  });
}

}  // namespace zunabe
