/*
 * Counts a column's values by the leading bits of their order keys, then cuts those counts into
 * contiguous key ranges. makeHistAdaptive slices the rows, and CountSlice fills one hash table per
 * slice, dropping key bits while the table is over its limit. Slices may therefore finish at
 * different precisions, so their keys are shifted to the smallest bit count before counts are
 * added. The result sits in an ordered map, which splitHistogram walks once in key order to fill
 * its ranges greedily.
 */
#include "zuna/src/zuna/sort/histogram.h"

#include <algorithm>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/parallel.h"

namespace zuna::histogram {
namespace {

// Bucket counts in an open-addressing table (a count of 0 marks a free slot): one probe per
// row instead of a node-based map. Kept at most half full.
template <typename K>
class BucketCounts {
 public:
  BucketCounts() { Reset(16); }

  size_t size() const { return size_; }

  // `count` must be nonzero, since zero marks a free slot. Linear probing ends because the table
  // always keeps free slots.
  void Add(K key, int64_t count) {
    size_t i = Slot(key);
    while (counts_[i] != 0 && keys_[i] != key) i = (i + 1) & mask_;
    if (counts_[i] == 0) {
      keys_[i] = key;
      if (++size_ * 2 > counts_.size()) {
        // The new entry must be complete before Rehash, which carries over only slots with a
        // nonzero count.
        counts_[i] = count;
        Rehash(counts_.size() * 2, 0);
        return;
      }
    }
    counts_[i] += count;
  }

  // Every key shifted right by `shift` bits, equal keys merged.
  void Coarsen(int shift) { Rehash(counts_.size(), shift); }

  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (size_t i = 0; i < counts_.size(); ++i) {
      if (counts_[i] != 0) fn(keys_[i], counts_[i]);
    }
  }

 private:
  // Masking replaces a modulo, so the capacity must stay a power of two: 16, doubled on growth.
  size_t Slot(K key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }

  void Reset(size_t capacity) {
    keys_.assign(capacity, K{0});
    counts_.assign(capacity, 0);
    mask_ = capacity - 1;
    size_ = 0;
  }

  // Reinserting through Add merges keys that the shift made equal and recounts size_. It cannot
  // trigger a nested growth, because the entries fill at most half of the new capacity.
  void Rehash(size_t capacity, int shift) {
    auto keys = std::move(keys_);
    auto counts = std::move(counts_);
    Reset(capacity);
    for (size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] != 0) Add(static_cast<K>(keys[i] >> shift), counts[i]);
    }
  }

  std::vector<K> keys_;
  std::vector<int64_t> counts_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

template <typename T>
void CountSlice(const arrow::ChunkedArray& slice, int start_bits, const HistogramOptions& options,
                HistLocal<T>* local) {
  using K = KeyType<T>;
  constexpr int W = kKeyBits<T>;
  int b = start_bits;
  BucketCounts<K> table;
  const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(options.maxNumBuckets));
  auto add = [&](T v) {
    if (!IsCounted(v)) return;
    // Shifting by the full width W would be undefined, so zero bits is handled apart, with one
    // bucket for everything.
    const K k = b == 0 ? K{0} : static_cast<K>(orderKey(v) >> (W - b));
    table.Add(k, 1);
    // One dropped bit may merge nothing, hence the loop. Keys 6 and 7 both become 3, while 5 and 6
    // become 2 and 3.
    while (static_cast<uint64_t>(table.size()) > limit && b > options.minNumBits) {
      table.Coarsen(1);
      --b;
    }
  };
  for (const auto& chunk : slice.chunks()) {
    const T* values = chunk->data()->GetValues<T>(1);
    if (values == nullptr) continue;
    const int64_t n = chunk->length();
    if (chunk->null_count() == 0) {
      for (int64_t i = 0; i < n; ++i) add(values[i]);
    } else {
      // GetValues has already applied the chunk's offset, but the bitmap has not, so the offset is
      // passed here and `pos` counts from the chunk's first row.
      arrow::internal::VisitSetBitRunsVoid(chunk->null_bitmap_data(), chunk->offset(), n,
                                           [&](int64_t pos, int64_t len) {
                                             for (int64_t i = pos; i < pos + len; ++i) add(values[i]);
                                           });
    }
  }
  table.ForEach([&](K key, int64_t count) { local->buckets.emplace(key, count); });
  local->nbits = b;
}

}  // namespace

