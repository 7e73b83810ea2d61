#include "zuna/src/zuna/rows/gather.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/column/chunk_locator.h"
#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/common/logging.h"

namespace zuna::internal {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// How far ahead a gather loop that finds its rows without a search (one chunk, or rows named
// by chunk and row) prefetches its source rows.
constexpr int64_t kAhead = 16;
// Rows located, prefetched and then read together by the loops over several chunks and over
// strings.
constexpr int kBatch = 32;
// The fewest output rows of a range (a multiple of 64: ranges share no validity byte).
constexpr int64_t kMinRangeRows = int64_t{1} << 15;
// Source bytes above which a column's rows are loaded ahead of their copy: a smaller column
// stays in the core's cache between the gather's reads, where loading ahead only costs.
constexpr int64_t kCachedBytes = int64_t{256} << 10;
// Bytes a short string is copied with, in one fixed-size move; the output keeps this much
// room after its last byte.
constexpr int64_t kShortCopy = 16;

// What a call asks of the gather beyond its options: whether rows may be null rows
// (kGatherNullRow) and the most bytes of one string chunk.
struct Request {
  GatherOptions options;
  bool null_rows = false;
  int64_t max_string_bytes = std::numeric_limits<int64_t>::max();
};

struct Ranges {
  int count = 1;
  int64_t rows = 0;
  int64_t length = 0;
  int64_t begin(int r) const { return std::min(rows, r * length); }
  int64_t end(int r) const { return std::min(rows, (r + 1) * length); }
};

Ranges MakeRanges(int64_t rows, bool use_threads) {
  const int64_t threads = use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  // A few ranges per thread, so that a slow range does not hold the others back; on the
  // calling thread alone, one.
  const int64_t wanted =
      use_threads ? std::max<int64_t>(1, std::min(threads * 4, rows / kMinRangeRows)) : 1;
  Ranges ranges;
  ranges.rows = rows;
  ranges.length = arrow::bit_util::RoundUp((rows + wanted - 1) / wanted, 64);
  ranges.count = static_cast<int>(ranges.length == 0 ? 1 : (rows + ranges.length - 1) / ranges.length);
  return ranges;
}

template <int kWidth>
struct Bytes {
  uint8_t bytes[kWidth];
};

// One input chunk as the loops read it: buffers without the chunk's offset applied.
struct ChunkView {
  const uint8_t* validity = nullptr;  // null when no row is null
  const uint8_t* values = nullptr;    // values, bits of booleans, or string offsets
  const uint8_t* bytes = nullptr;     // string bytes
  int64_t bytes_size = 0;
  int64_t offset = 0;
};

// Where the source row of a position lies: (chunk, row within it). Where kNullRows holds, a
// chunk below 0 stands for a null row.
struct OneChunk {
  static constexpr bool kNullRows = false;
  template <typename P>
  std::pair<int, int64_t> operator()(P p) const {
    return {0, static_cast<int64_t>(p)};
  }
};

struct ManyChunks {
  static constexpr bool kNullRows = false;
  const ChunkLocator* locator;
  template <typename P>
  std::pair<int, int64_t> operator()(P p) const {
    const auto q = static_cast<int64_t>(p);
    const int c = locator->Chunk(q);
    return {c, q - locator->Start(c)};
  }
};

// Rows named by (chunk, row), as a join's plan names them.
template <bool kMayBeNull>
struct ChunkedRows {
  static constexpr bool kNullRows = kMayBeNull;
  std::pair<int, int64_t> operator()(const ChunkedIndex& at) const { return {at.chunk, at.row}; }
};

template <typename T, typename P>
void GatherValues(const T* src, const P* pos, int64_t n, T* dst) {
  int64_t i = 0;
  for (; i + kAhead < n; ++i) {
    __builtin_prefetch(src + pos[i + kAhead]);
    dst[i] = src[pos[i]];
  }
  for (; i < n; ++i) dst[i] = src[pos[i]];
}

// Every chunk's values as typed pointers with the chunk's offset applied, so that the loops
// read a row as base[c][r].
template <typename T>
std::vector<const T*> TypedValues(const std::vector<ChunkView>& chunks) {
  std::vector<const T*> base(chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c) base[c] = reinterpret_cast<const T*>(chunks[c].values) + chunks[c].offset;
  return base;
}

// Values of several chunks: every batch's source addresses first, prefetched, then read. A
// null row reads a zero.
template <typename T, typename P, typename Locate>
void GatherValues(const Locate& locate, const T* const* base, const P* pos, int64_t n, T* dst) {
  static const T kZero{};
  const T* at[kBatch];
  for (int64_t i = 0; i < n; i += kBatch) {
    const int m = static_cast<int>(std::min<int64_t>(kBatch, n - i));
    for (int j = 0; j < m; ++j) {
      const auto [c, r] = locate(pos[i + j]);
      if constexpr (Locate::kNullRows) {
        if (c < 0) {
          at[j] = &kZero;
          continue;
        }
      }
      at[j] = base[c] + r;
      __builtin_prefetch(at[j]);
    }
    for (int j = 0; j < m; ++j) dst[i + j] = *at[j];
  }
}

// Values of rows named by (chunk, row), each loaded kAhead rows before its copy: where a row
// is found without a search, a batch's addresses cost more than they save. A null row reads a
// zero.
template <typename T, typename Locate>
void GatherValuesAhead(const Locate& locate, const T* const* base, const ChunkedIndex* pos, int64_t n, T* dst) {
  for (int64_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const auto [c, r] = locate(pos[i + kAhead]);
      if (!Locate::kNullRows || c >= 0) __builtin_prefetch(base[c] + r);
    }
    const auto [c, r] = locate(pos[i]);
    if constexpr (Locate::kNullRows) {
      if (c < 0) {
        dst[i] = T{};
        continue;
      }
    }
    dst[i] = base[c][r];
  }
}

