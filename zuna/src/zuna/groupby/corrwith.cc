/*
 * Correlates two columns within each group by way of row numbers: the keys are grouped into one
 * list of row numbers per group, and x and y become flat float64 arrays that those numbers index
 * directly. The lists are then worked through chunk by chunk on the pool, each group giving one
 * coefficient or a null. Dictionary keys are grouped as indices and turned back at the end, so the
 * records taken before grouping must live until the result is complete.
 */
#include "zuna/src/zuna/groupby/corrwith.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/column/slice.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/groupby/group_rows.h"

namespace zuna {

using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

namespace {

// At least 1, because CastToF64Array divides by it.
int PoolCapacity() { return std::max(arrow::GetCpuThreadPoolCapacity(), 1); }

// Rows [begin, end) of `column` (of type T) written as doubles into `out`; a null row clears
// its bit of `valid`. Slices start at multiples of 8 rows, so no two write one bitmap byte.
template <typename ArrowType>
arrow::Status ConvertSliceToDouble(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t begin, int64_t end,
                                   double* out, uint8_t* valid) {
  using ArrayType = typename arrow::TypeTraits<ArrowType>::ArrayType;
  // Counts rows of the whole column, not of the slice, so it indexes the shared output buffers
  // directly; it advances by each piece's length.
  int64_t row = begin;
  const std::shared_ptr<arrow::ChunkedArray> rows = SliceChunkedArray(column, begin, end - begin);
  for (const auto& piece : rows->chunks()) {
    const auto& typed = static_cast<const ArrayType&>(*piece);
    const auto* values = typed.raw_values();
    if (typed.null_count() == 0) {
      std::transform(values, values + typed.length(), out + row, [](auto v) { return static_cast<double>(v); });
    } else {
      for (int64_t i = 0; i < typed.length(); ++i) {
        if (typed.IsNull(i)) {
          arrow::bit_util::ClearBit(valid, row + i);
          // The value under a null is written too, so the buffer holds no uninitialised bytes.
          out[row + i] = 0;
        } else {
          out[row + i] = static_cast<double>(values[i]);
        }
      }
    }
    row += typed.length();
  }
  return arrow::Status::OK();
}

// The column as one float64 array, nulls kept: the four common numeric types converted in
// row slices on the pool, any other type through the library cast.
arrow::Result<std::shared_ptr<arrow::DoubleArray>> CastToF64Array(const std::shared_ptr<arrow::ChunkedArray>& column) {
  using Convert = arrow::Status (*)(const std::shared_ptr<arrow::ChunkedArray>&, int64_t, int64_t, double*, uint8_t*);
  // The type is chosen once per column, which leaves the row loops free of type dispatch.
  Convert convert = nullptr;
  switch (column->type()->id()) {
    case arrow::Type::INT32: convert = ConvertSliceToDouble<arrow::Int32Type>; break;
    case arrow::Type::INT64: convert = ConvertSliceToDouble<arrow::Int64Type>; break;
    case arrow::Type::FLOAT: convert = ConvertSliceToDouble<arrow::FloatType>; break;
    case arrow::Type::DOUBLE: convert = ConvertSliceToDouble<arrow::DoubleType>; break;
    default: {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, CastTo(column, arrow::float64(), false, true));
      ARROW_ASSIGN_OR_RAISE(auto whole, Concatenate({cast.chunked_array()}, true));
      return std::static_pointer_cast<arrow::DoubleArray>(whole.front());
    }
  }
  const int64_t length = column->length();
  const int tasks = PoolCapacity();
  // With 100 rows and 8 tasks, 13 rows each round up to 16: task 6 gets rows 96 to 99, and task 7
  // begins at 100 and has nothing to do. Without the rounding two tasks could clear bits in the
  // same bitmap byte and lose one of the changes.
  const int64_t slice = arrow::bit_util::RoundUpToMultipleOf8((length + tasks - 1) / tasks);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid,
                        arrow::AllocateBitmap(length, EngineMemoryPool()));
  // Every row starts as valid and the tasks only clear bits, so this must come before they run.
  if (length > 0) std::memset(valid->mutable_data(), 0xff, static_cast<size_t>(arrow::bit_util::BytesForBits(length)));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(length * 8, EngineMemoryPool()));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(tasks, [&](int t) -> arrow::Status {
    const int64_t begin = std::min(length, t * slice), end = std::min(length, begin + slice);
    if (begin >= end) return arrow::Status::OK();
    return convert(column, begin, end, out, valid->mutable_data());
  }));
  // The tasks do not add up their nulls, so Arrow counts them from the bitmap when first asked.
  return std::make_shared<arrow::DoubleArray>(length, std::move(values), std::move(valid), arrow::kUnknownNullCount);
}

