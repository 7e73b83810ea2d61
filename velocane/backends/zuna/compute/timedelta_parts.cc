/*
 * Splits a column of durations into one named part, chunk by chunk, so the answer keeps the chunk
 * layout of its input. TimedeltaPart turns the name into a Part and the column's unit into ticks a
 * second, PartsOfChunk walks the rows and carries the nulls over, and PartOf does the arithmetic
 * on a single count.
 */
#include "velocane/backends/zuna/compute/timedelta_parts.h"

#include <cstdint>
#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/common/time_unit.h"

namespace zunabe {
namespace {

enum class Part { kDays, kSeconds, kMicroseconds, kNanoseconds };

// The part of one count of `per_second` units a second.
int64_t PartOf(int64_t count, Part part, int64_t per_second) {
  const int64_t per_day = 86400 * per_second;
  // (floored: the rest of the day is never negative; no step leaves int64)
  int64_t days = count / per_day;
  int64_t rest = count % per_day;
  // Division in C++ truncates toward zero, so a negative count leaves a negative rest and borrows
  // a day: -1500 ms gives 0 days and -1500, then -1 day and 86398500, which reads as 86398 seconds
  // and 500000 microseconds.
  if (rest < 0) {
    rest += per_day;
    days -= 1;
  }
  const int64_t below_second = rest % per_second;
  switch (part) {
    case Part::kDays: return days;
    case Part::kSeconds: return rest / per_second;
    case Part::kMicroseconds:
      return per_second >= 1000000 ? below_second / (per_second / 1000000) : below_second * (1000000 / per_second);
    // Just the digits below a microsecond, 0 to 999; coarser units hold none.
    case Part::kNanoseconds: return per_second == 1000000000 ? below_second % 1000 : 0;
  }
  return 0;
}

template <typename Builder>
arrow::Result<std::shared_ptr<arrow::Array>> PartsOfChunk(const arrow::DurationArray& chunk, Part part,
                                                          int64_t per_second) {
  Builder builder;
  // The unsafe appends below check no capacity, so room for every row has to be reserved first.
  ARROW_RETURN_NOT_OK(builder.Reserve(chunk.length()));
  for (int64_t i = 0; i < chunk.length(); ++i) {
    if (chunk.IsNull(i)) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(static_cast<typename Builder::value_type>(PartOf(chunk.Value(i), part, per_second)));
    }
  }
  return builder.Finish();
}

}  // namespace

bool IsTimedeltaPart(const std::string& name) {
  return name == "days" || name == "seconds" || name == "microseconds" || name == "nanoseconds";
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TimedeltaPart(const arrow::ChunkedArray& durations,
                                                                  const std::string& name,
                                                                  const std::shared_ptr<arrow::DataType>& days_type) {
  if (durations.type()->id() != arrow::Type::DURATION) {
    return arrow::Status::TypeError("TimedeltaPart: durations expected, got ", durations.type()->ToString());
  }
  // A name that matches none of the three reads as nanoseconds, so IsTimedeltaPart has to vet it
  // beforehand.
  const Part part = name == "days" ? Part::kDays
                    : name == "seconds" ? Part::kSeconds
                    : name == "microseconds" ? Part::kMicroseconds : Part::kNanoseconds;
  const int64_t per_second = zuna::TicksPerSecond(static_cast<const arrow::DurationType&>(*durations.type()).unit());
  const bool wide = part == Part::kDays && days_type->id() == arrow::Type::INT64;
  arrow::ArrayVector chunks;
  for (const auto& chunk : durations.chunks()) {
    const auto& values = static_cast<const arrow::DurationArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(auto out, wide ? PartsOfChunk<arrow::Int64Builder>(values, part, per_second)
                                         : PartsOfChunk<arrow::Int32Builder>(values, part, per_second));
    chunks.push_back(std::move(out));
  }
  // The type is given explicitly because a column of zero chunks has none to take it from.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), wide ? arrow::int64() : arrow::int32());
}

}  // namespace zunabe
