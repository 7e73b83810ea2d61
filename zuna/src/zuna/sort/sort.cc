/*
 * Turns sort keys into a row order and rows into sorted columns. SortColumns first tries one radix
 * sort over the bits of all keys and a single gather; keys it cannot take are prepared, rows with
 * a null first key are split off, and SortColumnsImpl does the rest. That either cuts all columns
 * by the first key and sorts the partitions as tasks, or computes positions through sortIndices
 * and takes the columns by them. A NotImplemented status is the signal between engines to try the
 * next one. Results are built in ascending ranges of the first key, so descending orders also need
 * the ranges themselves put in reverse.
 */
#include "zuna/src/zuna/sort/sort.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/rows/gather.h"
#include "zuna/src/zuna/sort/histogram.h"
#include "zuna/src/zuna/sort/key_bits.h"
#include "zuna/src/zuna/sort/radix_sort.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/rows/take.h"
#include "zuna/src/zuna/common/repeated_columns.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using ArrayVector = std::vector<std::shared_ptr<arrow::Array>>;
using Orders = std::vector<cp::SortOrder>;

// Logs only for a parallel call: the per-partition calls of SortColumnsSplitByFirst run with
// parallel off and stay quiet. The streamed operands sit in the else branch, so they are not
// evaluated when nothing is logged.
#define ZUNA_SORT_LOG(options) \
  if (!(options).parallel) {   \
  } else                       \
    ZUNA_LOG(4)

// The positions of zero rows: length 0 and no value buffer, but still typed uint64 like every
// other index array here.
std::shared_ptr<arrow::Array> EmptyIndices() {
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::uint64(), 0, {nullptr, nullptr}, 0));
}

// Gives one contiguous array whatever form Take answers in: chunked values come back chunked and
// are joined. Bounds are checked, so a position outside the values is an error instead of a stray
// read.
arrow::Result<std::shared_ptr<arrow::Array>> TakeArray(const arrow::Datum& values, const arrow::Datum& positions) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(values, positions, cp::TakeOptions::BoundsCheck()));
  if (taken.is_array()) return taken.make_array();
  const auto& chunked = taken.chunked_array();
  if (chunked->num_chunks() == 1) return chunked->chunk(0);
  return arrow::Concatenate(chunked->chunks(), EngineMemoryPool());
}

arrow::Status CheckOrders(const ChunkedArrayVector& keys, const Orders& orders) {
  // Extra orders are accepted and ignored; only a key without an order is refused, since the sorts
  // index orders by key number.
  if (orders.size() < keys.size()) return arrow::Status::Invalid("orders is less than keys");
  return arrow::Status::OK();
}

// Arrow's stable sort over all rows of the keys.
arrow::Result<std::shared_ptr<arrow::Array>> SortIndicesArrow(const ChunkedArrayVector& keys, const Orders& orders,
                                                              const SortOptions& options) {
  ARROW_RETURN_NOT_OK(CheckOrders(keys, orders));
  const auto placement = options.nullPlacement == 0 ? cp::NullPlacement::AtStart : cp::NullPlacement::AtEnd;
  arrow::FieldVector fields;
  std::vector<cp::SortKey> sort_keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The fields have no names, so the sort keys refer to them by position; the same column may
    // then appear as two keys without ambiguity.
    fields.push_back(arrow::field("", keys[i]->type()));
    sort_keys.emplace_back(arrow::FieldRef(arrow::FieldPath({static_cast<int>(i)})), orders[i], placement);
  }
  auto table = arrow::Table::Make(arrow::schema(std::move(fields)), keys);
  return cp::SortIndices(arrow::Datum(table), cp::SortOptions(std::move(sort_keys)));
}

// A stable least-significant-digit radix sort of row positions by fixed-width numeric
// keys, one pass per key from the last to the first: each pass orders the previous order
// by its key, so that ties keep the later keys' order. Keys are the order-preserving
// unsigned form of the values (-0.0 equal to 0.0); nulls go to one end in input order.
template <typename T>
bool HasNaN(const arrow::Array& array) {
  // GetValues adds the array's offset, so a slice is read from its own first row. The validity
  // bitmap is not consulted: a NaN stored under a null also counts, which merely sends the key to
  // another engine.
  const T* values = array.data()->GetValues<T>(1);
  for (int64_t i = 0; i < array.length(); ++i) {
    if (std::isnan(values[i])) return true;
  }
  return false;
}

// The key types of the radix sort: the numeric types and the temporal types stored as integers.
using RadixKeyTypes =
    internal::TypeList<arrow::Int8Type, arrow::UInt8Type, arrow::Int16Type, arrow::UInt16Type, arrow::Int32Type,
                       arrow::UInt32Type, arrow::Int64Type, arrow::UInt64Type, arrow::FloatType, arrow::DoubleType,
                       arrow::Date32Type, arrow::Date64Type, arrow::TimestampType, arrow::DurationType>;

// Build it with the row count, call Pass once per key from the last key to the first, then take
// positions(). Ask Takes about every key beforehand, because Pass itself does not refuse a type.
class RadixSorter {
 public:
  // Starts from the identity order, so rows that tie on every key end in input order.
  explicit RadixSorter(int64_t n) : perm_(static_cast<size_t>(n)) {
    for (int64_t i = 0; i < n; ++i) perm_[static_cast<size_t>(i)] = static_cast<uint64_t>(i);
  }

  // False for a key this sorter does not take (the caller then uses Arrow's sort).
  static bool Takes(const arrow::Array& key) {
    // Floating keys are scanned in full, because NaN has no place in the order the radix passes
    // use. Types outside RadixKeyTypes, such as strings, booleans and dictionaries, are refused.
    const auto id = key.type()->id();
    if (id == arrow::Type::FLOAT) return !HasNaN<float>(key);
    if (id == arrow::Type::DOUBLE) return !HasNaN<double>(key);
    return internal::IsTypeIn<RadixKeyTypes>(*key.type());
  }

