/*
 * Holds two ways of correlating columns, both fed by ContiguousDoubles. The helpers in the
 * internal namespace split a pair's rows into slices: SumPair and MergeSums yield the means,
 * CoMoments the deviations from them, and PairCoefficient the result. The matrix form instead
 * walks each pair once, in row order, with a running update, and runs whole pairs in parallel. Its
 * cells land in one n by n buffer, from which the output columns are sliced.
 */
#include "zuna/src/zuna/aggregate/correlation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna {
namespace internal {

// Gives one flat array per column, at the same index as the input, so that later loops can use raw
// pointers and a plain row number. The loop variable is a copy of the pointer, so reassigning it
// leaves the caller's vector untouched.
arrow::Result<std::vector<std::shared_ptr<arrow::DoubleArray>>> ContiguousDoubles(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, bool use_threads) {
  std::vector<std::shared_ptr<arrow::DoubleArray>> out;
  out.reserve(columns.size());
  for (std::shared_ptr<arrow::ChunkedArray> column : columns) {
    if (column->type()->id() == arrow::Type::DURATION) {
      ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::int64()));
    }
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::float64()));
    std::shared_ptr<arrow::Array> one;
    // A column without chunks gives nothing to concatenate, so an empty array stands in for it.
    if (column->num_chunks() == 0) {
      ARROW_ASSIGN_OR_RAISE(one, arrow::MakeEmptyArray(arrow::float64(), EngineMemoryPool()));
    } else {
      ARROW_ASSIGN_OR_RAISE(one, Concatenate(column->chunks(), use_threads));
    }
    out.push_back(std::static_pointer_cast<arrow::DoubleArray>(std::move(one)));
  }
  return out;
}

PairSums SumPair(const PairRows& rows, int64_t begin, int64_t end) {
  PairSums s;
  for (int64_t i = begin; i < end; ++i) {
    if ((rows.x_missing != nullptr && rows.x_missing[i] != 0) || (rows.y_missing != nullptr && rows.y_missing[i] != 0)) {
      continue;
    }
    const double x = rows.x[i], y = rows.y[i];
    if (s.n == 0) {
      s.first_x = x;
      s.first_y = y;
    } else {
      // Constancy is tracked by exact comparison because rounding can hide it from the moments:
      // three values of 0.1 sum to 0.30000000000000004, their mean is not exactly 0.1, and the
      // squared deviations come out slightly above zero.
      s.x_constant &= x == s.first_x;
      s.y_constant &= y == s.first_y;
    }
    ++s.n;
    s.sum_x += x;
    s.sum_y += y;
  }
  return s;
}

PairSums MergeSums(const PairSums& a, const PairSums& b) {
  // A part without rows has no first value to compare, so the other part is returned whole.
  if (a.n == 0) return b;
  if (b.n == 0) return a;
  PairSums s = a;
  s.n += b.n;
  s.sum_x += b.sum_x;
  s.sum_y += b.sum_y;
  // Two constant parts may still differ from each other: 5, 5 merged with 7, 7 varies, which only
  // the comparison of first values shows.
  s.x_constant = a.x_constant && b.x_constant && a.first_x == b.first_x;
  s.y_constant = a.y_constant && b.y_constant && a.first_y == b.first_y;
  return s;
}

// The means must come from the merged sums of all slices over the same masks; with a slice's own
// means the parts could not simply be added. Each fused multiply-add rounds once instead of twice.
PairMoments CoMoments(const PairRows& rows, double mean_x, double mean_y, int64_t begin, int64_t end) {
  PairMoments m;
  for (int64_t i = begin; i < end; ++i) {
    if ((rows.x_missing != nullptr && rows.x_missing[i] != 0) || (rows.y_missing != nullptr && rows.y_missing[i] != 0)) {
      continue;
    }
    const double dx = rows.x[i] - mean_x, dy = rows.y[i] - mean_y;
    m.xx = std::fma(dx, dx, m.xx);
    m.yy = std::fma(dy, dy, m.yy);
    m.xy = std::fma(dx, dy, m.xy);
  }
  return m;
}

