/*
 * Answers three questions about list columns: how long each list is, which element stands at a
 * position, and what a Python-style slice of each list holds. Lengths and elements are first asked
 * of Arrow through zuna::CallFunction; where that fails, kernels working on the raw offsets take
 * over, one pool task per chunk. Slicing has no Arrow attempt and walks the chunks in a plain
 * loop. The offset kernels share one idea: a row's elements are a range of the child array, so the
 * work is done on positions, and elements are copied by a single take per chunk.
 */
#include "zuna/src/zuna/elementwise/list.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <arrow/array/array_nested.h>
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/compute/api.h>
#include <arrow/scalar.h>
#include <arrow/buffer_builder.h>
#include <arrow/builder.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/elementwise/datetime.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;

// The call gate's default settings, so that it may run the call slice-parallel.
cp::ExecContext ArrowFirstContext() {
  cp::ExecContext ctx(EngineMemoryPool());
  ctx.set_preallocate_contiguous(false);
  return ctx;
}

arrow::Status UnknownListType(const arrow::DataType& type) {
  return arrow::Status::Invalid("TypeError: Unknown list type: ", type.name());
}

// Turns a result of another kind into an error that names the function, so that the callers can
// return a chunked array without checking.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AsChunked(const arrow::Datum& datum,
                                                              const char* what) {
  if (!datum.is_chunked_array()) {
    return arrow::Status::Invalid(what, " gave ", datum.ToString());
  }
  return datum.chunked_array();
}

// One output chunk per input chunk, built by `make` as one pool task each.
template <typename Make>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PerChunk(
    const std::shared_ptr<arrow::ChunkedArray>& column, std::shared_ptr<arrow::DataType> type,
    Make make) {
  // The vector gets its full size before the tasks start, so each task writes only its own slot
  // and no lock is needed; the chunk order stays that of the input.
  arrow::ArrayVector chunks(column->num_chunks());
  auto task = [&](int i) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(chunks[i], make(*column->chunk(i)));
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::ParallelFor(column->num_chunks(), task));
  // The type is passed explicitly because a column with no chunks has nothing to infer it from.
  return arrow::ChunkedArray::Make(std::move(chunks), std::move(type));
}

// An int64 chunk of length(j) for each row, with the chunk's validity.
template <typename Length>
arrow::Result<std::shared_ptr<arrow::Array>> LengthChunk(const arrow::Array& chunk,
                                                         Length length) {
  const int64_t n = chunk.length();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        internal::AllocateMutableBufferWithoutZeroPadding(n * 8));
  auto* out = reinterpret_cast<int64_t*>(values->mutable_data());
  // Null rows are computed as well, so `length` must accept every row; the validity copied below
  // masks those values.
  for (int64_t j = 0; j < n; ++j) out[j] = length(j);
  ARROW_ASSIGN_OR_RAISE(auto validity, internal::CopyValidity(chunk));
  const int64_t null_count = validity == nullptr ? 0 : chunk.null_count();
  return arrow::MakeArray(arrow::ArrayData::Make(
      arrow::int64(), n, {std::move(validity), std::move(values)}, null_count, 0));
}

}  // namespace