  // One pass over the key's stored values, by 32-bit keys up to 4 bytes, else 64-bit ones.
  void Pass(const arrow::Array& key, bool descending, bool nulls_first) {
    // Temporal types are visited through their integer CType. The last callback handles types
    // outside the list by reading 64-bit integers; it is not reached for keys that Takes accepted.
    internal::VisitType<RadixKeyTypes>(
        *key.type(),
        [&](auto tag) {
          using T = typename decltype(tag)::CType;
          PassOf<T, std::conditional_t<sizeof(T) <= 4, uint32_t, uint64_t>>(key, descending, nulls_first);
        },
        [&] { PassOf<int64_t, uint64_t>(key, descending, nulls_first); });
  }

  std::vector<uint64_t>& positions() { return perm_; }

 private:
  // Signed 8 and 16-bit values are widened to int32 first, so that they share its sign handling
  // and -1 sorts before 1. Small unsigned values are in order already and only zero-extended: 200
  // stays 200.
  template <typename T, typename K>
  static K OrderedKey(T v) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, int32_t> ||
                  std::is_same_v<T, int64_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) {
      return static_cast<K>(histogram::orderKey<T>(v));
    } else if constexpr (std::is_signed_v<T>) {
      return histogram::orderKey<int32_t>(static_cast<int32_t>(v));
    } else {
      return static_cast<K>(v);
    }
  }

  // Walks the rows in the order left by the previous pass, sets the nulls aside and packs the
  // others into the front of perm_, with keys[j] belonging to perm_[j]. For perm_ = [2, 0, 1] with
  // row 0 null, the front becomes [2, 1], m is 2 and nulls is [0]; with nulls last and no
  // reordering the result is [2, 1, 0].
  template <typename T, typename K>
  void PassOf(const arrow::Array& key, bool descending, bool nulls_first) {
    const T* values = key.data()->GetValues<T>(1);
    const bool has_nulls = key.null_count() > 0;
    const size_t n = perm_.size();
    std::vector<uint64_t> nulls;
    std::vector<K> keys(n);
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      // Packing in place works because m never passes i: the slot written has already been read.
      const uint64_t p = perm_[i];
      if (has_nulls && key.IsNull(static_cast<int64_t>(p))) {
        nulls.push_back(p);
        continue;
      }
      const K k = OrderedKey<T, K>(values[p]);
      // Inverting the bits reverses the order but leaves equal keys equal, so a descending pass is
      // still stable; reversing the sorted output would also reverse the ties. As 32-bit keys, 3
      // becomes 0xFFFFFFFC and 5 becomes 0xFFFFFFFA, so 5 comes first.
      keys[m] = descending ? static_cast<K>(~k) : k;
      perm_[m++] = p;
    }
    keys.resize(m);
    RadixSort(keys, m);
    if (!nulls.empty()) {
      if (nulls_first) {
        // The m sorted rows shift to the back of the same array. The two ranges can overlap, so
        // the move has to run from the end; only then is the front free for the nulls.
        std::move_backward(perm_.begin(), perm_.begin() + static_cast<std::ptrdiff_t>(m), perm_.end());
        std::copy(nulls.begin(), nulls.end(), perm_.begin());
      } else {
        std::copy(nulls.begin(), nulls.end(), perm_.begin() + static_cast<std::ptrdiff_t>(m));
      }
    }
  }

  // Sorts perm_[0, m) stably by keys, 11 bits a digit (the counts stay in cache); digits
  // every key shares are skipped.
  template <typename K>
  void RadixSort(std::vector<K>& keys, size_t m) {
    // 32-bit keys take digits at shifts 0, 11 and 22, three passes at most; 64-bit keys take six,
    // the last at shift 55 with only 9 bits left in it.
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t{1} << kBits;
    std::vector<K> key_out(m);
    std::vector<uint64_t> perm_out(m);
    std::vector<uint64_t> counts(kBuckets);
    for (int shift = 0; shift < static_cast<int>(sizeof(K) * 8); shift += kBits) {
      std::fill(counts.begin(), counts.end(), 0);
      for (size_t i = 0; i < m; ++i) ++counts[(keys[i] >> shift) & (kBuckets - 1)];
      // When the first key's bucket holds all m keys, the pass would copy everything to where it
      // is. The test for m == 0 must come first, as there is no keys[0] then; it occurs when the
      // whole key is null.
      if (m == 0 || counts[(keys[0] >> shift) & (kBuckets - 1)] == m) continue;
      // Turns the counts into the first output slot of each bucket: counts 2, 0, 3 become 0, 2, 2.
      uint64_t sum = 0;
      for (auto& count : counts) {
        const uint64_t c = count;
        count = sum;
        sum += c;
      }
      for (size_t i = 0; i < m; ++i) {
        // Rows are placed in ascending i and each takes the next free slot of its bucket, so equal
        // digits keep their order. Without that, a later digit would undo the work of the earlier
        // ones.
        const uint64_t dst = counts[(keys[i] >> shift) & (kBuckets - 1)]++;
        key_out[dst] = keys[i];
        perm_out[dst] = perm_[i];
      }
      keys.swap(key_out);
      // Copied back, not swapped as the keys are: perm_ has a slot for every row including nulls,
      // while perm_out has only m.
      std::copy(perm_out.begin(), perm_out.end(), perm_.begin());
    }
  }

  // Row positions in the order of the passes done so far. Within a pass only the first m entries
  // are meaningful until the nulls are written back.
  std::vector<uint64_t> perm_;
};

