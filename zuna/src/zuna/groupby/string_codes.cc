#include "zuna/src/zuna/groupby/string_codes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include <arrow/array.h>

#include <arrow/chunk_resolver.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/cardinality.h"
#include "zuna/src/zuna/groupby/short_key.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna::internal {
namespace {

// 64 x 64 -> 128-bit product folded to 64 bits: every output bit depends on every input bit.
inline uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline uint64_t Load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

inline uint64_t Load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

// A hash of the bytes of `value`, inline and branch-light for the short texts that key
// columns hold; only the value's own bytes are read.
inline size_t HashOf(std::string_view value) {
  constexpr uint64_t k0 = 0xa0761d6478bd642fULL, k1 = 0xe7037ed1a0b428dbULL,
                     k2 = 0x8ebc6af09c88c6e3ULL;
  const char* p = value.data();
  const size_t n = value.size();
  uint64_t a = 0, b = 0;
  if (n <= 16) {
    if (n >= 8) {
      a = Load64(p);
      b = Load64(p + n - 8);
    } else if (n >= 4) {
      a = Load32(p);
      b = Load32(p + n - 4);
    } else if (n > 0) {
      a = static_cast<uint64_t>(static_cast<uint8_t>(p[0])) |
          static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << 8 |
          static_cast<uint64_t>(static_cast<uint8_t>(p[n - 1])) << 16;
    }
    return Mix(Mix(a ^ k0, k1) ^ b, k2 ^ n);
  }
  // Each step multiplies by a constant, so no input zeroes the state.
  uint64_t seed = k2 ^ n;
  for (size_t i = 0; i + 16 < n; i += 16) {
    seed = Mix(Mix(Load64(p + i) ^ seed, k0) ^ Load64(p + i + 8), k1);
  }
  return Mix(Mix(Load64(p + n - 16) ^ seed, k0) ^ Load64(p + n - 8), k2 ^ n);
}

// Equality of two texts whose hashes matched: short ones word by word, without a call.
inline bool SameText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) {
    return Load64(a.data()) == Load64(b.data()) &&
           Load64(a.data() + n - 8) == Load64(b.data() + n - 8);
  }
  if (n >= 4 && n < 8) {
    return Load32(a.data()) == Load32(b.data()) &&
           Load32(a.data() + n - 4) == Load32(b.data() + n - 4);
  }
  return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

// Open addressing over the low half of each value's hash (its tag) and its code; the caller
// keeps the values and compares one only where the tags match. While the table is small it
// is kept an eighth full, so that nearly every lookup ends at its first slot and the probe
// loop's branch is predicted; larger tables fill to half, to stay in cache.
class CodeTable {
 public:
  explicit CodeTable(size_t expected) {
    size_t slots = 16;
    while (slots < 2 * expected) slots <<= 1;
    Resize(slots);
  }

  // The code of the value with `tag` for which `same(code)` holds; if there is none, `count`
  // (the number of codes so far) becomes its code.
  template <typename Same>
  int32_t FindOrInsert(uint32_t tag, int32_t count, Same&& same) {
    if (static_cast<size_t>(count) >= limit_) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t slot = tag & mask;; slot = (slot + 1) & mask) {
      Slot& entry = slots_[slot];
      if (entry.code_plus_one == 0) {
        entry = Slot{tag, count + 1};
        return count;
      }
      if (entry.tag == tag && same(entry.code_plus_one - 1)) return entry.code_plus_one - 1;
    }
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    int32_t code_plus_one = 0;  // 0: free
  };

  static constexpr size_t kSparseSlots = 8192;

  void Resize(size_t slots) {
    slots_.assign(slots, Slot{});
    limit_ = slots <= kSparseSlots ? slots / 8 : slots / 2;
  }

  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    Resize(old.size() * 2);
    const size_t mask = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (entry.code_plus_one == 0) continue;
      size_t slot = entry.tag & mask;
      while (slots_[slot].code_plus_one != 0) slot = (slot + 1) & mask;
      slots_[slot] = entry;
    }
  }

  std::vector<Slot> slots_;
  size_t limit_ = 0;  // the number of codes at which the table grows
};

