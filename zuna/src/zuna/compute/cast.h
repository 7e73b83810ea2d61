// Column type changes with the library's rules, and the type classes the rest of the
// system sorts columns by.
//
// On top of Arrow's "cast": a dictionary target is refused; a cast to the type the column
// already has returns the column; chunked columns are reinterpreted without a copy between
// integer types of one width and nanosecond timestamps; a boolean target means "not
// empty" for strings, bytes and lists and "not zero" for durations and timestamps (a
// dictionary's values decide); a failed cast is Invalid with the prefix "ValueError: ".
#pragma once

#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/compute/cast.h>
#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type.h>

namespace zuna {

// `options->to_type` is the target. With `use_threads` the cast may fan out on the CPU
// pool; code running inside a pool task passes false.
arrow::Result<arrow::Datum> CastTo(arrow::Datum input,
                                   const arrow::compute::CastOptions* options,
                                   bool use_threads);

// CastTo with Arrow's safe (`safe` true) or unsafe cast options for `type`.
arrow::Result<arrow::Datum> CastTo(arrow::Datum input, std::shared_ptr<arrow::DataType> type,
                                   bool safe, bool use_threads);

// The column's chunks under another type of the same fixed bit width, sharing their
// buffers: no value is converted or checked. Dictionary types have no such view.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ReinterpretCastTo(
    const std::shared_ptr<arrow::ChunkedArray>& input, std::shared_ptr<arrow::DataType> type,
    bool use_threads);

// An unsafe, threaded CastTo of a column.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CastChunkedArray(
    std::shared_ptr<arrow::ChunkedArray> input, std::shared_ptr<arrow::DataType> type);

// Whether float64 holds every value of an integer column exactly and no two alike: each value
// lies within 2^53 of zero, the slots under nulls too (a conservative answer, with no pass over
// the validity). Integers of at most 32 bits always do; other types never.
bool HoldsExactlyInFloat64(const arrow::ChunkedArray& column, bool use_threads);

// CastChunkedArray of each column in order; the first failure is the result.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> CastChunkedArrayVector(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& inputs,
    std::shared_ptr<arrow::DataType> type);

// Null, integer and floating types; boolean with `allow_boolean`, duration with
// `allow_duration`.
bool check_is_numeric(const std::shared_ptr<arrow::DataType>& type, bool allow_boolean,
                      bool allow_duration);

// String, large string, or a dictionary of either.
bool check_is_string_like(const std::shared_ptr<arrow::DataType>& type);

// List, fixed-size list, large list.
bool check_is_list_like(const std::shared_ptr<arrow::DataType>& type);

}  // namespace zuna
