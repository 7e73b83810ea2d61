/*
 * Joins arrays by sizing the output first and then letting tasks copy into separate ranges of it.
 * The array form of Concatenate picks the route by type: threaded numeric copies split the output
 * by rows, utf8 copies go input by input and may widen the offsets, and the rest is left to Arrow.
 * The column form calls the array form once per column that has chunks, and puts the threads
 * either across the columns or inside each copy, never both.
 */
#include "zuna/src/zuna/column/concatenate.h"

#include <cstring>
#include <limits>

#include <arrow/array/concatenate.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/checked_cast.h>
#include <arrow/util/int_util_overflow.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna {
namespace internal {
namespace {

// Character bytes of a utf8 array.
int64_t CharacterBytes(const arrow::StringArray& array) {
  // Arrow allows an empty array to have an offsets buffer without entries, so no offset is read
  // here.
  if (array.length() == 0) return 0;
  // Offsets count from the start of the shared character buffer: a slice whose offsets run from 5
  // to 12 holds 7 bytes.
  return static_cast<int64_t>(array.value_offset(array.length())) - array.value_offset(0);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateNumericArrays(
    const arrow::ArrayVector& arrays, bool use_threads) {
  // Make refuses an empty list and arrays of differing types, so one byte width holds for every
  // input below.
  ARROW_ASSIGN_OR_RAISE(auto chunked, arrow::ChunkedArray::Make(arrays));
  const auto& type = chunked->type();
  if (!arrow::is_numeric(type->id())) {
    return arrow::Status::Invalid("ConcatenateNumericArrays: not a numeric type: ",
                                  type->ToString());
  }
  const int64_t length = chunked->length();
  const int64_t width = type->byte_width();
  int64_t value_bytes = 0;
  if (arrow::internal::MultiplyWithOverflow(width, length, &value_bytes)) {
    return arrow::Status::Invalid("Length overflow when concatenating arrays");
  }
  // Rows per task, a multiple of 8 so that every task starts on a bitmap byte.
  const int num_tasks = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  // For 100 rows and 8 tasks the share of 13 is rounded up to 16: tasks 0 to 5 copy 16 rows each,
  // task 6 the last 4, and task 7 finds nothing to do.
  const int64_t rows_per_task =
      arrow::bit_util::RoundUpToMultipleOf8(length / num_tasks + (length % num_tasks != 0));

  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        AllocateMutableBufferWithoutZeroPadding(value_bytes));
  std::shared_ptr<arrow::Buffer> validity;
  if (chunked->null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, AllocateMutableBufferWithoutZeroPadding(
                                        arrow::bit_util::BytesForBits(length)));
  }
  uint8_t* out_values = values->mutable_data();
  uint8_t* out_bits = validity ? validity->mutable_data() : nullptr;

  // Tasks share the output without a lock: their value ranges are disjoint, and as each begins on
  // a whole bitmap byte no two of them update the same one.
  auto copy_rows = [&](int task) -> arrow::Status {
    const int64_t begin = task * rows_per_task;
    if (begin >= length) return arrow::Status::OK();
    const auto view = SliceChunkedArray(chunked, begin, rows_per_task);
    int64_t dest = begin;
    // A task's range may cross several inputs, so `dest` moves on by the rows of each piece.
    for (const auto& chunk : view->chunks()) {
      const int64_t n = chunk->length();
      if (n == 0) continue;
      const auto& data = *chunk->data();
      // Raw buffers know nothing of slicing, so the piece's offset is applied by hand, in bytes
      // here and in bits for the bitmap.
      std::memcpy(out_values + dest * width,
                  data.buffers[1]->data() + data.offset * width,
                  static_cast<size_t>(n * width));
      if (out_bits != nullptr) {
        if (data.buffers[0] != nullptr) {
          arrow::internal::CopyBitmap(data.buffers[0]->data(), data.offset, n, out_bits, dest);
        } else {
          // An input without a bitmap is all valid, which the shared output bitmap has to spell
          // out.
          arrow::bit_util::SetBitsTo(out_bits, dest, n, true);
        }
      }
      dest += n;
    }
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, num_tasks, copy_rows));