// A value with its hash, computed once per row: slices' values merge without hashing the
// texts again.
struct Key {
  std::string_view value;
  size_t hash;
};

// The partition of a hash: its top bits, which the tables' slot positions do not use.
int Partition(size_t hash, int partitions) {
  return static_cast<int>((hash >> 40) % static_cast<size_t>(partitions));
}

// fn(row, value, valid, end) for every row of [begin, end), with the end of the value bytes'
// buffer. A null row comes as the empty text (whatever its slot holds), so that a caller may
// code it like a value, which costs less than a branch per row on the validity bit.
template <typename ArrayType, typename Fn>
void ForEachRow(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t begin, int64_t end,
                Fn&& fn) {
  const auto rows = SliceChunkedArray(column, begin, end - begin);
  int64_t row = begin;
  for (const auto& chunk : rows->chunks()) {
    const auto& array = static_cast<const ArrayType&>(*chunk);
    const auto* offsets = array.raw_value_offsets();
    const char* data = reinterpret_cast<const char*>(array.raw_data());
    const auto& buffer = array.value_data();
    const char* data_end = buffer == nullptr ? data : data + buffer->size();
    const uint8_t* validity = array.null_count() > 0 ? array.null_bitmap_data() : nullptr;
    const int64_t length = array.length(), first = array.offset();
    if (validity == nullptr) {
      for (int64_t i = 0; i < length; ++i) {
        fn(row + i, std::string_view(data + offsets[i], offsets[i + 1] - offsets[i]), true,
           data_end);
      }
    } else {
      for (int64_t i = 0; i < length; ++i) {
        const bool valid = arrow::bit_util::GetBit(validity, first + i);
        fn(row + i,
           std::string_view(data + (valid ? offsets[i] : 0), valid ? offsets[i + 1] - offsets[i] : 0),
           valid, data_end);
      }
    }
    row += length;
  }
}

// fn(row, value) for every valid row of [begin, end), rows counted from the column's start.
template <typename ArrayType, typename Fn>
void ForEachValue(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t begin, int64_t end,
                  Fn&& fn) {
  ForEachRow<ArrayType>(column, begin, end,
                        [&](int64_t row, std::string_view value, bool valid, const char*) {
                          if (valid) fn(row, value);
                        });
}

// The partitions' values and counts one after another in `out`; `offsets[p]` is where
// partition p starts.
std::vector<int32_t> Concatenate(std::vector<std::vector<std::string_view>>& merged,
                                 std::vector<std::vector<int32_t>>& counts, StringCodes& out) {
  std::vector<int32_t> offsets(merged.size());
  size_t total = 0;
  for (size_t p = 0; p < merged.size(); ++p) {
    offsets[p] = static_cast<int32_t>(total);
    total += merged[p].size();
  }
  out.distinct.reserve(total);
  out.counts.reserve(total);
  for (size_t p = 0; p < merged.size(); ++p) {
    out.distinct.insert(out.distinct.end(), merged[p].begin(), merged[p].end());
    out.counts.insert(out.counts.end(), counts[p].begin(), counts[p].end());
    std::vector<std::string_view>().swap(merged[p]);
    std::vector<int32_t>().swap(counts[p]);
  }
  return offsets;
}

