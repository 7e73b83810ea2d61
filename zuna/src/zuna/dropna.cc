/*
 * Keeps the rows that have at least thresh non-null values among a chosen subset of columns.
 * Dropna first settles what it can from the columns' null counts, returning the input or filtering
 * with an all-false mask when the outcome is the same for every row. Otherwise it cuts the rows
 * into slices, counts valid values per row with CountValid, and hands the resulting mask to
 * FilterColumns.
 */
#include "zuna/src/zuna/dropna.h"

#include <algorithm>
#include <utility>

#include <arrow/api.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/filter.h"
#include "zuna/src/zuna/logging.h"
#include "zuna/src/zuna/parallel.h"
#include "zuna/src/zuna/slice.h"

namespace zuna {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Adds 1 to counts[i] for every valid row i of `column` (rows [begin, begin + n)).
void CountValid(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t begin, int64_t n,
                int32_t* counts) {
  int64_t row = 0;
  const auto cut = SliceChunkedArray(column, begin, n);
  for (const auto& chunk : cut->chunks()) {
    const int64_t length = chunk->length();
    if (chunk->type_id() == arrow::Type::NA || chunk->null_count() == length) {
      // all null: nothing counts
    } else if (chunk->null_count() == 0 || chunk->null_bitmap_data() == nullptr) {
      for (int64_t i = 0; i < length; ++i) ++counts[row + i];
    } else {
      int32_t* out = counts + row;
      // Only runs of valid rows are visited, so stretches of nulls cost no work per row. Positions
      // count from the chunk's first row, which is why `out` is already moved on by `row`.
      arrow::internal::VisitSetBitRunsVoid(chunk->null_bitmap_data(), chunk->offset(), length,
                                           [out](int64_t position, int64_t run) {
                                             for (int64_t i = 0; i < run; ++i) ++out[position + i];
                                           });
    }
    row += length;
  }
}

}  // namespace

arrow::Result<ChunkedArrayVector> Dropna(const ChunkedArrayVector& columns, const DropnaOptions* options) {
  static const DropnaOptions kDefaults;
  const DropnaOptions& opts = options != nullptr ? *options : kDefaults;
  ZUNA_LOG(4) << "Dropna\n";
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  // A threshold below 1 is met by every row, so nothing is dropped; this returns before lengths
  // and subset positions are checked.
  if (opts.thresh < 1) return columns;
  const int64_t rows = columns.front()->length();
  for (const auto& column : columns) {
    if (column->length() != rows) return arrow::Status::Invalid("length of column is not same");
  }
  std::vector<int32_t> subset = opts.subset;
  if (subset.empty()) {
    for (size_t i = 0; i < columns.size(); ++i) subset.push_back(static_cast<int32_t>(i));
  }
  // Null-free columns give every row the same count; only the others are read row by row.
  int64_t always_valid = 0;
  ChunkedArrayVector with_nulls;
  // A position listed twice is counted twice towards the threshold.
  for (int32_t position : subset) {
    if (position < 0 || static_cast<size_t>(position) >= columns.size()) {
      return arrow::Status::IndexError("Dropna: subset position ", position, " is out of range");
    }
    const auto& column = columns[static_cast<size_t>(position)];
    if (column->null_count() == 0) {
      ++always_valid;
    } else {
      with_nulls.push_back(column);
    }
  }
  if (always_valid >= opts.thresh) return columns;
  // With three subset columns, one of them null-free, and thresh = 2, always_valid is 1 and a row
  // needs 1 more valid value from the other two.
  const int32_t needed = static_cast<int32_t>(opts.thresh - always_valid);
  FilterOptions filter{.return_positions = false, .use_threads = opts.use_threads, .allow_null_mask = false};
  if (static_cast<int64_t>(with_nulls.size()) < needed) {
    // No row can reach the threshold.
    ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), rows));
    return FilterColumns(columns, std::make_shared<arrow::ChunkedArray>(std::move(none)), &filter);
  }

  // One mask chunk per row slice: the row's count of valid values reaches `needed`.
  const int64_t slices = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  // Rounded up so that the slices cover every row: 10 rows in 4 slices give 3, 3, 3 and 1. With 5
  // rows the sizes are 2, 2, 1 and 0, and the std::min calls keep the last slice empty rather than
  // past the end.
  const int64_t slice_rows = rows / slices + (rows % slices != 0 ? 1 : 0);
  arrow::ArrayVector mask_chunks(static_cast<size_t>(slices));
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(
      opts.use_threads, static_cast<int>(slices), [&](int s) -> arrow::Status {
        const int64_t begin = std::min(rows, s * slice_rows);
        const int64_t n = std::min(rows, begin + slice_rows) - begin;
        std::vector<int32_t> counts(static_cast<size_t>(n), 0);
        for (const auto& column : with_nulls) CountValid(column, begin, n, counts.data());
        ARROW_ASSIGN_OR_RAISE(auto bits, arrow::AllocateEmptyBitmap(n));
        uint8_t* out = bits->mutable_data();
        for (int64_t i = 0; i < n; ++i) {
          arrow::bit_util::SetBitTo(out, i, counts[static_cast<size_t>(i)] >= needed);
        }
        // Each task writes only the slot of its own slice, so the tasks need no lock and the mask
        // keeps row order whichever finishes first.
        mask_chunks[static_cast<size_t>(s)] = std::make_shared<arrow::BooleanArray>(n, std::move(bits));
        return arrow::Status::OK();
      }));
  return FilterColumns(columns, std::make_shared<arrow::ChunkedArray>(std::move(mask_chunks), arrow::boolean()),
                       &filter);
}

}  // namespace zuna
