#include "zuna/src/zuna/join/join_gather.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/buffer.h"

namespace zuna::internal {
namespace {

// Rows between the load of a source row and its copy: enough to hide a cache miss.
constexpr int64_t kAhead = 16;
// Source bytes above which a column's rows are loaded ahead of their copy: a smaller column
// stays in the core's cache between the gather's reads, where loading ahead only costs.
constexpr int64_t kCachedBytes = int64_t{256} << 10;
// Bytes a short string is copied with, in one fixed-size move; the output keeps this much
// room after its last byte.
constexpr int64_t kShortCopy = 16;

// Per source chunk: its validity bits when it holds a null (else null) and its offset.
struct ChunkValidity {
  const uint8_t* bits;
  int64_t offset;
  bool IsNull(uint32_t row) const {
    return bits != nullptr && !arrow::bit_util::GetBit(bits, offset + row);
  }
};

std::vector<ChunkValidity> ValidityOf(const arrow::ChunkedArray& column) {
  std::vector<ChunkValidity> validity;
  validity.reserve(static_cast<size_t>(column.num_chunks()));
  for (const auto& chunk : column.chunks()) {
    const bool nulls = chunk->null_count() > 0 && chunk->null_bitmap_data() != nullptr;
    validity.push_back({nulls ? chunk->null_bitmap_data() : nullptr, chunk->offset()});
  }
  return validity;
}

bool WorthLoadingAhead(const arrow::ChunkedArray& column) {
  int64_t bytes = 0;
  for (const auto& chunk : column.chunks()) {
    for (const auto& buffer : chunk->data()->buffers) bytes += buffer != nullptr ? buffer->size() : 0;
  }
  return bytes > kCachedBytes;
}

// fn(std::bool_constant<a>, std::bool_constant<b>): two run-time flags as template arguments.
template <typename Fn>
auto WithFlags(bool a, bool b, Fn&& fn) {
  if (a) {
    return b ? fn(std::true_type{}, std::true_type{}) : fn(std::true_type{}, std::false_type{});
  }
  return b ? fn(std::false_type{}, std::true_type{}) : fn(std::false_type{}, std::false_type{});
}

// The output validity of `rows` rows, all set; none when nothing can be null.
arrow::Result<std::shared_ptr<arrow::Buffer>> AllSetBitmap(int64_t rows, bool nullable) {
  if (!nullable) return nullptr;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(rows)));
  arrow::bit_util::SetBitmap(bits->mutable_data(), 0, rows);
  return bits;
}

// The chunk's array: its validity dropped when no row is null.
std::shared_ptr<arrow::Array> MakeChunk(const std::shared_ptr<arrow::DataType>& type,
                                        int64_t length, std::shared_ptr<arrow::Buffer> validity,
                                        int64_t nulls,
                                        std::vector<std::shared_ptr<arrow::Buffer>> buffers) {
  if (nulls == 0) validity.reset();
  buffers.insert(buffers.begin(), std::move(validity));
  return arrow::MakeArray(arrow::ArrayData::Make(type, length, std::move(buffers), nulls, 0));
}

// Fixed-width values are copied as raw bits (a NaN or -0.0 unchanged).
template <typename Storage, bool nullable, bool loadAhead>
int64_t GatherFixed(const std::vector<const Storage*>& values,
                    const std::vector<ChunkValidity>& validity, const ChunkedIndex* rows,
                    int64_t n, Storage* out, uint8_t* bits) {
  int64_t nulls = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (loadAhead && i + kAhead < n) {
      const ChunkedIndex ahead = rows[i + kAhead];
      if (!nullable || ahead.chunk >= 0) __builtin_prefetch(values[ahead.chunk] + ahead.row, 0, 0);
    }
    const ChunkedIndex at = rows[i];
    if constexpr (nullable) {
      if (at.chunk < 0 || validity[at.chunk].IsNull(at.row)) {
        out[i] = 0;
        arrow::bit_util::ClearBit(bits, i);
        ++nulls;
        continue;
      }
    }
    out[i] = values[at.chunk][at.row];
  }
  return nulls;
}