// The one-chunk form of a key column (a single chunk is used as it is).
arrow::Result<std::shared_ptr<arrow::Array>> CombineChunks(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 1) return column.chunk(0);
  // Concatenate refuses an empty list, so a column without chunks needs its own empty array of the
  // right type.
  if (column.num_chunks() == 0) return arrow::MakeEmptyArray(column.type(), EngineMemoryPool());
  return arrow::Concatenate(column.chunks(), EngineMemoryPool());
}

// The stable row order of the keys: the radix sort where every key is fixed-width numeric
// (and free of NaN), Arrow's sort otherwise.
arrow::Result<std::shared_ptr<arrow::Array>> SortIndicesLocal(const ChunkedArrayVector& keys, const Orders& orders,
                                                              const SortOptions& options) {
  ARROW_RETURN_NOT_OK(CheckOrders(keys, orders));
  ArrayVector combined;
  for (const auto& key : keys) {
    if (key->num_chunks() > 1) break;  // joining chunks would cost more than Arrow's merge
    ARROW_ASSIGN_OR_RAISE(auto array, CombineChunks(*key));
    if (!RadixSorter::Takes(*array)) break;
    combined.push_back(std::move(array));
  }
  // The loop stops at the first key that is chunked or refused, leaving `combined` short. One such
  // key sends all keys to Arrow's sort; the two are not mixed.
  if (combined.size() < keys.size()) return SortIndicesArrow(keys, orders, options);
  const int64_t n = keys[0]->length();
  RadixSorter sorter(n);
  // Runs from the last key to the first, since the last pass dominates: with two keys, k is 1 and
  // then 0, and key 0 decides while key 1 only orders its ties. The decrement in the condition
  // lets the unsigned counter stop at 0.
  for (size_t k = keys.size(); k-- > 0;) {
    sorter.Pass(*combined[k], orders[k] == cp::SortOrder::Descending, options.nullPlacement == 0);
  }
  // The buffer takes over the sorter's vector, so the order is not copied; the sorter must not be
  // used afterwards.
  auto buffer = arrow::Buffer::FromVector(std::move(sorter.positions()));
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::uint64(), n, {nullptr, buffer}, 0));
}

// Numeric key 0: value ranges of its histogram, one pool task per range.
template <typename T>
arrow::Result<ArrayVector> SortWithHist(const ChunkedArrayVector& keys, const Orders& orders,
                                        const SortOptions& options) {
  // Cuts key 0 by its histogram into at most a thread pool's worth of work, then lets each task
  // find its own rows, gather all keys for them and sort those. The values of key 0 are read
  // without their validity, so the caller must have ruled out nulls, and NaN for doubles.
  ARROW_ASSIGN_OR_RAISE(auto hist, histogram::makeHistAdaptive<T>(
                                       keys[0], options.splitByOptions.argSplitOptions.histogramOptions));
  ZUNA_LOG(4) << "SortIndicesZunaImpl: hist.nbits=" << hist.nbits << " hist.size=" << hist.size() << "\n";
  ARROW_ASSIGN_OR_RAISE(auto ranges, histogram::splitHistogram<T>(hist, arrow::GetCpuThreadPoolCapacity()));
  // All keys are joined into one chunk each, so that a row has a single position p valid in every
  // key and in the final result.
  ArrayVector combined(keys.size());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(static_cast<int>(keys.size()), [&](int i) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(combined[i], CombineChunks(*keys[i]));
    return arrow::Status::OK();
  }));
  const T* key0 = combined[0]->data()->GetValues<T>(1);
  const int64_t length = combined[0]->length();
  ArrayVector pieces(ranges.size());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(static_cast<int>(ranges.size()), [&](int r) -> arrow::Status {
    const auto& range = ranges[r];
    // An empty range leaves its piece as a null pointer, which is removed after the loop.
    if (range.count <= 0) return arrow::Status::OK();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                          internal::AllocateMutableBufferWithoutZeroPadding(range.count * 8));
    auto* out = buffer->mutable_data_as<uint64_t>();
    int64_t n = 0;
    // Each task scans the whole of key 0 and keeps the rows whose bucket lies in its range, both
    // ends included. Equal values have equal buckets, so rows that tie on key 0 meet in one piece,
    // where the later keys can order them. The ascending scan keeps input order for the stable
    // sort that follows.
    for (int64_t p = 0; p < length; ++p) {
      const auto bucket = histogram::bucketKey(key0[p], range.nbits);
      if (bucket >= range.lowKey && bucket <= range.highKey) out[n++] = static_cast<uint64_t>(p);
    }
    if (n != range.count) return arrow::Status::Invalid("SortIndicesZuna: range count mismatch");
    auto positions = arrow::MakeArray(arrow::ArrayData::Make(arrow::uint64(), n, {nullptr, buffer}, 0));
    ChunkedArrayVector gathered;
    for (const auto& key : combined) {
      ARROW_ASSIGN_OR_RAISE(auto taken, TakeArray(key, positions));
      gathered.push_back(std::make_shared<arrow::ChunkedArray>(std::move(taken)));
    }
    ARROW_ASSIGN_OR_RAISE(auto local, SortIndicesLocal(gathered, orders, options));
    // `local` numbers the gathered rows, so it is mapped back to rows of the input: positions [4,
    // 7, 9] with local order [2, 0, 1] give [9, 4, 7].
    ARROW_ASSIGN_OR_RAISE(pieces[r], TakeArray(positions, local));
    return arrow::Status::OK();
  }));
  pieces.erase(std::remove(pieces.begin(), pieces.end(), nullptr), pieces.end());
  return pieces;
}

