// The parts of each duration that pandas' `.dt` reads (its TimedeltaProperties): the whole days,
// floored (-1ns is -1 day and 86399.999999999 seconds), then the seconds, microseconds and
// nanoseconds of what is left of the day.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_TIMEDELTA_PARTS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_TIMEDELTA_PARTS_H_

#include <memory>
#include <string>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zunabe {

// Whether `name` is one of the parts: days, seconds, microseconds, nanoseconds.
bool IsTimedeltaPart(const std::string& name);

// The part `name` of durations of any unit, null where the duration is missing: days in
// `days_type` (int64 for NumPy's durations, int32 for pd.ArrowDtype's), the others in int32.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TimedeltaPart(const arrow::ChunkedArray& durations,
                                                                  const std::string& name,
                                                                  const std::shared_ptr<arrow::DataType>& days_type);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_TIMEDELTA_PARTS_H_