template <typename Storage>
arrow::Result<arrow::ArrayVector> GatherFixedColumn(const arrow::ChunkedArray& column,
                                                    const ChunkedIndex* rows, int64_t n,
                                                    bool nullable) {
  std::vector<const Storage*> values;
  values.reserve(static_cast<size_t>(column.num_chunks()));
  for (const auto& chunk : column.chunks()) values.push_back(chunk->data()->GetValues<Storage>(1));
  const std::vector<ChunkValidity> validity = ValidityOf(column);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> out,
                        AllocateMutableBufferWithoutZeroPadding(n * static_cast<int64_t>(sizeof(Storage))));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits, AllSetBitmap(n, nullable));
  auto* data = reinterpret_cast<Storage*>(out->mutable_data());
  uint8_t* bitData = nullable ? bits->mutable_data() : nullptr;
  const int64_t nulls = WithFlags(nullable, WorthLoadingAhead(column), [&](auto withNulls, auto ahead) {
    return GatherFixed<Storage, withNulls.value, ahead.value>(values, validity, rows, n, data, bitData);
  });
  return arrow::ArrayVector{MakeChunk(column.type(), n, std::move(bits), nulls, {std::move(out)})};
}

// One source chunk of a string column: offsets at the chunk's offset, its bytes and how many
// bytes can be read from `data`.
template <typename Offset>
struct StringSource {
  const Offset* offsets;
  const uint8_t* data;
  int64_t readable;
};

// What one string chunk's gather wrote.
struct StringChunkEnd {
  int64_t end;    // the first row not in the chunk
  int64_t nulls;
  int64_t bytes;  // value bytes written
};

// Offsets and bytes of rows [start, ...) in one pass: the chunk ends at `n` or before the
// first row that would take its bytes past `maxBytes` (it holds one row at least). `bytes`
// grows when a row does not fit; it keeps kShortCopy bytes of room after the last row.
template <typename Offset, bool nullable, bool loadAhead>
arrow::Result<StringChunkEnd> GatherStringChunk(const std::vector<StringSource<Offset>>& sources,
                                                const std::vector<ChunkValidity>& validity,
                                                const ChunkedIndex* rows, int64_t start,
                                                int64_t n, int64_t maxBytes, Offset* offsets,
                                                uint8_t* bits, arrow::ResizableBuffer& bytes) {
  uint8_t* out = bytes.mutable_data();
  int64_t room = bytes.size();
  int64_t total = 0, nulls = 0, end = start;
  offsets[0] = 0;
  for (; end < n; ++end) {
    // A row's offsets are loaded twice as far ahead as its bytes, which need them.
    if (loadAhead && end + 2 * kAhead < n) {
      const ChunkedIndex ahead = rows[end + 2 * kAhead];
      if (!nullable || ahead.chunk >= 0) __builtin_prefetch(sources[ahead.chunk].offsets + ahead.row, 0, 0);
      const ChunkedIndex near = rows[end + kAhead];
      if (!nullable || near.chunk >= 0) {
        const StringSource<Offset>& s = sources[near.chunk];
        __builtin_prefetch(s.data + s.offsets[near.row], 0, 0);
      }
    }
    const ChunkedIndex at = rows[end];
    const int64_t k = end - start;
    if (nullable && (at.chunk < 0 || validity[at.chunk].IsNull(at.row))) {
      arrow::bit_util::ClearBit(bits, k);
      ++nulls;
      offsets[k + 1] = static_cast<Offset>(total);
      continue;
    }
    const StringSource<Offset>& source = sources[at.chunk];
    const int64_t from = source.offsets[at.row];
    const int64_t length = static_cast<int64_t>(source.offsets[at.row + 1]) - from;
    if (total + length > maxBytes && end > start) break;
    if (ARROW_PREDICT_FALSE(total + length + kShortCopy > room)) {
      room = std::max(2 * room, total + length + kShortCopy);
      ARROW_RETURN_NOT_OK(bytes.Resize(room, /*shrink_to_fit=*/false));
      out = bytes.mutable_data();
    }
    if (length <= kShortCopy && from + kShortCopy <= source.readable) {
      std::memcpy(out + total, source.data + from, kShortCopy);
    } else if (length > 0) {
      std::memcpy(out + total, source.data + from, static_cast<size_t>(length));
    }
    total += length;
    offsets[k + 1] = static_cast<Offset>(total);
  }
  return StringChunkEnd{end, nulls, total};
}

