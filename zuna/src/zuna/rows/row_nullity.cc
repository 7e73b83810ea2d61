/*
 * Computes per-row null summaries of several columns from their validity alone, without reading a
 * value. HorizontalNullityAggregator sets aside the columns without nulls, brings the others to
 * one chunk layout and runs AggregateChunk on the common chunks of each row slice. There the work
 * splits: "any" and "all" merge bitmaps in CombineValidity and invert the outcome, while counts
 * and means tally nulls through AddNullCounts. Every slice fills a list of its own, and the lists
 * are joined in slice order. The two compute_chunk functions offer the same steps for a single set
 * of arrays.
 */
#include "zuna/src/zuna/rows/row_nullity.h"

#include <cstring>
#include <utility>

#include <arrow/api.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna {
namespace internal {
namespace {

// How an array's validity is read: the null type has no bitmap but no valid row.
enum class BitmapKind { AllNull, AllValid, Bitmap };

BitmapKind ReadValidity(const arrow::Array& array) {
  if (array.type_id() == arrow::Type::NA) return BitmapKind::AllNull;
  // The bitmap pointer is not moved to the array's offset, so whoever reads the bitmap must pass
  // array.offset() along with it.
  return array.null_bitmap_data() == nullptr ? BitmapKind::AllValid : BitmapKind::Bitmap;
}

}  // namespace

// Folds the arrays from left to right: the first one overwrites the buffer, later ones are merged
// into it in place. The allocation does not clear the whole bitmap, which is why the first array
// has to fill it whatever its kind. With validity 110 and 011 over three rows, AND gives 010 and
// OR gives 111.
arrow::Result<std::shared_ptr<arrow::Buffer>> CombineValidity(const arrow::ArrayVector& arrays,
                                                              bool use_or, int64_t length) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> out,
                        arrow::AllocateBitmap(length, EngineMemoryPool()));
  uint8_t* bits = out->mutable_data();
  const int64_t bytes = arrow::bit_util::BytesForBits(length);
  bool first = true;
  for (const auto& array : arrays) {
    switch (ReadValidity(*array)) {
      case BitmapKind::AllNull:
        // The identity of OR; the absorbing value of AND.
        if (first || !use_or) std::memset(bits, 0, static_cast<size_t>(bytes));
        // Under AND one null-typed array settles every row, so the remaining arrays are not read.
        // Under OR a later array may still set bits.
        if (!use_or) return out;
        break;
      case BitmapKind::AllValid:
        // All ones absorbs under OR and is the identity of AND, so an AND that already has a
        // result keeps its bits.
        if (first || use_or) std::memset(bits, 0xFF, static_cast<size_t>(bytes));
        break;
      case BitmapKind::Bitmap: {
        const uint8_t* source = array->null_bitmap_data();
        if (first) {
          // The copy moves the array's first row to bit 0, the alignment the later merges assume
          // for `bits`.
          arrow::internal::CopyBitmap(source, array->offset(), length, bits, 0);
        } else if (use_or) {
          arrow::internal::BitmapOr(bits, 0, source, array->offset(), length, 0, bits);
        } else {
          arrow::internal::BitmapAnd(bits, 0, source, array->offset(), length, 0, bits);
        }
        break;
      }
    }
    first = false;
  }
  return out;
}

// Adds to whatever `counts` already holds, so the caller has to clear it first, as Int32Counts
// does.
void AddNullCounts(const arrow::ArrayVector& arrays, int64_t length, int32_t* counts) {
  for (const auto& array : arrays) {
    switch (ReadValidity(*array)) {
      case BitmapKind::AllNull:
        for (int64_t i = 0; i < length; ++i) ++counts[i];
        break;
      case BitmapKind::AllValid:
        break;
      case BitmapKind::Bitmap: {
        // The gaps between the runs of valid rows are the null rows.
        int64_t next = 0;
        // Run positions are relative to the array's offset. For validity 0 1 1 0 1 0 the runs are
        // (1, 2) and (4, 1): the first visit counts row 0 and moves next to 3, the second counts
        // row 3 and moves next to 5.
        arrow::internal::VisitSetBitRunsVoid(array->null_bitmap_data(), array->offset(), length,
                                             [&](int64_t position, int64_t run) {
                                               for (int64_t i = next; i < position; ++i) ++counts[i];
                                               next = position + run;
                                             });
        // Nulls after the last run trigger no visit (row 5 in that example). Without a single
        // valid row, this loop counts them all.
        for (int64_t i = next; i < length; ++i) ++counts[i];
        break;
      }
    }
  }
}

}  // namespace internal

namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

enum class How { Any, All, Count, Mean };

arrow::Result<How> ParseHow(const std::string& name) {
  if (name == "any") return How::Any;
  if (name == "all") return How::All;
  if (name == "sum" || name == "count") return How::Count;
  if (name == "mean") return How::Mean;
  return arrow::Status::NotImplemented("HorizontalNullityAggregator doesn't support: ", name);
}

// Has to agree with the array types AggregateChunk builds and with the scalar types of Zero, so
// that the column type depends on `how` alone and not on the data.
std::shared_ptr<arrow::DataType> ResultType(How how) {
  switch (how) {
    case How::Any:
    case How::All:
      return arrow::boolean();
    case How::Count:
      return arrow::int32();
    case How::Mean:
      break;
  }
  return arrow::float64();
}

// The answer for every row when the null counts of the columns already decide the result and no
// bitmap needs to be read.
std::shared_ptr<arrow::Scalar> Zero(How how) {
  switch (how) {
    case How::Any:
    case How::All:
      return std::make_shared<arrow::BooleanScalar>(false);
    case How::Count:
      return std::make_shared<arrow::Int32Scalar>(0);
    case How::Mean:
      break;
  }
  return std::make_shared<arrow::DoubleScalar>(0.0);
}

arrow::Result<std::shared_ptr<arrow::Array>> Int32Counts(const arrow::ArrayVector& arrays, int64_t length) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(int32_t)), EngineMemoryPool()));
  auto* counts = reinterpret_cast<int32_t*>(buffer->mutable_data());
  std::memset(counts, 0, static_cast<size_t>(length) * sizeof(int32_t));
  internal::AddNullCounts(arrays, length, counts);
  return std::make_shared<arrow::Int32Array>(length, std::move(buffer));
}

// The result chunk of `how` over one common chunk: `arrays` are the chunk's arrays that hold
// nulls, `selected` the number of columns that hold nulls anywhere, `columns` all columns.
arrow::Result<std::shared_ptr<arrow::Array>> AggregateChunk(How how, const arrow::ArrayVector& arrays,
                                                            size_t selected, size_t columns,
                                                            int64_t length) {
  switch (how) {
    case How::Any:
    case How::All: {
      // "all" needs every column null in the row: a chunk without nulls in one rules it out.
      if (arrays.empty() || (how == How::All && arrays.size() < selected)) {
        ARROW_ASSIGN_OR_RAISE(auto none, arrow::AllocateEmptyBitmap(length, EngineMemoryPool()));
        return std::make_shared<arrow::BooleanArray>(length, std::move(none));
      }
      // A row has some null when not all of its values are valid, hence AND for "any"; it is
      // entirely null when no value is valid, hence OR for "all". For validity 1 and 0 in a row,
      // AND gives 0 and "any" becomes true, while OR gives 1 and "all" becomes false.
      ARROW_ASSIGN_OR_RAISE(auto bits, internal::CombineValidity(arrays, how == How::All, length));
      arrow::internal::InvertBitmap(bits->data(), 0, length, bits->mutable_data(), 0);
      return std::make_shared<arrow::BooleanArray>(length, std::move(bits));
    }
    case How::Count:
      // Arrays left out for having no nulls would add zero, so the count is still over all
      // columns.
      return Int32Counts(arrays, length);
    case How::Mean:
      break;
  }
  ARROW_ASSIGN_OR_RAISE(auto counts, Int32Counts(arrays, length));
  const int32_t* in = static_cast<const arrow::Int32Array&>(*counts).raw_values();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(double)), EngineMemoryPool()));
  auto* out = reinterpret_cast<double*>(buffer->mutable_data());
  // Divides by all columns, not just those with nulls: one null among four columns gives 0.25 even
  // if a single column was read.
  const double divisor = static_cast<double>(columns);
  for (int64_t i = 0; i < length; ++i) out[i] = static_cast<double>(in[i]) / divisor;
  return std::make_shared<arrow::DoubleArray>(length, std::move(buffer));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> compute_chunk_row_wise_logical_op(
    const arrow::ArrayVector& arrays, bool use_or) {
  // The first array sets the length for all, and the others are read up to it.
  const int64_t length = arrays.empty() ? 0 : arrays.front()->length();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(int32_t)), EngineMemoryPool()));
  auto* out = reinterpret_cast<int32_t*>(buffer->mutable_data());
  if (!arrays.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto bits, internal::CombineValidity(arrays, use_or, length));
    const uint8_t* data = bits->data();
    for (int64_t i = 0; i < length; ++i) out[i] = arrow::bit_util::GetBit(data, i) ? 1 : 0;
  }
  return std::make_shared<arrow::Int32Array>(length, std::move(buffer));
}

