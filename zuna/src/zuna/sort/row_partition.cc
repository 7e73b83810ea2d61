#include "zuna/src/zuna/sort/row_partition.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/chunk_resolver.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_generate.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/sort/histogram.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"

namespace zuna::internal {
namespace {

constexpr int64_t kBlockRows = int64_t{1} << 16;

// The blocks of `key` with their ids buffers and zero counts of `num_parts` partitions.
arrow::Result<RowPartition> MakeRowPartition(const arrow::ChunkedArray& key, int num_parts) {
  RowPartition out;
  out.num_parts = num_parts;
  for (int c = 0; c < key.num_chunks(); ++c) {
    const int64_t length = key.chunk(c)->length();
    for (int64_t begin = 0; begin == 0 || begin < length; begin += kBlockRows) {
      out.blocks.push_back({c, begin, std::min(kBlockRows, length - begin)});
    }
  }
  out.ids.resize(out.blocks.size());
  out.counts.assign(out.blocks.size(), std::vector<int64_t>(static_cast<size_t>(num_parts), 0));
  return out;
}

// The partition numbers of block `b` written by fill(ids), `ids` typed as they are stored
// (uint8_t* or uint32_t*).
template <typename Fill>
arrow::Status FillBlockIds(RowPartition& out, size_t b, Fill&& fill) {
  const bool one_byte = OneByteIds(out.num_parts);
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateMutableBufferWithoutZeroPadding(out.blocks[b].length * (one_byte ? 1 : 4)));
  if (one_byte) {
    fill(buffer->mutable_data_as<uint8_t>());
  } else {
    fill(buffer->mutable_data_as<uint32_t>());
  }
  out.ids[b] = std::move(buffer);
  return arrow::Status::OK();
}

// The first range whose last bucket is not below `bucket` (as std::lower_bound), at most
// the last range. Branch-free: the buckets of unsorted keys defeat branch prediction.
template <typename K>
inline uint32_t RangeOf(K bucket, const K* ends, uint32_t n) {
  if (n <= 16) {
    uint32_t p = 0;
    for (uint32_t r = 0; r + 1 < n; ++r) p += ends[r] < bucket;
    return p;
  }
  const K* base = ends;
  uint32_t len = n;
  while (len > 1) {
    const uint32_t half = len / 2;
    base = base[half - 1] < bucket ? base + half : base;
    len -= half;
  }
  return std::min(static_cast<uint32_t>(base - ends) + (*base < bucket ? 1u : 0u), n - 1);
}

template <typename T>
arrow::Result<RowPartition> PartitionRowsTyped(const std::shared_ptr<arrow::ChunkedArray>& key, int32_t num,
                                               const ArgSplitOptions& options, ScalarRanges* rangesOut) {
  using K = histogram::KeyType<T>;
  ARROW_ASSIGN_OR_RAISE(auto hist, histogram::makeHistAdaptive<T>(key, options.histogramOptions));
  ARROW_ASSIGN_OR_RAISE(auto ranges, histogram::splitHistogram<T>(hist, num));
  const int nbits = ranges.front().nbits;
  const auto n = static_cast<uint32_t>(ranges.size());
  std::vector<K> ends(ranges.size());
  for (size_t r = 0; r < ranges.size(); ++r) ends[r] = ranges[r].highKey;
  if (rangesOut != nullptr) {
    for (const auto& range : ranges) {
      const auto [low, high] = histogram::RangeBounds(range);
      rangesOut->emplace_back(arrow::MakeScalar(low), arrow::MakeScalar(high));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto out, MakeRowPartition(*key, static_cast<int>(n)));
  const int num_blocks = static_cast<int>(out.blocks.size());
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(options.parallel, num_blocks, arrow::GetCpuThreadPoolCapacity(), [&](int b) -> arrow::Status {
    const auto block = out.blocks[static_cast<size_t>(b)];
    const auto& chunk = *key->chunk(block.chunk);
    const int64_t length = block.length;
    auto* counts = out.counts[static_cast<size_t>(b)].data();
    const T* values = chunk.data()->GetValues<T>(1) + block.begin;
    const uint8_t* validity = chunk.null_count() > 0 ? chunk.null_bitmap_data() : nullptr;
    const int64_t offset = chunk.offset() + block.begin;
    return FillBlockIds(out, static_cast<size_t>(b), [&](auto* ids) {
      using Id = std::remove_pointer_t<decltype(ids)>;
      for (int64_t i = 0; i < length; ++i) {
        const T v = values[i];
        uint32_t p;
        if ((validity != nullptr && !arrow::bit_util::GetBit(validity, offset + i)) || !histogram::IsCounted(v)) {
          p = n - 1;
        } else {
          p = RangeOf<K>(histogram::bucketKey(v, nbits), ends.data(), n);
        }
        ids[i] = static_cast<Id>(p);
        ++counts[p];
      }
    });
  }));
  return out;
}

// The first 16 bytes of a string, zero-padded, as two words that, compared high word first,
// order like the bytes: a string whose code is below another's is below it. `end` bounds the
// buffer the bytes lie in, so that 16 bytes are read at once where they can be.
struct HeadCode {
  uint64_t high = 0;
  uint64_t low = 0;