std::optional<double> PairCoefficient(const PairSums& sums, const PairMoments& moments, int64_t min_rows) {
  if (sums.n < std::max<int64_t>(min_rows, 2) || sums.x_constant || sums.y_constant) return std::nullopt;
  // Values that vary can still have squared deviations that underflow to zero, for instance
  // deviations near 1e-200, and the division below would then be by zero.
  if (moments.xx == 0 || moments.yy == 0) return std::nullopt;
  // NumPy's corrcoef: the covariances over n - 1, the one divided by each deviation in turn
  // (no product of the two variances, which overflows for large values), clipped to [-1, 1].
  const auto f = static_cast<double>(sums.n - 1);
  // For x = 1, 2, 3 and y = 2, 4, 6 the moments are xx = 2, yy = 8, xy = 4 and f = 2, so this is 4
  // / 2 / 1 / 2 = 1.
  const double coefficient = moments.xy / f / std::sqrt(moments.xx / f) / std::sqrt(moments.yy / f);
  // NaN is a result here, not an absent one: infinities in the rows reach the caller as NaN rather
  // than null.
  if (std::isnan(coefficient)) return coefficient;
  return std::clamp(coefficient, -1.0, 1.0);
}

}  // namespace internal

namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// One cast column: its values and, when some row holds no finite number, the missing mask.
struct Column {
  std::shared_ptr<arrow::DoubleArray> array;
  std::vector<uint8_t> missing;  // empty: every row holds a finite number
};

// Builds the mask only when some row needs it, since an empty mask selects the faster loop in
// PairCorrelation. Infinities are masked too, unlike in the two-column form. Each call touches
// only its own column, so columns can be described in parallel.
arrow::Status Describe(Column& column) {
  const auto& array = *column.array;
  const int64_t rows = array.length();
  const double* x = array.raw_values();
  bool complete = true;
  for (int64_t i = 0; i < rows && complete; ++i) complete = array.IsValid(i) && std::isfinite(x[i]);
  if (!complete) {
    column.missing.resize(static_cast<size_t>(rows));
    for (int64_t i = 0; i < rows; ++i) {
      column.missing[static_cast<size_t>(i)] = array.IsValid(i) && std::isfinite(x[i]) ? 0 : 1;
    }
  }
  return arrow::Status::OK();
}

// The co-moments pandas keeps while it walks two columns once: Welford's update over the rows
// where both hold a finite number, in row order, with its order of operations (so that the
// coefficients round as pandas' do).
struct Welford {
  int64_t n = 0;
  double mean_x = 0, mean_y = 0, xx = 0, yy = 0, xy = 0;

  void Add(double x, double y) {
    ++n;
    // The deviations are taken from the old means and then multiplied by deviations from the new
    // ones, so the means must be updated in between. Adding 1 and then 3 moves the mean from 1 to
    // 2 and adds (3 - 2) * 2 = 2 to xx, the same as summing squares around the final mean.
    const double dx = x - mean_x, dy = y - mean_y;
    const double step = 1. / static_cast<double>(n);
    mean_x += step * dx;
    mean_y += step * dy;
    xx += (x - mean_x) * dx;
    yy += (y - mean_y) * dy;
    xy += (x - mean_x) * dy;
  }
};

// pandas' coefficient of a pair (not clipped: its rounding may pass 1); nothing below
// `min_rows` rows or where a side does not vary.
std::optional<double> PairCorrelation(const Column& x, const Column& y, int64_t rows, int64_t min_rows) {
  const double* xv = x.array->raw_values();
  const double* yv = y.array->raw_values();
  const uint8_t* xm = x.missing.empty() ? nullptr : x.missing.data();
  const uint8_t* ym = y.missing.empty() ? nullptr : y.missing.data();
  Welford w;
  if (xm == nullptr && ym == nullptr) {
    for (int64_t i = 0; i < rows; ++i) w.Add(xv[i], yv[i]);
  } else {
    for (int64_t i = 0; i < rows; ++i) {
      if ((xm == nullptr || xm[i] == 0) && (ym == nullptr || ym[i] == 0)) w.Add(xv[i], yv[i]);
    }
  }
  if (w.n < min_rows) return std::nullopt;
  const double divisor = std::sqrt(w.xx * w.yy);
  // Also covers a single shared row: its mean equals the value, so both squares are zero.
  if (divisor == 0) return std::nullopt;
  const double coefficient = w.xy / divisor;
  // NaN becomes null here, whereas PairCoefficient passes it on.
  if (std::isnan(coefficient)) return std::nullopt;
  return coefficient;
}

}  // namespace