// String key 0: partitions of ArgSplit, one pool task per partition.
arrow::Result<ArrayVector> SortIndicesZunaString(const ChunkedArrayVector& keys, const Orders& orders,
                                                 const SortOptions& options) {
  ZUNA_LOG(4) << "SortIndicesZunaString\n";
  // All keys get the same chunk boundaries, so that the positions ArgSplit finds per chunk of key
  // 0 address the same rows in the other keys.
  ARROW_ASSIGN_OR_RAISE(auto rechunked, internal::RechunkChunkedArraysConsistently(keys, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(auto partitions, ArgSplit(rechunked[0], arrow::GetCpuThreadPoolCapacity(),
                                                  &options.splitByOptions.argSplitOptions, nullptr));
  ZUNA_LOG(4) << "SortIndicesZunaString: local sort\n";
  const int k = rechunked[0]->num_chunks();
  std::vector<uint64_t> starts(static_cast<size_t>(k), 0);
  // First global row of each chunk: lengths 3, 5, 2 give starts 0, 3, 8.
  for (int c = 1; c < k; ++c) starts[c] = starts[c - 1] + static_cast<uint64_t>(rechunked[0]->chunk(c - 1)->length());
  ArrayVector pieces(partitions.size());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(static_cast<int>(partitions.size()), [&](int q) -> arrow::Status {
    // A partition is a list array with one list per chunk, holding positions counted from that
    // chunk's start.
    const auto& lists = static_cast<const arrow::LargeListArray&>(*partitions[q]);
    ChunkedArrayVector gathered;
    for (const auto& key : rechunked) {
      arrow::ArrayVector taken;
      for (int c = 0; c < k; ++c) {
        ARROW_ASSIGN_OR_RAISE(auto chunk, TakeArray(key->chunk(c), lists.value_slice(c)));
        taken.push_back(std::move(chunk));
      }
      gathered.push_back(std::make_shared<arrow::ChunkedArray>(std::move(taken), key->type()));
    }
    // The gathered chunks follow one another in chunk order, the same order in which the lists lie
    // in values(). A row number in `local` is therefore also an index into `global` below.
    ARROW_ASSIGN_OR_RAISE(auto local, SortIndicesLocal(gathered, orders, options));
    const int64_t n = lists.values()->length();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                          internal::AllocateMutableBufferWithoutZeroPadding(n * 8));
    auto* global = buffer->mutable_data_as<uint64_t>();
    const auto* local_positions = lists.values()->data()->GetValues<uint64_t>(1);
    for (int c = 0; c < k; ++c) {
      for (int64_t j = lists.value_offset(c); j < lists.value_offset(c + 1); ++j) {
        // From chunk position to input row: position 2 in a chunk that starts at row 3 is row 5.
        global[j] = local_positions[j] + starts[c];
      }
    }
    auto positions = arrow::MakeArray(arrow::ArrayData::Make(arrow::uint64(), n, {nullptr, buffer}, 0));
    ARROW_ASSIGN_OR_RAISE(pieces[q], TakeArray(positions, local));
    return arrow::Status::OK();
  }));
  return pieces;
}

// The own engine: key 0 of int32, uint32, int64, uint64, double (without NaN) or utf8,
// without nulls; NotImplemented otherwise.
arrow::Result<ArrayVector> SortIndicesZuna(const ChunkedArrayVector& keys, const Orders& orders,
                                           const SortOptions& options) {
  const auto& key0 = keys[0];
  // The engines below read key 0 without looking at validity, so nulls have to be handled
  // elsewhere. NotImplemented, unlike other errors, lets sortIndices fall back to the local sort
  // in mode 0.
  if (key0->null_count() > 0) return arrow::Status::NotImplemented("SortIndicesZuna: keys[0] has null");
  arrow::Result<ArrayVector> pieces;
  switch (key0->type()->id()) {
    case arrow::Type::INT32:
      pieces = SortWithHist<int32_t>(keys, orders, options);
      break;
    case arrow::Type::UINT32:
      pieces = SortWithHist<uint32_t>(keys, orders, options);
      break;
    case arrow::Type::INT64:
      pieces = SortWithHist<int64_t>(keys, orders, options);
      break;
    case arrow::Type::UINT64:
      pieces = SortWithHist<uint64_t>(keys, orders, options);
      break;
    case arrow::Type::DOUBLE:
      // NaN is missing data: the Arrow engine places it.
      if (std::any_of(key0->chunks().begin(), key0->chunks().end(),
                      [](const auto& chunk) { return HasNaN<double>(*chunk); })) {
        return arrow::Status::NotImplemented("SortIndicesZuna: keys[0] has NaN");
      }
      pieces = SortWithHist<double>(keys, orders, options);
      break;
    case arrow::Type::STRING:
      pieces = SortIndicesZunaString(keys, orders, options);
      break;
    default:
      return arrow::Status::NotImplemented("SortIndicesZuna: Unsupported key[0] type: ",
                                           key0->type()->ToString());
  }
  ARROW_RETURN_NOT_OK(pieces.status());
  // The pieces come in ascending ranges, each already sorted inside in the direction asked.
  // Descending therefore only swaps the pieces: ranges 1 to 5 and 6 to 9 arrive as 5..1 and 9..6
  // and leave as 9..6 and 5..1.
  if (orders[0] == cp::SortOrder::Descending) std::reverse(pieces->begin(), pieces->end());
  return pieces;
}

// One shared constant instance, initialised on first use. A caller that needs other settings
// changes a copy, as SortColumns does.
const SortOptions& DefaultSortOptions() {
  static const SortOptions kDefaults;
  return kDefaults;
}

