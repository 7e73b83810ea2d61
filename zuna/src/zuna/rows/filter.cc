/*
 * Selects rows by turning the mask into row positions and gathering those rows from each column.
 * FilterColumns checks the mask and the lengths, splits the rows into slices and runs FilterSlice
 * on each, possibly in parallel. FilterSlice cuts columns and mask to common chunk boundaries and
 * gives one Piece per chunk that keeps a row. The pieces are then appended slice by slice, which
 * keeps the row order whatever order the tasks finish in.
 */
#include "zuna/src/zuna/rows/filter.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// One common chunk of a slice that keeps at least one row.
struct Piece {
  std::shared_ptr<arrow::Array> positions;  // int64, global row numbers
  arrow::ArrayVector columns;               // one gathered chunk per column
};

// The take indices (uint16, uint32 or uint64) plus `base`, as int64.
arrow::Result<std::shared_ptr<arrow::Array>> GlobalPositions(const arrow::ArrayData& indices,
                                                             int64_t base) {
  // The indices count from the start of their mask chunk and `base` is that chunk's first global
  // row, so base 100 and indices 0 and 3 give 100 and 103.
  const int64_t n = indices.length;
  ARROW_ASSIGN_OR_RAISE(auto buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int64_t)), EngineMemoryPool()));
  auto* out = reinterpret_cast<int64_t*>(buffer->mutable_data());
  auto widen = [&](const auto* in) {
    for (int64_t i = 0; i < n; ++i) out[i] = base + static_cast<int64_t>(in[i]);
  };
  switch (indices.type->id()) {
    case arrow::Type::UINT16: widen(indices.GetValues<uint16_t>(1)); break;
    case arrow::Type::UINT32: widen(indices.GetValues<uint32_t>(1)); break;
    case arrow::Type::UINT64: widen(indices.GetValues<uint64_t>(1)); break;
    default:
      return arrow::Status::TypeError("FilterColumns: unexpected take index type ",
                                      indices.type->ToString());
  }
  return std::make_shared<arrow::Int64Array>(n, std::move(buffer));
}

// The pieces of rows [begin, end): the columns and the mask cut to the range and to common
// chunk boundaries; each chunk's true slots gathered from every column.
arrow::Result<std::vector<Piece>> FilterSlice(const ChunkedArrayVector& columns,
                                              const std::shared_ptr<arrow::ChunkedArray>& mask,
                                              int64_t begin, int64_t end, bool positions) {
  ChunkedArrayVector cut;
  cut.reserve(columns.size() + 1);
  for (const auto& column : columns) cut.push_back(SliceChunkedArray(column, begin, end - begin));
  // The mask goes last, so column c keeps index c in `cut`.
  cut.push_back(SliceChunkedArray(mask, begin, end - begin));
  // Columns and mask may be chunked differently; afterwards chunk j of every entry covers the same
  // rows, which the loop relies on.
  ARROW_ASSIGN_OR_RAISE(cut, internal::RechunkChunkedArraysConsistently(cut, 0, false, false));
  const auto& mask_chunks = cut.back()->chunks();
  cp::ExecContext context(EngineMemoryPool());
  // This may already run in a pool task, so Take is kept from using threads of its own.
  context.set_use_threads(false);
  std::vector<Piece> pieces;
  int64_t base = begin;
  for (size_t j = 0; j < mask_chunks.size(); ++j) {
    const auto& mask_chunk = mask_chunks[j];
    const int64_t chunk_rows = mask_chunk->length();
    // DROP leaves out mask slots that are null, so a null drops its row.
    ARROW_ASSIGN_OR_RAISE(auto indices,
                          cp::internal::GetTakeIndices(arrow::ArraySpan(*mask_chunk->data()),
                                                       cp::FilterOptions::DROP));
    // A chunk that keeps nothing makes no piece, so it adds no empty chunk to the result.
    if (indices->length > 0) {
      Piece piece;
      if (positions) {
        ARROW_ASSIGN_OR_RAISE(piece.positions, GlobalPositions(*indices, base));
      }
      const arrow::Datum index_datum(indices);
      piece.columns.reserve(columns.size());
      for (size_t c = 0; c < columns.size(); ++c) {
        const auto& chunk = cut[c]->chunk(static_cast<int>(j));
        // As many indices as rows means they are 0 to chunk_rows - 1 in order, so no copy is
        // needed.
        if (indices->length == chunk_rows) {
          piece.columns.push_back(chunk);  // every row kept: the chunk itself
          continue;
        }
        // The indices come from a mask chunk as long as this chunk, so they are in range without a
        // check.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(arrow::Datum(chunk), index_datum,
                                                           cp::TakeOptions::NoBoundsCheck(), &context));
        piece.columns.push_back(taken.make_array());
      }
      pieces.push_back(std::move(piece));
    }
    // Moves on also past chunks that keep nothing, or later positions would be too low: from begin
    // 1000 with chunks of 300 and 200 rows, the bases are 1000 and 1300.
    base += chunk_rows;
  }
  return pieces;
}

}  // namespace

