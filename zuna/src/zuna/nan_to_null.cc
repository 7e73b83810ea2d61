/*
 * Marks the NaN values of a float or double column as null, chunk by chunk in parallel. A chunk
 * that needs no change is handed back as the same object, and the column is rebuilt only if some
 * chunk was replaced.
 */
#include "zuna/src/zuna/nan_to_null.h"

#include <cmath>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/parallel.h"

namespace zuna {
namespace {

// The chunk with its NaN slots null, or the chunk itself when it holds no NaN.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> ChunkNaNToNull(const std::shared_ptr<arrow::Array>& chunk) {
  const auto& data = *chunk->data();
  // GetValues already applies the chunk's offset, so values[k] and IsValid(k) speak of the same
  // slot.
  const T* values = data.GetValues<T>(1);
  const int64_t n = chunk->length();
  // A NaN under a slot that is already null doesn't count, since it alone is no reason to build a
  // new chunk.
  int64_t first = 0;
  while (first < n && !(std::isnan(values[first]) && chunk->IsValid(first))) ++first;
  if (first == n) return chunk;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity, arrow::AllocateBitmap(n));
  uint8_t* bits = validity->mutable_data();
  int64_t nulls = 0;
  // The count starts over from slot 0 and includes the nulls the chunk already had, as the new
  // bitmap replaces the old one.
  for (int64_t k = 0; k < n; ++k) {
    const bool valid = chunk->IsValid(k) && !std::isnan(values[k]);
    arrow::bit_util::SetBitTo(bits, k, valid);
    nulls += valid ? 0 : 1;
  }
  // The values keep their offset; the new bitmap starts at the chunk's first slot.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values_buffer,
                        arrow::SliceBufferSafe(data.buffers[1], data.offset * sizeof(T), n * sizeof(T)));
  return arrow::MakeArray(arrow::ArrayData::Make(data.type, n, {std::move(validity), std::move(values_buffer)},
                                                 nulls, 0));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NaNToNull(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  const auto id = column->type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE) return column;
  // Sized up front, so that each task writes only its own element and no lock is needed.
  arrow::ArrayVector chunks(column->num_chunks());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(column->num_chunks(), [&](int i) -> arrow::Status {
    if (id == arrow::Type::FLOAT) {
      ARROW_ASSIGN_OR_RAISE(chunks[i], ChunkNaNToNull<float>(column->chunk(i)));
    } else {
      ARROW_ASSIGN_OR_RAISE(chunks[i], ChunkNaNToNull<double>(column->chunk(i)));
    }
    return arrow::Status::OK();
  }));
  for (int i = 0; i < column->num_chunks(); ++i) {
    // Pointers are compared, not contents: a different pointer means that the chunk had a NaN.
    if (chunks[i] != column->chunk(i)) {
      return std::make_shared<arrow::ChunkedArray>(std::move(chunks), column->type());
    }
  }
  return column;
}

}  // namespace zuna