// Whether a null row or source row `r` of chunk `c` is null.
template <typename Locate>
bool IsNullRow(const std::vector<ChunkView>& chunks, int c, int64_t r) {
  if (Locate::kNullRows && c < 0) return true;
  const ChunkView& chunk = chunks[static_cast<size_t>(c)];
  return chunk.validity != nullptr && !arrow::bit_util::GetBit(chunk.validity, chunk.offset + r);
}

// Values of a source in the cache, row by row; with kBits their validity in the same pass, a
// null's bit cleared in `bits` (set beforehand).
template <bool kBits, typename T, typename P, typename Locate>
void GatherCachedValues(const Locate& locate, const std::vector<ChunkView>& chunks, const T* const* base,
                        const P* pos, int64_t n, T* dst, uint8_t* bits) {
  for (int64_t i = 0; i < n; ++i) {
    const auto [c, r] = locate(pos[i]);
    if constexpr (kBits) {
      if (IsNullRow<Locate>(chunks, c, r)) arrow::bit_util::ClearBit(bits, i);
    }
    if constexpr (Locate::kNullRows) {
      if (c < 0) {
        dst[i] = T{};
        continue;
      }
    }
    dst[i] = base[c][r];
  }
}

// `bits`, where not null, takes the rows' validity in the values' pass (a source in the cache).
template <typename T, typename P, typename Locate>
void GatherFixed(const Locate& locate, const std::vector<ChunkView>& chunks, bool load_ahead, uint8_t* bits,
                 const P* pos, int64_t n, T* dst) {
  if constexpr (std::is_same_v<Locate, OneChunk>) {
    GatherValues(reinterpret_cast<const T*>(chunks[0].values) + chunks[0].offset, pos, n, dst);
  } else {
    const std::vector<const T*> base = TypedValues<T>(chunks);
    if (load_ahead) {
      if constexpr (std::is_same_v<Locate, ManyChunks>) {
        return GatherValues(locate, base.data(), pos, n, dst);
      } else {
        return GatherValuesAhead(locate, base.data(), pos, n, dst);
      }
    }
    if (bits != nullptr) return GatherCachedValues<true>(locate, chunks, base.data(), pos, n, dst, bits);
    GatherCachedValues<false>(locate, chunks, base.data(), pos, n, dst, bits);
  }
}

template <typename P, typename Locate>
void GatherWideValues(const Locate& locate, const std::vector<ChunkView>& chunks, int width, const P* pos,
                      int64_t n, uint8_t* dst) {
  for (int64_t i = 0; i < n; ++i) {
    const auto [c, r] = locate(pos[i]);
    if constexpr (Locate::kNullRows) {
      if (c < 0) {
        std::memset(dst + i * width, 0, static_cast<size_t>(width));
        continue;
      }
    }
    const ChunkView& chunk = chunks[static_cast<size_t>(c)];
    std::memcpy(dst + i * width, chunk.values + (chunk.offset + r) * width, static_cast<size_t>(width));
  }
}

