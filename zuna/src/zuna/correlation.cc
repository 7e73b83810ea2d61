/*
 * Builds the symmetric Pearson matrix of a set of columns. Each column is converted once into a
 * dense vector of doubles, the pairs are computed from those vectors by parallel tasks, and the
 * matrix is then written out as Arrow columns. NaN marks a missing input value as well as a
 * missing coefficient, and becomes null only on output.
 */
#include "zuna/correlation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/cast.h"
#include "zuna/src/zuna/logging.h"
#include "zuna/src/zuna/parallel.h"

namespace zuna {
namespace {

// A column's values as doubles, NaN where missing.
struct Values {
  // Missing rows keep their place, so index r means the same row in every column's vector.
  std::vector<double> data;
};

arrow::Result<Values> ToValues(std::shared_ptr<arrow::ChunkedArray> column) {
  // The int64 step yields counts in the column's own time unit; the coefficient does not depend on
  // that scale.
  if (column->type()->id() == arrow::Type::DURATION) {
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::int64()));
  }
  ARROW_ASSIGN_OR_RAISE(auto doubles, CastChunkedArray(column, arrow::float64()));
  Values values;
  values.data.reserve(static_cast<size_t>(doubles->length()));
  for (const auto& chunk : doubles->chunks()) {
    const auto& array = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t r = 0; r < array.length(); ++r) {
      values.data.push_back(array.IsValid(r) ? array.Value(r) : std::nan(""));
    }
  }
  return values;
}

// The coefficient of x and y over their complete rows; NaN where it does not exist.
double Pearson(const std::vector<double>& x, const std::vector<double>& y, int64_t min_rows) {
  int64_t n = 0;
  double mean_x = 0.0, mean_y = 0.0;
  // The loop is bounded by x alone and relies on y being as long, which ComputeCorrelation checks
  // before it converts a column.
  for (size_t r = 0; r < x.size(); ++r) {
    if (std::isnan(x[r]) || std::isnan(y[r])) continue;
    ++n;
    mean_x += x[r];
    mean_y += y[r];
  }
  // The caller passes at least 1, so n is not zero in the divisions that follow.
  if (n < min_rows) return std::nan("");
  mean_x /= static_cast<double>(n);
  mean_y /= static_cast<double>(n);
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (size_t r = 0; r < x.size(); ++r) {
    // The same rows are skipped as in the first pass, because the means belong to this pair's
    // complete rows; a column can have a different mean with each partner.
    if (std::isnan(x[r]) || std::isnan(y[r])) continue;
    const double dx = x[r] - mean_x, dy = y[r] - mean_y;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  const double divisor = std::sqrt(sxx * syy);
  // A constant side gives a zero sum of squares, and so does a pair with a single complete row.
  if (divisor == 0.0) return std::nan("");
  return std::clamp(sxy / divisor, -1.0, 1.0);
}

}  // namespace

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ComputeCorrelation(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, uint32_t min_periods,
    const CorrelationOptions* options) {
  ZUNA_LOG(4) << "ComputeCorrelation\n";
  const size_t k = columns.size();
  std::vector<Values> values;
  values.reserve(k);
  for (const auto& column : columns) {
    if (column->length() != columns.front()->length()) {
      return arrow::Status::Invalid("length of column is not same");
    }
    ARROW_ASSIGN_OR_RAISE(Values v, ToValues(column));
    values.push_back(std::move(v));
  }
  const int64_t min_rows = std::max<int64_t>(min_periods, 1);
  // The parallel loop counts its tasks in int, so a larger k would not survive the cast below.
  if (k > static_cast<size_t>(std::numeric_limits<int>::max())) return arrow::Status::Invalid("too many columns");
  // Task i fills the pairs (i, j >= i), so every cell has one writer.
  std::vector<double> matrix(k * k);
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(
      options == nullptr || options->use_threads, static_cast<int>(k), [&](int task) {
        const auto i = static_cast<size_t>(task);
        for (size_t j = i; j < k; ++j) {
          // With k = 3, task 0 fills (0,0), (0,1) and (0,2) plus the mirrored (1,0) and (2,0),
          // while task 2 fills only (2,2).
          matrix[i * k + j] = matrix[j * k + i] = Pearson(values[i].data, values[j].data, min_rows);
        }
        return arrow::Status::OK();
      }));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> result;
  result.reserve(k);
  for (size_t j = 0; j < k; ++j) {
    arrow::DoubleBuilder builder;
    // The unchecked appends below depend on this reservation of k slots.
    ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(k)));
    for (size_t i = 0; i < k; ++i) {
      const double c = matrix[i * k + j];
      if (std::isnan(c)) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(c);
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
    result.push_back(std::make_shared<arrow::ChunkedArray>(std::move(array)));
  }
  return result;
}

}  // namespace zuna