arrow::Result<ChunkedArrayVector> FilterColumns(const ChunkedArrayVector& columns,
                                                const std::shared_ptr<arrow::ChunkedArray>& mask,
                                                const FilterOptions* options) {
  static const FilterOptions kDefaults;
  const FilterOptions& opts = options != nullptr ? *options : kDefaults;
  if (opts.use_threads) {
    ZUNA_LOG(4) << "FilterColumns\n";
  }
  if (mask == nullptr || mask->type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("FilterColumns: mask must be boolean");
  }
  if (!opts.allow_null_mask && mask->null_count() > 0) {
    return arrow::Status::Invalid("ValueError: Cannot mask with non-boolean array containing NA / NaN values");
  }
  const int64_t rows = mask->length();
  // The slices are made from the mask's length and cut from every column, so all lengths must
  // agree before slicing.
  for (const auto& column : columns) {
    if (column->length() != rows) {
      return arrow::Status::Invalid("Item wrong length ", rows, " instead of ", column->length(), ".");
    }
  }

  const internal::RowSlices slices = internal::MakeRowSlices(rows, opts.use_threads);
  std::vector<std::vector<Piece>> per_slice(static_cast<size_t>(slices.count));
  ARROW_RETURN_NOT_OK(internal::ForEachRowSlice(
      slices, opts.use_threads, [&](int s, int64_t begin, int64_t end) -> arrow::Status {
        ARROW_ASSIGN_OR_RAISE(per_slice[static_cast<size_t>(s)],
                              FilterSlice(columns, mask, begin, end, opts.return_positions));
        return arrow::Status::OK();
      }));

  const size_t outputs = columns.size() + (opts.return_positions ? 1 : 0);
  std::vector<arrow::ArrayVector> chunks(outputs);
  // Fills the outputs in the order they are read below: positions first, if any, then the columns
  // in input order.
  for (auto& pieces : per_slice) {
    for (auto& piece : pieces) {
      size_t out = 0;
      if (opts.return_positions) chunks[out++].push_back(std::move(piece.positions));
      for (auto& column : piece.columns) chunks[out++].push_back(std::move(column));
    }
  }
  ChunkedArrayVector result;
  result.reserve(outputs);
  size_t out = 0;
  if (opts.return_positions) {
    // With no kept row the chunk list is empty, so the type has to be given explicitly.
    ARROW_ASSIGN_OR_RAISE(auto positions, MakeChunkedArrayOrEmpty(std::move(chunks[out++]), arrow::int64(), nullptr));
    result.push_back(std::move(positions));
  }
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto filtered, MakeChunkedArrayOrEmpty(std::move(chunks[out++]), column->type(), column.get()));
    result.push_back(std::move(filtered));
  }
  return result;
}

}  // namespace zuna