  static HeadCode Of(const char* bytes, size_t n, const char* end) {
    uint64_t first = 0;
    uint64_t second = 0;
    if (bytes + 16 <= end) {
      std::memcpy(&first, bytes, 8);
      std::memcpy(&second, bytes + 8, 8);
      if (n < 8) {
        first &= (uint64_t{1} << (8 * n)) - 1;
        second = 0;
      } else if (n < 16) {
        second &= (uint64_t{1} << (8 * (n - 8))) - 1;
      }
    } else {
      char padded[16] = {};
      if (n > 0) std::memcpy(padded, bytes, std::min<size_t>(n, 16));
      std::memcpy(&first, padded, 8);
      std::memcpy(&second, padded + 8, 8);
    }
    return {__builtin_bswap64(first), __builtin_bswap64(second)};
  }

  // 1 where this code is below `other`, else 0, computed without a branch.
  uint32_t Below(const HeadCode& other) const {
    return static_cast<uint32_t>((high < other.high) | ((high == other.high) & (low < other.low)));
  }
  bool operator==(const HeadCode& other) const { return high == other.high && low == other.low; }
};

// The sampled cuts of a string key, sorted, with their codes, and an index of the codes: the
// bits that follow the prefix all cuts share pick a bucket, and the bucket holds the few cuts
// a row of it is to be compared with.
struct StringCuts {
  static constexpr int kBucketBits = 11;

  std::vector<std::string> values;
  std::vector<HeadCode> codes;
  // The bits of the shared prefix that the index reads (at most 128 - kBucketBits), and
  // their value.
  int prefix_bits = 0;
  unsigned __int128 prefix = 0;
  // Per bucket b: the number of cuts in buckets below b; one entry past the last bucket.
  std::vector<uint32_t> bucket_first;

  static unsigned __int128 Wide(const HeadCode& code) {
    return (static_cast<unsigned __int128>(code.high) << 64) | code.low;
  }
  unsigned __int128 Top(unsigned __int128 x) const { return prefix_bits == 0 ? 0 : x >> (128 - prefix_bits); }
  uint32_t Bucket(unsigned __int128 x) const { return static_cast<uint32_t>((x << prefix_bits) >> (128 - kBucketBits)); }