// Rows whose key 0 is null, and the others, each in input order.
arrow::Status split_into_null_notnull_data(const ChunkedArrayVector& columns, const ChunkedArrayVector& keys,
                                           ChunkedArrayVector* null_columns, ChunkedArrayVector* null_keys,
                                           ChunkedArrayVector* columns_out, ChunkedArrayVector* keys_out,
                                           bool use_threads) {
  cp::ExecContext context(EngineMemoryPool());
  context.set_use_threads(use_threads);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum mask, cp::CallFunction("is_null", {keys[0]}, &context));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum inverse, cp::CallFunction("invert", {mask}, &context));
  // Columns and keys are filtered together, columns first, so one split index separates them again
  // afterwards. Results are appended to the output vectors, which should therefore be empty on
  // entry.
  ChunkedArrayVector all = columns;
  all.insert(all.end(), keys.begin(), keys.end());
  // The mask comes from is_null and holds no nulls itself, nor does its inverse, so every row
  // lands in exactly one of the two results.
  FilterOptions filter{.return_positions = false, .use_threads = use_threads, .allow_null_mask = false};
  ARROW_ASSIGN_OR_RAISE(auto nulls, FilterColumns(all, mask.chunked_array(), &filter));
  ARROW_ASSIGN_OR_RAISE(auto rest, FilterColumns(all, inverse.chunked_array(), &filter));
  const auto split = static_cast<std::ptrdiff_t>(columns.size());
  null_columns->insert(null_columns->end(), nulls.begin(), nulls.begin() + split);
  null_keys->insert(null_keys->end(), nulls.begin() + split, nulls.end());
  columns_out->insert(columns_out->end(), rest.begin(), rest.begin() + split);
  keys_out->insert(keys_out->end(), rest.begin() + split, rest.end());
  return arrow::Status::OK();
}

// Column i: the chunks of first[i] followed by those of second[i].
arrow::Result<ChunkedArrayVector> concat_chunks(const ChunkedArrayVector& first, const ChunkedArrayVector& second) {
  // Only chunk pointers are joined, no rows are copied. `second` needs a column for every column
  // of `first`, and of the same type.
  ChunkedArrayVector out;
  for (size_t i = 0; i < first.size(); ++i) {
    arrow::ArrayVector chunks = first[i]->chunks();
    chunks.insert(chunks.end(), second[i]->chunks().begin(), second[i]->chunks().end());
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(chunks), first[i]->type()));
    out.push_back(std::move(column));
  }
  return out;
}

arrow::Result<ChunkedArrayVector> SortColumnsImpl(const ChunkedArrayVector& columns, const ChunkedArrayVector& keys,
                                                  const Orders& orders, const SortOptions& options);

// Key 0 (splittable, without nulls, with rows) cuts all columns into partitions that are
// sorted as pool tasks and chained.
arrow::Result<ChunkedArrayVector> SortColumnsSplitByFirst(const ChunkedArrayVector& columns,
                                                          const ChunkedArrayVector& keys, const Orders& orders,
                                                          const SortOptions& options) {
  ZUNA_SORT_LOG(options) << "SortColumnsSplitByFirst columns.size=" << columns.size() << " keys.size=" << keys.size()
                         << " keys[0]->type=" << keys[0]->type()->ToString()
                         << " keys[0]->length=" << keys[0]->length()
                         << " keys[0]->null_count=" << keys[0]->null_count() << "\n";
  // Keys go in front, so the first keys.size() entries of index_map, and later of each restored
  // partition, are the keys.
  ChunkedArrayVector all = keys;
  all.insert(all.end(), columns.begin(), columns.end());
  std::vector<uint64_t> index_map;
  // A column that is also a key, or is passed twice, is cut and moved once; index_map tells where
  // each original entry went.
  auto unique = internal::RemoveDuplicatedChunkedArrays(all, index_map);
  std::vector<int64_t> key_positions;
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto pos = static_cast<int64_t>(index_map[i]);
    if (std::find(key_positions.begin(), key_positions.end(), pos) == key_positions.end()) {
      key_positions.push_back(pos);
    }
  }
  SplitByOptions split_options = options.splitByOptions;
  // A split on key 1 sends its nulls to one end whatever the order asks: only without nulls.
  split_options.splitByNextKey = split_options.splitByNextKey && keys.size() >= 2 && keys[1]->null_count() == 0;
  // How many consecutive partitions belong to each range of key 0 when key 1 was split too.
  // MergeLocalResults needs it to reverse the two levels separately, and treats an empty vector as
  // a split on key 0 alone.
  std::vector<uint64_t> group_counts;
  ARROW_ASSIGN_OR_RAISE(auto split, SplitBy(key_positions, unique, arrow::GetCpuThreadPoolCapacity(),
                                            &split_options, nullptr, &group_counts));
  auto& partitions = split.second;
  ZUNA_SORT_LOG(options) << "SortColumnsSplitByFirst partitions.size=" << partitions.size() << "\n";
  std::vector<ChunkedArrayVector> sorted(partitions.size());
  SortOptions local = options;
  // Mode 1 with parallel off keeps SortColumns away from the key-bits path, the histogram engine
  // and this function, so a partition ends in SortIndicesLocal. Otherwise a task could split again
  // and start parallel work inside the pool.
  local.mode = 1;
  local.parallel = false;
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(options.parallel, static_cast<int>(partitions.size()),
                                                    [&](int j) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(auto full, internal::ReduplicateChunkedArrays(partitions[j], index_map));
    const auto nkeys = static_cast<std::ptrdiff_t>(keys.size());
    ChunkedArrayVector part_keys(full.begin(), full.begin() + nkeys);
    ChunkedArrayVector part_columns(full.begin() + nkeys, full.end());
    ARROW_ASSIGN_OR_RAISE(sorted[j], SortColumns(part_columns, part_keys, orders, &local));
    // Lets go of the partition's unsorted rows as soon as its sorted copy exists, so that input
    // and output are not both held for all partitions until the end.
    partitions[j].clear();
    return arrow::Status::OK();
  }));
  // Each column is chained on its own. Its part from every partition is joined to one array first,
  // because MergeLocalResults reorders whole pieces and counts one per partition.
  ChunkedArrayVector out(columns.size());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(static_cast<int>(columns.size()), [&](int i) -> arrow::Status {
    ArrayVector pieces;
    for (const auto& part : sorted) {
      ARROW_ASSIGN_OR_RAISE(auto piece, CombineChunks(*part[i]));
      pieces.push_back(std::move(piece));
    }
    ARROW_ASSIGN_OR_RAISE(out[i], internal::MergeLocalResults(std::move(pieces), orders, group_counts));
    return arrow::Status::OK();
  }));
  return out;
}

