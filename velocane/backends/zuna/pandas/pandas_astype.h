// pandas' astype of a column where Arrow's cast answers differently: to text, to truth values,
// and timestamps to a coarser unit.
//
// As text: floats print as Python's repr ("1.0", "1e-05", "nan" for a missing value), booleans
// "True"/"False", timestamps as pandas prints a series of them (only the date when every value
// is at midnight, else the time with as many fraction digits as the finest value needs, "NaT"
// when missing), dates as "%Y-%m-%d"; an integer column with nulls prints as the float column
// pandas holds for it; a missing value of a string, boolean or date column prints "None" (the
// object column's None), of a categorical "nan". Other types take Arrow's cast.
//
// As truth values: numbers are true when not zero, texts when not empty, timestamps when not at
// the epoch, dates always; a missing number or timestamp is true (NaN and NaT are truthy), a
// missing text, boolean or date false (None is falsy).
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_ASTYPE_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_ASTYPE_H_

#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

namespace zunabe {

// The values as pandas' astype(str) gives them, as utf8 without nulls (where pandas prints
// one), chunk-parallel with `use_threads`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasStrings(
    const std::shared_ptr<arrow::ChunkedArray>& values, bool use_threads);

// The values as pandas' astype(bool) gives them.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasTruth(
    const std::shared_ptr<arrow::ChunkedArray>& values, bool use_threads);

// Dates or timestamps in `unit`, keeping a timestamp's time zone. A coarser unit floors, as
// numpy converts (Arrow's cast truncates toward the epoch, which moves times before 1970
// forward).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FlooredTimestamps(
    const std::shared_ptr<arrow::ChunkedArray>& values, arrow::TimeUnit::type unit,
    bool use_threads);

// Times converted from `from` to the finer unit `to` must stay within int64: pandas'
// OutOfBoundsDatetime naming the first one that does not (as "%Y-%m-%d %H:%M:%S"), else OK.
arrow::Status CheckTimesFit(const arrow::ChunkedArray& values, const arrow::TimestampType& from,
                            arrow::TimeUnit::type to);

// Durations converted from `from` to the finer unit `to` must stay within int64: pandas'
// OutOfBoundsTimedelta naming the first count that does not, else OK.
arrow::Status CheckDurationsFit(const arrow::ChunkedArray& values, const arrow::DurationType& from,
                                arrow::TimeUnit::type to);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_ASTYPE_H_