  void Index() {
    bucket_first.assign((size_t{1} << kBucketBits) + 1, 0);
    if (codes.empty()) return;
    const unsigned __int128 lowest = Wide(codes.front()), highest = Wide(codes.back());
    const unsigned __int128 differ = lowest ^ highest;
    const uint64_t differ_high = static_cast<uint64_t>(differ >> 64), differ_low = static_cast<uint64_t>(differ);
    const int shared = differ_high != 0 ? __builtin_clzll(differ_high)
                       : differ_low != 0 ? 64 + __builtin_clzll(differ_low)
                                         : 128;
    prefix_bits = std::min(shared, 128 - kBucketBits);
    prefix = Top(lowest);
    for (const auto& code : codes) ++bucket_first[Bucket(Wide(code)) + 1];
    for (size_t b = 1; b < bucket_first.size(); ++b) bucket_first[b] += bucket_first[b - 1];
  }

  // The number of cuts below `v` (whose code is `code`): the cuts of its bucket searched by
  // steps that are masks, not branches (the keys of unsorted rows defeat branch prediction),
  // then byte compares only for the cuts whose code ties.
  uint32_t Below(std::string_view v, const HeadCode& code) const {
    const auto n = static_cast<uint32_t>(codes.size());
    const unsigned __int128 x = Wide(code);
    const unsigned __int128 top = Top(x);
    uint32_t first = 0;
    uint32_t len = 0;
    if (top == prefix) {
      const uint32_t b = Bucket(x);
      first = bucket_first[b];
      len = bucket_first[b + 1] - first;
    } else {
      first = top < prefix ? 0 : n;
    }
    const HeadCode* base = codes.data();
    while (len > 1) {
      const uint32_t half = len / 2;
      first += half & (0u - base[first + half - 1].Below(code));
      len -= half;
    }
    uint32_t p = first + (len == 1 ? base[first].Below(code) : 0u);
    while (p < n && codes[p] == code && std::string_view(values[p]) < v) ++p;
    return p;
  }
};

// Cuts at the key's values at every ceil(n / num)-th row (at most num - 1, sorted, repeats
// kept); where that row is null, the next valid row before the next cut's. A longer key is
// sampled kStringCutSamples times as often and cut at every kStringCutSamples-th sampled
// value: one sample per cut leaves parts of very different sizes, and the largest part holds
// up the others.
arrow::Result<StringCuts> SampleStringCuts(const arrow::ChunkedArray& key, int32_t num) {
  constexpr int64_t kStringCutSamples = 32;
  StringCuts cuts;
  const int64_t n = key.length();
  const arrow::ChunkResolver resolver(key.chunks());
  // The first valid value of every stride of rows from row `stride` on, at most `most`.
  const auto sample = [&](int64_t stride, int64_t most) {
    std::vector<std::string> values;
    for (int64_t pos = stride; stride > 0 && pos < n && static_cast<int64_t>(values.size()) < most; pos += stride) {
      for (int64_t row = pos; row < std::min(n, pos + stride); ++row) {
        const auto location = resolver.Resolve(row);
        const auto& chunk = static_cast<const arrow::StringArray&>(*key.chunk(static_cast<int>(location.chunk_index)));
        if (chunk.IsNull(location.index_in_chunk)) continue;
        values.emplace_back(chunk.GetView(location.index_in_chunk));
        break;
      }
    }
    std::sort(values.begin(), values.end());  // std::string compares bytes as unsigned
    return values;
  };
  const int64_t samples = std::max<int64_t>(num, 1) * kStringCutSamples;
  if (n <= samples) {
    cuts.values = sample((n + num - 1) / num, num - 1);
  } else {
    const auto sampled = sample((n + samples - 1) / samples, samples);
    const auto count = static_cast<int64_t>(sampled.size());
    for (int64_t p = 1; p < num && count > 0; ++p) {
      const int64_t rank = count * p / num;
      if (rank > 0 && rank < count) cuts.values.push_back(sampled[static_cast<size_t>(rank)]);
    }
  }
  for (const auto& value : cuts.values) {
    cuts.codes.push_back(HeadCode::Of(value.data(), value.size(), value.data() + value.size()));
  }
  cuts.Index();
  return cuts;
}

// The string key cut at sampled values: a row goes to the first cut not below its value,
// else past the last cut; a null row goes to the last partition.
arrow::Result<RowPartition> PartitionStringRows(const std::shared_ptr<arrow::ChunkedArray>& key, int32_t num,
                                                const ArgSplitOptions& options) {
  ARROW_ASSIGN_OR_RAISE(const auto cuts, SampleStringCuts(*key, num));
  const auto last = static_cast<uint32_t>(cuts.values.size());
  ARROW_ASSIGN_OR_RAISE(auto out, MakeRowPartition(*key, static_cast<int>(last) + 1));
  ZUNA_LOG(4) << "PartitionStringRows: " << out.blocks.size() << " blocks\n";
  const int num_blocks = static_cast<int>(out.blocks.size());
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(options.parallel, num_blocks, arrow::GetCpuThreadPoolCapacity(), [&](int b) -> arrow::Status {
    const auto block = out.blocks[static_cast<size_t>(b)];
    const auto& chunk = static_cast<const arrow::StringArray&>(*key->chunk(block.chunk));
    const int64_t length = block.length;
    auto* counts = out.counts[static_cast<size_t>(b)].data();
    const int32_t* offsets = chunk.raw_value_offsets() + block.begin;
    const char* data = reinterpret_cast<const char*>(chunk.raw_data());
    const char* end = chunk.value_data() == nullptr
                          ? data
                          : reinterpret_cast<const char*>(chunk.value_data()->data() + chunk.value_data()->size());
    const uint8_t* validity = chunk.null_count() > 0 ? chunk.null_bitmap_data() : nullptr;
    const int64_t offset = chunk.offset() + block.begin;
    return FillBlockIds(out, static_cast<size_t>(b), [&](auto* ids) {
      using Id = std::remove_pointer_t<decltype(ids)>;
      for (int64_t i = 0; i < length; ++i) {
        const char* bytes = data + offsets[i];
        const auto size = static_cast<size_t>(offsets[i + 1] - offsets[i]);
        uint32_t p = cuts.Below({bytes, size}, HeadCode::Of(bytes, size, end));
        if (validity != nullptr) p = arrow::bit_util::GetBit(validity, offset + i) ? p : last;
        ids[i] = static_cast<Id>(p);
        ++counts[p];
      }
    });
  }));
  return out;
}

