#include "zuna/src/zuna/rows/gather.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/common/logging.h"

namespace zuna::internal {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// How far ahead a gather loop prefetches its source rows.
constexpr int64_t kAhead = 16;
// The fewest output rows of a range (a multiple of 64: ranges share no validity byte).
constexpr int64_t kMinRangeRows = int64_t{1} << 15;

struct Ranges {
  int count = 1;
  int64_t rows = 0;
  int64_t length = 0;
  int64_t begin(int r) const { return std::min(rows, r * length); }
  int64_t end(int r) const { return std::min(rows, (r + 1) * length); }
};

Ranges MakeRanges(int64_t rows, bool use_threads) {
  const int64_t threads = use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  // A few ranges per thread, so that a slow range does not hold the others back.
  const int64_t wanted = std::max<int64_t>(1, std::min(threads * 4, rows / kMinRangeRows));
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

template <typename T, typename P>
void GatherValues(const T* src, const P* pos, int64_t n, T* dst) {
  int64_t i = 0;
  for (; i + kAhead < n; ++i) {
    __builtin_prefetch(src + pos[i + kAhead]);
    dst[i] = src[pos[i]];
  }
  for (; i < n; ++i) dst[i] = src[pos[i]];
}

template <typename P>
void GatherWideValues(const uint8_t* src, int width, const P* pos, int64_t n, uint8_t* dst) {
  for (int64_t i = 0; i < n; ++i) std::memcpy(dst + i * width, src + static_cast<int64_t>(pos[i]) * width, width);
}

// Bits at `bit_offset` + pos[i] into `out` from bit 0 (the caller's range start, a byte).
template <typename P>
void GatherBits(const uint8_t* bits, int64_t bit_offset, const P* pos, int64_t n, uint8_t* out) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint8_t byte = 0;
    for (int j = 0; j < 8; ++j) {
      byte |= static_cast<uint8_t>(arrow::bit_util::GetBit(bits, bit_offset + static_cast<int64_t>(pos[i + j])) << j);
    }
    out[i / 8] = byte;
  }
  if (i < n) {
    uint8_t byte = 0;
    for (int j = 0; i + j < n; ++j) {
      byte |= static_cast<uint8_t>(arrow::bit_util::GetBit(bits, bit_offset + static_cast<int64_t>(pos[i + j])) << j);
    }
    out[i / 8] = byte;
  }
}

enum class Kind { kFixed, kBool, kBinary, kLargeBinary, kNull, kArrowTake };

// One output column: its input as one array, its output buffers and, for strings, the
// byte count of every range (then the range's first byte).
struct Job {
  Kind kind = Kind::kArrowTake;
  std::shared_ptr<arrow::ArrayData> in;
  int width = 0;
  std::shared_ptr<arrow::Buffer> validity, values, data;
  std::vector<int64_t> range_bytes;
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> range_data;
  std::shared_ptr<arrow::ChunkedArray> out;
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

// Chunks that a dictionary column's one array can hold: one dictionary for all.
bool SharesOneDictionary(const arrow::ChunkedArray& column) {
  if (column.type()->id() != arrow::Type::DICTIONARY || column.num_chunks() <= 1) return true;
  const auto& first = static_cast<const arrow::DictionaryArray&>(*column.chunk(0)).dictionary();
  for (const auto& chunk : column.chunks()) {
    const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
    if (dictionary != first && !dictionary->Equals(*first)) return false;
  }
  return true;
}

arrow::Result<std::shared_ptr<arrow::ArrayData>> OneArray(const arrow::ChunkedArray& column, bool use_threads) {
  if (column.num_chunks() == 1) return column.chunk(0)->data();
  if (column.num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(column.type(), EngineMemoryPool()));
    return empty->data();
  }
  ARROW_ASSIGN_OR_RAISE(auto joined, zuna::Concatenate(column.chunks(), use_threads));
  return joined->data();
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

// The offsets (from the range's first byte) and bytes of one range of a string column, the
// bytes into a buffer of the range's own.
template <typename P, typename O>
arrow::Status GatherStrings(Job& job, const P* pos, int64_t begin, int64_t end, int range) {
  static const uint8_t kNoBytes[16] = {};
  const auto& in = *job.in;
  const O* offsets = in.GetValues<O>(1);
  const bool has_bytes = in.buffers[2] != nullptr;
  const uint8_t* src = has_bytes ? in.buffers[2]->data() : kNoBytes;
  const int64_t src_size = has_bytes ? in.buffers[2]->size() : 0;
  O* out = job.values->mutable_data_as<O>();
  // Room for the rows at the column's mean length; doubled when short.
  const int64_t source_bytes = static_cast<int64_t>(offsets[in.length]) - static_cast<int64_t>(offsets[0]);
  int64_t capacity = (end - begin) * (source_bytes / std::max<int64_t>(in.length, 1) + 1) + 64;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ResizableBuffer> bytes,
                        AllocateResizableBufferWithoutZeroPadding(capacity));
  uint8_t* dst = bytes->mutable_data();
  int64_t at = 0;
  for (int64_t i = begin; i < end; ++i) {
    if (i + kAhead < end) __builtin_prefetch(offsets + pos[i + kAhead]);
    if (i + kAhead / 2 < end) __builtin_prefetch(src + offsets[pos[i + kAhead / 2]]);
    const int64_t start = offsets[pos[i]];
    const int64_t length = static_cast<int64_t>(offsets[pos[i] + 1]) - start;
    if (at + length + 16 > capacity) {
      capacity = std::max(capacity * 2, at + length + 16);
      ARROW_RETURN_NOT_OK(bytes->Resize(capacity, /*shrink_to_fit=*/false));
      dst = bytes->mutable_data();
    }
    // Short strings as one 16-byte copy: the bytes past the end are overwritten next.
    if (length <= 16 && start + 16 <= src_size) {
      std::memcpy(dst + at, src + start, 16);
    } else {
      std::memcpy(dst + at, src + start, static_cast<size_t>(length));
    }
    at += length;
    out[i + 1] = static_cast<O>(at);
  }
  job.range_bytes[static_cast<size_t>(range)] = at;
  job.range_data[static_cast<size_t>(range)] = std::move(bytes);
  return arrow::Status::OK();
}