// Few distinct values: each row slice codes its rows against a small table of its own, then
// each partition merges the slices' values of its hashes. Codes are -1 for null until the end.
template <typename ArrayType>
arrow::Status EncodeBySlices(const std::shared_ptr<arrow::ChunkedArray>& column,
                             bool use_threads, StringCodes& out) {
  const RowSlices slices = MakeRowSlices(column->length(), use_threads);
  const int partitions = slices.count;
  int32_t* codes = out.codes.data();
  // The distinct values each slice met, in order of first appearance, and their valid rows:
  // the empty text that stands for the null rows counts none of them.
  std::vector<std::vector<Key>> seen(slices.count);
  std::vector<std::vector<int32_t>> seen_counts(slices.count);
  ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    // Values of up to 15 bytes are looked up by their bytes held in the table itself, longer
    // ones by hash; both tables number their values in one sequence.
    ShortKeyTable<int32_t> short_values(/*sparse=*/true);
    CodeTable long_values(64);
    auto& slice = seen[s];
    auto& slice_counts = seen_counts[s];
    ForEachRow<ArrayType>(column, begin, end,
                          [&](int64_t row, std::string_view value, bool valid, const char* data_end) {
      const auto count = static_cast<int32_t>(slice.size());
      int32_t code;
      if (__builtin_expect(value.size() <= ShortKey::kMaxBytes, 1)) {
        bool inserted;
        code = short_values.FindOrInsert(ShortKey::Of(value, data_end), count, &inserted);
      } else {
        code = long_values.FindOrInsert(static_cast<uint32_t>(HashOf(value)), count, [&](int32_t c) {
          return SameText(slice[c].value, value);
        });
      }
      if (__builtin_expect(code == count, 0)) {
        slice.push_back(Key{value, HashOf(value)});
        slice_counts.push_back(0);
      }
      slice_counts[code] += valid;
      codes[row] = code | -static_cast<int32_t>(!valid);
    });
    return arrow::Status::OK();
  }));

  // `global[s][k + 1]`: the position of slice s's k-th value within its partition; entry 0
  // stands for the null rows' -1, so that the rows are rewritten without a branch.
  std::vector<std::vector<int32_t>> global(slices.count);
  for (int s = 0; s < slices.count; ++s) global[s].resize(seen[s].size() + 1);
  std::vector<std::vector<std::string_view>> merged(partitions);
  std::vector<std::vector<int32_t>> merged_counts(partitions);
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, partitions, [&](int p) -> arrow::Status {
    CodeTable table(64);
    auto& values = merged[p];
    auto& counts = merged_counts[p];
    for (int s = 0; s < slices.count; ++s) {
      const auto& slice = seen[s];
      for (size_t k = 0; k < slice.size(); ++k) {
        if (seen_counts[s][k] == 0 || Partition(slice[k].hash, partitions) != p) continue;
        const auto count = static_cast<int32_t>(values.size());
        const int32_t code = table.FindOrInsert(
            static_cast<uint32_t>(slice[k].hash), count,
            [&](int32_t c) { return SameText(values[c], slice[k].value); });
        if (code == count) {
          values.push_back(slice[k].value);
          counts.push_back(0);
        }
        counts[code] += seen_counts[s][k];
        global[s][k + 1] = code;
      }
    }
    return arrow::Status::OK();
  }));

  const std::vector<int32_t> offsets = Concatenate(merged, merged_counts, out);
  const auto null_code = static_cast<int32_t>(out.distinct.size());
  return ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    int32_t* positions = global[s].data();
    positions[0] = null_code;
    for (size_t k = 0; k < seen[s].size(); ++k) {
      positions[k + 1] += offsets[Partition(seen[s][k].hash, partitions)];
    }
    for (int64_t row = begin; row < end; ++row) codes[row] = positions[codes[row] + 1];
    return arrow::Status::OK();
  });
}

// Many distinct values: the rows are first scattered by the top bits of their hash into
// partitions small enough that each one's table stays in cache, then every partition codes
// its rows on its own. A partition's table holds 32 bits of each value's hash; an entry holds
// a value of up to 15 bytes itself, so that coding a partition reads no text from the column
// (whose rows it meets in random order), and a longer one as its address and length.
// Trivially constructible, so that the entries need no clearing before they are written.
struct Entry {
  // ShortKey's two words (not the type, whose members are initialised): for a longer value,
  // lo its address and hi its length with kLong set.
  uint64_t lo;
  uint64_t hi;
  int32_t row;
  uint32_t tag;  // the low half of the hash