bool IsBinaryLike(arrow::Type::type id) {
  return id == arrow::Type::STRING || id == arrow::Type::BINARY || id == arrow::Type::LARGE_STRING ||
         id == arrow::Type::LARGE_BINARY;
}

// Rows of binary-like chunks moved into their partitions: value bytes and end offsets.
template <typename O, typename Id>
void ScatterBinary(const arrow::ArrayData& chunk, const RowBlock& block, const Id* ids,
                   std::vector<uint8_t*>& data, std::vector<int64_t>& byte_pos, std::vector<uint8_t*>& ends) {
  const O* offsets = chunk.GetValues<O>(1) + block.begin;
  const uint8_t* bytes = chunk.buffers[2] == nullptr ? nullptr : chunk.buffers[2]->data();
  std::vector<O*> out(ends.size());
  for (size_t p = 0; p < ends.size(); ++p) out[p] = reinterpret_cast<O*>(ends[p]);
  for (int64_t i = 0; i < block.length; ++i) {
    const size_t p = ids[i];
    const O len = offsets[i + 1] - offsets[i];
    if (len > 0) std::memcpy(data[p] + byte_pos[p], bytes + offsets[i], static_cast<size_t>(len));
    byte_pos[p] += len;
    *out[p]++ = static_cast<O>(byte_pos[p]);
  }
}

int ByteWidth(const arrow::DataType& type) {
  return static_cast<const arrow::FixedWidthType&>(type).bit_width() / 8;
}

