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
  if (a.n == 0) return b;
  if (b.n == 0) return a;
  PairSums s = a;
  s.n += b.n;
  s.sum_x += b.sum_x;
  s.sum_y += b.sum_y;
  s.x_constant = a.x_constant && b.x_constant && a.first_x == b.first_x;
  s.y_constant = a.y_constant && b.y_constant && a.first_y == b.first_y;
  return s;
}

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
  const double product = moments.xx * moments.yy;
  if (product == 0) return std::nullopt;
  return moments.xy / std::sqrt(product);
}

}  // namespace internal

namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
constexpr int64_t kBlockRows = 64;
constexpr int64_t kGroupColumns = 8;

// One cast column: its values and, when some row holds no finite number, the missing mask.
struct Column {
  std::shared_ptr<arrow::DoubleArray> array;
  std::vector<uint8_t> missing;  // empty: every row holds a finite number
  bool constant = false;         // complete columns only
  double mean = 0;               // complete columns only
};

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
    return arrow::Status::OK();
  }
  double sum = 0;
  bool constant = true;
  for (int64_t i = 0; i < rows; ++i) {
    sum += x[i];
    constant &= x[i] == x[0];
  }
  column.constant = constant;
  column.mean = rows > 0 ? sum / static_cast<double>(rows) : 0;
  return arrow::Status::OK();
}

// Adds to the k x k lower triangle M (element (b, a) at b * k + a, b >= a) the co-moments of
// the columns a in [f, f + w) with every column b >= a over rows [begin, end), in blocks of
// 64 rows by up to 8 columns so that a group's centred values stay in cache.
void CalcCov(const std::vector<const double*>& x, const std::vector<double>& means, double* M, int64_t f,
             int64_t w, int64_t begin, int64_t end) {
  const int64_t k = static_cast<int64_t>(x.size());
  double group[kGroupColumns][kBlockRows];
  double other[kBlockRows];
  for (int64_t r0 = begin; r0 < end; r0 += kBlockRows) {
    const int64_t len = std::min(kBlockRows, end - r0);
    for (int64_t g = f; g < f + w; g += kGroupColumns) {
      const int64_t size = std::min(kGroupColumns, f + w - g);
      for (int64_t a = 0; a < size; ++a) {
        const double* xa = x[static_cast<size_t>(g + a)] + r0;
        const double mean = means[static_cast<size_t>(g + a)];
        for (int64_t i = 0; i < len; ++i) group[a][i] = xa[i] - mean;
      }
      for (int64_t b = g; b < k; ++b) {
        const double* xb = x[static_cast<size_t>(b)] + r0;
        const double mean = means[static_cast<size_t>(b)];
        for (int64_t i = 0; i < len; ++i) other[i] = xb[i] - mean;
        const int64_t last = std::min(size, b - g + 1);
        for (int64_t a = 0; a < last; ++a) {
          double sum = 0;
          for (int64_t i = 0; i < len; ++i) sum = std::fma(group[a][i], other[i], sum);
          M[b * k + g + a] += sum;
        }
      }
    }
  }
}

// The entries among the complete, non-constant columns `chosen` (slots into the n x n
// result) from their co-moments: over row slices, one matrix per task (strategy 2), or over
// column groups into one shared matrix (other strategies).
arrow::Status BlockedCorrelation(const std::vector<Column>& columns, const std::vector<size_t>& chosen,
                                 const CorrelationOptions& options, int64_t rows, int64_t min_rows,
                                 std::vector<double>* values, std::vector<uint8_t>* defined) {
  const int64_t k = static_cast<int64_t>(chosen.size());
  if (k == 0) return arrow::Status::OK();
  const int64_t n = static_cast<int64_t>(columns.size());
  std::vector<const double*> x;
  std::vector<double> means;
  for (size_t c : chosen) {
    x.push_back(columns[c].array->raw_values());
    means.push_back(columns[c].mean);
  }
  const int pool = options.use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  uint32_t strategy = options.strategy;
  if (strategy == 0) strategy = k < 2 * static_cast<int64_t>(pool) ? 2 : 1;
  std::vector<std::vector<double>> matrices;
  if (strategy == 2) {
    const internal::RowSlices slices = internal::MakeRowSlices(rows, options.use_threads);
    matrices.assign(static_cast<size_t>(slices.count), std::vector<double>(static_cast<size_t>(k * k), 0.0));
    ARROW_RETURN_NOT_OK(internal::ForEachRowSlice(slices, options.use_threads, [&](int s, int64_t begin, int64_t end) {
      CalcCov(x, means, matrices[static_cast<size_t>(s)].data(), 0, k, begin, end);
      return arrow::Status::OK();
    }));
  } else {
    const int64_t tasks = std::min<int64_t>(k, 2 * static_cast<int64_t>(pool));
    const int64_t width = (k + tasks - 1) / tasks;
    matrices.assign(1, std::vector<double>(static_cast<size_t>(k * k), 0.0));
    double* M = matrices.front().data();
    ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(options.use_threads, static_cast<int>(tasks), [&](int t) {
      const int64_t f = t * width;
      if (f < k) CalcCov(x, means, M, f, std::min(width, k - f), 0, rows);
      return arrow::Status::OK();
    }));
  }
  auto sum = [&](int64_t b, int64_t a) {
    double s = 0;
    for (const auto& M : matrices) s += M[static_cast<size_t>(std::max(a, b) * k + std::min(a, b))];
    return s;
  };
  for (int64_t i = 0; i < k; ++i) {
    for (int64_t j = 0; j < k; ++j) {
      const double product = sum(i, i) * sum(j, j);
      if (rows < min_rows || product == 0) continue;
      const size_t cell = chosen[static_cast<size_t>(j)] * static_cast<size_t>(n) + chosen[static_cast<size_t>(i)];
      (*values)[cell] = sum(i, j) / std::sqrt(product);
      (*defined)[cell] = 1;
    }
  }
  return arrow::Status::OK();
}