namespace internal {

template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_variable_size_list_length(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  return PerChunk(column, arrow::int64(), [](const arrow::Array& chunk) {
    // raw_value_offsets() already starts at the chunk's first row, so row j spans offsets[j] to
    // offsets[j + 1] even in a sliced chunk. Offsets 0, 3, 3, 7 give the lengths 3, 0, 4.
    const auto* offsets = static_cast<const ArrayType&>(chunk).raw_value_offsets();
    return LengthChunk(chunk, [offsets](int64_t j) {
      return static_cast<int64_t>(offsets[j + 1]) - static_cast<int64_t>(offsets[j]);
    });
  });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_fixed_size_list_length(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  return PerChunk(column, arrow::int64(), [](const arrow::Array& chunk) {
    // The size belongs to the type, so every row gets the same number, and only the validity
    // differs between rows.
    const int64_t size = static_cast<const arrow::FixedSizeListArray&>(chunk).value_length();
    return LengthChunk(chunk, [size](int64_t) { return size; });
  });
}

// Turns each row into an index into the child array, or a null, and then takes all of them at
// once. With offsets 0, 3, 3, 7 and position -1, row 0 takes child 2, row 1 is empty and becomes
// null, and row 2 takes child 6.
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_variable_size_list_elem_index(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t position) {
  const auto& value_type =
      static_cast<const arrow::BaseListType&>(*column->type()).value_type();
  return PerChunk(column, value_type, [position](const arrow::Array& chunk)
                                          -> arrow::Result<std::shared_ptr<arrow::Array>> {
    const auto& lists = static_cast<const ArrayType&>(chunk);
    const auto* offsets = lists.raw_value_offsets();
    const int64_t n = lists.length();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bitmap,
                          AllocateMutableBufferWithoutZeroPadding(
                              arrow::bit_util::BytesForBits(n)));
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> positions,
                          AllocateMutableBufferWithoutZeroPadding(n * 8));
    uint8_t* valid = bitmap->mutable_data();
    auto* at = reinterpret_cast<int64_t*>(positions->mutable_data());
    // All bits start as valid and the loop clears only the null ones. The guard keeps memset away
    // from the buffer of an empty chunk.
    if (n > 0) std::memset(valid, 0xff, bitmap->size());
    int64_t null_count = 0;
    for (int64_t j = 0; j < n; ++j) {
      const int64_t begin = offsets[j];
      const int64_t length = static_cast<int64_t>(offsets[j + 1]) - begin;
      // A negative position counts from the end of this row's list, so the same position can be in
      // range for one row and not for the next. -3 gives 0 in a list of 3 and -1 in a list of 2.
      const int64_t h = position < 0 ? position + length : position;
      if (lists.IsNull(j) || h < 0 || h >= length) {
        arrow::bit_util::ClearBit(valid, j);
        // The take ignores the index under a null, but the slot is still filled so that the buffer
        // holds no uninitialised value.
        at[j] = 0;
        ++null_count;
      } else {
        at[j] = begin + h;
      }
    }
    auto indices = arrow::MakeArray(arrow::ArrayData::Make(
        arrow::int64(), n, {std::move(bitmap), std::move(positions)}, null_count, 0));
    cp::ExecContext ctx(EngineMemoryPool());
    // This already runs inside a pool task of PerChunk, so the take stays on the calling thread.
    ctx.set_use_threads(false);
    // Bounds need no second check: each valid index lies below its row's end offset, which in a
    // well-formed list array is within the child.
    const auto no_bounds_check = cp::TakeOptions::NoBoundsCheck();
    // values() is the whole child array, not cut to the chunk's rows, which is what the absolute
    // offsets refer to. An element that is itself null comes out as null too.
    ARROW_ASSIGN_OR_RAISE(
        auto taken, cp::CallFunction("array_take", {lists.values(), indices}, &no_bounds_check, &ctx));
    return taken.make_array();
  });
}

// The template bodies are in this source file, so code elsewhere can link only against the list
// types instantiated here.
template arrow::Result<std::shared_ptr<arrow::ChunkedArray>>
get_variable_size_list_length<arrow::ListArray>(const std::shared_ptr<arrow::ChunkedArray>&);
template arrow::Result<std::shared_ptr<arrow::ChunkedArray>>
get_variable_size_list_length<arrow::LargeListArray>(const std::shared_ptr<arrow::ChunkedArray>&);
template arrow::Result<std::shared_ptr<arrow::ChunkedArray>>
get_variable_size_list_elem_index<arrow::ListArray>(const std::shared_ptr<arrow::ChunkedArray>&,
                                                    int64_t);