template <typename U, typename Id>
void ScatterValues(const uint8_t* source, const Id* ids, int64_t length, const std::vector<uint8_t*>& dst) {
  const U* src = reinterpret_cast<const U*>(source);
  std::vector<U*> out(dst.size());
  for (size_t p = 0; p < dst.size(); ++p) out[p] = reinterpret_cast<U*>(dst[p]);
  for (int64_t i = 0; i < length; ++i) *out[ids[i]]++ = src[i];
}

}  // namespace

bool IsPartitionableKeyType(const arrow::DataType& type) {
  return IsTypeIn<NumericTypes32Or64>(type) || type.id() == arrow::Type::STRING;
}

arrow::Result<RowPartition> PartitionRows(const std::shared_ptr<arrow::ChunkedArray>& key, int32_t num,
                                          const ArgSplitOptions& options, ScalarRanges* rangesOut) {
  if (key->type()->id() == arrow::Type::STRING) return PartitionStringRows(key, num, options);
  return VisitType<NumericTypes32Or64>(
      *key->type(),
      [&](auto tag) {
        return PartitionRowsTyped<typename decltype(tag)::CType>(key, num, options, rangesOut);
      },
      [&] { return arrow::Status::NotImplemented("PartitionRows: key type ", key->type()->ToString()); });
}

bool IsScatterType(const arrow::DataType& type) {
  if (IsBinaryLike(type.id())) return true;
  if (!arrow::is_primitive(type.id()) || type.id() == arrow::Type::BOOL) return false;
  const int width = static_cast<const arrow::FixedWidthType&>(type).bit_width();
  return width == 8 || width == 16 || width == 32 || width == 64;
}