// One range of one column: values, or the range's strings into a buffer of its own.
template <typename P>
arrow::Status GatherRange(Job& job, const P* pos, int64_t begin, int64_t end, int range) {
  const auto& in = *job.in;
  const int64_t n = end - begin;
  if (job.validity != nullptr) {
    GatherBits(in.buffers[0]->data(), in.offset, pos + begin, n, job.validity->mutable_data() + begin / 8);
  }
  switch (job.kind) {
    case Kind::kFixed: {
      const uint8_t* src = in.buffers[1]->data() + in.offset * job.width;
      uint8_t* dst = job.values->mutable_data() + begin * job.width;
      pos += begin;
      switch (job.width) {
        case 1: GatherValues(src, pos, n, dst); break;
        case 2: GatherValues(reinterpret_cast<const uint16_t*>(src), pos, n, reinterpret_cast<uint16_t*>(dst)); break;
        case 4: GatherValues(reinterpret_cast<const uint32_t*>(src), pos, n, reinterpret_cast<uint32_t*>(dst)); break;
        case 8: GatherValues(reinterpret_cast<const uint64_t*>(src), pos, n, reinterpret_cast<uint64_t*>(dst)); break;
        case 16:
          GatherValues(reinterpret_cast<const Bytes<16>*>(src), pos, n, reinterpret_cast<Bytes<16>*>(dst));
          break;
        default: GatherWideValues(src, job.width, pos, n, dst); break;
      }
      return arrow::Status::OK();
    }
    case Kind::kBool:
      GatherBits(in.buffers[1]->data(), in.offset, pos + begin, n, job.values->mutable_data() + begin / 8);
      return arrow::Status::OK();
    case Kind::kBinary: return GatherStrings<P, int32_t>(job, pos, begin, end, range);
    case Kind::kLargeBinary: return GatherStrings<P, int64_t>(job, pos, begin, end, range);
    default: return arrow::Status::OK();
  }
}

// A range's bytes moved to the column's one buffer and its offsets rebased there.
template <typename O>
void JoinStrings(Job& job, int64_t begin, int64_t end, int range) {
  const auto r = static_cast<size_t>(range);
  const int64_t base = job.range_bytes[r];
  const int64_t size = r + 1 < job.range_bytes.size() ? job.range_bytes[r + 1] - base
                                                      : job.data->size() - base;
  if (size > 0) std::memcpy(job.data->mutable_data() + base, job.range_data[r]->data(), static_cast<size_t>(size));
  job.range_data[r].reset();
  if (base == 0) return;
  O* out = job.values->mutable_data_as<O>();
  for (int64_t i = begin; i < end; ++i) out[i + 1] += static_cast<O>(base);
}