// The pairwise-complete entries of column h (one with missing values) with every complete
// column, with itself and with the later columns with missing values.
void MissingColumnEntries(const std::vector<Column>& columns, size_t h, int64_t rows, int64_t min_rows,
                          std::vector<double>* values, std::vector<uint8_t>* defined) {
  const size_t n = columns.size();
  const Column& x = columns[h];
  for (size_t o = 0; o < n; ++o) {
    const Column& y = columns[o];
    if (!y.missing.empty() && o < h) continue;  // the earlier column's task writes it
    if (y.missing.empty() && y.constant) continue;
    const internal::PairRows pair{x.array->raw_values(), x.missing.data(), y.array->raw_values(),
                                  y.missing.empty() ? nullptr : y.missing.data()};
    const internal::PairSums sums = internal::SumPair(pair, 0, rows);
    if (sums.n == 0) continue;
    const double mean_x = sums.sum_x / static_cast<double>(sums.n);
    const double mean_y = sums.sum_y / static_cast<double>(sums.n);
    const auto coefficient =
        internal::PairCoefficient(sums, internal::CoMoments(pair, mean_x, mean_y, 0, rows), min_rows);
    if (!coefficient) continue;
    for (const size_t cell : {o * n + h, h * n + o}) {
      (*values)[cell] = *coefficient;
      (*defined)[cell] = 1;
    }
  }
}

}  // namespace

arrow::Result<ChunkedArrayVector> ComputeCorrelation(const ChunkedArrayVector& input, uint32_t min_periods,
                                                     const CorrelationOptions* options) {
  ZUNA_LOG(4) << "ComputeCorrelation\n";
  const CorrelationOptions opts = options != nullptr ? *options : CorrelationOptions{};
  const size_t n = input.size();
  if (n == 0) return ChunkedArrayVector{};
  const int64_t rows = input.front()->length();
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
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(opts.use_threads, static_cast<int>(n),
                                                    [&](int c) { return Describe(columns[static_cast<size_t>(c)]); }));

  // Every cell is written by one piece of work only; the bitmap is made afterwards.
  const int64_t min_rows = std::max<int64_t>(min_periods, 1);
  std::vector<double> values(n * n, 0.0);
  std::vector<uint8_t> defined(n * n, 0);
  std::vector<size_t> complete, missing;
  for (size_t c = 0; c < n; ++c) {
    if (!columns[c].missing.empty()) {
      missing.push_back(c);
    } else if (!columns[c].constant) {
      complete.push_back(c);
    }
  }
  ZUNA_LOG(4) << "[nancorr] null-group-size: " << missing.size() << "; non-null-group-size: " << complete.size()
              << "\n";
  ARROW_RETURN_NOT_OK(BlockedCorrelation(columns, complete, opts, rows, min_rows, &values, &defined));
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(opts.use_threads, static_cast<int>(missing.size()), [&](int p) {
    MissingColumnEntries(columns, missing[static_cast<size_t>(p)], rows, min_rows, &values, &defined);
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
    out.push_back(std::make_shared<arrow::ChunkedArray>(matrix->Slice(static_cast<int64_t>(j * n), static_cast<int64_t>(n))));
  }
  return out;
}

}  // namespace zuna