arrow::Result<std::vector<std::vector<std::shared_ptr<arrow::ChunkedArray>>>> ScatterByPartition(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const RowPartition& whole, bool parallel,
    BlockRange blocks) {
  const size_t end = std::min(blocks.end, whole.blocks.size());
  const size_t first = std::min(blocks.first, end);
  const bool all = first == 0 && end == whole.blocks.size();
  // The blocks of the run only; their ids buffers are shared.
  RowPartition run;
  const RowPartition& partition = all ? whole : run;
  if (!all) {
    const auto from = static_cast<std::ptrdiff_t>(first), to = static_cast<std::ptrdiff_t>(end);
    run.num_parts = whole.num_parts;
    run.blocks.assign(whole.blocks.begin() + from, whole.blocks.begin() + to);
    run.ids.assign(whole.ids.begin() + from, whole.ids.begin() + to);
    run.counts.assign(whole.counts.begin() + from, whole.counts.begin() + to);
  }
  const auto parts = static_cast<size_t>(partition.num_parts);
  const size_t k = partition.blocks.size();
  for (const auto& column : columns) {
    if (!IsScatterType(*column->type())) {
      return arrow::Status::NotImplemented("ScatterByPartition: column type ", column->type()->ToString());
    }
    bool alike = whole.blocks.empty() || column->num_chunks() == whole.blocks.back().chunk + 1;
    for (size_t b = 0; alike && b < k; ++b) {
      const auto& block = partition.blocks[b];
      alike = block.begin + block.length <= column->chunk(block.chunk)->length();
    }
    if (!alike) return arrow::Status::Invalid("ScatterByPartition: columns are not chunked like the key");
  }
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  // starts[b][p]: where the rows of block b begin in partition p.
  std::vector<std::vector<int64_t>> starts(k, std::vector<int64_t>(parts, 0));
  std::vector<int64_t> totals(parts, 0);
  for (size_t c = 0; c < k; ++c) {
    for (size_t p = 0; p < parts; ++p) {
      starts[c][p] = totals[p];
      totals[p] += partition.counts[c][p];
    }
  }
  const size_t m = columns.size();
  auto is_binary = [&](size_t j) { return IsBinaryLike(columns[j]->type()->id()); };
  auto is_large = [&](size_t j) {
    const auto id = columns[j]->type()->id();
    return id == arrow::Type::LARGE_STRING || id == arrow::Type::LARGE_BINARY;
  };
  // Binary-like columns: byte_starts[j][b][p], where the bytes of block b begin in partition p.
  std::vector<std::vector<std::vector<int64_t>>> byte_starts(m);
  std::vector<std::vector<int64_t>> byte_totals(m, std::vector<int64_t>(parts, 0));
  for (size_t j = 0; j < m; ++j) {
    if (!is_binary(j)) continue;
    byte_starts[j].assign(k, std::vector<int64_t>(parts, 0));
    ARROW_RETURN_NOT_OK(ExecuteChunkParallel(parallel, static_cast<int>(k), capacity, [&](int c) -> arrow::Status {
      const auto& block = partition.blocks[static_cast<size_t>(c)];
      const auto& chunk = *columns[j]->chunk(block.chunk)->data();
      auto& bytes = byte_starts[j][static_cast<size_t>(c)];
      if (block.length == 0) return arrow::Status::OK();
      VisitBlockIds(partition, static_cast<size_t>(c), [&](const auto* ids) {
        if (is_large(j)) {
          const auto* off = chunk.GetValues<int64_t>(1) + block.begin;
          for (int64_t i = 0; i < block.length; ++i) bytes[ids[i]] += off[i + 1] - off[i];
        } else {
          const auto* off = chunk.GetValues<int32_t>(1) + block.begin;
          for (int64_t i = 0; i < block.length; ++i) bytes[ids[i]] += off[i + 1] - off[i];
        }
      });
      return arrow::Status::OK();
    }));
    for (size_t c = 0; c < k; ++c) {
      for (size_t p = 0; p < parts; ++p) {
        const int64_t size = byte_starts[j][c][p];
        byte_starts[j][c][p] = byte_totals[j][p];
        byte_totals[j][p] += size;
      }
    }
    for (size_t p = 0; p < parts; ++p) {
      if (!is_large(j) && byte_totals[j][p] > INT32_MAX) {
        return arrow::Status::CapacityError("ScatterByPartition: a partition exceeds 2 GiB of string data");
      }
    }
  }
  // Per column and partition: the values (fixed width) or the offsets and bytes (binary-like),
  // and one validity byte per row where the column has nulls.
  using Buffers = std::vector<std::shared_ptr<arrow::Buffer>>;
  std::vector<Buffers> values(m, Buffers(parts)), data(m), valid(m);
  for (size_t j = 0; j < m; ++j) {
    const int64_t width = is_binary(j) ? (is_large(j) ? 8 : 4) : ByteWidth(*columns[j]->type());
    if (columns[j]->null_count() > 0) valid[j].resize(parts);
    if (is_binary(j)) data[j].resize(parts);
    for (size_t p = 0; p < parts; ++p) {
      ARROW_ASSIGN_OR_RAISE(values[j][p], AllocateMutableBufferWithoutZeroPadding(
                                              (totals[p] + (is_binary(j) ? 1 : 0)) * width));
      if (is_binary(j)) {
        std::memset(values[j][p]->mutable_data(), 0, static_cast<size_t>(width));  // first offset
        ARROW_ASSIGN_OR_RAISE(data[j][p], AllocateMutableBufferWithoutZeroPadding(byte_totals[j][p]));
      }
      if (!valid[j].empty()) {
        ARROW_ASSIGN_OR_RAISE(valid[j][p], AllocateMutableBufferWithoutZeroPadding(totals[p]));
      }
    }
  }
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(parallel, static_cast<int>(k), capacity, [&](int c) -> arrow::Status {
    const auto& start = starts[static_cast<size_t>(c)];
    const auto& count = partition.counts[static_cast<size_t>(c)];
    std::vector<uint8_t*> dst(parts), bytes(parts);
    const auto& block = partition.blocks[static_cast<size_t>(c)];
    const int64_t length = block.length;
    // Each block's rows move by its partition numbers as stored.
    VisitBlockIds(partition, static_cast<size_t>(c), [&](const auto* ids) {
      for (size_t j = 0; j < m; ++j) {
        const auto& chunk = *columns[j]->chunk(block.chunk)->data();
        if (length == 0) continue;
        if (is_binary(j)) {
          const int width = is_large(j) ? 8 : 4;
          auto position = byte_starts[j][static_cast<size_t>(c)];
          for (size_t p = 0; p < parts; ++p) {
            dst[p] = values[j][p]->mutable_data() + (start[p] + 1) * width;
            bytes[p] = data[j][p]->mutable_data();
          }
          if (is_large(j)) {
            ScatterBinary<int64_t>(chunk, block, ids, bytes, position, dst);
          } else {
            ScatterBinary<int32_t>(chunk, block, ids, bytes, position, dst);
          }
        } else {
          const int width = ByteWidth(*chunk.type);
          for (size_t p = 0; p < parts; ++p) dst[p] = values[j][p]->mutable_data() + start[p] * width;
          const uint8_t* src = chunk.buffers[1]->data() + (chunk.offset + block.begin) * width;
          switch (width) {
            case 1: ScatterValues<uint8_t>(src, ids, length, dst); break;
            case 2: ScatterValues<uint16_t>(src, ids, length, dst); break;
            case 4: ScatterValues<uint32_t>(src, ids, length, dst); break;
            default: ScatterValues<uint64_t>(src, ids, length, dst); break;
          }
        }
        if (valid[j].empty()) continue;
        for (size_t p = 0; p < parts; ++p) dst[p] = valid[j][p]->mutable_data() + start[p];
        const int64_t nulls = chunk.GetNullCount();
        if (nulls == 0) {
          for (size_t p = 0; p < parts; ++p) std::memset(dst[p], 1, static_cast<size_t>(count[p]));
          continue;
        }
        const uint8_t* bits = chunk.buffers[0]->data();
        const int64_t offset = chunk.offset + block.begin;
        for (int64_t i = 0; i < length; ++i) *dst[ids[i]]++ = arrow::bit_util::GetBit(bits, offset + i) ? 1 : 0;
      }
    });
    return arrow::Status::OK();
  }));
  std::vector<std::vector<std::shared_ptr<arrow::ChunkedArray>>> out(parts, std::vector<std::shared_ptr<arrow::ChunkedArray>>(m));
  ARROW_RETURN_NOT_OK(OptionalParallelFor(parallel, static_cast<int>(parts), [&](int p) -> arrow::Status {
    const auto q = static_cast<size_t>(p);
    const int64_t n = totals[q];
    for (size_t j = 0; j < m; ++j) {
      std::shared_ptr<arrow::Buffer> bitmap;
      int64_t null_count = 0;
      if (!valid[j].empty()) {
        const uint8_t* flags = valid[j][q]->data();
        ARROW_ASSIGN_OR_RAISE(bitmap, arrow::AllocateBitmap(n, EngineMemoryPool()));
        int64_t i = 0;
        arrow::internal::GenerateBitsUnrolled(bitmap->mutable_data(), 0, n, [&] { return flags[i++] != 0; });
        null_count = n - arrow::internal::CountSetBits(bitmap->data(), 0, n);
        if (null_count == 0) bitmap = nullptr;
      }
      const auto& type = columns[j]->type();
      auto array = arrow::MakeArray(
          is_binary(j) ? arrow::ArrayData::Make(type, n, {bitmap, values[j][q], data[j][q]}, null_count)
                       : arrow::ArrayData::Make(type, n, {bitmap, values[j][q]}, null_count));
      out[q][j] = std::make_shared<arrow::ChunkedArray>(std::move(array));
    }
    return arrow::Status::OK();
  }));
  return out;
}

}  // namespace zuna::internal
