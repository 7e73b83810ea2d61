// Durations and zone-aware timestamps as pandas' astype(str) writes them.
//
// Durations: "<d> days" when every value is a whole number of days, else
// "<d> days HH:MM:SS" with ".ffffff" (or nine digits where nanoseconds are needed) for a value
// with a fraction; days are floored, so -1 second is "-1 days +23:59:59". Zone-aware
// timestamps: the wall time in their zone "YYYY-MM-DD HH:MM:SS", a fraction as for durations,
// and the offset "+HH:MM". A missing value is "NaT".
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_TEMPORAL_TEXT_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_TEMPORAL_TEXT_H_

#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zunabe {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DurationTexts(
    const std::shared_ptr<arrow::ChunkedArray>& values);

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ZonedTimestampTexts(
    const std::shared_ptr<arrow::ChunkedArray>& values);

// Zoned timestamps as the naive wall times pandas shows of them: pandas holds a named zone
// through pytz, which rounds every UTC offset to the nearest minute (a local mean time of
// +0:53:28 is +0:53) and knows the zone's changes between 1901-12-13 and 2038-01-19 only
// (before, its local mean time; after, the offset in effect at the end).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasWallTimes(const std::shared_ptr<arrow::ChunkedArray>& zoned);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_TEMPORAL_TEXT_H_