  static constexpr uint64_t kLong = uint64_t{0xFF} << 56;

  static Entry Of(std::string_view value, const char* data_end, int64_t row, uint64_t hash) {
    // The low n bytes of a word, for n in 0..8.
    static constexpr uint64_t kBytes[9] = {0,
                                           0xFF,
                                           0xFFFF,
                                           0xFFFFFF,
                                           0xFFFFFFFF,
                                           0xFFFFFFFFFF,
                                           0xFFFFFFFFFFFF,
                                           0xFFFFFFFFFFFFFF,
                                           ~uint64_t{0}};
    Entry entry;
    const size_t n = value.size();
    if (n <= ShortKey::kMaxBytes && value.data() + 16 <= data_end) {
      // ShortKey's layout, built without a branch on the length.
      const size_t low = n < 8 ? n : 8;
      entry.lo = Load64(value.data()) & kBytes[low];
      entry.hi = (Load64(value.data() + 8) & kBytes[n - low]) | static_cast<uint64_t>(n) << 56;
    } else if (n <= ShortKey::kMaxBytes) {
      const ShortKey key = ShortKey::Of(value, data_end);
      entry.lo = key.lo;
      entry.hi = key.hi;
    } else {
      entry.lo = reinterpret_cast<uintptr_t>(value.data());
      entry.hi = value.size() | kLong;
    }
    entry.row = static_cast<int32_t>(row);
    entry.tag = static_cast<uint32_t>(hash);
    return entry;
  }

  bool SameValue(const Entry& other) const {
    if (hi != other.hi) return false;
    if ((hi & kLong) != kLong) return lo == other.lo;
    return std::memcmp(reinterpret_cast<const char*>(lo), reinterpret_cast<const char*>(other.lo),
                       hi & ~kLong) == 0;
  }
};
static_assert(std::is_trivially_default_constructible_v<Entry>);

