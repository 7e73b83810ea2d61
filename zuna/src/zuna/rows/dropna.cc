/*
 * Drops rows by building a boolean mask of the rows with enough non-null values and handing it to
 * FilterColumns. Dropna gives all columns common chunk boundaries, then walks the subset chunk by
 * chunk within row slices, where KeptRows turns validity bitmaps into one mask bitmap per chunk.
 * Each slice task fills only its own entry of per_slice, and the entries are joined in slice
 * order, so mask row i stays row i of the columns.
 */
#include "zuna/src/zuna/rows/dropna.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <arrow/api.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_generate.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/rows/row_nullity.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Which rows of one common chunk keep at least `thresh` non-null values among the `nsub`
// subset arrays; `arrays` are those of them that hold nulls in the chunk. Only their bitmaps
// are read, and "any" (thresh = nsub) and "all" (thresh = 1) combine them without counting.
arrow::Result<std::shared_ptr<arrow::Buffer>> KeptRows(const arrow::ArrayVector& arrays, int64_t nsub,
                                                       int32_t thresh, int64_t length) {
  const int64_t k = static_cast<int64_t>(arrays.size());
  if (thresh > nsub) return arrow::AllocateEmptyBitmap(length, EngineMemoryPool());
  // The nsub - k arrays left out have no null here, so each row already has that many values: with
  // nsub 5, k 2 and thresh 3 every row stays. Past this test k is at least 1, so the combining
  // calls below get at least one array.
  if (nsub - k >= thresh) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> all,
                          arrow::AllocateBitmap(length, EngineMemoryPool()));
    std::memset(all->mutable_data(), 0xFF, static_cast<size_t>(all->size()));
    return all;
  }
  // Every value must be present, so the bitmaps are ANDed; arrays without nulls could not change
  // the result.
  if (thresh == nsub) return internal::CombineValidity(arrays, /*use_or=*/false, length);
  // Here nsub - k is below 1, so `arrays` holds every subset column and the OR misses none.
  if (thresh == 1) return internal::CombineValidity(arrays, /*use_or=*/true, length);
  std::vector<int32_t> nulls(static_cast<size_t>(length), 0);
  internal::AddNullCounts(arrays, length, nulls.data());
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        arrow::AllocateBitmap(length, EngineMemoryPool()));
  // At least thresh values means at most nsub - thresh nulls: 5 columns and thresh 3 allow 2.
  const int64_t allowed = nsub - thresh;
  arrow::internal::GenerateBitsUnrolled(bits->mutable_data(), 0, length, [&, i = int64_t{0}]() mutable {
    return nulls[static_cast<size_t>(i++)] <= allowed;
  });
  return bits;
}

}  // namespace

arrow::Result<ChunkedArrayVector> Dropna(const ChunkedArrayVector& columns, const DropnaOptions* options) {
  static const DropnaOptions kDefaults;
  const DropnaOptions& opts = options != nullptr ? *options : kDefaults;
  ZUNA_LOG(4) << "Dropna\n";
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  if (opts.thresh < 1) return columns;
  for (int32_t position : opts.subset) {
    if (position < 0 || static_cast<size_t>(position) >= columns.size()) {
      return arrow::Status::Invalid("IndexError: subset position out of range");
    }
  }
  // All columns are rechunked, not only the subset, because FilterColumns gets them later.
  ARROW_ASSIGN_OR_RAISE(auto rechunked, internal::RechunkChunkedArraysConsistently(columns, 0, false, false));
  ChunkedArrayVector subset;
  if (opts.subset.empty()) {
    subset = rechunked;
  } else {
    for (int32_t position : opts.subset) subset.push_back(rechunked[static_cast<size_t>(position)]);
  }
  const int64_t nsub = static_cast<int64_t>(subset.size());
  ZUNA_LOG(4) << (opts.thresh == nsub ? "compute_row_wise_null_any "
                  : opts.thresh == 1  ? "compute_row_wise_null_all "
                                      : "compute_row_wise_null_count ")
              << "\n";
  const bool any_nulls = std::any_of(subset.begin(), subset.end(),
                                     [](const auto& column) { return column->null_count() != 0; });
  // Without nulls each row has nsub values. A thresh above nsub must go on even then, because it
  // drops every row.
  if (!any_nulls && opts.thresh <= nsub) return columns;

  // One mask chunk per common chunk of each row slice.
  const int64_t rows = columns.front()->length();
  const bool threads = opts.use_threads && arrow::GetCpuThreadPoolCapacity() != 1;
  const internal::RowSlices slices = internal::MakeRowSlices(rows, threads);
  std::vector<arrow::ArrayVector> per_slice(static_cast<size_t>(slices.count));
  ARROW_RETURN_NOT_OK(internal::ForEachRowSlice(
      slices, threads, [&](int s, int64_t begin, int64_t end) -> arrow::Status {
        return internal::ForEachChunkWithNulls(subset, begin, end, [&](const arrow::ArrayVector& arrays, int64_t length) {
          ARROW_ASSIGN_OR_RAISE(auto bits, KeptRows(arrays, nsub, opts.thresh, length));
          per_slice[static_cast<size_t>(s)].push_back(std::make_shared<arrow::BooleanArray>(length, std::move(bits)));
          return arrow::Status::OK();
        });
      }));
  arrow::ArrayVector mask;
  for (auto& slice : per_slice) {
    for (auto& chunk : slice) mask.push_back(std::move(chunk));
  }
  // The mask arrays are made without a validity bitmap, so refusing null masks cannot fail here.
  const FilterOptions filter{.return_positions = false, .use_threads = opts.use_threads, .allow_null_mask = false};
  return FilterColumns(rechunked, std::make_shared<arrow::ChunkedArray>(std::move(mask), arrow::boolean()),
                       &filter);
}

}  // namespace zuna