// bit(c, r) of the rows pos[0 .. n) into `out` from bit 0 (the caller's range start, a byte);
// a null row's bit is clear.
template <typename P, typename Locate, typename Bit>
void GatherBits(const Locate& locate, const P* pos, int64_t n, Bit&& bit, uint8_t* out) {
  for (int64_t i = 0; i < n; i += 8) {
    uint8_t byte = 0;
    const int m = static_cast<int>(std::min<int64_t>(8, n - i));
    for (int j = 0; j < m; ++j) {
      const auto [c, r] = locate(pos[i + j]);
      if constexpr (Locate::kNullRows) {
        if (c < 0) continue;
      }
      byte |= static_cast<uint8_t>(bit(c, r) << j);
    }
    out[i / 8] = byte;
  }
}

enum class Kind { kFixed, kBool, kBinary, kLargeBinary, kNull, kArrowTake };

// Output rows [begin, begin + length) of a string column, its offsets and bytes.
struct StringPiece {
  int64_t begin = 0;
  int64_t length = 0;
  std::shared_ptr<arrow::Buffer> offsets, bytes;
};

// One output column: its input chunks and output buffers; a string column gets one output
// chunk or more per range.
struct Job {
  Kind kind = Kind::kArrowTake;
  std::vector<ChunkView> chunks;
  std::optional<ChunkLocator> locator;  // with more than one chunk
  std::shared_ptr<arrow::Array> dictionary;
  bool has_nulls = false;
  int width = 0;
  int64_t mean_bytes = 0;  // a string's bytes on average, rounded up: exact for keys of one length
  int64_t max_bytes = 0;   // the most bytes of one string chunk
  bool load_ahead = true;  // the source outgrows the cache: rows are loaded ahead of their copy
  std::shared_ptr<arrow::Buffer> validity, values;
  std::vector<std::vector<StringPiece>> range_pieces;
};

Kind KindOf(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::NA: return Kind::kNull;
    case arrow::Type::BOOL: return Kind::kBool;
    case arrow::Type::STRING:
    case arrow::Type::BINARY: return Kind::kBinary;
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY: return Kind::kLargeBinary;
    case arrow::Type::DICTIONARY: return Kind::kFixed;
    case arrow::Type::EXTENSION: return Kind::kArrowTake;
    default:
      return arrow::is_fixed_width(type.id()) ? Kind::kFixed : Kind::kArrowTake;
  }
}

int FixedWidthOf(const arrow::DataType& type) {
  const auto& fixed = type.id() == arrow::Type::DICTIONARY
                          ? *static_cast<const arrow::DictionaryType&>(type).index_type()
                          : type;
  return static_cast<const arrow::FixedWidthType&>(fixed).bit_width() / 8;
}

// Chunks whose indices one dictionary serves.
bool SharesOneDictionary(const arrow::ChunkedArray& column) {
  if (column.type()->id() != arrow::Type::DICTIONARY || column.num_chunks() <= 1) return true;
  const auto& first = static_cast<const arrow::DictionaryArray&>(*column.chunk(0)).dictionary();
  for (const auto& chunk : column.chunks()) {
    const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
    if (dictionary != first && !dictionary->Equals(*first)) return false;
  }
  return true;
}

// The job's view of its input: every chunk's buffers, and a locator when there are several.
void ViewChunks(Job& job, const arrow::ChunkedArray& column) {
  static const uint8_t kNoBytes[16] = {};
  int64_t string_bytes = 0;
  for (const auto& chunk : column.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    ChunkView view;
    view.offset = data.offset;
    if (data.MayHaveNulls() && data.GetNullCount() > 0) {
      view.validity = data.buffers[0]->data();
      job.has_nulls = true;
    }
    if (data.buffers.size() > 1 && data.buffers[1] != nullptr) view.values = data.buffers[1]->data();
    if (job.kind == Kind::kBinary || job.kind == Kind::kLargeBinary) {
      const bool has_bytes = data.buffers[2] != nullptr;
      view.bytes = has_bytes ? data.buffers[2]->data() : kNoBytes;
      view.bytes_size = has_bytes ? data.buffers[2]->size() : 0;
      if (data.length > 0) {
        string_bytes += job.kind == Kind::kBinary
                            ? static_cast<int64_t>(data.GetValues<int32_t>(1)[data.length]) - data.GetValues<int32_t>(1)[0]
                            : data.GetValues<int64_t>(1)[data.length] - data.GetValues<int64_t>(1)[0];
      }
    }
    job.chunks.push_back(view);
  }
  if (column.num_chunks() > 1) job.locator.emplace(column);
  if (column.num_chunks() > 0 && column.type()->id() == arrow::Type::DICTIONARY) {
    job.dictionary = static_cast<const arrow::DictionaryArray&>(*column.chunk(0)).dictionary();
  }
  const int64_t rows = std::max<int64_t>(column.length(), 1);
  job.mean_bytes = (string_bytes + rows - 1) / rows;
  int64_t source_bytes = 0;
  for (const auto& chunk : column.chunks()) {
    for (const auto& buffer : chunk->data()->buffers) source_bytes += buffer != nullptr ? buffer->size() : 0;
  }
  job.load_ahead = source_bytes > kCachedBytes;
}

