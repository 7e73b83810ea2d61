/*
 * Cuts row ranges out of chunked columns and bit ranges out of bitmaps. The column function
 * reports a bad range by a log line and an empty result, while the bitmap function returns a
 * status. Both share the source's memory where they can; only a bitmap range that does not start
 * at bit 0 is copied.
 */
#include "zuna/src/zuna/column/slice.h"

#include <cstring>

#include <arrow/array.h>
#include <arrow/buffer_builder.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/int_util_overflow.h>

#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna {

std::shared_ptr<arrow::ChunkedArray> SliceChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& array, int64_t offset, int64_t length) {
  const auto& chunks = array->chunks();
  const int64_t total = array->length();
  const bool in_range = offset >= 0 && length >= 0 && offset <= total;
  if (!in_range) {
    ZUNA_LOG(2) << "SliceChunkedArray: range offset=" << offset << " length=" << length
                << " is outside a column of length " << total << "; returning no rows\n";
  }

  // First chunk holding row `offset`; r is the offset within it.
  size_t c = 0;
  int64_t r = in_range ? offset : 0;
  // `<=` also steps over empty chunks before the start. For chunks of 3, 4 and 5 rows and offset
  // 5, it stops at the second chunk with r = 2.
  while (c < chunks.size() && chunks[c]->length() <= r) {
    r -= chunks[c]->length();
    ++c;
  }

  arrow::ArrayVector pieces;
  if (chunks.empty()) {
    // Nothing to slice: a column without chunks.
  } else if (!in_range || length == 0 || offset == total) {
    // An offset equal to the column's length runs past every chunk, so the last one supplies the
    // empty slice.
    const auto& chunk = c < chunks.size() ? chunks[c] : chunks.back();
    pieces.push_back(chunk->Slice(0, 0));
  } else {
    // `m` counts the rows still wanted. Continuing the example with length 6: the second chunk
    // gives 2 rows, m becomes 4, and the third gives its first 4.
    for (int64_t m = length; c < chunks.size() && m > 0; ++c) {
      const auto& chunk = chunks[c];
      if (r == 0 && chunk->length() <= m) {
        pieces.push_back(chunk);
      } else {
        // Slice stops at the chunk's end, so `m` may exceed the rows left in it.
        pieces.push_back(chunk->Slice(r, m));
      }
      // Falls below 0 when the chunk holds more than was wanted, which ends the loop just as 0
      // does.
      m -= chunk->length() - r;
      r = 0;
    }
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(pieces), array->type());
}

namespace internal {

arrow::Result<std::shared_ptr<arrow::Buffer>> SliceBitmapBuffer(
    const std::shared_ptr<arrow::Buffer>& source, int64_t offset, int64_t length) {
  int64_t end = 0;
  // Negative values and overflow are ruled out first, so `end` is a real sum when it is compared
  // with the bitmap's size in bits.
  if (source == nullptr || offset < 0 || length < 0 ||
      arrow::internal::AddWithOverflow(offset, length, &end) ||
      end > source->size() * 8) {
    return arrow::Status::Invalid("SliceBitmapBuffer: bits [", offset, ", ", offset, " + ",
                                  length, ") are outside a bitmap of ",
                                  source == nullptr ? 0 : source->size(), " bytes");
  }
  const int64_t num_bytes = arrow::bit_util::BytesForBits(length);
  if (offset == 0) {
    return std::make_shared<arrow::Buffer>(source, 0, num_bytes);
  }
  arrow::BufferBuilder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Resize(num_bytes, /*shrink_to_fit=*/true));
  uint8_t* bits = builder.mutable_data();
  // CopyBitmap sets only `length` bits; clearing first gives the rest of the last byte a defined
  // value.
  std::memset(bits, 0, static_cast<size_t>(builder.capacity()));
  arrow::internal::CopyBitmap(source->data(), offset, length, bits, 0);
  // The bits were written past the builder's back, so its length must be moved by hand, or Finish
  // would return an empty buffer.
  builder.UnsafeAdvance(num_bytes);
  return builder.Finish(/*shrink_to_fit=*/true);
}

}  // namespace internal
}  // namespace zuna
