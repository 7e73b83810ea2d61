// Two policies with pandas' answers where Arrow alone answers otherwise: the one type two
// column types combine into, and filling nulls with pandas' type checks and messages.
#pragma once

#include <memory>
#include <vector>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type.h>

namespace zuna {

// The common type of two types (callers fold it pairwise, the running result first); one
// type is itself. Dictionaries and timestamps of different time zones are Invalid,
// unrelated types NotImplemented, both with "can not concatenate <a> and <b>". Timestamps
// and durations of different units give the finer unit; numbers follow pandas' promotion.
arrow::Result<std::shared_ptr<arrow::DataType>> ReduceDataTypes(
    const std::vector<std::shared_ptr<arrow::DataType>>& types);

// `values` with its nulls replaced by `fill` (Arrow's "coalesce"), after pandas' checks: a
// string column takes only a string, a numeric column only a number ("TypeError: "
// messages). A column that is all null (or of the null type) becomes a column of the fill
// value in its chunk layout; a column without nulls, or a null-typed fill, leaves it as it
// is. A null scalar `values` gives `fill`.
arrow::Result<arrow::Datum> FillNull(const arrow::Datum& values, const arrow::Datum& fill);

namespace internal {

// The common type of two integer types (null when either is not an integer): the wider of
// two unsigned or two signed types; for a signed and an unsigned type the signed type of
// the signed width when that is wider, else of twice the unsigned width (null past 64).
std::shared_ptr<arrow::DataType> CommonInteger(const arrow::DataType& a, const arrow::DataType& b);

}  // namespace internal
}  // namespace zuna
