#include "velocane/backends/zuna/pandas/temporal_text.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kDay = 86400 * kSecond;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "HH:MM:SS" and the fraction of `ns` (in [0, one day)): ".ffffff" for whole microseconds,
// nine digits for nanoseconds, nothing for whole seconds.
std::string TimeOfDay(int64_t ns) {
  const int64_t seconds = ns / kSecond;
  const int64_t fraction = ns % kSecond;
  char buffer[32];
  int n = std::snprintf(buffer, sizeof(buffer), "%02" PRId64 ":%02" PRId64 ":%02" PRId64,
                        seconds / 3600, seconds / 60 % 60, seconds % 60);
  if (fraction != 0 && fraction % 1000 == 0) {
    n += std::snprintf(buffer + n, sizeof(buffer) - n, ".%06" PRId64, fraction / 1000);
  } else if (fraction != 0) {
    n += std::snprintf(buffer + n, sizeof(buffer) - n, ".%09" PRId64, fraction);
  }
  return std::string(buffer, n);
}

// The civil date of a day count since 1970-01-01, proleptic Gregorian.
std::string Date(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof(buffer), "%04" PRId64 "-%02" PRId64 "-%02" PRId64,
                              year, month, day);
  return std::string(buffer, n);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Nanoseconds(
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
  if (other != nullptr) {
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
  ARROW_ASSIGN_OR_RAISE(auto ns, zuna::CastTo(arrow::Datum(values),
                                              arrow::duration(arrow::TimeUnit::NANO), false, true));
  ARROW_ASSIGN_OR_RAISE(auto counts, Nanoseconds(ns.chunked_array()));
  bool whole_days = true;
  for (const auto& chunk : counts->chunks()) {
    const auto& c = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < c.length() && whole_days; ++i) {
      whole_days = c.IsNull(i) || c.Value(i) % kDay == 0;
    }
  }
  return MapRows(counts, nullptr, [whole_days](int64_t v, int64_t) {
    const int64_t days = FloorDiv(v, kDay);
    std::string text = std::to_string(days) + " days";
    if (whole_days) return text;
    return text + (days < 0 ? " +" : " ") + TimeOfDay(v - days * kDay);
  });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ZonedTimestampTexts(
    const std::shared_ptr<arrow::ChunkedArray>& values) {
  const auto& type = static_cast<const arrow::TimestampType&>(*values->type());
  ARROW_ASSIGN_OR_RAISE(auto ns, zuna::CastTo(arrow::Datum(values),
                                              arrow::timestamp(arrow::TimeUnit::NANO, type.timezone()),
                                              false, true));
  ARROW_ASSIGN_OR_RAISE(auto local, zuna::CallFunction("local_timestamp", {ns}));
  ARROW_ASSIGN_OR_RAISE(auto utc_counts, Nanoseconds(ns.chunked_array()));
  ARROW_ASSIGN_OR_RAISE(auto local_counts, Nanoseconds(local.chunked_array()));
  return MapRows(local_counts, &utc_counts, [](int64_t wall, int64_t utc) {
    const int64_t days = FloorDiv(wall, kDay);
    const int64_t offset_minutes = (wall - utc) / (60 * kSecond);
    const int64_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char zone[16];
    std::snprintf(zone, sizeof(zone), "%c%02" PRId64 ":%02" PRId64, offset_minutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return Date(days) + " " + TimeOfDay(wall - days * kDay) + zone;
  });
}

}  // namespace zunabe