template <typename P>
arrow::Result<ChunkedArrayVector> GatherTyped(const ChunkedArrayVector& columns, const P* pos, int64_t n,
                                              const GatherOptions& options) {
  const bool threads = options.use_threads;
  const int64_t rows = columns.front()->length();
  if (options.check_bounds) ARROW_RETURN_NOT_OK(CheckInRange(pos, n, rows, threads));
  std::vector<Job> jobs(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    Job& job = jobs[c];
    job.kind = KindOf(*columns[c]->type());
    if (job.kind == Kind::kFixed && !SharesOneDictionary(*columns[c])) job.kind = Kind::kArrowTake;
  }
  // Inputs as one array each; columns of many chunks are joined on the pool one by one.
  for (size_t c = 0; c < columns.size(); ++c) {
    if (jobs[c].kind == Kind::kArrowTake || jobs[c].kind == Kind::kNull) continue;
    ARROW_ASSIGN_OR_RAISE(jobs[c].in, OneArray(*columns[c], threads));
  }
  const Ranges ranges = MakeRanges(n, threads);
  if (threads) {
    ZUNA_LOG(4) << "Gather columns=" << columns.size() << " rows=" << n << " ranges=" << ranges.count << "\n";
  }
  for (auto& job : jobs) {
    if (job.kind == Kind::kArrowTake || job.kind == Kind::kNull) continue;
    if (job.in->GetNullCount() > 0) {
      ARROW_ASSIGN_OR_RAISE(job.validity, AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(n)));
    }
    if (job.kind == Kind::kFixed) {
      job.width = FixedWidthOf(*job.in->type);
      ARROW_ASSIGN_OR_RAISE(job.values, AllocateMutableBufferWithoutZeroPadding(n * job.width));
    } else if (job.kind == Kind::kBool) {
      ARROW_ASSIGN_OR_RAISE(job.values, AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(n)));
    } else {
      const int64_t offset_width = job.kind == Kind::kBinary ? 4 : 8;
      ARROW_ASSIGN_OR_RAISE(job.values, AllocateMutableBufferWithoutZeroPadding((n + 1) * offset_width));
      std::memset(job.values->mutable_data(), 0, offset_width);
      job.range_bytes.assign(static_cast<size_t>(ranges.count), 0);
      job.range_data.resize(static_cast<size_t>(ranges.count));
    }
  }
  const int tasks = static_cast<int>(jobs.size()) * ranges.count;
  const int capacity = threads ? arrow::GetCpuThreadPoolCapacity() : 1;
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(threads, tasks, capacity, [&](int t) {
    Job& job = jobs[static_cast<size_t>(t / ranges.count)];
    const int r = t % ranges.count;
    if (job.kind == Kind::kArrowTake || job.kind == Kind::kNull || ranges.begin(r) >= ranges.end(r)) {
      return arrow::Status::OK();
    }
    return GatherRange(job, pos, ranges.begin(r), ranges.end(r), r);
  }));
  if (threads) {
    ZUNA_LOG(4) << "Gather: values and strings by range done\n";
  }
  // String columns: every range's first byte, then the ranges' bytes joined.
  bool strings = false;
  for (auto& job : jobs) {
    if (job.kind != Kind::kBinary && job.kind != Kind::kLargeBinary) continue;
    int64_t total = 0;
    for (auto& bytes : job.range_bytes) {
      const int64_t count = bytes;
      bytes = total;
      total += count;
    }
    const int64_t limit = job.kind == Kind::kBinary ? std::numeric_limits<int32_t>::max()
                                                    : std::numeric_limits<int64_t>::max();
    if (total > limit) {  // the rows outgrow 32-bit offsets: Arrow's take gives chunks
      job.kind = Kind::kArrowTake;
      job.values = nullptr;
      job.validity = nullptr;
      job.range_data.clear();
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(job.data, AllocateMutableBufferWithoutZeroPadding(total));
    strings = true;
  }
  if (strings) {
    ARROW_RETURN_NOT_OK(ExecuteChunkParallel(threads, tasks, capacity, [&](int t) {
      Job& job = jobs[static_cast<size_t>(t / ranges.count)];
      const int r = t % ranges.count;
      if (ranges.begin(r) >= ranges.end(r)) return arrow::Status::OK();
      if (job.kind == Kind::kBinary) JoinStrings<int32_t>(job, ranges.begin(r), ranges.end(r), r);
      if (job.kind == Kind::kLargeBinary) JoinStrings<int64_t>(job, ranges.begin(r), ranges.end(r), r);
      return arrow::Status::OK();
    }));
  }
  if (threads) {
    ZUNA_LOG(4) << "Gather: strings joined\n";
  }
  ChunkedArrayVector out(columns.size());
  std::shared_ptr<arrow::Array> positions_array;
  for (size_t c = 0; c < columns.size(); ++c) {
    Job& job = jobs[c];
    const auto& type = columns[c]->type();
    std::shared_ptr<arrow::Array> array;
    switch (job.kind) {
      case Kind::kNull:
        array = std::make_shared<arrow::NullArray>(n);
        break;
      case Kind::kArrowTake: {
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
        continue;
      }
      default: {
        const int64_t nulls = job.validity == nullptr ? 0 : arrow::kUnknownNullCount;
        std::vector<std::shared_ptr<arrow::Buffer>> buffers{job.validity, job.values};
        if (job.data != nullptr) buffers.push_back(job.data);
        auto data = arrow::ArrayData::Make(type, n, std::move(buffers), nulls);
        data->dictionary = job.in->dictionary;
        array = arrow::MakeArray(std::move(data));
        break;
      }
    }
    out[c] = std::make_shared<arrow::ChunkedArray>(std::move(array));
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
      [&](auto tag) {
        using P = typename decltype(tag)::CType;
        return GatherTyped(columns, positions.data()->GetValues<P>(1), n, options);
      },
      [&] { return arrow::Status::Invalid("Gather: positions of type ", positions.type()->ToString()); });
}

}  // namespace zuna::internal