arrow::Result<std::shared_ptr<arrow::Array>> compute_chunk_row_wise_null_count(
    const arrow::ArrayVector& arrays) {
  return Int32Counts(arrays, arrays.empty() ? 0 : arrays.front()->length());
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> HorizontalNullityAggregator(
    const ChunkedArrayVector& columns, const std::string& name, arrow::compute::ExecContext* ctx) {
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  ARROW_ASSIGN_OR_RAISE(const How how, ParseHow(name));
  const int64_t rows = columns.front()->length();
  ChunkedArrayVector selected;
  for (const auto& column : columns) {
    if (column->length() != rows) {
      return arrow::Status::NotImplemented("All ChunkedArrays in groups must have the same length.");
    }
    if (column->null_count() != 0) selected.push_back(column);
  }
  // One column without nulls is enough to make "all" false in every row; the other kinds need
  // every column to be free of nulls for this shortcut.
  if (selected.empty() || (how == How::All && selected.size() < columns.size())) {
    return MakeChunkedArrayFromScalar(*Zero(how), rows);
  }
  // ForEachChunkWithNulls pairs chunk c of one column with chunk c of the others, which holds only
  // if their chunk boundaries agree.
  ARROW_ASSIGN_OR_RAISE(selected, internal::RechunkChunkedArraysConsistently(selected, 0, false, false));
  // A null context permits threads. With a pool of one thread the slices are not handed out as
  // tasks.
  const bool threads = (ctx == nullptr || ctx->use_threads()) && arrow::GetCpuThreadPoolCapacity() != 1;
  const internal::RowSlices slices = internal::MakeRowSlices(rows, threads);
  // Sized before the tasks start, so each writes to its own element and needs no lock.
  std::vector<arrow::ArrayVector> per_slice(static_cast<size_t>(slices.count));
  ARROW_RETURN_NOT_OK(internal::ForEachRowSlice(
      slices, threads, [&](int s, int64_t begin, int64_t end) -> arrow::Status {
        auto& out = per_slice[static_cast<size_t>(s)];
        return internal::ForEachChunkWithNulls(selected, begin, end, [&](const arrow::ArrayVector& arrays, int64_t length) {
          if (length == 0) return arrow::Status::OK();
          ARROW_ASSIGN_OR_RAISE(auto chunk, AggregateChunk(how, arrays, selected.size(), columns.size(), length));
          out.push_back(std::move(chunk));
          return arrow::Status::OK();
        });
      }));
  arrow::ArrayVector chunks;
  for (auto& slice : per_slice) {
    // Joined by slice number rather than by the order in which tasks finish, which keeps the
    // output in row order.
    for (auto& chunk : slice) chunks.push_back(std::move(chunk));
  }
  if (chunks.empty()) return arrow::ChunkedArray::MakeEmpty(ResultType(how), EngineMemoryPool());
  return arrow::ChunkedArray::Make(std::move(chunks), ResultType(how));
}

}  // namespace zuna
