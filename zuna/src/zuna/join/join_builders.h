// Column builders of the hash join's output: one builder per payload column copies the
// rows the probe names (by chunk and row) into new arrays of the source column's type,
// writes null rows where an outer join has no partner, and passes whole source chunks
// through where a probe chunk matches row for row.
//
// Every builder writes into one open chunk whose buffers are reserved once at full size
// and never grown; each append tests the room left with one compare, and a row that does
// not fit either closes the open chunk and opens a fresh one or, for the single-chunk
// fixed-width builders, fails with Invalid "column builder: capacity exceeded". Chunk
// sizes, by kind:
// - fixed width: `capacity` rows; the single-chunk instance never closes its chunk.
// - utf8 and large_utf8: StringByteCapacity bytes and min(that, `capacity`) rows; a null
//   row counts one byte. A string longer than the byte capacity gets a chunk of its own.
// - list of fixed width: `capacity` lists and ListValueCapacity values.
// - list of utf8: `capacity` lists and StringListByteCapacity string bytes and strings,
//   a list counting the larger of its bytes and its strings; a larger list gets a chunk
//   of its own.
//
// Calling order of one builder: Init (made by makeColumnBuilders unless deferred), any
// number of PushChunkAsIs, Init if it was deferred and rows follow, appends in output
// order, Finish once. Appends out of that order, rows outside the source column and null
// rows in a column built without validity are Invalid and write nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/join/join_zuna.h"

namespace zuna::internal {

class ColumnBuilder {
 public:
  virtual ~ColumnBuilder() = default;

  // Reserves the open chunk.
  virtual arrow::Status Init() { return arrow::Status::OK(); }
  // Copies one source row; a null source row gives a null row.
  virtual arrow::Status Append(const ChunkedIndex& at) = 0;
  // The same source row `count` times; a count below 1 appends nothing.
  virtual arrow::Status Append(const ChunkedIndex& at, int64_t count) = 0;
  // Append(rows[k]) for k in [0, n), in order; stops at the first failure. The typed
  // builders load their source rows a few rows ahead of the copy.
  virtual arrow::Status AppendRows(const ChunkedIndex* rows, int64_t n);
  virtual arrow::Status AppendNull() = 0;
  // Source chunk `chunk` itself, shared, as the next output chunk.
  virtual arrow::Status PushChunkAsIs(int chunk) = 0;
  // The output chunks: those pushed as is, then the built ones; one empty chunk of the
  // source type when the builder received nothing.
  virtual arrow::Result<arrow::ArrayVector> Finish() = 0;
};

// What every builder keeps of its source column.
class BaseColumnBuilder : public ColumnBuilder {
 public:
  arrow::Status PushChunkAsIs(int chunk) override;

 protected:
  explicit BaseColumnBuilder(std::shared_ptr<arrow::ChunkedArray> source);

  bool InSource(const ChunkedIndex& at) const {
    const auto chunk = static_cast<uint32_t>(at.chunk);
    return chunk < source_lengths_.size() &&
           static_cast<int64_t>(at.row) < source_lengths_[chunk];
  }
  // Only for rows InSource.
  bool IsNullRow(const ChunkedIndex& at) const {
    const auto& [bits, offset] = source_validity_[at.chunk];
    return bits != nullptr && !arrow::bit_util::GetBit(bits, offset + at.row);
  }
  arrow::Status RowOutsideSource(const ChunkedIndex& at) const;
  // Why no row may be appended now, if any reason: after Finish, or before Init.
  arrow::Status CheckAppendable() const;

  // Per source chunk: its validity bitmap and offset when it holds nulls, else null and 0.
  std::vector<std::pair<const uint8_t*, int64_t>> source_validity_;
  std::vector<int64_t> source_lengths_;
  std::shared_ptr<arrow::ChunkedArray> source_;
  // Chunks pushed as is and chunks closed, in output order.
  arrow::ArrayVector chunks_;
  bool initialised_ = false;
  bool finished_ = false;
};

// The builder of one column, constructed but not initialised. `singleChunk` selects the
// fixed-width builders that fill one chunk of `capacity` rows; `mayHoldNulls` says the
// caller may append null rows. Types other than int8/16/32/64, float, double, date32/64,
// timestamp, utf8, large_utf8 and lists of those (large_utf8 excepted) are NotImplemented
// "makeColumnBuilder: " + the type.
template <bool singleChunk>
arrow::Result<std::shared_ptr<ColumnBuilder>> makeColumnBuilder(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t capacity, bool mayHoldNulls);

// One builder per column, in order, each initialised unless `deferInit` is set in the
// single-chunk instance.
template <bool singleChunk>
arrow::Result<std::vector<std::shared_ptr<ColumnBuilder>>> makeColumnBuilders(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns, int64_t capacity,
    bool mayHoldNulls, bool deferInit);

// The builder of a list column whose values are of type T (one of the fixed-width types).
template <typename T, bool singleChunk>
arrow::Result<std::shared_ptr<ColumnBuilder>> makeTypedListColumnBuilder(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t capacity, bool mayHoldNulls);

// Every builder's Finish, in order; the first failure is returned.
arrow::Result<std::vector<arrow::ArrayVector>> finishBuilders(
    const std::vector<std::shared_ptr<ColumnBuilder>>& builders);

// Chunk sizes, computed once per builder. Every one is at most INT32_MAX so that 32-bit
// offsets address any chunk.

// Value bytes of a utf8 or large_utf8 chunk: the column's average bytes per row times
// `row_capacity`, at least 1 MiB.
int64_t StringByteCapacity(const arrow::ChunkedArray& column, int64_t row_capacity);
// Values of a list chunk: the column's average values per list times `row_capacity`, at
// least the longest list.
int64_t ListValueCapacity(const arrow::ChunkedArray& column, int64_t row_capacity);
// String bytes (and strings) of a list<utf8> chunk: the string bytes of the largest source
// chunk's child, at least the average per list.
int64_t StringListByteCapacity(const arrow::ChunkedArray& column);

}  // namespace zuna::internal