template <typename P>
arrow::Status CheckInRange(const P* pos, int64_t n, int64_t rows, bool use_threads) {
  const Ranges ranges = MakeRanges(n, use_threads);
  std::atomic<bool> outside{false};
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, ranges.count, [&](int r) {
    bool bad = false;
    for (int64_t i = ranges.begin(r); i < ranges.end(r); ++i) {
      if constexpr (std::is_signed_v<P>) bad |= pos[i] < 0;
      bad |= static_cast<uint64_t>(pos[i]) >= static_cast<uint64_t>(rows);
    }
    if (bad) outside = true;
    return arrow::Status::OK();
  }));
  if (outside) return arrow::Status::Invalid("IndexError: indices are out-of-bounds");
  return arrow::Status::OK();
}

// One input chunk of strings as the copy loops read it.
template <typename O>
struct StringSource {
  const O* offsets = nullptr;     // the chunk's offset applied
  const uint8_t* bytes = nullptr;
  int64_t readable = 0;           // bytes that can be read from `bytes`
};

template <typename O>
std::vector<StringSource<O>> StringSources(const std::vector<ChunkView>& chunks) {
  std::vector<StringSource<O>> sources(chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c) {
    sources[c] = {reinterpret_cast<const O*>(chunks[c].values) + chunks[c].offset, chunks[c].bytes,
                  chunks[c].bytes_size};
  }
  return sources;
}

// A string piece being written: its offsets (out[0] = 0), its bytes, the bytes written, and
// the end a row's bytes may reach without a check (the room left for a short copy, within the
// piece's limit).
template <typename O>
struct StringCursor {
  O* out = nullptr;
  uint8_t* dst = nullptr;
  int64_t at = 0;
  int64_t room = 0;
};

// Copies `length` bytes from `source` at `start` to `dst`; a short string as one 16-byte move
// where the source can be read that far (the bytes past its end are overwritten next).
template <typename O>
void CopyString(const StringSource<O>& source, int64_t start, int64_t length, uint8_t* dst) {
  if (length <= kShortCopy && start + kShortCopy <= source.readable) {
    std::memcpy(dst, source.bytes + start, kShortCopy);
  } else if (length > 0) {
    std::memcpy(dst, source.bytes + start, static_cast<size_t>(length));
  }
}

// Output rows [i, end) of a source in the cache into the piece that starts at row `begin`,
// row by row; with kBits their validity into `bits` (by output row, set beforehand). Stops at
// the first row whose bytes would pass the cursor's room and returns it (`end` when all fit).
template <bool kBits, typename P, typename O, typename Locate>
int64_t CopyCachedStrings(const Locate& locate, const std::vector<ChunkView>& chunks,
                          const StringSource<O>* sources, const P* pos, int64_t begin, int64_t i, int64_t end,
                          StringCursor<O>& cursor, uint8_t* bits) {
  O* out = cursor.out + 1;  // row i's end at out[i - begin]
  uint8_t* dst = cursor.dst;
  int64_t at = cursor.at;
  const int64_t room = cursor.room;
  for (; i < end; ++i) {
    const auto [c, r] = locate(pos[i]);
    if constexpr (kBits) {
      if (IsNullRow<Locate>(chunks, c, r)) arrow::bit_util::ClearBit(bits, i);
    }
    if constexpr (Locate::kNullRows) {
      if (c < 0) {
        out[i - begin] = static_cast<O>(at);
        continue;
      }
    }
    const StringSource<O>& source = sources[c];
    const int64_t start = source.offsets[r];
    const int64_t length = static_cast<int64_t>(source.offsets[r + 1]) - start;
    if (ARROW_PREDICT_FALSE(at + length > room)) break;
    CopyString(source, start, length, dst + at);
    at += length;
    out[i - begin] = static_cast<O>(at);
  }
  cursor.at = at;
  return i;
}