arrow::Result<ChunkedArrayVector> SortColumnsImpl(const ChunkedArrayVector& columns, const ChunkedArrayVector& keys,
                                                  const Orders& orders, const SortOptions& options) {
  ZUNA_SORT_LOG(options) << "SortColumnsImpl\n";
  if (keys.empty() || keys[0]->length() == 0) return columns;
  // Wanted indices rule this path out: after the cut, a partition's rows no longer carry their
  // input positions. Nulls in key 0 rule it out because their placement does not follow the
  // ranges; SortColumns removes such rows beforehand where it can.
  if (options.parallel && !options.returnIndices && keys[0]->null_count() == 0 &&
      internal::IsSplittableArray(keys[0])) {
    return SortColumnsSplitByFirst(columns, keys, orders, options);
  }
  ChunkedArrayVector decoded;
  for (const auto& key : keys) {
    // Dictionary keys are compared by their codes from here on, which means category order rather
    // than the order of the values. This holds only with one dictionary for all chunks, which
    // PrepareKey has arranged.
    ARROW_ASSIGN_OR_RAISE(auto column, internal::decodeArray(key));
    decoded.push_back(std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(auto pieces, internal::sortIndices(decoded, orders, options));
  auto positions = std::make_shared<arrow::ChunkedArray>(std::move(pieces), arrow::uint64());
  ZUNA_SORT_LOG(options) << "SortColumnsImpl: Take\n";
  ChunkedArrayVector sorted;
  if (!columns.empty()) {
    // The positions are a permutation of the rows of the keys, and SortColumns has checked that
    // the columns are equally long, so no bounds need testing.
    ARROW_ASSIGN_OR_RAISE(sorted, internal::TakeRandom(columns, positions, options.parallel,
                                                       /*check_boundary=*/false, /*check_negative=*/false,
                                                       /*append_positions=*/false));
  }
  // The order becomes the last column, after all requested ones, still in the pieces the sort
  // produced.
  if (options.returnIndices) sorted.push_back(positions);
  ZUNA_SORT_LOG(options) << "SortColumnsImpl: done\n";
  return sorted;
}

// A key as every sort path compares it: a dictionary over one dictionary for all chunks
// (chunks that already share one keep its category order), a float's NaN as null.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PrepareKey(const std::shared_ptr<arrow::ChunkedArray>& key,
                                                               bool use_threads) {
  switch (key->type()->id()) {
    case arrow::Type::DICTIONARY: {
      UnifyDictionaryOptions unify{.ordered = false, .force = false};
      return UnifyDictionaryChunkedArray(key, &unify, use_threads);
    }
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
      return NaNToNull(key);
    default:
      return key;
  }
}

// uint32 positions as uint64 ones.
arrow::Result<std::shared_ptr<arrow::Array>> WidenPositions(const arrow::Array& positions, bool use_threads) {
  const int64_t n = positions.length();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer, internal::AllocateMutableBufferWithoutZeroPadding(n * 8));
  const uint32_t* from = positions.data()->GetValues<uint32_t>(1);
  uint64_t* to = buffer->mutable_data_as<uint64_t>();
  // Every slice writes only its own [begin, end) of the output, so the tasks share the buffer
  // without locks. The result has no validity bitmap: positions are never null.
  const internal::RowSlices slices = internal::MakeRowSlices(n, use_threads);
  ARROW_RETURN_NOT_OK(internal::ForEachRowSlice(slices, use_threads, [&](int, int64_t begin, int64_t end) {
    std::copy(from + begin, from + end, to + begin);
    return arrow::Status::OK();
  }));
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::uint64(), n, {nullptr, std::move(buffer)}, 0));
}

