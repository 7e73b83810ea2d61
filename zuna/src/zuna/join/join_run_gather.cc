/*
 * Copies whole runs of consecutive source rows into new chunks, so values move by memcpy per run
 * instead of row by row. Fixed-width columns become one chunk sized from the sum of the run
 * lengths. String columns alternate two steps until the runs are used up: measure how far the next
 * chunk may reach, then allocate it exactly and fill it. A cursor of run and row carries the
 * position from one chunk to the next, since a chunk may end in the middle of a run.
 */
#include "zuna/src/zuna/join/join_run_gather.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/rows/gather.h"

namespace zuna::internal {
namespace {

// A run is half-open, [begin, end); the end is widened first so the subtraction is done in 64
// bits.
int64_t Length(const RowRun& run) { return static_cast<int64_t>(run.end) - run.begin; }

// The validity of the output rows [at, at + length) copied from rows [from, from + length)
// of source chunk `chunk`; all set where the chunk holds no null.
void CopyValidity(const arrow::ArrayData& chunk, int64_t from, int64_t length, uint8_t* bits,
                  int64_t at) {
  if (chunk.GetNullCount() > 0 && chunk.buffers[0] != nullptr) {
    // The bitmap is the raw buffer, so the chunk's offset is added by hand; GetValues already
    // includes it for values and offsets.
    arrow::internal::CopyBitmap(chunk.buffers[0]->data(), chunk.offset + from, length, bits, at);
  } else {
    arrow::bit_util::SetBitsTo(bits, at, length, true);
  }
}

// A chunk of `length` rows over `buffers` (values, or offsets and bytes) with the validity
// `bits` (null when no source row is null), which is dropped when it holds no null.
std::shared_ptr<arrow::Array> MakeChunk(const std::shared_ptr<arrow::DataType>& type,
                                        int64_t length, std::shared_ptr<arrow::Buffer> bits,
                                        std::vector<std::shared_ptr<arrow::Buffer>> buffers) {
  int64_t nulls = 0;
  // Counted on the output, not taken from the source: the runs may leave out null rows of the
  // column or name them more than once.
  if (bits != nullptr) nulls = length - arrow::internal::CountSetBits(bits->data(), 0, length);
  if (nulls == 0) bits.reset();
  buffers.insert(buffers.begin(), std::move(bits));
  return arrow::MakeArray(arrow::ArrayData::Make(type, length, std::move(buffers), nulls, 0));
}

// Nothing is written to the bits here, so every output row must later be covered by a CopyValidity
// call, including rows from chunks without nulls.
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateBits(int64_t rows, bool nullable) {
  if (!nullable) return nullptr;
  return AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(rows));
}

// Storage matters only for its width: values are moved as raw bytes, whatever their logical type.
template <typename Storage>
arrow::Result<arrow::ArrayVector> GatherFixedRuns(const arrow::ChunkedArray& column,
                                                  const RowRun* runs, int64_t n) {
  const bool nullable = column.null_count() > 0;
  int64_t rows = 0;
  for (int64_t i = 0; i < n; ++i) rows += Length(runs[i]);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> out,
                        AllocateMutableBufferWithoutZeroPadding(rows * static_cast<int64_t>(sizeof(Storage))));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits, AllocateBits(rows, nullable));
  auto* data = reinterpret_cast<Storage*>(out->mutable_data());
  int64_t at = 0;
  for (int64_t i = 0; i < n; ++i) {
    const RowRun& run = runs[i];
    const arrow::ArrayData& chunk = *column.chunk(run.chunk)->data();
    const int64_t length = Length(run);
    std::memcpy(data + at, chunk.GetValues<Storage>(1) + run.begin,
                static_cast<size_t>(length) * sizeof(Storage));
    if (nullable) CopyValidity(chunk, run.begin, length, bits->mutable_data(), at);
    at += length;
  }
  return arrow::ArrayVector{MakeChunk(column.type(), rows, std::move(bits), {std::move(out)})};
}

// Where a string gather stands: in run `run`, at its row `row`.
struct RunCursor {
  // A cursor past the last run is {n, 0}, which ends both the measuring and the copying loop.
  int64_t run;
  uint32_t row;
};

template <typename Offset>
const Offset* OffsetsOf(const arrow::ChunkedArray& column, int32_t chunk) {
  return column.chunk(chunk)->data()->template GetValues<Offset>(1);
}

// The end of the string chunk that starts at `from`: as far as its bytes stay within
// `maxBytes`, one row at least. Sets `rows` and `bytes` to the chunk's.
template <typename Offset>
RunCursor StringChunkEnd(const arrow::ChunkedArray& column, const RowRun* runs, int64_t n,
                         RunCursor from, int64_t maxBytes, int64_t& rows, int64_t& bytes) {
  rows = bytes = 0;
  RunCursor at = from;
  // Moving to the next run also resets the row to that run's begin; only the first run can be
  // entered midway.
  for (; at.run < n; ++at.run, at.row = at.run < n ? runs[at.run].begin : 0) {
    const RowRun& run = runs[at.run];
    const Offset* offsets = OffsetsOf<Offset>(column, run.chunk);
    // Offsets are cumulative, so one subtraction gives the bytes of the run's remaining rows, and
    // a run that fits is taken without visiting its rows.
    const int64_t whole = static_cast<int64_t>(offsets[run.end]) - offsets[at.row];
    if (bytes + whole <= maxBytes) {
      rows += run.end - at.row;
      bytes += whole;
      continue;
    }
    // The run is cut: its rows that still fit, and the first one in any case.
    for (; at.row < run.end; ++at.row) {
      const int64_t length = static_cast<int64_t>(offsets[at.row + 1]) - offsets[at.row];
      // With maxBytes 10 and a run of three 4-byte rows, the whole run (12) does not fit; rows 0
      // and 1 are taken (8 bytes) and the cursor returned stands at row 2. A single 20-byte row is
      // still taken when the chunk is empty, otherwise the caller would never advance.
      if (bytes + length > maxBytes && rows > 0) return at;
      rows += 1;
      bytes += length;
    }
  }
  return at;
}