// As CopyCachedStrings for a source beyond the cache: each batch's offsets are prefetched,
// then its bytes, then copied.
template <typename P, typename O, typename Locate>
int64_t CopyStringsAhead(const Locate& locate, const StringSource<O>* sources, const P* pos, int64_t begin,
                         int64_t i, int64_t end, StringCursor<O>& cursor) {
  constexpr bool kOneChunk = std::is_same_v<Locate, OneChunk>;
  O* out = cursor.out + 1;
  uint8_t* dst = cursor.dst;
  int64_t at = cursor.at;
  const int64_t room = cursor.room;
  const O* from[kBatch];
  int chunk_of[kBatch];
  for (; i < end; i += kBatch) {
    const int m = static_cast<int>(std::min<int64_t>(kBatch, end - i));
    for (int j = 0; j < m; ++j) {
      const auto [c, r] = locate(pos[i + j]);
      if constexpr (!kOneChunk) chunk_of[j] = c;
      if (Locate::kNullRows && c < 0) continue;
      from[j] = sources[c].offsets + r;
      __builtin_prefetch(from[j]);
    }
    for (int j = 0; j < m; ++j) {
      const int c = kOneChunk ? 0 : chunk_of[j];
      if (Locate::kNullRows && c < 0) continue;
      __builtin_prefetch(sources[c].bytes + from[j][0]);
    }
    for (int j = 0; j < m; ++j) {
      const int c = kOneChunk ? 0 : chunk_of[j];
      if (Locate::kNullRows && c < 0) {
        out[i + j - begin] = static_cast<O>(at);
        continue;
      }
      const int64_t start = from[j][0];
      const int64_t length = static_cast<int64_t>(from[j][1]) - start;
      if (ARROW_PREDICT_FALSE(at + length > room)) {
        cursor.at = at;
        return i + j;
      }
      CopyString(sources[c], start, length, dst + at);
      at += length;
      out[i + j - begin] = static_cast<O>(at);
    }
  }
  cursor.at = at;
  return end;
}

// Output rows [begin, ...) of a string column into a chunk of its own (the rows' validity
// into `bits` where given, a source in the cache). The chunk ends at `end` or before the
// first row that would take its bytes past the job's limit; it holds one row at least. Rows
// are copied by the loops above until one does not fit; that row cuts the chunk, or the bytes
// grow and the copy goes on.
template <bool kLoadAhead, typename P, typename O, typename Locate>
arrow::Result<StringPiece> GatherStringPiece(const Job& job, const Locate& locate, const StringSource<O>* sources,
                                             const P* pos, int64_t begin, int64_t end, uint8_t* bits) {
  const int64_t n = end - begin;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> offsets_buffer,
                        AllocateMutableBufferWithoutZeroPadding((n + 1) * static_cast<int64_t>(sizeof(O))));
  int64_t capacity = std::min(n * job.mean_bytes, job.max_bytes) + 4 * kShortCopy;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ResizableBuffer> bytes,
                        AllocateResizableBufferWithoutZeroPadding(capacity));
  StringCursor<O> cursor{offsets_buffer->mutable_data_as<O>(), bytes->mutable_data(), 0,
                         std::min(capacity - kShortCopy, job.max_bytes)};
  cursor.out[0] = 0;
  // Rows [i, until) while they fit: the first row that does not, or `until`.
  const auto copy_rows = [&](int64_t i, int64_t until) {
    if constexpr (kLoadAhead) {
      return CopyStringsAhead(locate, sources, pos, begin, i, until, cursor);
    } else {
      return bits != nullptr ? CopyCachedStrings<true>(locate, job.chunks, sources, pos, begin, i, until, cursor, bits)
                             : CopyCachedStrings<false>(locate, job.chunks, sources, pos, begin, i, until, cursor, bits);
    }
  };
  int64_t rows = n;
  for (int64_t i = begin; i < end;) {
    i = copy_rows(i, end);
    if (i == end) break;
    // Row i did not fit (never a null row: those take no bytes).
    const auto [c, r] = locate(pos[i]);
    const O* from = sources[c].offsets + r;
    const int64_t length = static_cast<int64_t>(from[1]) - from[0];
    if (cursor.at + length > job.max_bytes && i > begin) {
      rows = i - begin;
      break;
    }
    if (cursor.at + length + kShortCopy > capacity) {
      capacity = std::max(capacity * 2, cursor.at + length + kShortCopy);
      ARROW_RETURN_NOT_OK(bytes->Resize(capacity, /*shrink_to_fit=*/false));
      cursor.dst = bytes->mutable_data();
    }
    cursor.room = std::min(capacity - kShortCopy, job.max_bytes);
    if (cursor.at + length > cursor.room) {
      // The piece's first row alone passes the limit: it is copied with a room of its own,
      // and every later row that takes bytes cuts the piece.
      cursor.room = cursor.at + length;
      i = copy_rows(i, i + 1);
      cursor.room = job.max_bytes;
    }
  }
  ARROW_RETURN_NOT_OK(bytes->Resize(cursor.at, /*shrink_to_fit=*/false));
  return StringPiece{begin, rows,
                     arrow::SliceBuffer(std::move(offsets_buffer), 0, (rows + 1) * static_cast<int64_t>(sizeof(O))),
                     std::move(bytes)};
}

