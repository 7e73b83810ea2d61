// pandas reduces a pd.ArrowDtype column through pyarrow's compute functions (its
// ArrowExtensionArray): a name whose function has no kernel for the values pandas hands it is
// pandas' TypeError naming the dtype and pyarrow's version, and the moments and the reductions of
// texts are Arrow's (its degrees of freedom, its biased skew, texts joined and compared as bytes).
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_REDUCTIONS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_REDUCTIONS_H_

#include <memory>
#include <string>
#include <vector>

#include <arrow/compute/api_aggregate.h>

#include <arrow/result.h>
#include <arrow/scalar.h>
#include <arrow/status.h>
#include <arrow/chunked_array.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {
namespace arrow_reductions {

// pandas' TypeError where pyarrow has no kernel for the reduction `name` of `column` (held as
// pd.ArrowDtype, HoldsArrowDtype); OK for the names pandas does not reduce through pyarrow.
arrow::Status CheckKernel(const Column& column, const std::string& name);

// Whether pandas' answer of `name` of `column` (held as pd.ArrowDtype) is Arrow's where the
// library's would differ: var, std, sem, skew and median of numbers and times, the mean of times
// and dates, the sum, least and greatest of durations; the sum, mean, product, least and
// greatest of floats (NaN, a value there, is met by the sum, mean and product); sum, min and max of texts; the number of
// distinct floats (by Arrow's hashing: 0.0 and -0.0 two, a NaN one).
bool AnswersByArrow(const Column& column, const std::string& name);

// pandas' answer of `name` of `column` (AnswersByArrow) as pyarrow computes it: a double (null
// where Arrow's moment or a time's mean has no value), a duration for a time's deviation, a text,
// a duration's least or greatest an integer where it has no value.
arrow::Result<std::shared_ptr<arrow::Scalar>> Reduce(const Column& column, const std::string& name, int32_t ddof);

// pandas' quantiles `q` of `column` (held as pd.ArrowDtype) as pyarrow's quantile computes them,
// NaN skipped: times by their integers, floored and made times again. A type without pyarrow's
// kernel (booleans, texts) is refused with a NotImplementedError naming `operation` and the dtype.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Quantiles(const Column& column, const std::vector<double>& q,
                                                              arrow::compute::QuantileOptions::Interpolation mode,
                                                              const char* operation);

// pandas reduces the rows of a frame of one pd.ArrowDtype by a group-by of its stacked columns:
// whether it does so for `name` of `column`'s values in the library's row kernels' terms
// (numbers, booleans and texts: not times, which pandas answers as objects, nor durations, which
// RowDurationSums adds).
bool RowsByArrow(const Column& column, const std::string& name);

// The least, greatest or joined texts of each row of `columns` (of one pd.ArrowDtype, missing
// values and NaN skipped; no text joins to the empty one).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RowPicks(const std::vector<std::shared_ptr<Column>>& columns,
                                                             const std::string& name);

// Each row's sum of durations of `columns` (of one pd.ArrowDtype) as that group-by adds them: as
// integers wrapping past int64, missing ones skipped (a row of none 0).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RowDurationSums(const std::vector<std::shared_ptr<Column>>& columns);

// The type of pandas' row-wise `name` of `type` by that group-by: the sum of integers and
// booleans in 64 bits (unsigned for booleans and unsigned integers), the mean a double.
std::shared_ptr<arrow::DataType> RowAnswerType(const arrow::DataType& type, const std::string& name);

}  // namespace arrow_reductions
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_ARROW_REDUCTIONS_H_