// `distinct_values` estimates the column's distinct values, to size the partitions' tables.
template <typename ArrayType>
arrow::Status EncodeByPartitions(const std::shared_ptr<arrow::ChunkedArray>& column,
                                 bool use_threads, int64_t distinct_values, StringCodes& out) {
  const int64_t rows = column->length();
  const RowSlices slices = MakeRowSlices(rows, use_threads);
  // About 8192 rows per partition, at most 4096 partitions.
  int bits = 0;
  while (bits < 12 && (rows >> (13 + bits)) > 0) ++bits;
  const size_t partitions = size_t{1} << bits;
  const auto partition_of = [bits](uint64_t hash) {
    return bits == 0 ? size_t{0} : static_cast<size_t>(hash >> (64 - bits));
  };
  // Twice the mean, as hash partitions vary in size; a table that is too small grows.
  const int64_t distinct_per_partition =
      2 * distinct_values / static_cast<int64_t>(partitions) + 64;
  int32_t* codes = out.codes.data();

  // Rows per slice and partition; nulls keep the code -1 until the end.
  std::vector<std::vector<int64_t>> sizes(slices.count, std::vector<int64_t>(partitions));
  ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    std::fill(codes + begin, codes + end, -1);
    auto& size = sizes[s];
    ForEachValue<ArrayType>(column, begin, end, [&](int64_t, std::string_view value) {
      ++size[partition_of(HashOf(value))];
    });
    return arrow::Status::OK();
  }));
  // Partition p's entries start at starts[p], in row order: slice by slice.
  std::vector<int64_t> starts(partitions + 1);
  std::vector<std::vector<int64_t>> cursors(slices.count, std::vector<int64_t>(partitions));
  int64_t total = 0;
  for (size_t p = 0; p < partitions; ++p) {
    starts[p] = total;
    for (int s = 0; s < slices.count; ++s) {
      cursors[s][p] = total;
      total += sizes[s][p];
    }
  }
  starts[partitions] = total;
  // In the pool, unwritten: a later call reuses the memory without faulting it in again.
  PoolVector<Entry> entries(static_cast<size_t>(total));
  ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    auto& cursor = cursors[s];
    ForEachRow<ArrayType>(column, begin, end,
                          [&](int64_t row, std::string_view value, bool valid, const char* data_end) {
      if (!valid) return;
      const uint64_t hash = HashOf(value);
      entries[cursor[partition_of(hash)]++] = Entry::Of(value, data_end, row, hash);
    });
    return arrow::Status::OK();
  }));

  // Per partition, its distinct values as positions of their first entry, with their counts;
  // each entry's code within its partition.
  std::vector<std::vector<int64_t>> firsts(partitions);
  std::vector<std::vector<int32_t>> counts(partitions);
  PoolVector<int32_t> local(static_cast<size_t>(total));
  const int capacity = use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(
      use_threads, static_cast<int>(partitions), capacity, [&](int p) -> arrow::Status {
        const int64_t begin = starts[p], end = starts[p + 1];
        const auto expected = std::min<int64_t>(end - begin, distinct_per_partition);
        CodeTable table(static_cast<size_t>(expected));
        auto& first = firsts[p];
        auto& count = counts[p];
        first.reserve(expected);
        count.reserve(expected);
        for (int64_t e = begin; e < end; ++e) {
          const Entry& entry = entries[e];
          const auto known = static_cast<int32_t>(first.size());
          const int32_t code = table.FindOrInsert(
              entry.tag, known, [&](int32_t c) { return entries[first[c]].SameValue(entry); });
          if (code == known) {
            first.push_back(e);
            count.push_back(0);
          }
          ++count[code];
          local[e] = code;
        }
        return arrow::Status::OK();
      }));

  std::vector<int32_t> offsets(partitions);
  size_t distinct = 0;
  for (size_t p = 0; p < partitions; ++p) {
    offsets[p] = static_cast<int32_t>(distinct);
    distinct += firsts[p].size();
  }
  out.distinct.resize(distinct);
  out.counts.resize(distinct);
  const auto null_code = static_cast<int32_t>(distinct);
  if (static_cast<int64_t>(distinct) == total) {
    // Every value once: coded in row order instead, so that whoever reads the values in code
    // order reads the column's texts and the rows one after another.
    std::fill(out.counts.begin(), out.counts.end(), 1);
    out.in_row_order = true;
    std::vector<int32_t> first_code(slices.count);
    int64_t valid = 0;
    for (int s = 0; s < slices.count; ++s) {
      first_code[s] = static_cast<int32_t>(valid);
      for (const int64_t rows_in_partition : sizes[s]) valid += rows_in_partition;
    }
    return ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
      int32_t code = first_code[s];
      std::fill(codes + begin, codes + end, null_code);
      ForEachValue<ArrayType>(column, begin, end, [&](int64_t row, std::string_view value) {
        out.distinct[code] = value;
        codes[row] = code++;
      });
      return arrow::Status::OK();
    });
  }
  const arrow::ChunkResolver resolver(column->chunks());
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(
      use_threads, static_cast<int>(partitions), capacity, [&](int p) -> arrow::Status {
        const int32_t offset = offsets[p];
        for (size_t k = 0; k < firsts[p].size(); ++k) {
          const auto location = resolver.Resolve(entries[firsts[p][k]].row);
          out.distinct[offset + k] =
              static_cast<const ArrayType&>(*column->chunk(static_cast<int>(location.chunk_index)))
                  .GetView(location.index_in_chunk);
          out.counts[offset + k] = counts[p][k];
        }
        for (int64_t e = starts[p]; e < starts[p + 1]; ++e) codes[entries[e].row] = offset + local[e];
        return arrow::Status::OK();
      }));
  return ForEachRowSlice(slices, use_threads, [&](int, int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row) {
      if (codes[row] < 0) codes[row] = null_code;
    }
    return arrow::Status::OK();
  });
}

