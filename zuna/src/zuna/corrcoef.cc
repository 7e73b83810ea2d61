/*
 * Computes one Pearson coefficient for a pair of chunked columns. Each column is cast to float64
 * and flattened into one array, so that a single row index addresses both sides however they were
 * chunked. Two sequential loops then run over the rows present in both, and the thread option
 * reaches only the cast.
 */
#include "zuna/corrcoef.h"

#include <algorithm>
#include <cmath>

#include <arrow/api.h>

#include "zuna/cast.h"
#include "zuna/logging.h"

namespace zuna {
namespace {

// One contiguous float64 array of the column, NaN kept.
arrow::Result<std::shared_ptr<arrow::DoubleArray>> ContiguousDoubles(
    std::shared_ptr<arrow::ChunkedArray> column, bool use_threads) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, CastTo(arrow::Datum(column), arrow::float64(), false, use_threads));
  auto chunks = cast.chunked_array()->chunks();
  std::shared_ptr<arrow::Array> one;
  // A single chunk is used without copying. Arrow's Concatenate refuses an empty list, so a column
  // without chunks needs its own empty array.
  if (chunks.size() == 1) {
    one = chunks[0];
  } else if (chunks.empty()) {
    ARROW_ASSIGN_OR_RAISE(one, arrow::MakeEmptyArray(arrow::float64()));
  } else {
    ARROW_ASSIGN_OR_RAISE(one, arrow::Concatenate(chunks));
  }
  return std::static_pointer_cast<arrow::DoubleArray>(one);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Scalar>> ComputeCorrelation(
    std::shared_ptr<arrow::ChunkedArray> x, std::shared_ptr<arrow::ChunkedArray> y,
    uint32_t min_periods, const CorrelationOptions* options) {
  ZUNA_LOG(4) << "ComputeCorrelation_VecVec\n";
  if (x->length() != y->length()) {
    return arrow::Status::Invalid("ComputeCorrelation: columns of different lengths");
  }
  const bool use_threads = options == nullptr || options->use_threads;
  ARROW_ASSIGN_OR_RAISE(auto xs, ContiguousDoubles(std::move(x), use_threads));
  ARROW_ASSIGN_OR_RAISE(auto ys, ContiguousDoubles(std::move(y), use_threads));
  // Two passes over the complete rows: the means, then the centred sums (as pandas).
  const double* xv = xs->raw_values();
  const double* yv = ys->raw_values();
  auto complete = [&](int64_t i) {
    return xs->IsValid(i) && ys->IsValid(i) && !std::isnan(xv[i]) && !std::isnan(yv[i]);
  };
  int64_t n = 0;
  double sx = 0, sy = 0;
  for (int64_t i = 0; i < xs->length(); ++i) {
    if (!complete(i)) continue;
    ++n;
    sx += xv[i];
    sy += yv[i];
  }
  auto null = arrow::MakeNullScalar(arrow::float64());
  // One row has no spread, and returning here also keeps n = 0 away from the divisions below.
  if (n < 2 || n < static_cast<int64_t>(min_periods)) return null;
  const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
  double cxy = 0, cxx = 0, cyy = 0;
  for (int64_t i = 0; i < xs->length(); ++i) {
    if (!complete(i)) continue;
    const double dx = xv[i] - mx, dy = yv[i] - my;
    cxy += dx * dy;
    cxx += dx * dx;
    cyy += dy * dy;
  }
  const double denominator = std::sqrt(cxx * cyy);
  // The negated form also catches a NaN denominator, which arises when an infinite value makes the
  // centred differences NaN.
  if (!(denominator > 0)) return null;
  // Rounding can push the quotient slightly past 1 in magnitude, hence the clamp.
  return std::make_shared<arrow::DoubleScalar>(std::clamp(cxy / denominator, -1.0, 1.0));
}

}  // namespace zuna
