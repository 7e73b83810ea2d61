/*
 * Computes the stable order of rows under keys of one or more unsigned words and returns the row
 * numbers as an Arrow array. SortRowsByKeyBits picks the width of the row numbers; SortRows
 * encodes word 0 into the spare key buffer, counts its leading bits per slice and scatters (key,
 * row) pairs into partitions of ascending key ranges. SortPairs then sorts each partition in
 * place, and SortTies refines runs of equal words by the next word. The tasks share two key and
 * two row buffers without locks, because each writes its own range. Every step is stable, so rows
 * with equal keys stay in input order.
 */
#include "zuna/src/zuna/sort/radix_sort.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna::internal {
namespace {

// Bits of word 0 counted to cut the partitions.
constexpr int kTopBits = 16;
// Bits of one digit of a partition's radix sort: its counts stay in the first-level cache.
constexpr int kDigitBits = 11;
constexpr uint64_t kDigitMask = (uint64_t{1} << kDigitBits) - 1;
// Fewer rows are sorted by insertion, or by merging, rather than by digits.
constexpr int64_t kInsertionRows = 32;
constexpr int64_t kMergeRows = 1024;
// Fewer rows are partitioned by one slice.
constexpr int64_t kParallelRows = int64_t{1} << 16;
// Partitions per pool thread: a slow partition holds the others back less.
constexpr int kPartitionsPerThread = 8;

template <typename R>
void InsertionSort(uint64_t* keys, R* rows, int64_t n) {
  for (int64_t i = 1; i < n; ++i) {
    const uint64_t key = keys[i];
    const R row = rows[i];
    int64_t j = i;
    // The strict comparison stops at an equal key, so equal keys keep their order.
    for (; j > 0 && keys[j - 1] > key; --j) {
      keys[j] = keys[j - 1];
      rows[j] = rows[j - 1];
    }
    keys[j] = key;
    rows[j] = row;
  }
}

// Sorts through a temporary array of pairs, since std::stable_sort moves a single sequence;
// comparing the key alone leaves equal keys in the order they came.
template <typename R>
void MergeSort(uint64_t* keys, R* rows, int64_t n) {
  std::vector<std::pair<uint64_t, R>> pairs(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) pairs[static_cast<size_t>(i)] = {keys[i], rows[i]};
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (int64_t i = 0; i < n; ++i) {
    keys[i] = pairs[static_cast<size_t>(i)].first;
    rows[i] = pairs[static_cast<size_t>(i)].second;
  }
}

// Sorts keys[0, n) with their rows stably; `spare_keys` and `spare_rows` hold n each.
template <typename R>
void SortPairs(uint64_t* keys, R* rows, uint64_t* spare_keys, R* spare_rows, int64_t n) {
  if (n <= 1) return;
  if (n <= kInsertionRows) return InsertionSort(keys, rows, n);
  // The digits are taken from key - low, so bits that only offset the whole range cost no passes.
  uint64_t low = std::numeric_limits<uint64_t>::max(), high = 0;
  for (int64_t i = 0; i < n; ++i) {
    low = std::min(low, keys[i]);
    high = std::max(high, keys[i]);
  }
  // With one key throughout, the present order is already the stable one.
  if (low == high) return;
  if (n <= kMergeRows) return MergeSort(keys, rows, n);
  // Rounds up to whole digits: keys spanning 3000 need 12 bits, hence (12 + 10) / 11 = 2 passes; a
  // full 64-bit span needs 6.
  const int passes = (std::bit_width(high - low) + kDigitBits - 1) / kDigitBits;
  // One histogram per pass, filled in a single read: a pass reorders the pairs but does not change
  // how often a digit occurs, so the later histograms stay valid.
  std::vector<R> counts(static_cast<size_t>(passes) << kDigitBits, 0);
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t d = keys[i] - low;
    for (int p = 0; p < passes; ++p) ++counts[(static_cast<size_t>(p) << kDigitBits) + ((d >> (p * kDigitBits)) & kDigitMask)];
  }
  uint64_t* from_keys = keys;
  R* from_rows = rows;
  uint64_t* to_keys = spare_keys;
  R* to_rows = spare_rows;
  for (int p = 0; p < passes; ++p) {
    R* count = counts.data() + (static_cast<size_t>(p) << kDigitBits);
    const int shift = p * kDigitBits;
    // If the first key's digit counts n rows, the pass would move nothing, so it is skipped and
    // the buffers are not swapped.
    if (count[((from_keys[0] - low) >> shift) & kDigitMask] == static_cast<R>(n)) continue;  // one digit for all
    R sum = 0;
    // Turns counts into first positions: 3, 0, 2 become 0, 3, 3.
    for (size_t d = 0; d <= kDigitMask; ++d) sum += std::exchange(count[d], sum);
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t key = from_keys[i];
      const R at = count[((key - low) >> shift) & kDigitMask]++;
      to_keys[at] = key;
      to_rows[at] = from_rows[i];
    }
    std::swap(from_keys, to_keys);
    std::swap(from_rows, to_rows);
  }
  // After an odd number of passes that moved rows, the result lies in the spare buffers; callers
  // expect it in keys and rows.
  if (from_keys != keys) {
    std::copy(from_keys, from_keys + n, keys);
    std::copy(from_rows, from_rows + n, rows);
  }
}