// One range of a string column, as many chunks as its bytes need.
template <typename P, typename O, typename Locate>
arrow::Status GatherStrings(Job& job, const Locate& locate, const P* pos, int64_t begin, int64_t end, int range,
                            uint8_t* bits) {
  const std::vector<StringSource<O>> sources = StringSources<O>(job.chunks);
  std::vector<StringPiece>& pieces = job.range_pieces[static_cast<size_t>(range)];
  for (int64_t at = begin; at < end;) {
    ARROW_ASSIGN_OR_RAISE(
        StringPiece piece,
        (job.load_ahead ? GatherStringPiece<true, P, O>(job, locate, sources.data(), pos, at, end, nullptr)
                        : GatherStringPiece<false, P, O>(job, locate, sources.data(), pos, at, end, bits)));
    at += piece.length;
    pieces.push_back(std::move(piece));
  }
  return arrow::Status::OK();
}

// One range of one column: validity and values, or the range's strings.
template <typename P, typename Locate>
arrow::Status GatherRange(Job& job, const Locate& locate, const P* pos, int64_t begin, int64_t end, int range) {
  const int64_t n = end - begin;
  const auto& chunks = job.chunks;
  // A source in the cache, rows named by (chunk, row): values and validity in one pass.
  const bool one_pass = job.validity != nullptr && !job.load_ahead && !std::is_same_v<Locate, OneChunk> &&
                        !std::is_same_v<Locate, ManyChunks> &&
                        (job.kind == Kind::kBinary || job.kind == Kind::kLargeBinary ||
                         (job.kind == Kind::kFixed && job.width <= 16 && (job.width & (job.width - 1)) == 0));
  uint8_t* bits = one_pass ? job.validity->mutable_data() : nullptr;
  if (one_pass) {
    arrow::bit_util::SetBitsTo(bits, begin, n, true);
  } else if (job.validity != nullptr) {
    GatherBits(locate, pos + begin, n, [&](int c, int64_t r) {
      const ChunkView& chunk = chunks[static_cast<size_t>(c)];
      return chunk.validity == nullptr || arrow::bit_util::GetBit(chunk.validity, chunk.offset + r);
    }, job.validity->mutable_data() + begin / 8);
  }
  switch (job.kind) {
    case Kind::kFixed: {
      uint8_t* dst = job.values->mutable_data() + begin * job.width;
      pos += begin;
      if (bits != nullptr) bits += begin / 8;
      switch (job.width) {
        case 1: GatherFixed(locate, chunks, job.load_ahead, bits, pos, n, dst); break;
        case 2: GatherFixed(locate, chunks, job.load_ahead, bits, pos, n, reinterpret_cast<uint16_t*>(dst)); break;
        case 4: GatherFixed(locate, chunks, job.load_ahead, bits, pos, n, reinterpret_cast<uint32_t*>(dst)); break;
        case 8: GatherFixed(locate, chunks, job.load_ahead, bits, pos, n, reinterpret_cast<uint64_t*>(dst)); break;
        case 16: GatherFixed(locate, chunks, job.load_ahead, bits, pos, n, reinterpret_cast<Bytes<16>*>(dst)); break;
        default: GatherWideValues(locate, chunks, job.width, pos, n, dst); break;
      }
      return arrow::Status::OK();
    }
    case Kind::kBool:
      GatherBits(locate, pos + begin, n, [&](int c, int64_t r) {
        const ChunkView& chunk = chunks[static_cast<size_t>(c)];
        return arrow::bit_util::GetBit(chunk.values, chunk.offset + r);
      }, job.values->mutable_data() + begin / 8);
      return arrow::Status::OK();
    case Kind::kBinary: return GatherStrings<P, int32_t>(job, locate, pos, begin, end, range, bits);
    case Kind::kLargeBinary: return GatherStrings<P, int64_t>(job, locate, pos, begin, end, range, bits);
    default: return arrow::Status::OK();
  }
}

