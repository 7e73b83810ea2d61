/*
 * Computes one Pearson coefficient from two chunked columns in two passes over the same row
 * slices. Both columns become contiguous float64 arrays with optional byte masks, and a row counts
 * only where neither mask is set. The first pass gathers sums per slice, which are merged into the
 * two means; the second measures deviations from those means, so it cannot start before the merge
 * is done. Each slice writes its own slot, which lets slices run in parallel without a lock.
 */
#include "zuna/src/zuna/aggregate/corrcoef.h"

#include <cmath>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna {
namespace {

// 1 where the row is null or NaN; empty when no row is. Infinities count (pandas'
// Series.corr takes them, which makes the coefficient NaN).
std::vector<uint8_t> NullOrNaN(const arrow::DoubleArray& array) {
  const double* x = array.raw_values();
  // A known null settles the question, so the value scan runs only on arrays without nulls and
  // stops at the first NaN.
  bool any = array.null_count() > 0;
  for (int64_t i = 0; i < array.length() && !any; ++i) any = std::isnan(x[i]);
  std::vector<uint8_t> missing;
  if (!any) return missing;
  missing.resize(static_cast<size_t>(array.length()));
  for (int64_t i = 0; i < array.length(); ++i) {
    missing[static_cast<size_t>(i)] = array.IsNull(i) || std::isnan(x[i]) ? 1 : 0;
  }
  return missing;
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Scalar>> ComputeCorrelation(
    std::shared_ptr<arrow::ChunkedArray> x, std::shared_ptr<arrow::ChunkedArray> y,
    uint32_t min_periods, const CorrelationOptions* options) {
  ZUNA_LOG(4) << "ComputeCorrelation_VecVec\n";
  if (x->length() != y->length()) {
    return arrow::Status::NotImplemented("All ChunkedArrays in groups must have the same length.");
  }
  const bool use_threads = options == nullptr || options->use_threads;
  ARROW_ASSIGN_OR_RAISE(auto arrays, internal::ContiguousDoubles({std::move(x), std::move(y)}, use_threads));
  const std::vector<uint8_t> x_missing = NullOrNaN(*arrays[0]);
  const std::vector<uint8_t> y_missing = NullOrNaN(*arrays[1]);
  // The pair holds bare pointers into the arrays and masks, which must therefore outlive both
  // passes. A null mask pointer means that no row of that side is missing.
  const internal::PairRows pair{arrays[0]->raw_values(), x_missing.empty() ? nullptr : x_missing.data(),
                                arrays[1]->raw_values(), y_missing.empty() ? nullptr : y_missing.data()};

  // Two passes over row slices: the sums (so the means), then the co-moments; each combined
  // in slice order.
  const internal::RowSlices slices = internal::MakeRowSlices(arrays[0]->length(), use_threads);
  std::vector<internal::PairSums> sums(static_cast<size_t>(slices.count));
  ARROW_RETURN_NOT_OK(internal::ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    sums[static_cast<size_t>(s)] = internal::SumPair(pair, begin, end);
    return arrow::Status::OK();
  }));
  internal::PairSums total;
  // Floating-point addition depends on order, so merging by slice index keeps the result
  // independent of which thread finishes first.
  for (const auto& part : sums) total = internal::MergeSums(total, part);
  auto null = arrow::MakeNullScalar(arrow::float64());
  // Without a shared row the means below would divide by zero.
  if (total.n == 0) return null;
  const double mean_x = total.sum_x / static_cast<double>(total.n);
  const double mean_y = total.sum_y / static_cast<double>(total.n);
  std::vector<internal::PairMoments> moments(static_cast<size_t>(slices.count));
  ARROW_RETURN_NOT_OK(internal::ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    moments[static_cast<size_t>(s)] = internal::CoMoments(pair, mean_x, mean_y, begin, end);
    return arrow::Status::OK();
  }));
  internal::PairMoments all;
  for (const auto& part : moments) {
    // Every slice used the same overall means, so plain addition is exact in theory and needs no
    // correction term. For x = 1, 2, 3, 4 in two slices, the mean is 2.5 and each slice gives xx =
    // 2.5, together 5.
    all.xx += part.xx;
    all.yy += part.yy;
    all.xy += part.xy;
  }
  const auto coefficient = internal::PairCoefficient(total, all, static_cast<int64_t>(min_periods));
  if (!coefficient) return null;
  return std::make_shared<arrow::DoubleScalar>(*coefficient);
}

}  // namespace zuna