template <typename T>
arrow::Result<Histogram<T>> makeHistAdaptive(const std::shared_ptr<arrow::ChunkedArray>& column,
                                             const HistogramOptions& options) {
  constexpr int W = kKeyBits<T>;
  int s = options.startNumBits;
  if (s < -1) return arrow::Status::Invalid("startNumBits is less than -1");
  if (s == -1) s = W;
  if (s > W) return arrow::Status::Invalid("startNumBits is greater than BITWIDTH");

  const int64_t length = column->length();
  const int p = std::max(1, arrow::GetCpuThreadPoolCapacity());
  // Rounded up so that p slices cover every row: 5 rows over 4 tasks give 2, 2, 1 and an empty
  // slice.
  const int64_t slice_length = (length + p - 1) / p;
  std::vector<HistLocal<T>> locals(static_cast<size_t>(p));
  auto task = [&](int i) -> arrow::Status {
    const int64_t begin = i * slice_length;
    const int64_t end = std::min(length, begin + slice_length);
    if (begin >= end) return arrow::Status::OK();
    auto slice = column->Slice(begin, end - begin);
    // Tasks share no state: each writes its own element of `locals`, so no lock is needed.
    CountSlice<T>(*slice, s, options, &locals[static_cast<size_t>(i)]);
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(options.parallel, p, task));

  int m = s;
  bool any = false;
  for (const auto& local : locals) {
    // Slices that got no rows still have nbits 0 and must not pull the common precision down.
    if (local.nbits > 0 && (!any || local.nbits < m)) {
      m = local.nbits;
      any = true;
    }
  }
  std::unordered_map<KeyType<T>, int64_t> merged;
  for (const auto& local : locals) {
    // With 12 bits here and m = 10, keys lose 2 more bits.
    const int shift = local.nbits - m;
    for (const auto& [key, count] : local.buckets) {
      merged[shift > 0 ? static_cast<KeyType<T>>(key >> shift) : key] += count;
    }
  }
  Histogram<T> hist;
  hist.buckets.insert(merged.begin(), merged.end());
  hist.nbits = m;
  hist.length = length;
  hist.nullCount = column->null_count();
  return hist;
}

template <typename T>
arrow::Result<std::vector<Range<T>>> splitHistogram(const Histogram<T>& hist, int n) {
  if (n < 1) return arrow::Status::Invalid("splitHistogram: num must be at least 1, got ", n);
  std::vector<Range<T>> ranges(static_cast<size_t>(n));
  // With 10 rows, n = 3 and bucket counts 3, 3, 3, 1, the target is 4 and the ranges hold 6 and 4
  // rows. The length includes uncounted rows.
  const int64_t target = static_cast<size_t>(n) >= hist.size() ? 1 : (hist.length + n - 1) / n;
  size_t i = 0;
  for (const auto& [key, count] : hist.buckets) {
    // Checked before adding, so a bucket is never split and the last range takes whatever remains.
    if (ranges[i].count >= target && i + 1 < ranges.size()) ++i;
    auto& range = ranges[i];
    if (range.count == 0) {
      range.lowKey = key;
      range.nbits = hist.nbits;
    }
    range.highKey = key;
    range.count += count;
  }
  ranges.resize(i + 1);
  return ranges;
}

#define ZUNA_HISTOGRAM_INSTANCE(T)                                                           \
  template arrow::Result<Histogram<T>> makeHistAdaptive<T>(                                  \
      const std::shared_ptr<arrow::ChunkedArray>&, const HistogramOptions&);                 \
  template arrow::Result<std::vector<Range<T>>> splitHistogram<T>(const Histogram<T>&, int);

// The templates are defined in this source file, so other files can link only against the types
// instantiated here.
ZUNA_HISTOGRAM_INSTANCE(int32_t)
ZUNA_HISTOGRAM_INSTANCE(int64_t)
ZUNA_HISTOGRAM_INSTANCE(uint32_t)
ZUNA_HISTOGRAM_INSTANCE(uint64_t)
ZUNA_HISTOGRAM_INSTANCE(float)
ZUNA_HISTOGRAM_INSTANCE(double)
#undef ZUNA_HISTOGRAM_INSTANCE

}  // namespace zuna::histogram