// Keys that all have order-preserving bits: their rows sorted alone by a radix sort, then
// every column gathered once in that order. NotImplemented for other keys.
arrow::Result<ChunkedArrayVector> SortColumnsByKeyBits(const ChunkedArrayVector& columns,
                                                       const ChunkedArrayVector& keys, const Orders& orders,
                                                       const SortOptions& options) {
  ChunkedArrayVector prepared;
  std::vector<bool> descending;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Only dictionaries are prepared here, because codes of chunks with different dictionaries
    // cannot be compared. Floats go in as they are, without the pass that turns NaN into null.
    if (keys[i]->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(auto key, PrepareKey(keys[i], options.parallel));
      prepared.push_back(std::move(key));
    } else {
      prepared.push_back(keys[i]);
    }
    descending.push_back(orders[i] == cp::SortOrder::Descending);
  }
  const bool threads = options.parallel;
  std::shared_ptr<arrow::Array> order;
  {  // the keys' joined chunks go before the gather allocates the output
    ARROW_ASSIGN_OR_RAISE(auto bits, internal::PlanKeyBits(prepared, descending, options.nullPlacement == 0, threads));
    ZUNA_SORT_LOG(options) << "SortColumnsByKeyBits keys=" << keys.size() << " bits=" << bits.total_bits << "\n";
    ARROW_ASSIGN_OR_RAISE(order, internal::SortRowsByKeyBits(bits, keys[0]->length(), threads));
  }
  // Drops the unified dictionary keys, so that their memory is not held while the gather builds
  // the output.
  prepared.clear();
  // The sort's pairs of key words and rows, twice over.
  internal::ReleaseFreedScratch(keys[0]->length() * 24);
  // The order handed back is uint64, widened before the output exists: a caller may turn it
  // into a column of its own in place.
  if (options.returnIndices && order->type_id() == arrow::Type::UINT32) {
    ARROW_ASSIGN_OR_RAISE(order, WidenPositions(*order, threads));
  }
  ZUNA_SORT_LOG(options) << "SortColumnsByKeyBits: gather\n";
  // The order covers exactly the rows of the keys, and SortColumns has checked the column lengths,
  // so the bounds check is left out.
  ARROW_ASSIGN_OR_RAISE(auto sorted,
                        internal::Gather(columns, *order, {.use_threads = threads, .check_bounds = false}));
  if (options.returnIndices) sorted.push_back(std::make_shared<arrow::ChunkedArray>(std::move(order)));
  ZUNA_SORT_LOG(options) << "SortColumnsByKeyBits: done\n";
  return sorted;
}

}  // namespace

namespace internal {

// Returns the order in pieces that are to be read one after another. Mode 2 insists on the own
// engine, mode 0 tries it and falls back, mode 1 goes straight to the local sort; without
// `parallel`, all modes use the local sort.
arrow::Result<ArrayVector> sortIndices(const ChunkedArrayVector& keys, const Orders& orders,
                                       const SortOptions& options) {
  if (keys.empty()) return arrow::Status::Invalid("SortIndices: no key column");
  ARROW_RETURN_NOT_OK(CheckOrders(keys, orders));
  for (const auto& key : keys) {
    if (key->length() != keys[0]->length()) return arrow::Status::Invalid("SortIndices: keys differ in length");
  }
  // One empty piece rather than none, so that callers can use the first piece or its type without
  // a special case.
  if (keys[0]->length() == 0) return ArrayVector{EmptyIndices()};
  if (options.parallel && (options.mode == 0 || options.mode == 2)) {
    auto pieces = SortIndicesZuna(keys, orders, options);
    if (pieces.ok()) return pieces;
    ZUNA_LOG(4) << "SortIndices: Failed to use zuna: " << pieces.status().message() << "\n";
    // Only NotImplemented in mode 0 goes on to the local sort. Any other failure, such as running
    // out of memory, is returned and not hidden behind a second attempt.
    if (!pieces.status().IsNotImplemented() || options.mode == 2) return pieces.status();
  }
  ARROW_ASSIGN_OR_RAISE(auto indices, SortIndicesLocal(keys, orders, options));
  return ArrayVector{std::move(indices)};
}

arrow::Result<std::shared_ptr<arrow::Array>> SortIndices(const ChunkedArrayVector& keys, const Orders& orders,
                                                         const SortOptions* options) {
  ARROW_ASSIGN_OR_RAISE(auto pieces, sortIndices(keys, orders, options != nullptr ? *options : DefaultSortOptions()));
  // A single piece is returned without a copy; several are joined into one array.
  if (pieces.size() == 1) return pieces[0];
  return arrow::Concatenate(pieces, EngineMemoryPool());
}

arrow::Result<std::shared_ptr<arrow::Array>> SortIndices(const std::shared_ptr<arrow::Array>& array,
                                                         cp::SortOrder order, const SortOptions* options) {
  ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make({array}, array->type()));
  return SortIndices(ChunkedArrayVector{column}, Orders{order}, options);
}

// Puts the sorted partitions of one column into final order without touching rows. On entry they
// follow ascending ranges of key 0 and, when `counts` is given, ascending ranges of key 1 inside
// each group; each piece is already sorted inside.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MergeLocalResults(ArrayVector pieces, const Orders& orders,
                                                                       const std::vector<uint64_t>& counts) {
  const bool descending0 = !orders.empty() && orders[0] == cp::SortOrder::Descending;
  if (counts.empty()) {
    if (descending0) std::reverse(pieces.begin(), pieces.end());
  } else {
    uint64_t total = 0;
    for (uint64_t count : counts) total += count;
    // Group counts imply a split on key 1, so a second order must exist. The counts must also add
    // up to the number of pieces, or the reversals below would run past the end.
    if (orders.size() < 2 || total != pieces.size()) {
      return arrow::Status::Invalid("MergeLocalResults: ", pieces.size(), " pieces for group counts adding to ",
                                    total);
    }
    const bool descending1 = orders[1] == cp::SortOrder::Descending;
    // With counts 2, 3 and pieces a0 a1 b0 b1 b2 this gives a1 a0 b2 b1 b0.
    if (descending1) {  // reverse inside every group
      size_t start = 0;
      for (uint64_t count : counts) {
        std::reverse(pieces.begin() + static_cast<std::ptrdiff_t>(start),
                     pieces.begin() + static_cast<std::ptrdiff_t>(start + count));
        start += count;
      }
    }
    if (descending0) {  // reverse the groups, then the pieces inside them back in place
      // Reversing everything swaps the groups but also flips their insides, which the loop then
      // undoes. From a0 a1 b0 b1 b2 it goes to b2 b1 b0 a1 a0 and then to b0 b1 b2 a0 a1. The
      // groups now lie in opposite order, hence the walk over counts from the back.
      std::reverse(pieces.begin(), pieces.end());
      size_t start = 0;
      for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
        std::reverse(pieces.begin() + static_cast<std::ptrdiff_t>(start),
                     pieces.begin() + static_cast<std::ptrdiff_t>(start + *it));
        start += *it;
      }
    }
  }
  // The column type is read from the first piece, so an empty list cannot give a column. The type
  // is fetched before the pieces are moved away.
  if (pieces.empty()) return arrow::Status::Invalid("MergeLocalResults: no piece");
  auto type = pieces.front()->type();
  return arrow::ChunkedArray::Make(std::move(pieces), type);
}