constexpr int kSamples = 4096;

// Of kSamples rows sampled, how many repeat an earlier sample, counted up to `max_repeats`;
// `max_repeats` for a column of fewer than 8 * kSamples rows.
template <typename ArrayType>
int SampledRepeats(const std::shared_ptr<arrow::ChunkedArray>& column, int max_repeats) {
  const int64_t rows = column->length();
  if (rows < 8 * kSamples) return max_repeats;
  CardinalitySampler sampler(rows);
  CodeTable table(kSamples);
  // The sampled values with their rows: the sampler may come back to a row, which repeats
  // nothing.
  std::vector<std::pair<std::string_view, int64_t>> values;
  int repeats = 0;
  const arrow::ChunkResolver resolver(column->chunks());
  for (int i = 0; i < kSamples && repeats < max_repeats; ++i) {
    const int64_t row = sampler.Next();
    const auto location = resolver.Resolve(row);
    const auto& chunk =
        static_cast<const ArrayType&>(*column->chunk(static_cast<int>(location.chunk_index)));
    if (chunk.IsNull(location.index_in_chunk)) continue;
    const std::string_view value = chunk.GetView(location.index_in_chunk);
    const auto count = static_cast<int32_t>(values.size());
    const int32_t code =
        table.FindOrInsert(static_cast<uint32_t>(HashOf(value)), count,
                           [&](int32_t c) { return SameText(values[c].first, value); });
    if (code == count) {
      values.emplace_back(value, row);
    } else if (values[code].second != row) {
      ++repeats;
    }
  }
  return repeats;
}

template <typename ArrayType>
arrow::Status Encode(const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads,
                     StringCodes& out) {
  out.codes.resize(column->length());
  // Fewer than 128 repeats take more than about 65000 evenly spread distinct values, for which
  // the slices' tables would outgrow the cache. n samples of d such values repeat about
  // n^2 / 2d times.
  const int repeats = use_threads ? SampledRepeats<ArrayType>(column, 128) : 128;
  if (repeats < 128) {
    const int64_t rows = column->length();
    const int64_t distinct =
        repeats == 0 ? rows : std::min(rows, int64_t{kSamples} * kSamples / (2 * repeats));
    return EncodeByPartitions<ArrayType>(column, use_threads, distinct, out);
  }
  return EncodeBySlices<ArrayType>(column, use_threads, out);
}

}  // namespace

arrow::Result<StringCodes> EncodeStrings(const std::shared_ptr<arrow::ChunkedArray>& column,
                                         bool use_threads) {
  // Null rows take the code after the last value, so the rows themselves must fit.
  if (column->length() > std::numeric_limits<int32_t>::max()) {
    return arrow::Status::Invalid("EncodeStrings: ", column->length(),
                                  " rows exceed the int32 codes");
  }
  StringCodes out;
  // The row-sized buffers are allocated outside the pool tasks, which catch their own.
  try {
    switch (column->type()->id()) {
      case arrow::Type::STRING:
        ARROW_RETURN_NOT_OK(Encode<arrow::StringArray>(column, use_threads, out));
        break;
      case arrow::Type::LARGE_STRING:
        ARROW_RETURN_NOT_OK(Encode<arrow::LargeStringArray>(column, use_threads, out));
        break;
      default:
        return arrow::Status::TypeError(
            "EncodeStrings: a utf8 or large_utf8 column expected, got ", column->type()->ToString());
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
  return out;
}

bool LooksAllDistinct(const std::shared_ptr<arrow::ChunkedArray>& column) {
  switch (column->type()->id()) {
    case arrow::Type::STRING:
      return SampledRepeats<arrow::StringArray>(column, 1) == 0;
    case arrow::Type::LARGE_STRING:
      return SampledRepeats<arrow::LargeStringArray>(column, 1) == 0;
    default:
      return false;
  }
}

}  // namespace zuna::internal