// The validity of output rows [begin, begin + length) and their null count: none where no
// row is null, the column's bitmap sliced where `begin` starts a byte, else copied.
arrow::Result<std::pair<std::shared_ptr<arrow::Buffer>, int64_t>> ValidityOfRows(const Job& job, int64_t begin,
                                                                                int64_t length) {
  if (job.validity == nullptr || length == 0) return std::make_pair(std::shared_ptr<arrow::Buffer>(), int64_t{0});
  const int64_t nulls = length - arrow::internal::CountSetBits(job.validity->data(), begin, length);
  if (nulls == 0) return std::make_pair(std::shared_ptr<arrow::Buffer>(), int64_t{0});
  if (begin % 8 == 0) {
    return std::make_pair(arrow::SliceBuffer(job.validity, begin / 8, arrow::bit_util::BytesForBits(length)), nulls);
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(length)));
  arrow::internal::CopyBitmap(job.validity->data(), begin, length, bits->mutable_data(), 0);
  return std::make_pair(std::move(bits), nulls);
}

// The output chunks of a string column, range by range.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StringChunks(Job& job, const std::shared_ptr<arrow::DataType>& type) {
  arrow::ArrayVector chunks;
  for (auto& pieces : job.range_pieces) {
    for (StringPiece& piece : pieces) {
      ARROW_ASSIGN_OR_RAISE(auto validity, ValidityOfRows(job, piece.begin, piece.length));
      chunks.push_back(arrow::MakeArray(arrow::ArrayData::Make(
          type, piece.length, {std::move(validity.first), std::move(piece.offsets), std::move(piece.bytes)},
          validity.second)));
    }
  }
  if (chunks.empty()) return std::make_shared<arrow::ChunkedArray>(*arrow::MakeEmptyArray(type));
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), type);
}

// The rows at pos[0 .. n) of every column: P is a position type (the columns shared, for
// Arrow's take) or ChunkedIndex (the columns by pointer).
template <typename P, typename Columns>
arrow::Result<ChunkedArrayVector> GatherTyped(const Columns& columns, const P* pos, int64_t n,
                                              const Request& request) {
  constexpr bool kByChunkedIndex = std::is_same_v<P, ChunkedIndex>;
  const bool threads = request.options.use_threads;
  const int64_t rows = columns.front()->length();
  if constexpr (!kByChunkedIndex) {
    if (request.options.check_bounds || (rows == 0 && n > 0)) {
      ARROW_RETURN_NOT_OK(CheckInRange(pos, n, rows, threads));
    }
  }
  const Ranges ranges = MakeRanges(n, threads);
  std::vector<Job> jobs(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    Job& job = jobs[c];
    job.kind = KindOf(*columns[c]->type());
    if (job.kind == Kind::kFixed && !SharesOneDictionary(*columns[c])) job.kind = Kind::kArrowTake;
    if (job.kind == Kind::kArrowTake || job.kind == Kind::kNull) {
      if (kByChunkedIndex) return arrow::Status::NotImplemented("GatherRows: ", columns[c]->type()->ToString());
      continue;
    }
    ViewChunks(job, *columns[c]);
    job.has_nulls |= request.null_rows;
    if (job.has_nulls) {
      ARROW_ASSIGN_OR_RAISE(job.validity, AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(n)));
    }
    if (job.kind == Kind::kFixed) {
      job.width = FixedWidthOf(*columns[c]->type());
      ARROW_ASSIGN_OR_RAISE(job.values, AllocateMutableBufferWithoutZeroPadding(n * job.width));
    } else if (job.kind == Kind::kBool) {
      ARROW_ASSIGN_OR_RAISE(job.values, AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(n)));
    } else {
      const int64_t offsets_reach = job.kind == Kind::kBinary ? std::numeric_limits<int32_t>::max()
                                                              : std::numeric_limits<int64_t>::max();
      job.max_bytes = std::min(request.max_string_bytes, offsets_reach);
      job.range_pieces.resize(static_cast<size_t>(ranges.count));
    }
  }
  if (threads) {
    ZUNA_LOG(4) << "Gather columns=" << columns.size() << " rows=" << n << " ranges=" << ranges.count << "\n";
  }
  const int tasks = static_cast<int>(jobs.size()) * ranges.count;
  const int capacity = threads ? arrow::GetCpuThreadPoolCapacity() : 1;
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(threads, tasks, capacity, [&](int t) {
    Job& job = jobs[static_cast<size_t>(t / ranges.count)];
    const int r = t % ranges.count;
    if (job.kind == Kind::kArrowTake || job.kind == Kind::kNull || ranges.begin(r) >= ranges.end(r)) {
      return arrow::Status::OK();
    }
    const int64_t begin = ranges.begin(r), end = ranges.end(r);
    if constexpr (kByChunkedIndex) {
      if (request.null_rows) return GatherRange(job, ChunkedRows<true>{}, pos, begin, end, r);
      return GatherRange(job, ChunkedRows<false>{}, pos, begin, end, r);
    } else {
      if (job.locator) return GatherRange(job, ManyChunks{&*job.locator}, pos, begin, end, r);
      return GatherRange(job, OneChunk{}, pos, begin, end, r);
    }
  }));
  if (threads) {
    ZUNA_LOG(4) << "Gather: done\n";
  }
  ChunkedArrayVector out(columns.size());
  std::shared_ptr<arrow::Array> positions_array;
  for (size_t c = 0; c < columns.size(); ++c) {
    Job& job = jobs[c];
    const auto& type = columns[c]->type();
    switch (job.kind) {
      case Kind::kNull:
        out[c] = std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::NullArray>(n));
        break;
      case Kind::kArrowTake: {
        if constexpr (!kByChunkedIndex) {
          if (positions_array == nullptr) {
            auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const uint8_t*>(pos), n * sizeof(P));
            positions_array = arrow::MakeArray(
                arrow::ArrayData::Make(arrow::CTypeTraits<P>::type_singleton(), n, {nullptr, buffer}, 0));
          }
          arrow::compute::ExecContext context(EngineMemoryPool());
          ARROW_ASSIGN_OR_RAISE(auto taken, arrow::compute::Take(columns[c], positions_array,
                                                                 arrow::compute::TakeOptions::NoBoundsCheck(),
                                                                 &context));
          out[c] = taken.chunked_array();
        }
        break;
      }
      case Kind::kBinary:
      case Kind::kLargeBinary: {
        ARROW_ASSIGN_OR_RAISE(out[c], StringChunks(job, type));
        break;
      }
      default: {
        ARROW_ASSIGN_OR_RAISE(auto validity, ValidityOfRows(job, 0, n));
        auto data = arrow::ArrayData::Make(type, n, {std::move(validity.first), job.values}, validity.second);
        data->dictionary = job.dictionary != nullptr ? job.dictionary->data() : nullptr;
        out[c] = std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(std::move(data)));
        break;
      }
    }
  }
  return out;
}

}  // namespace