// Replaces a key by integers that sort the same way: codes for a dictionary, plain counts for
// timestamps and durations. Other types pass through. The chunks of a dictionary column must
// already share one dictionary.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> decodeArray(std::shared_ptr<arrow::ChunkedArray> column) {
  switch (column->type()->id()) {
    case arrow::Type::DICTIONARY: {
      if (column->num_chunks() == 0) return arrow::ChunkedArray::MakeEmpty(arrow::null(), EngineMemoryPool());
      arrow::ArrayVector indices;
      for (const auto& chunk : column->chunks()) {
        indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
      }
      return arrow::ChunkedArray::Make(std::move(indices),
                                       static_cast<const arrow::DictionaryType&>(*column->type()).index_type());
    }
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: {
      // A cast to int64 keeps order and nulls and lets the histogram engine take the key, as its
      // type switch knows INT64 but no temporal type.
      cp::CastOptions cast = cp::CastOptions::Unsafe(arrow::int64());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum counts, cp::Cast(arrow::Datum(column), cast));
      return counts.chunked_array();
    }
    default:
      return column;
  }
}

}  // namespace internal

// Checks the input, then picks the path. All keys and columns must have the same number of rows;
// null options mean the defaults. With returnIndices, the uint64 order is appended as one more
// column, except when there are no keys and the columns come back as they are.
arrow::Result<ChunkedArrayVector> SortColumns(const ChunkedArrayVector& columns, const ChunkedArrayVector& keys,
                                              const Orders& orders, const SortOptions* options) {
  SortOptions opts = options != nullptr ? *options : DefaultSortOptions();
  // Set on the private copy whatever the caller passed; SortColumnsSplitByFirst clears it again
  // when there is no second key or that key has nulls.
  opts.splitByOptions.splitByNextKey = true;
  if (keys.empty()) return columns;
  ARROW_RETURN_NOT_OK(CheckOrders(keys, orders));
  const int64_t rows = keys.front()->length();
  for (const auto& array : keys) {
    if (array->length() != rows) return arrow::Status::Invalid("SortColumns: keys differ in length");
  }
  for (const auto& array : columns) {
    if (array->length() != rows) return arrow::Status::Invalid("SortColumns: columns and keys differ in length");
  }
  ZUNA_SORT_LOG(opts) << "SortColumns keys[0]->length=" << rows << " keys[0]->null_count=" << keys[0]->null_count()
                      << "\n";
  // Nothing to sort, but the index column is still owed: rows copies of position 0, which is [0]
  // for one row and empty for none.
  if (rows <= 1) {
    ChunkedArrayVector out = columns;
    if (opts.returnIndices) {
      ARROW_ASSIGN_OR_RAISE(auto positions,
                            arrow::MakeArrayFromScalar(arrow::UInt64Scalar(0), rows, EngineMemoryPool()));
      out.push_back(std::make_shared<arrow::ChunkedArray>(std::move(positions)));
    }
    return out;
  }
  if (opts.mode == 0 || opts.mode == 2) {
    auto sorted = SortColumnsByKeyBits(columns, keys, orders, opts);
    // Only NotImplemented moves on to the paths below, in mode 2 as well as mode 0; success and
    // real errors both end here.
    if (sorted.ok() || !sorted.status().IsNotImplemented()) return sorted;
  }
  ChunkedArrayVector prepared;
  for (const auto& key : keys) {
    ARROW_ASSIGN_OR_RAISE(auto column, PrepareKey(key, opts.parallel));
    prepared.push_back(std::move(column));
  }
  // The split by nulls serves only the parallel cut by key 0, which cannot take them. The index
  // sort places nulls itself, and with wanted indices the rows must keep their input positions, so
  // both go in whole.
  if (!opts.parallel || opts.returnIndices || prepared[0]->null_count() == 0) {
    return SortColumnsImpl(columns, prepared, orders, opts);
  }
  ChunkedArrayVector null_columns, null_keys, columns_rest, keys_rest;
  ARROW_RETURN_NOT_OK(split_into_null_notnull_data(columns, prepared, &null_columns, &null_keys, &columns_rest,
                                                   &keys_rest, /*use_threads=*/true));
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumnsImpl(columns_rest, keys_rest, orders, opts));
  ChunkedArrayVector nulls = null_columns;
  // Rows in the null part all tie on key 0, so the remaining keys decide, each with its own order:
  // orders are shifted by one along with the keys. With a single key they stay in input order.
  if (keys.size() >= 2) {
    const ChunkedArrayVector rest_keys(null_keys.begin() + 1, null_keys.end());
    const Orders rest_orders(orders.begin() + 1, orders.end());
    ARROW_ASSIGN_OR_RAISE(nulls, SortColumnsImpl(null_columns, rest_keys, rest_orders, opts));
  }
  // Every row had a null first key, so the other part is empty and adds nothing.
  if (keys_rest[0]->length() == 0) return nulls;
  return opts.nullPlacement == 1 ? concat_chunks(sorted, nulls) : concat_chunks(nulls, sorted);
}

}  // namespace zuna