template arrow::Result<std::shared_ptr<arrow::ChunkedArray>>
get_variable_size_list_elem_index<arrow::LargeListArray>(
    const std::shared_ptr<arrow::ChunkedArray>&, int64_t);

}  // namespace internal

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_list_array_length(
    std::shared_ptr<arrow::ChunkedArray> column) {
  if (column == nullptr) return arrow::Status::Invalid("get_list_array_length: no column");
  auto ctx = ArrowFirstContext();
  // The status of a failed call is dropped on purpose of the fallback: any failure leads to the
  // switch below, which either computes the lengths or reports the type.
  auto lengths = zuna::CallFunction("list_value_length", {column}, nullptr, &ctx);
  if (lengths.ok()) {
    if (lengths->type()->id() == arrow::Type::INT64) {
      return AsChunked(*lengths, "list_value_length");
    }
    // Arrow gives int32 lengths for lists with 32-bit offsets. Widening them to int64 cannot
    // overflow, so the unchecked cast loses nothing. A failure of the cast itself is returned and
    // does not lead to the fallback.
    auto to_int64 = cp::CastOptions::Unsafe(arrow::int64());
    ARROW_ASSIGN_OR_RAISE(auto cast, zuna::CallFunction("cast", {*lengths}, &to_int64, &ctx));
    return AsChunked(cast, "cast");
  }
  switch (column->type()->id()) {
    case arrow::Type::LIST:
      return internal::get_variable_size_list_length<arrow::ListArray>(column);
    case arrow::Type::LARGE_LIST:
      return internal::get_variable_size_list_length<arrow::LargeListArray>(column);
    case arrow::Type::FIXED_SIZE_LIST:
      return internal::get_fixed_size_list_length(column);
    default:
      return UnknownListType(*column->type());
  }
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GetListElementByIndex(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t position) {
  if (column == nullptr) return arrow::Status::Invalid("GetListElementByIndex: no column");
  const auto& type = column->type();
  auto ctx = ArrowFirstContext();
  const arrow::Datum index(std::make_shared<arrow::Int64Scalar>(position));
  switch (type->id()) {
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST: {
      // Arrow's list_element fails the whole call for a negative index or when some list is too
      // short. The fallback handles both, with null for each row that has no such element, so a
      // failure here is an expected path.
      auto elements = zuna::CallFunction("list_element", {column, index}, nullptr, &ctx);
      if (elements.ok()) return AsChunked(*elements, "list_element");
      ZUNA_LOG(4) << "falling back to get_variable_size_list_elem_index()"
                  << " for list-type: " << type->ToString() << " with index: " << position
                  << "\n";
      if (type->id() == arrow::Type::LIST) {
        return internal::get_variable_size_list_elem_index<arrow::ListArray>(column, position);
      }
      return internal::get_variable_size_list_elem_index<arrow::LargeListArray>(column,
                                                                               position);
    }
    case arrow::Type::FIXED_SIZE_LIST: {
      ZUNA_LOG(4) << "falling back to get_fixed_size_list_elem_index()"
                  << " for list-type: " << type->ToString() << " with index: " << position
                  << "\n";
      const auto& list_type = static_cast<const arrow::FixedSizeListType&>(*type);
      const int64_t size = list_type.list_size();
      const int64_t q = position < 0 ? position + size : position;
      // All lists have the same size, so one test decides for the whole column. With size 3,
      // position -1 becomes 2 and is in range, while 3 and -4 (which becomes -1) give a column of
      // nulls.
      if (q < 0 || q >= size) {
        return MakeChunkedArrayOfNull(column, list_type.value_type(), /*parallel=*/true);
      }
      // The position passed on is the one counted from the front, because Arrow's function rejects
      // negative indices. No fallback follows, so an error from this call goes to the caller.
      const arrow::Datum in_range(std::make_shared<arrow::Int64Scalar>(q));
      ARROW_ASSIGN_OR_RAISE(auto elements,
                            zuna::CallFunction("list_element", {column, in_range}, nullptr, &ctx));
      return AsChunked(elements, "list_element");
    }
    default:
      return UnknownListType(*type);
  }
}

namespace {

// The first position and the count of Python's slice of a sequence of `length`.
std::pair<int64_t, int64_t> SliceBounds(int64_t length, int64_t start, int64_t stop, int64_t step) {
  // Bounds beyond either end are clipped, not rejected. A negative bound counts from the end, and
  // one below -length falls to `low`: for length 5, -2 becomes 3 and -9 becomes `low`.
  auto clip = [length](int64_t bound, int64_t low, int64_t high) {
    if (bound < 0) bound = bound < -length ? low : bound + length;
    return std::clamp(bound, low, high);
  };
  int64_t count = 0;
  if (step > 0) {
    const int64_t lo = clip(start, 0, length);
    const int64_t hi = clip(stop, 0, length);
    // This rounds the number of steps up without overshooting `hi`. For length 5, bounds 0 and 5
    // and step 2, it is (5 - 0 - 1) / 2 + 1 = 3, the positions 0, 2 and 4.
    if (hi > lo) count = (hi - lo - 1) / step + 1;
    return {lo, count};
  }
  // Going backwards, the limits shift down by one, so that a stop of -1 after clipping means
  // "before the first element" and position 0 can be included. A caller reaches it only with a
  // stop below -length, since a plain -1 is the last element. With length 5, a start past the end
  // and step -2, hi = 4 and lo = -1 give 3 positions: 4, 2, 0. An empty list gives first = -1 with
  // count 0, so the -1 is not used.
  const int64_t hi = clip(start, -1, length - 1);
  const int64_t lo = clip(stop, -1, length - 1);
  if (hi > lo) count = (hi - lo - 1) / (-step) + 1;
  return {hi, count};
}

// Collects the child positions of all kept elements and builds new offsets from the row counts.
// For lists of 3 elements, null and 1 element, sliced 1 to 3 by step 1, the positions are 1 and 2
// of the first list and the offsets 0, 2, 2, 2.
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::Array>> SliceListChunk(const ArrayType& lists, int64_t start,
                                                            int64_t stop, int64_t step) {
  using Offset = typename ArrayType::offset_type;
  arrow::Int64Builder positions(EngineMemoryPool());
  arrow::TypedBufferBuilder<Offset> offsets(EngineMemoryPool());
  // One leading 0 plus one offset per row; this reservation is what permits the unchecked appends
  // below.
  ARROW_RETURN_NOT_OK(offsets.Reserve(lists.length() + 1));
  int64_t total = 0;
  offsets.UnsafeAppend(0);
  for (int64_t i = 0; i < lists.length(); ++i) {
    // A null row adds no positions and repeats the previous offset, even if its own offsets span
    // some child elements.
    if (lists.IsValid(i)) {
      const auto [first, count] = SliceBounds(lists.value_length(i), start, stop, step);
      // value_offset is absolute in the child array, and values() below is not cut to the chunk,
      // so the two agree for sliced chunks as well.
      const int64_t base = lists.value_offset(i);
      for (int64_t k = 0; k < count; ++k) ARROW_RETURN_NOT_OK(positions.Append(base + first + k * step));
      total += count;
    }
    // A slice never has more elements than its list, so the total stays within the range the
    // input's own offsets already covered and the cast to Offset fits.
    offsets.UnsafeAppend(static_cast<Offset>(total));
  }
  ARROW_ASSIGN_OR_RAISE(auto taken_positions, positions.Finish());
  ARROW_ASSIGN_OR_RAISE(auto values, cp::Take(lists.values(), taken_positions));
  std::shared_ptr<arrow::Buffer> validity;
  if (lists.null_count() > 0) {
    // The copy moves the bits to start at 0, because the new array is made with offset 0 while the
    // input chunk may begin in the middle of its bitmap.
    ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(EngineMemoryPool(),
                                                                lists.null_bitmap_data(),
                                                                lists.offset(), lists.length()));
  }
  ARROW_ASSIGN_OR_RAISE(auto offset_buffer, offsets.Finish());
  // Reusing the input's type keeps its child field as it was and makes each chunk match the column
  // type given to ChunkedArray::Make in SliceLists.
  auto data = arrow::ArrayData::Make(lists.type(), lists.length(),
                                     {std::move(validity), std::move(offset_buffer)},
                                     {values.make_array()->data()}, lists.null_count());
  return arrow::MakeArray(std::move(data));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SliceLists(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t start, int64_t stop, int64_t step) {
  // SliceBounds divides by the step, so zero must be refused before any row is reached.
  if (step == 0) return arrow::Status::Invalid("ValueError: slice step cannot be zero");
  if (column->type()->id() == arrow::Type::FIXED_SIZE_LIST) {
    const auto& value_type = static_cast<const arrow::FixedSizeListType&>(*column->type()).value_type();
    // Fixed-size lists have no offsets, so they are cast to ordinary lists to use the same kernel.
    // The result is then a list column, not a fixed-size one.
    ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(column, arrow::list(value_type)));
    column = cast.chunked_array();
  }
  // Read after the cast, so that a converted column counts as LIST here and in the loop.
  const auto id = column->type()->id();
  if (id != arrow::Type::LIST && id != arrow::Type::LARGE_LIST) {
    return arrow::Status::Invalid("TypeError: Unknown list type: ", column->type()->name());
  }
  arrow::ArrayVector chunks;
  for (const auto& chunk : column->chunks()) {
    std::shared_ptr<arrow::Array> sliced;
    if (id == arrow::Type::LIST) {
      ARROW_ASSIGN_OR_RAISE(sliced, SliceListChunk(static_cast<const arrow::ListArray&>(*chunk), start, stop, step));
    } else {
      ARROW_ASSIGN_OR_RAISE(sliced,
                            SliceListChunk(static_cast<const arrow::LargeListArray&>(*chunk), start, stop, step));
    }
    chunks.push_back(std::move(sliced));
  }
  // `column` is the cast one by now, so its type fits the sliced chunks, and a column without
  // chunks still gets a type.
  return arrow::ChunkedArray::Make(std::move(chunks), column->type());
}

}  // namespace zuna