arrow::Result<ChunkedArrayVector> Gather(const ChunkedArrayVector& columns, const arrow::Array& positions,
                                         const GatherOptions& options) {
  if (columns.empty()) return ChunkedArrayVector{};
  for (const auto& column : columns) {
    if (column->length() != columns.front()->length()) {
      return arrow::Status::Invalid("Gather: columns differ in length");
    }
  }
  if (positions.null_count() > 0) return arrow::Status::Invalid("Gather: positions hold nulls");
  const int64_t n = positions.length();
  using PositionTypes = TypeList<arrow::UInt32Type, arrow::UInt64Type, arrow::Int32Type, arrow::Int64Type>;
  return VisitType<PositionTypes>(
      *positions.type(),
      [&](auto tag) -> arrow::Result<ChunkedArrayVector> {
        using P = typename decltype(tag)::CType;
        const P* pos = positions.data()->GetValues<P>(1);
        if constexpr (std::is_signed_v<P>) {
          // Signed positions are checked as they are, then read as the unsigned positions of
          // their width: in range they are the same numbers.
          if (options.check_bounds || (columns.front()->length() == 0 && n > 0)) {
            ARROW_RETURN_NOT_OK(CheckInRange(pos, n, columns.front()->length(), options.use_threads));
          }
          Request request{options};
          request.options.check_bounds = false;
          using U = std::make_unsigned_t<P>;
          return GatherTyped(columns, reinterpret_cast<const U*>(pos), n, request);
        } else {
          return GatherTyped(columns, pos, n, Request{options});
        }
      },
      [&] { return arrow::Status::Invalid("Gather: positions of type ", positions.type()->ToString()); });
}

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

arrow::Result<arrow::ArrayVector> GatherRows(const arrow::ChunkedArray& column, const ChunkedIndex* rows, int64_t n,
                                             bool mayHoldNullRows, int64_t maxStringBytes) {
  if (n < 0) return arrow::Status::Invalid("GatherRows: negative row count");
  if (!IsGatherable(*column.type())) return arrow::Status::NotImplemented("GatherRows: ", column.type()->ToString());
  // The calling thread alone: a join gathers from inside its own pool tasks.
  Request request{{.use_threads = false, .check_bounds = false}, mayHoldNullRows, maxStringBytes};
  ARROW_ASSIGN_OR_RAISE(ChunkedArrayVector out, GatherTyped(std::vector<const arrow::ChunkedArray*>{&column}, rows, n, request));
  return out.front()->chunks();
}

}  // namespace zuna::internal