template <typename Offset>
arrow::Result<arrow::ArrayVector> GatherStringRuns(const arrow::ChunkedArray& column,
                                                   const RowRun* runs, int64_t n,
                                                   int64_t maxBytes) {
  // Output offsets must fit in Offset. A lone row above a smaller limit still fits, as its length
  // comes from source offsets of the same type.
  maxBytes = std::min<int64_t>(maxBytes, std::numeric_limits<Offset>::max());
  const bool nullable = column.null_count() > 0;
  arrow::ArrayVector chunks;
  RunCursor at{0, n > 0 ? runs[0].begin : 0};
  // Runs at least once, so no runs at all still give one empty chunk of the column's type.
  do {
    int64_t rows = 0, bytes = 0;
    const RunCursor end = StringChunkEnd<Offset>(column, runs, n, at, maxBytes, rows, bytes);
    ARROW_ASSIGN_OR_RAISE(
        std::shared_ptr<arrow::Buffer> offsets,
        AllocateMutableBufferWithoutZeroPadding((rows + 1) * static_cast<int64_t>(sizeof(Offset))));
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                          AllocateMutableBufferWithoutZeroPadding(bytes));
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits, AllocateBits(rows, nullable));
    auto* outOffsets = reinterpret_cast<Offset*>(offsets->mutable_data());
    uint8_t* outBytes = values->mutable_data();
    outOffsets[0] = 0;
    int64_t row = 0, total = 0;
    // Walks the same runs that were just measured, from `at` up to but not including `end`, so the
    // buffers are filled exactly.
    for (; at.run < end.run || (at.run == end.run && at.row < end.row);) {
      const RowRun& run = runs[at.run];
      // Runs before the end cursor's are copied to their end; the run it stands in only up to its
      // row.
      const uint32_t stop = at.run < end.run ? run.end : end.row;
      const arrow::ArrayData& chunk = *column.chunk(run.chunk)->data();
      const Offset* source = chunk.GetValues<Offset>(1);
      const int64_t length = static_cast<int64_t>(stop) - at.row;
      const int64_t first = source[at.row];
      const int64_t size = static_cast<int64_t>(source[stop]) - first;
      // The size test also keeps buffers[2] from being touched when there are no bytes to copy, as
      // it may be null.
      if (size > 0) std::memcpy(outBytes + total, chunk.buffers[2]->data() + first, static_cast<size_t>(size));
      // Rebases source offsets onto this chunk: if the run's bytes start at 100 in the source and
      // 40 are already written, the shift is -60 and source offset 107 becomes 47.
      const int64_t shift = total - first;
      for (int64_t k = 1; k <= length; ++k) {
        outOffsets[row + k] = static_cast<Offset>(source[at.row + k] + shift);
      }
      if (nullable) CopyValidity(chunk, at.row, length, bits->mutable_data(), row);
      row += length;
      total += size;
      // After a full run the cursor moves to the next one. After a cut run it stays at the cut
      // row, which equals `end`, so the loop stops and the next chunk resumes there.
      if (stop == run.end) {
        ++at.run;
        at.row = at.run < n ? runs[at.run].begin : 0;
      } else {
        at.row = stop;
      }
    }
    chunks.push_back(MakeChunk(column.type(), rows, std::move(bits), {std::move(offsets), std::move(values)}));
  } while (at.run < n);
  return chunks;
}

}  // namespace

// Here `n` counts runs, not rows. String types are handled first, as they have no fixed byte width
// to switch on below.
arrow::Result<arrow::ArrayVector> GatherRuns(const arrow::ChunkedArray& column, const RowRun* runs,
                                             int64_t n, int64_t maxStringBytes) {
  if (n < 0) return arrow::Status::Invalid("GatherRuns: negative run count");
  switch (column.type()->id()) {
    case arrow::Type::STRING:
      return GatherStringRuns<int32_t>(column, runs, n, maxStringBytes);
    case arrow::Type::LARGE_STRING:
      return GatherStringRuns<int64_t>(column, runs, n, maxStringBytes);
    default:
      break;
  }
  if (!IsGatherable(*column.type())) {
    return arrow::Status::NotImplemented("GatherRuns: ", column.type()->ToString());
  }
  switch (column.type()->byte_width()) {
    case 1:
      return GatherFixedRuns<uint8_t>(column, runs, n);
    case 2:
      return GatherFixedRuns<uint16_t>(column, runs, n);
    case 4:
      return GatherFixedRuns<uint32_t>(column, runs, n);
    case 8:
      return GatherFixedRuns<uint64_t>(column, runs, n);
    default:
      return arrow::Status::NotImplemented("GatherRuns: ", column.type()->ToString());
  }
}

}  // namespace zuna::internal