// The Pearson coefficient of every list of row numbers over the pairs (x[r], y[r]) whose
// sides are both present (neither null nor NaN); null without variance on either side.
arrow::Result<std::shared_ptr<arrow::Array>> CorrelateLists(const arrow::ListArray& lists, const arrow::DoubleArray& x,
                                                            const arrow::DoubleArray& y) {
  const int64_t count = lists.length();
  // The offsets read below index this child array directly, so a list array that is itself a slice
  // works as well.
  const int64_t* rows = static_cast<const arrow::Int64Array&>(*lists.values()).raw_values();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid,
                        arrow::AllocateBitmap(count, EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(count * 8, EngineMemoryPool()));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  // Kept outside the loop so that their capacity is reused from group to group.
  std::vector<double> xs;
  std::vector<double> ys;
  const int64_t rows_in_x = x.length();
  int64_t nulls = 0;
  for (int64_t j = 0; j < count; ++j) {
    xs.clear();
    ys.clear();
    double sx = 0, sy = 0;
    for (int64_t k = lists.value_offset(j); k < lists.value_offset(j + 1); ++k) {
      const int64_t r = rows[k];
      // Checking against x alone is enough: GroupByCorrwith requires x and y to have the same
      // length.
      if (r < 0 || r >= rows_in_x) return arrow::Status::Invalid("hash_list gave row number ", r, " out of range");
      if (x.IsNull(r) || y.IsNull(r)) continue;
      const double a = x.Value(r), b = y.Value(r);
      if (std::isnan(a) || std::isnan(b)) continue;
      xs.push_back(a);
      ys.push_back(b);
      sx += a;
      sy += b;
    }
    // NaN stands for "no result" until the end of the loop, where it becomes a null.
    double value = std::numeric_limits<double>::quiet_NaN();
    if (!xs.empty()) {
      const auto c = static_cast<double>(xs.size());
      // The means need the complete sums, hence a second pass over the gathered pairs. For x = 1,
      // 2, 3 and y = 2, 4, 6 the means are 2 and 4, sxy is 4, sxx 2 and syy 8, so the value is 4 /
      // sqrt(16) = 1.
      const double mx = sx / c, my = sy / c;
      double sxy = 0, sxx = 0, syy = 0;
      for (size_t k = 0; k < xs.size(); ++k) {
        const double dx = xs[k] - mx, dy = ys[k] - my;
        // The fused form rounds once per step instead of twice, which loses less in long sums.
        sxy = std::fma(dx, dy, sxy);
        sxx = std::fma(dx, dx, sxx);
        syy = std::fma(dy, dy, syy);
      }
      // A single pair deviates from its own mean by 0 and so ends as null. An infinite input makes
      // its sum of squares NaN, which fails the comparison and gives null too.
      if (sxx > 0 && syy > 0) value = sxy / std::sqrt(sxx * syy);
    }
    out[j] = std::isnan(value) ? 0.0 : value;
    arrow::bit_util::SetBitTo(valid->mutable_data(), j, !std::isnan(value));
    if (std::isnan(value)) ++nulls;
  }
  return std::make_shared<arrow::DoubleArray>(count, std::move(values), std::move(valid), nulls);
}

}  // namespace

arrow::Result<Columns> GroupByCorrwith(const Columns& keys, const std::shared_ptr<arrow::ChunkedArray>& x,
                                       const std::shared_ptr<arrow::ChunkedArray>& y, bool dropna, bool sort) {
  if (keys.empty()) return arrow::Status::Invalid(internal::kNoGroupKeys);
  // The row numbers of the lists come from the keys, so equal lengths are what make them valid
  // positions in x and y.
  if (x->length() != keys[0]->length() || y->length() != keys[0]->length()) {
    return arrow::Status::Invalid("ValueError: corrwith needs x and y of the key columns' length");
  }
  // Unified first, since each record carries one dictionary for the whole column: an index must
  // mean the same value in all chunks.
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  ARROW_ASSIGN_OR_RAISE(auto records, internal::ConvertDictionaryArraysToIndices(unified));
  ARROW_ASSIGN_OR_RAISE(auto result, internal::ListGroupRows(unified, dropna, sort, GroupByAggregateOptions::Auto));
  // The correlation below runs one task per list chunk, so a result in a single chunk is split to
  // give the pool something to share.
  if (result[0]->num_chunks() == 1) {
    ARROW_ASSIGN_OR_RAISE(result, internal::RechunkChunkedArraysConsistently(result, PoolCapacity(), false, false));
  }
  ARROW_ASSIGN_OR_RAISE(auto x64, CastToF64Array(x));
  ARROW_ASSIGN_OR_RAISE(auto y64, CastToF64Array(y));
  const auto& lists = result[keys.size()];
  // Checked before the tasks cast the chunks to ListArray without a test of their own.
  for (const auto& chunk : lists->chunks()) {
    if (chunk->type_id() != arrow::Type::LIST) return arrow::Status::Invalid("hash_list must give list chunks");
  }
  // Each task fills the slot of its own chunk, so the correlations keep the order of the groups
  // and stay in line with the key columns.
  arrow::ArrayVector correlations(static_cast<size_t>(lists->num_chunks()));
  ARROW_RETURN_NOT_OK(internal::ParallelFor(lists->num_chunks(), [&](int c) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(correlations[static_cast<size_t>(c)],
                          CorrelateLists(static_cast<const arrow::ListArray&>(*lists->chunk(c)), *x64, *y64));
    return arrow::Status::OK();
  }));
  // Takes the place of the row lists, right after the keys. The type is named because there may be
  // no chunk to infer it from.
  ARROW_ASSIGN_OR_RAISE(result[keys.size()], arrow::ChunkedArray::Make(std::move(correlations), arrow::float64()));
  for (const auto& record : records) {
    auto& column = result[static_cast<size_t>(record.position)];
    ARROW_ASSIGN_OR_RAISE(column, internal::RevertToDictionaryChunkedArray(column, record.type, record.dictionary));
  }
  return result;
}

}  // namespace zuna