  // The nulls were not counted while copying; Arrow counts them from the bitmap when first asked.
  return arrow::MakeArray(arrow::ArrayData::Make(type, length, {validity, values},
                                                 arrow::kUnknownNullCount, 0));
}

template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateStringArrays(
    const std::vector<std::shared_ptr<arrow::StringArray>>& arrays, bool use_threads) {
  using offset_type = typename T::offset_type;
  if (use_threads) {
    ZUNA_LOG(4) << "ConcatenateStringArrays\n";
  }
  const size_t k = arrays.size();
  // Row and character starts of every input in the output.
  std::vector<int64_t> row_start(k + 1, 0), data_start(k + 1, 0);
  int64_t null_count = 0;
  // Running totals: inputs of 3 and 2 rows give row starts 0, 3 and 5, the last being the total.
  // Each copy needs only its own entries, so the copies can run in any order.
  for (size_t i = 0; i < k; ++i) {
    row_start[i + 1] = row_start[i] + arrays[i]->length();
    data_start[i + 1] = data_start[i] + CharacterBytes(*arrays[i]);
    null_count += arrays[i]->null_count();
  }
  const int64_t rows = row_start[k];
  const int64_t bytes = data_start[k];
  // Checked before anything is allocated. With 64-bit offsets the limit is that of `bytes` itself,
  // so only the utf8 form can fail here.
  if (bytes > std::numeric_limits<offset_type>::max()) {
    return arrow::Status::Invalid("ConcatenateStringArrays: ", bytes,
                                  " characters do not fit 32-bit offsets");
  }

  std::shared_ptr<arrow::Buffer> validity;
  if (null_count > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, AllocateMutableBufferWithoutZeroPadding(
                                        arrow::bit_util::BytesForBits(rows)));
    // The bitmap is filled on this thread, not in copy_array: inputs may end in the middle of a
    // byte, and two tasks setting bits in the same byte would lose updates.
    for (size_t i = 0; i < k; ++i) {
      const auto& array = *arrays[i];
      if (array.null_count() > 0) {
        arrow::internal::CopyBitmap(array.null_bitmap_data(), array.offset(), array.length(),
                                    validity->mutable_data(), row_start[i]);
      } else {
        arrow::bit_util::SetBitsTo(validity->mutable_data(), row_start[i], array.length(),
                                   true);
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> offsets,
                        AllocateMutableBufferWithoutZeroPadding(
                            (rows + 1) * static_cast<int64_t>(sizeof(offset_type))));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> characters,
                        AllocateMutableBufferWithoutZeroPadding(bytes));
  auto* out_offsets = reinterpret_cast<offset_type*>(offsets->mutable_data());
  uint8_t* out_chars = characters->mutable_data();

  auto copy_array = [&](int i) -> arrow::Status {
    const auto& array = *arrays[i];
    const int64_t n = array.length();
    if (n == 0) return arrow::Status::OK();
    const int32_t* in_offsets = array.raw_value_offsets();
    const int32_t first = in_offsets[0];
    // Moves the input's offsets to its place in the output. With first = 5 and data_start = 20 the
    // shift is 15, so offsets 5 and 12 become 20 and 27; for a slice taken far into its buffer the
    // shift is negative.
    const offset_type shift = static_cast<offset_type>(data_start[i] - first);
    offset_type* dest = out_offsets + row_start[i];
    for (int64_t j = 0; j < n; ++j) {
      dest[j] = static_cast<offset_type>(in_offsets[j]) + shift;
    }
    std::memcpy(out_chars + data_start[i], array.raw_data() + first,
                static_cast<size_t>(in_offsets[n] - first));
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      OptionalParallelFor(use_threads, static_cast<int>(k), copy_array));
  // Each copy writes only the start of its rows, a row's end being the next row's start. The last
  // end has no next row, and without rows this is the only offset.
  out_offsets[rows] = static_cast<offset_type>(bytes);

  return arrow::MakeArray(arrow::ArrayData::Make(
      arrow::TypeTraits<T>::type_singleton(), rows, {validity, offsets, characters},
      null_count, 0));
}