// Runs of equal word `word - 1` sorted by word `word`, and so on to the last word.
template <typename R>
void SortTies(const KeyBits& bits, int word, uint64_t* keys, R* rows, uint64_t* spare_keys, R* spare_rows,
              int64_t n) {
  // Needs keys sorted by the previous word, so that equal words are adjacent. The end of a run is
  // found before its keys are overwritten, and the keys after it are still the previous word when
  // the next run is sought.
  for (int64_t i = 0; i < n;) {
    int64_t j = i + 1;
    while (j < n && keys[j] == keys[i]) ++j;
    if (j - i > 1) {
      EncodeKeyWordAt(bits, word, rows + i, j - i, keys + i);
      SortPairs(keys + i, rows + i, spare_keys + i, spare_rows + i, j - i);
      // The run now holds `word` in sorted order, which is what the next level needs; the depth is
      // bounded by bits.words.
      if (word + 1 < bits.words) SortTies(bits, word + 1, keys + i, rows + i, spare_keys + i, spare_rows + i, j - i);
    }
    i = j;
  }
}

template <typename R>
arrow::Result<std::shared_ptr<arrow::Array>> SortRows(const KeyBits& bits, int64_t n, bool use_threads) {
  const bool parallel = use_threads && n >= kParallelRows;
  const RowSlices slices = MakeRowSlices(n, parallel);
  const int threads = parallel ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> order,
                        AllocateMutableBufferWithoutZeroPadding(n * static_cast<int64_t>(sizeof(R))));
  ARROW_ASSIGN_OR_RAISE(auto spare_rows_buffer,
                        AllocateMutableBufferWithoutZeroPadding(n * static_cast<int64_t>(sizeof(R))));
  ARROW_ASSIGN_OR_RAISE(auto keys_buffer, AllocateMutableBufferWithoutZeroPadding(n * 8));
  ARROW_ASSIGN_OR_RAISE(auto spare_keys_buffer, AllocateMutableBufferWithoutZeroPadding(n * 8));
  R* rows = order->mutable_data_as<R>();
  R* spare_rows = spare_rows_buffer->mutable_data_as<R>();
  uint64_t* keys = keys_buffer->mutable_data_as<uint64_t>();
  uint64_t* spare_keys = spare_keys_buffer->mutable_data_as<uint64_t>();

  // Word 0 of every row and the counts of its top bits, slice by slice.
  const int digit_bits = std::min(bits.top_bits, kTopBits);
  // With 40 top bits the shift is 24 and there are 65536 digits; with 10 it is 0 and there are
  // 1024. Word 0 must lie below 2^top_bits, or the digit would index past the counts.
  const int digit_shift = bits.top_bits - digit_bits;
  const size_t digits = size_t{1} << digit_bits;
  std::vector<std::vector<R>> counts(static_cast<size_t>(slices.count));
  ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, parallel, [&](int s, int64_t begin, int64_t end) {
    auto& count = counts[static_cast<size_t>(s)];
    count.assign(digits, 0);
    // Encoded into the spare buffer because the scatter below reads from it and writes to keys;
    // afterwards it serves as scratch space for SortPairs.
    EncodeKeyWord(bits, 0, begin, end, spare_keys + begin);
    for (int64_t i = begin; i < end; ++i) ++count[spare_keys[i] >> digit_shift];
    return arrow::Status::OK();
  }));

  // Partitions: runs of digits of about n / wanted rows each.
  const int wanted = threads * kPartitionsPerThread;
  std::vector<uint16_t> partition_of(digits);
  std::vector<int64_t> starts{0};
  int64_t seen = 0;
  for (size_t d = 0; d < digits; ++d) {
    // Set before a possible cut, so digit d closes the current partition and the next digit opens
    // the new one. A digit is never split, which keeps equal words 0 in one partition.
    partition_of[d] = static_cast<uint16_t>(starts.size() - 1);
    for (const auto& count : counts) seen += count.empty() ? 0 : count[d];
    const auto cut = static_cast<int64_t>(starts.size()) * n / wanted;
    // With n = 1000 and 8 wanted, digit counts 100, 50, 200 give cuts after 150 (at least 125) and
    // after 350 (at least 250). The other conditions keep partitions from being empty and their
    // number within `wanted`; for n = 0 a single empty one remains.
    if (seen >= cut && seen > starts.back() && seen < n && static_cast<int>(starts.size()) < wanted) {
      starts.push_back(seen);
    }
  }
  starts.push_back(n);
  const int partitions = static_cast<int>(starts.size()) - 1;
  // Where slice s writes its first row of each partition.
  std::vector<std::vector<int64_t>> next(static_cast<size_t>(slices.count), std::vector<int64_t>(partitions));
  // Advances through each partition slice by slice: if slice 0 has 5 rows for a partition starting
  // at 100, slice 1 writes from 105. This keeps input order among equal keys and gives the slices
  // disjoint targets.
  std::vector<int64_t> at(starts.begin(), starts.end() - 1);
  for (int s = 0; s < slices.count; ++s) {
    const auto& count = counts[static_cast<size_t>(s)];
    std::vector<int64_t> rows_of(static_cast<size_t>(partitions), 0);
    if (!count.empty()) {
      for (size_t d = 0; d < digits; ++d) rows_of[partition_of[d]] += count[d];
    }
    for (int p = 0; p < partitions; ++p) {
      next[static_cast<size_t>(s)][static_cast<size_t>(p)] = at[static_cast<size_t>(p)];
      at[static_cast<size_t>(p)] += rows_of[static_cast<size_t>(p)];
    }
  }
  // Must run over the same slices as the counting pass, since the write positions were derived
  // from those counts.
  ARROW_RETURN_NOT_OK(ForEachRowSlice(slices, parallel, [&](int s, int64_t begin, int64_t end) {
    auto& to = next[static_cast<size_t>(s)];
    for (int64_t i = begin; i < end; ++i) {
      const uint64_t key = spare_keys[i];
      const int64_t j = to[partition_of[key >> digit_shift]]++;
      keys[j] = key;
      rows[j] = static_cast<R>(i);
    }
    return arrow::Status::OK();
  }));

  // Every partition sorted on its own, the largest first.
  std::vector<int> largest_first(static_cast<size_t>(partitions));
  std::iota(largest_first.begin(), largest_first.end(), 0);
  std::stable_sort(largest_first.begin(), largest_first.end(), [&](int a, int b) {
    return starts[a + 1] - starts[a] > starts[b + 1] - starts[b];
  });
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(parallel, partitions, threads, [&](int t) {
    const int p = largest_first[static_cast<size_t>(t)];
    const int64_t begin = starts[static_cast<size_t>(p)], length = starts[static_cast<size_t>(p) + 1] - begin;
    SortPairs(keys + begin, rows + begin, spare_keys + begin, spare_rows + begin, length);
    // Keys hold word 0 in order here, as SortTies requires; it then overwrites the keys of tied
    // rows with later words.
    if (bits.words > 1) SortTies(bits, 1, keys + begin, rows + begin, spare_keys + begin, spare_rows + begin, length);
    return arrow::Status::OK();
  }));
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::CTypeTraits<R>::type_singleton(), n, {nullptr, order}, 0));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> SortRowsByKeyBits(const KeyBits& bits, int64_t rows, bool use_threads) {
  if (rows < 0) return arrow::Status::Invalid("SortRowsByKeyBits: negative row count");
  if (bits.words == 0) {  // one constant key: the input order
    auto positions = [&](auto tag) -> arrow::Result<std::shared_ptr<arrow::Array>> {
      using R = decltype(tag);
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                            AllocateMutableBufferWithoutZeroPadding(rows * static_cast<int64_t>(sizeof(R))));
      std::iota(buffer->mutable_data_as<R>(), buffer->mutable_data_as<R>() + rows, R{0});
      return arrow::MakeArray(arrow::ArrayData::Make(arrow::CTypeTraits<R>::type_singleton(), rows, {nullptr, buffer}, 0));
    };
    // The width must hold the row count and not just the last row number, because SortPairs
    // compares a digit's count with n in that type; 2^32 - 1 rows is therefore the most that
    // uint32 takes.
    if (rows <= std::numeric_limits<uint32_t>::max()) return positions(uint32_t{});
    return positions(uint64_t{});
  }
  if (rows <= std::numeric_limits<uint32_t>::max()) return SortRows<uint32_t>(bits, rows, use_threads);
  return SortRows<uint64_t>(bits, rows, use_threads);
}

}  // namespace zuna::internal
