/*
 * Rewrites float and double columns so that missing and equal values have one form. The column
 * functions share one driver, which applies a per-chunk conversion and hands back the input column
 * if no chunk changed. A conversion signals "unchanged" by returning the very pointer it was
 * given, so the driver compares pointers rather than values. Inputs are not written to: a changed
 * chunk is a shallow copy of the ArrayData with single buffers replaced.
 */
#include "zuna/src/zuna/column/nan_to_null.h"

#include <cmath>
#include <utility>

#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_generate.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna {
namespace {

// The chunk with a validity bitmap that is also clear at every NaN; the chunk itself when it
// holds no NaN.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> ChunkNaNToNull(const std::shared_ptr<arrow::Array>& chunk) {
  const arrow::ArrayData& data = *chunk->data();
  const T* values = data.GetValues<T>(1);
  const int64_t n = data.length;
  bool any_nan = false;
  // Slots that are already null are scanned too. A NaN under a null only costs a new bitmap; the
  // slot stays null through the AND below.
  for (int64_t i = 0; i < n; ++i) any_nan |= std::isnan(values[i]);
  if (!any_nan) return chunk;
  // The new bitmap keeps the chunk's offset, so the value buffer is shared as it is.
  const int64_t offset = data.offset;
  // Bits are addressed from the start of the buffer, so room for `offset` leading bits is needed
  // as well: offset 3 with 10 rows takes 13 bits.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity,
                        arrow::AllocateBitmap(offset + n, EngineMemoryPool()));
  int64_t i = 0;
  arrow::internal::GenerateBitsUnrolled(validity->mutable_data(), offset, n,
                                        [&] { return !std::isnan(values[i++]); });
  // Generating the bits looked at values alone, so the old nulls are put back here. A slot stays
  // valid only if both bitmaps have it set: old 1,0,1 and new 1,1,0 give 1,0,0.
  if (data.MayHaveNulls()) {
    arrow::internal::BitmapAnd(validity->data(), offset, data.buffers[0]->data(), offset, n,
                               offset, validity->mutable_data());
  }
  // Copy() duplicates the list of buffer pointers, not the buffers, so replacing entry 0 leaves
  // the input chunk as it was.
  auto out = data.Copy();
  out->buffers[0] = std::move(validity);
  // The copied count may be too low now that NaN slots became null; the marker makes Arrow count
  // again when asked.
  out->null_count = arrow::kUnknownNullCount;
  return arrow::MakeArray(out);
}

// The chunk with -0.0 as 0.0 (adding 0.0 turns one into the other and leaves the rest); the
// chunk itself when it holds no negative zero.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> ChunkWithoutNegativeZero(const std::shared_ptr<arrow::Array>& chunk) {
  const arrow::ArrayData& data = *chunk->data();
  const T* values = data.GetValues<T>(1);
  const int64_t n = data.length;
  bool any_negative_zero = false;
  // -0.0 == 0.0 holds, so the comparison finds zeros of both signs and signbit picks out the
  // negative ones.
  for (int64_t i = 0; i < n; ++i) any_negative_zero |= values[i] == T(0) && std::signbit(values[i]);
  if (!any_negative_zero) return chunk;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(n * sizeof(T), EngineMemoryPool()));
  T* out = reinterpret_cast<T*>(buffer->mutable_data());
  for (int64_t i = 0; i < n; ++i) out[i] = values[i] + T(0);
  auto copy = data.Copy();
  // GetValues already skipped the offset, so the new buffer starts at the chunk's first row.
  copy->offset = 0;
  copy->buffers[1] = std::move(buffer);
  // With the offset now 0, the bitmap must start at the first row too, or validity would be read
  // `offset` rows too early. An offset of 0 lets the old bitmap be shared. The rows are the same,
  // so the copied null count still holds.
  if (data.buffers[0] != nullptr && data.offset != 0) {
    ARROW_ASSIGN_OR_RAISE(copy->buffers[0], arrow::internal::CopyBitmap(EngineMemoryPool(),
                                                                        data.buffers[0]->data(), data.offset, n));
  }
  return arrow::MakeArray(copy);
}

// Runs both conversions in turn: [-0.0, NaN, 1.5] becomes [0.0, NaN, 1.5] and then [0.0, null,
// 1.5]. If neither finds anything, the input pointer passes through both and the driver sees no
// change.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> ChunkKeyOfValues(const std::shared_ptr<arrow::Array>& chunk) {
  ARROW_ASSIGN_OR_RAISE(auto zero_unsigned, ChunkWithoutNegativeZero<T>(chunk));
  return ChunkNaNToNull<T>(zero_unsigned);
}

// The column with `convert` applied to every float or double chunk; the column itself when
// no chunk changes.
template <template <typename> class Convert>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ConvertFloatChunks(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  const arrow::Type::type id = column->type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE) return column;
  arrow::ArrayVector chunks;
  chunks.reserve(column->num_chunks());
  bool changed = false;
  for (const std::shared_ptr<arrow::Array>& chunk : column->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto converted,
                          id == arrow::Type::FLOAT ? Convert<float>{}(chunk) : Convert<double>{}(chunk));
    // Compares pointers, which is why the conversions must return their argument itself when they
    // have nothing to do.
    changed |= converted != chunk;
    chunks.push_back(std::move(converted));
  }
  if (!changed) return column;
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), column->type());
}

// Wraps the function template in a class template, since a template template parameter such as
// `Convert` cannot take a function template.
template <typename T>
struct NaNToNullOfChunk {
  auto operator()(const std::shared_ptr<arrow::Array>& chunk) const { return ChunkNaNToNull<T>(chunk); }
};

template <typename T>
struct KeyOfChunk {
  auto operator()(const std::shared_ptr<arrow::Array>& chunk) const { return ChunkKeyOfValues<T>(chunk); }
};

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KeyOfValues(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  return ConvertFloatChunks<KeyOfChunk>(column);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NaNToNull(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  return ConvertFloatChunks<NaNToNullOfChunk>(column);
}

std::shared_ptr<arrow::Scalar> NaNToNull(const std::shared_ptr<arrow::Scalar>& scalar) {
  // A null scalar is returned before its value is looked at, as that value has no meaning.
  if (scalar == nullptr || !scalar->is_valid) return scalar;
  bool nan = false;
  if (scalar->type->id() == arrow::Type::FLOAT) {
    nan = std::isnan(static_cast<const arrow::FloatScalar&>(*scalar).value);
  } else if (scalar->type->id() == arrow::Type::DOUBLE) {
    nan = std::isnan(static_cast<const arrow::DoubleScalar&>(*scalar).value);
  }
  return nan ? arrow::MakeNullScalar(scalar->type) : scalar;
}

}  // namespace zuna