arrow::Result<ChunkedArrayVector> ComputeCorrelation(const ChunkedArrayVector& input, uint32_t min_periods,
                                                     const CorrelationOptions* options) {
  ZUNA_LOG(4) << "ComputeCorrelation\n";
  const CorrelationOptions opts = options != nullptr ? *options : CorrelationOptions{};
  const size_t n = input.size();
  if (n == 0) return ChunkedArrayVector{};
  const int64_t rows = input.front()->length();
  // No pair can have more shared rows than the column has, so every cell is null. The n output
  // columns share one null array of n rows.
  if (rows < static_cast<int64_t>(min_periods)) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, MakeChunkedArrayOfNull(static_cast<int64_t>(n), arrow::float64()));
    return ChunkedArrayVector(n, nulls);
  }
  for (const auto& column : input) {
    if (column->length() != rows) {
      return arrow::Status::NotImplemented("All ChunkedArrays in groups must have the same length.");
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, internal::ContiguousDoubles(input, opts.use_threads));
  std::vector<Column> columns(n);
  for (size_t c = 0; c < n; ++c) columns[c].array = std::move(arrays[c]);
  // The masks must be complete before the pair loop starts, because each column is then read by
  // several pairs at once.
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(opts.use_threads, static_cast<int>(n),
                                                    [&](int c) { return Describe(columns[static_cast<size_t>(c)]); }));

  // Every cell is written by one pair's work only; the bitmap is made afterwards.
  const int64_t min_rows = std::max<int64_t>(min_periods, 1);
  std::vector<double> values(n * n, 0.0);
  // One byte per cell, because bits of neighbouring cells share a byte and parallel pairs would
  // overwrite each other's bits.
  std::vector<uint8_t> defined(n * n, 0);
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t a = 0; a < n; ++a) {
    // The coefficient is symmetric, so the lower triangle with its diagonal is enough: three
    // columns need six pairs instead of nine.
    for (size_t b = 0; b <= a; ++b) pairs.emplace_back(a, b);
  }
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(opts.use_threads, static_cast<int>(pairs.size()), [&](int p) {
    const auto [a, b] = pairs[static_cast<size_t>(p)];
    const auto coefficient = PairCorrelation(columns[a], columns[b], rows, min_rows);
    // An undefined pair is not an error; its cells keep 0.0 and stay marked as null.
    if (!coefficient) return arrow::Status::OK();
    // With n = 3 the pair (2, 0) fills cells 6 and 2. On the diagonal both indexes name the same
    // cell.
    for (const size_t cell : {a * n + b, b * n + a}) {
      values[cell] = *coefficient;
      defined[cell] = 1;
    }
    return arrow::Status::OK();
  }));

  const auto cells = static_cast<int64_t>(n * n);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> data,
                        arrow::AllocateBuffer(cells * static_cast<int64_t>(sizeof(double)), EngineMemoryPool()));
  std::memcpy(data->mutable_data(), values.data(), static_cast<size_t>(cells) * sizeof(double));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity,
                        arrow::AllocateBitmap(cells, EngineMemoryPool()));
  for (int64_t i = 0; i < cells; ++i) {
    arrow::bit_util::SetBitTo(validity->mutable_data(), i, defined[static_cast<size_t>(i)] != 0);
  }
  auto matrix = std::make_shared<arrow::DoubleArray>(cells, std::move(data), std::move(validity));
  ChunkedArrayVector out;
  out.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    // Column j views cells j * n up to (j + 1) * n without copying, so all output columns share
    // the matrix buffers. Symmetry makes row and column order the same.
    out.push_back(std::make_shared<arrow::ChunkedArray>(matrix->Slice(static_cast<int64_t>(j * n), static_cast<int64_t>(n))));
  }
  return out;
}

}  // namespace zuna