template <typename Offset>
arrow::Result<arrow::ArrayVector> GatherStringColumn(const arrow::ChunkedArray& column,
                                                     const ChunkedIndex* rows, int64_t n,
                                                     int64_t maxBytes, bool nullable) {
  maxBytes = std::min<int64_t>(maxBytes, std::numeric_limits<Offset>::max());
  std::vector<StringSource<Offset>> sources;
  sources.reserve(static_cast<size_t>(column.num_chunks()));
  int64_t span = 0;
  for (const auto& chunk : column.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    const auto& bytes = data.buffers[2];
    const Offset* offsets = data.GetValues<Offset>(1);
    sources.push_back({offsets, bytes != nullptr ? bytes->data() : nullptr,
                       bytes != nullptr ? bytes->size() : 0});
    if (data.length > 0) span += static_cast<int64_t>(offsets[data.length]) - offsets[0];
  }
  const std::vector<ChunkValidity> validity = ValidityOf(column);
  const bool loadAhead = WorthLoadingAhead(column);
  // Sized for the column's average row; a chunk that needs more grows.
  const double perRow = column.length() > 0 ? static_cast<double>(span) / column.length() : 0;
  arrow::ArrayVector chunks;
  int64_t start = 0;
  do {
    const int64_t rest = n - start;
    ARROW_ASSIGN_OR_RAISE(
        std::shared_ptr<arrow::Buffer> offsets,
        AllocateMutableBufferWithoutZeroPadding((rest + 1) * static_cast<int64_t>(sizeof(Offset))));
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits, AllSetBitmap(rest, nullable));
    const double estimate = std::min(perRow * static_cast<double>(rest), static_cast<double>(maxBytes));
    ARROW_ASSIGN_OR_RAISE(std::unique_ptr<arrow::ResizableBuffer> bytes,
                          AllocateResizableBufferWithoutZeroPadding(
                              static_cast<int64_t>(estimate) + 4 * kShortCopy));
    auto* offsetData = reinterpret_cast<Offset*>(offsets->mutable_data());
    uint8_t* bitData = nullable ? bits->mutable_data() : nullptr;
    auto gathered = WithFlags(nullable, loadAhead, [&](auto withNulls, auto ahead) {
      return GatherStringChunk<Offset, withNulls.value, ahead.value>(
          sources, validity, rows, start, n, maxBytes, offsetData, bitData, *bytes);
    });
    ARROW_ASSIGN_OR_RAISE(const StringChunkEnd written, std::move(gathered));
    const int64_t length = written.end - start;
    std::shared_ptr<arrow::Buffer> values = std::move(bytes);
    chunks.push_back(MakeChunk(
        column.type(), length, std::move(bits), written.nulls,
        {arrow::SliceBuffer(std::move(offsets), 0, (length + 1) * static_cast<int64_t>(sizeof(Offset))),
         arrow::SliceBuffer(std::move(values), 0, written.bytes)}));
    start = written.end;
  } while (start < n);
  return chunks;
}

}  // namespace

bool IsGatherable(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      return true;
    default:
      return false;
  }
}

arrow::Result<arrow::ArrayVector> GatherRows(const arrow::ChunkedArray& column,
                                             const ChunkedIndex* rows, int64_t n,
                                             bool mayHoldNullRows, int64_t maxStringBytes) {
  if (n < 0) return arrow::Status::Invalid("GatherRows: negative row count");
  const bool nullable = mayHoldNullRows || column.null_count() > 0;
  switch (column.type()->id()) {
    case arrow::Type::STRING:
      return GatherStringColumn<int32_t>(column, rows, n, maxStringBytes, nullable);
    case arrow::Type::LARGE_STRING:
      return GatherStringColumn<int64_t>(column, rows, n, maxStringBytes, nullable);
    default:
      break;
  }
  if (!IsGatherable(*column.type())) {
    return arrow::Status::NotImplemented("GatherRows: ", column.type()->ToString());
  }
  switch (column.type()->byte_width()) {
    case 1:
      return GatherFixedColumn<uint8_t>(column, rows, n, nullable);
    case 2:
      return GatherFixedColumn<uint16_t>(column, rows, n, nullable);
    case 4:
      return GatherFixedColumn<uint32_t>(column, rows, n, nullable);
    case 8:
      return GatherFixedColumn<uint64_t>(column, rows, n, nullable);
    default:
      return arrow::Status::NotImplemented("GatherRows: ", column.type()->ToString());
  }
}

}  // namespace zuna::internal