// The template's body is visible only in this source file, so other callers can link just the
// forms instantiated here.
template arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateStringArrays<arrow::StringType>(
    const std::vector<std::shared_ptr<arrow::StringArray>>&, bool);
template arrow::Result<std::shared_ptr<arrow::Array>>
ConcatenateStringArrays<arrow::LargeStringType>(
    const std::vector<std::shared_ptr<arrow::StringArray>>&, bool);

}  // namespace internal

arrow::Result<std::shared_ptr<arrow::Array>> Concatenate(const arrow::ArrayVector& arrays,
                                                         bool use_threads) {
  // An empty list has no type to build from; Arrow answers it with an error.
  if (arrays.empty()) return arrow::Concatenate(arrays, EngineMemoryPool());
  if (arrays.size() == 1) return arrays.front();
  const auto& type = arrays.front()->type();
  if (use_threads && arrow::is_numeric(type->id())) {
    return internal::ConcatenateNumericArrays(arrays, /*use_threads=*/true);
  }
  if (type->id() != arrow::Type::STRING) {
    return arrow::Concatenate(arrays, EngineMemoryPool());
  }
  // The string copy reads every input as utf8: refuse any other type before copying.
  std::vector<std::shared_ptr<arrow::StringArray>> strings;
  strings.reserve(arrays.size());
  int64_t bytes = 0;
  for (const auto& array : arrays) {
    if (array->type_id() != arrow::Type::STRING) {
      return arrow::Status::Invalid("arrays to be concatenated must be identically typed, but ",
                                    *type, " and ", *array->type(), " were encountered.");
    }
    strings.push_back(std::static_pointer_cast<arrow::StringArray>(array));
    bytes += internal::CharacterBytes(*strings.back());
  }
  // The result is large_utf8 from 2^31 - 1 bytes on, so callers cannot rely on getting the input
  // type back. The comparison is strict, which keeps the utf8 form within its own limit.
  if (bytes < std::numeric_limits<int32_t>::max()) {
    return internal::ConcatenateStringArrays<arrow::StringType>(strings, use_threads);
  }
  return internal::ConcatenateStringArrays<arrow::LargeStringType>(strings, use_threads);
}

arrow::Result<arrow::ArrayVector> Concatenate(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, bool use_threads) {
  const size_t k = columns.size();
  // With a pool of 4 threads, 8 columns become 8 tasks, while 7 are joined in turn with threaded
  // copies.
  const size_t many = 2 * static_cast<size_t>(std::max(arrow::GetCpuThreadPoolCapacity(), 1));
  const bool per_column_tasks = use_threads && k >= many;
  const bool inner_threads = use_threads && k < many;

  arrow::ArrayVector result(k);
  // Each task writes only its own slot of `result`, which already has its full size, so the order
  // of completion does not matter.
  auto join_column = [&](int i) -> arrow::Status {
    const auto& column = *columns[i];
    // Without chunks there would be an empty list to join, which is an error, so the type is taken
    // from the column.
    if (column.num_chunks() == 0) {
      ARROW_ASSIGN_OR_RAISE(result[i], arrow::MakeEmptyArray(column.type(), EngineMemoryPool()));
      return arrow::Status::OK();
    }
    ARROW_ASSIGN_OR_RAISE(result[i], Concatenate(column.chunks(), inner_threads));
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      internal::OptionalParallelFor(per_column_tasks, static_cast<int>(k), join_column));
  return result;
}

}  // namespace zuna
