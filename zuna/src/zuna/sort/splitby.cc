/*
 * Splits rows into partitions by ranges of a key and gives back every output column cut the same
 * way. SplitBy checks its input, gives all arrays one chunk layout and passes them to
 * SplitByRechunked, which picks a route. A sorted key is cut by slicing, a partitionable key over
 * scatterable columns is scattered, and other keys get per-partition lists of chunk-local
 * positions that the gather functions copy from. When the first key yields few ranges, partitions
 * holding a single key value can be split again by the second key. The later steps rely on the
 * shared chunk layout, because they use one chunk number and row position for every column.
 */
#include "zuna/src/zuna/sort/splitby.h"

#include <algorithm>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/sort/row_partition.h"
#include "zuna/src/zuna/column/slice.h"
#include "zuna/src/zuna/column/sortedness.h"

namespace zuna {
namespace {

using ChunkedColumns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using ArrayVector = std::vector<std::shared_ptr<arrow::Array>>;

// The cast is unchecked: each element of a partition list vector must be a LargeListArray with
// uint64 values, holding one list per chunk of the column.
const arrow::LargeListArray& AsList(const std::shared_ptr<arrow::Array>& array) {
  return static_cast<const arrow::LargeListArray&>(*array);
}

// Positions of list c of a partition index list, and their count.
inline const uint64_t* ListPositions(const arrow::LargeListArray& list, int c, int64_t* n) {
  *n = list.value_length(c);
  // The positions count from the start of chunk c, not of the column. GetValues already adds the
  // offset of the values array, so only the list offset is added here.
  return list.values()->data()->GetValues<uint64_t>(1) + list.value_offset(c);
}

// Decides whether takeByChunkLocalIndices may work chunk by chunk, since takeArrayChunkParallel
// answers NotImplemented for types outside this set.
bool IsTypedGatherType(const arrow::DataType& type) {
  return internal::IsTypeIn<internal::SignedNumericTypes32Or64>(type);
}

// The gathers copy values as raw bits and take the output type from the column: one body per
// width serves int32 and float, int64 and double.
template <typename T>
using GatherWidthOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

// Gathers one column into all partitions at once, with one task per source chunk. Output buffers
// are allocated first, then each chunk writes its own stretch of every partition, and a serial
// pass joins the validity bits and builds the arrays. Each partition comes out as a single chunk.
template <typename T>
arrow::Result<ChunkedColumns> GatherChunkParallel(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                      const ArrayVector& lists, bool parallel) {
  const int num_parts = static_cast<int>(lists.size());
  const int k = column->num_chunks();
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> values(static_cast<size_t>(num_parts));
  // Validity pieces [chunk][partition], only for chunks with nulls: chunks share no byte.
  std::vector<std::vector<std::shared_ptr<arrow::Buffer>>> pieces(static_cast<size_t>(k));
  // The buffers must all exist before the copy starts, because every chunk task writes into every
  // partition. They are not zeroed: the copy below fills the slots, those of null rows included.
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(parallel, num_parts, [&](int p) -> arrow::Status {
    const int64_t n = AsList(lists[p]).values()->length();
    ARROW_ASSIGN_OR_RAISE(values[p], internal::AllocateResizableBufferWithoutZeroPadding(n * sizeof(T)));
    return arrow::Status::OK();
  }));
  // Chunk c of every partition starts at the list offset of c: disjoint writes per chunk.
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(parallel, k, [&](int c) -> arrow::Status {
    const auto& chunk = *column->chunk(c);
    const T* src = chunk.data()->GetValues<T>(1);
    // Null when the chunk has no nulls, which also leaves pieces[c] empty. The join below reads
    // that emptiness as "all rows valid".
    const uint8_t* bits = chunk.null_count() > 0 ? chunk.null_bitmap_data() : nullptr;
    if (bits != nullptr) pieces[c].resize(static_cast<size_t>(num_parts));
    for (int p = 0; p < num_parts; ++p) {
      const auto& list = AsList(lists[p]);
      int64_t n;
      const uint64_t* pos = ListPositions(list, c, &n);
      // Subtracting the first offset keeps the destination right for a list array that does not
      // begin at zero. With offsets 0, 2, 5, chunk 0 fills slots 0 and 1 and chunk 1 fills slots 2
      // to 4.
      T* dst = values[p]->mutable_data_as<T>() + (list.value_offset(c) - list.value_offset(0));
      for (int64_t j = 0; j < n; ++j) dst[j] = src[pos[j]];
      if (bits != nullptr) {
        ARROW_ASSIGN_OR_RAISE(pieces[c][p], arrow::AllocateBitmap(n, EngineMemoryPool()));
        uint8_t* out = pieces[c][p]->mutable_data();
        for (int64_t j = 0; j < n; ++j) {
          // GetBit works on the raw bitmap, so the chunk's own offset has to be added; src needs
          // no such step because GetValues has applied it.
          arrow::bit_util::SetBitTo(out, j, arrow::bit_util::GetBit(bits, chunk.offset() + static_cast<int64_t>(pos[j])));
        }
      }
    }
    return arrow::Status::OK();
  }));
  ChunkedColumns out(static_cast<size_t>(num_parts));
  // Runs on one thread because neighbouring chunks can meet inside one bitmap byte. If chunk 0
  // gives 3 rows, its bits and the first ones of chunk 1 share byte 0, and parallel writes there
  // could lose bits.
  for (int p = 0; p < num_parts; ++p) {
    const auto& list = AsList(lists[p]);
    const int64_t n = list.values()->length();
    std::shared_ptr<arrow::Buffer> bitmap;
    int64_t null_count = 0;
    if (column->null_count() > 0) {
      ARROW_ASSIGN_OR_RAISE(bitmap, arrow::AllocateBitmap(n, EngineMemoryPool()));
      for (int c = 0; c < k; ++c) {
        const int64_t start = list.value_offset(c) - list.value_offset(0), length = list.value_length(c);
        if (pieces[c].empty()) {
          arrow::bit_util::SetBitsTo(bitmap->mutable_data(), start, length, true);
        } else {
          arrow::internal::CopyBitmap(pieces[c][p]->data(), 0, length, bitmap->mutable_data(), start);
        }
      }
      null_count = n - arrow::internal::CountSetBits(bitmap->data(), 0, n);
      // The column has nulls but this partition drew none, so the bitmap is dropped and the array
      // carries no validity buffer.
      if (null_count == 0) bitmap = nullptr;
    }
    auto array = arrow::MakeArray(arrow::ArrayData::Make(column->type(), n, {bitmap, values[p]}, null_count));
    out[p] = std::make_shared<arrow::ChunkedArray>(std::move(array));
  }
  return out;
}

// Gathers one column into one partition, walking the chunks in order so that rows keep the order
// of the list. It runs on the calling thread, and k counts the rows written by earlier chunks.
template <typename T>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GatherListValues(const arrow::ChunkedArray& column,
                                                                const arrow::LargeListArray& list) {
  const int64_t n = list.values()->length();
  if (n == 0) return arrow::ChunkedArray::MakeEmpty(column.type(), EngineMemoryPool());
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(n * sizeof(T), EngineMemoryPool()));
  std::shared_ptr<arrow::Buffer> bitmap;
  T* dst = values->mutable_data_as<T>();
  int64_t k = 0;
  for (int c = 0; c < column.num_chunks(); ++c) {
    const auto& chunk = *column.chunk(c);
    const T* src = chunk.data()->GetValues<T>(1);
    int64_t m;
    const uint64_t* pos = ListPositions(list, c, &m);
    if (chunk.null_count() > 0) {
      // The bitmap is made at the first chunk with nulls and starts all valid, so rows from
      // earlier and later chunks without nulls need no bit writes.
      if (bitmap == nullptr) {
        ARROW_ASSIGN_OR_RAISE(bitmap, arrow::AllocateBitmap(n, EngineMemoryPool()));
        arrow::bit_util::SetBitsTo(bitmap->mutable_data(), 0, n, true);
      }
      for (int64_t j = 0; j < m; ++j) {
        if (chunk.IsNull(static_cast<int64_t>(pos[j]))) {
          arrow::bit_util::ClearBit(bitmap->mutable_data(), k + j);
        } else {
          dst[k + j] = src[pos[j]];
        }
      }
    } else {
      for (int64_t j = 0; j < m; ++j) dst[k + j] = src[pos[j]];
    }
    k += m;
  }
  // With a bitmap the null count is left unknown for Arrow to count on demand; without one it is
  // known to be zero.
  auto data = arrow::ArrayData::Make(column.type(), n, {bitmap, values}, bitmap ? arrow::kUnknownNullCount : 0);
  return std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data));
}

// String values vary in length, so a builder appends them one by one instead of copying to fixed
// slots. The result is one chunk.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GatherString(const arrow::ChunkedArray& column,
                                                                 const arrow::LargeListArray& list) {
  if (list.length() == 0) return arrow::ChunkedArray::MakeEmpty(column.type(), EngineMemoryPool());
  arrow::StringBuilder builder(EngineMemoryPool());
  // Reserves entries only; the character data still grows as views are appended, which is why
  // Append has to be the checked form.
  ARROW_RETURN_NOT_OK(builder.Reserve(list.values()->length()));
  for (int c = 0; c < column.num_chunks(); ++c) {
    const auto& chunk = static_cast<const arrow::StringArray&>(*column.chunk(c));
    int64_t m;
    const uint64_t* pos = ListPositions(list, c, &m);
    for (int64_t j = 0; j < m; ++j) {
      const auto i = static_cast<int64_t>(pos[j]);
      if (chunk.IsNull(i)) {
        ARROW_RETURN_NOT_OK(builder.AppendNull());
      } else {
        ARROW_RETURN_NOT_OK(builder.Append(chunk.GetView(i)));
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(array));
}

// Fallback for types without a typed gather: Arrow's Take runs once per source chunk with that
// chunk's positions. The result has one chunk per non-empty list, so its layout can differ from
// that of the other gathers.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GatherByTake(const arrow::ChunkedArray& column,
                                                                 const arrow::LargeListArray& list) {
  arrow::compute::ExecContext context(EngineMemoryPool(), nullptr);
  // Take stays on the calling thread, since takeByChunkLocalIndices already spreads the partitions
  // over tasks when it runs in parallel.
  context.set_use_threads(false);
  arrow::ArrayVector pieces;
  for (int c = 0; c < column.num_chunks(); ++c) {
    if (list.value_length(c) == 0) continue;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken,
                          arrow::compute::Take(column.chunk(c), list.value_slice(c),
                                               arrow::compute::TakeOptions::NoBoundsCheck(), &context));
    pieces.push_back(taken.make_array());
  }
  // A chunked array without chunks is avoided here: an empty partition gets the empty array made
  // for the column's type.
  if (pieces.empty()) return arrow::ChunkedArray::MakeEmpty(column.type(), EngineMemoryPool());
  return std::make_shared<arrow::ChunkedArray>(std::move(pieces), column.type());
}

// Cut rows of a key sorted over the whole column: equal row counts, each cut moved past
// the run of keys equal to the row before it.
template <typename T>
std::vector<int64_t> SortedCuts(const arrow::ChunkedArray& key, int32_t num) {
  const int64_t length = key.length();
  // Rounded up, so at most num parts result: 10 rows and num 4 give step 3 and candidate cuts at
  // 3, 6 and 9. A length of zero gives step 0, which the loop condition below catches.
  const int64_t step = (length + num - 1) / num;
  std::vector<const T*> values;
  std::vector<int64_t> starts;
  int64_t start = 0;
  for (const auto& chunk : key.chunks()) {
    values.push_back(chunk->data()->GetValues<T>(1));
    starts.push_back(start);
    start += chunk->length();
  }
  auto at = [&](int64_t row) {
    // Finds the last chunk starting at or before the row, which also steps over empty chunks: with
    // starts 0, 3, 3, row 3 resolves to chunk 2 and not to the empty chunk 1.
    const size_t c = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin() - 1);
    return values[c][row - starts[c]];
  };
  std::vector<int64_t> cuts{0};
  for (int64_t s = step; step > 0 && s < length; s += step) {
    if (s <= cuts.back()) continue;
    // Keys 1 1 2 2 2 3 with num 3 give step 2. At s = 2 the key before is 1 and row 2 already
    // differs, so the cut is 2; at s = 4 the key before is 2 and the cut moves to 5. The cuts are
    // 0, 2, 5, 6.
    const T v = at(s - 1);
    // The first row from s on whose key differs from v (keys ascend, so a binary search).
    int64_t lo = s, hi = std::min(length, s + step);
    // If the last row of this step still equals v, the run fills the whole step and no cut is
    // made. The next step carries on with the same value, so long runs give fewer parts than num.
    if (!(at(hi - 1) == v)) {
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (at(mid) == v) lo = mid + 1; else hi = mid;
      }
      cuts.push_back(lo);
    }
  }
  cuts.push_back(length);
  return cuts;
}

// Splits without moving values. A key sorted as a whole is sliced at row cuts and leaves rangesOut
// untouched; a key sorted only within each chunk is divided by histogram ranges, and each
// partition collects one slice from each chunk that has rows in the range.
template <typename T>
arrow::Result<Partitions> SortedSplitByImpl(const std::shared_ptr<arrow::ChunkedArray>& key,
                                            const ChunkedColumns& arrays, int32_t num,
                                            internal::ArrayOrder order,
                                            const histogram::HistogramOptions& hist_options,
                                            ScalarRanges* rangesOut) {
  Partitions partitions;
  if (order == internal::ArrayOrder::Sorted) {
    const auto cuts = SortedCuts<T>(*key, num);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      ChunkedColumns part;
      for (const auto& array : arrays) part.push_back(SliceChunkedArray(array, cuts[i], cuts[i + 1] - cuts[i]));
      partitions.push_back(std::move(part));
    }
    return partitions;
  }
  // The chunks can overlap in value here, so row cuts over the whole column would not separate
  // keys. The histogram chooses value ranges that hold for all chunks.
  ARROW_ASSIGN_OR_RAISE(auto hist, histogram::makeHistAdaptive<T>(key, hist_options));
  ARROW_ASSIGN_OR_RAISE(auto ranges, histogram::splitHistogram<T>(hist, num));
  const int num_ranges = static_cast<int>(ranges.size());
  const int nbits = ranges.front().nbits;
  const int k = key->num_chunks();
  // bounds[c][r] to bounds[c][r + 1] are the rows of chunk c in range r. Column 0 stays at zero as
  // the start of the first range.
  std::vector<std::vector<int64_t>> bounds(static_cast<size_t>(k), std::vector<int64_t>(ranges.size() + 1, 0));
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(hist_options.parallel, k, [&](int c) {
    const auto& chunk = *key->chunk(c);
    const T* values = chunk.data()->GetValues<T>(1);
    int64_t j = 0;
    // One forward pass is enough because both the chunk and the ranges ascend. With bucket keys 1,
    // 3, 3, 7 and high keys 3 and 9 the bounds become 0, 3, 4; the high key belongs to its range.
    for (int r = 0; r < num_ranges; ++r) {
      while (j < chunk.length() && histogram::bucketKey(values[j], nbits) <= ranges[r].highKey) ++j;
      bounds[c][r + 1] = j;
    }
    return arrow::Status::OK();
  }));
  partitions.resize(ranges.size());
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(hist_options.parallel, num_ranges, [&](int r) -> arrow::Status {
    for (const auto& array : arrays) {
      arrow::ArrayVector pieces;
      for (int c = 0; c < k; ++c) {
        if (bounds[c][r] < bounds[c][r + 1]) {
          // Bounds come from the key's chunks but index every array, so each array must be chunked
          // like the key. SplitBy sets this up by rechunking.
          pieces.push_back(array->chunk(c)->Slice(bounds[c][r], bounds[c][r + 1] - bounds[c][r]));
        }
      }
      // The type is passed explicitly because pieces may be empty, leaving nothing to infer it
      // from.
      ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(pieces), array->type()));
      partitions[r].push_back(std::move(column));
    }
    return arrow::Status::OK();
  }));
  if (rangesOut != nullptr) {
    for (const auto& range : ranges) {
      const auto [low, high] = histogram::RangeBounds(range);
      rangesOut->emplace_back(arrow::MakeScalar(low), arrow::MakeScalar(high));
    }
  }
  return partitions;
}

// Picks the C type of the key. For other key types it returns NotImplemented, which
// SplitByRechunked logs before going on to the general routes.
arrow::Result<Partitions> SortedSplitBy(const std::shared_ptr<arrow::ChunkedArray>& key,
                                        const ChunkedColumns& arrays, int32_t num, internal::ArrayOrder order,
                                        const histogram::HistogramOptions& hist_options, ScalarRanges* rangesOut) {
  return internal::VisitType<internal::SignedNumericTypes32Or64>(
      *key->type(),
      [&](auto tag) {
        using T = typename decltype(tag)::CType;
        return SortedSplitByImpl<T>(key, arrays, num, order, hist_options, rangesOut);
      },
      [] { return arrow::Status::NotImplemented("SortedSplitBy : Not Implemented key types."); });
}

// Chooses the route for arrays that already share one chunk layout. The returned flag is true only
// when the first key was sorted as a whole. groupCountsOut is written only when the second key is
// used, so a vector passed in empty and still empty means one piece per partition.
arrow::Result<std::pair<bool, Partitions>> SplitByRechunked(const std::vector<int64_t>& keyPositions,
                                                            const ChunkedColumns& arrays,
                                                            int32_t numOutputArrays, int32_t num,
                                                            const SplitByOptions& options, ScalarRanges* rangesOut,
                                                            std::vector<uint64_t>* groupCountsOut) {
  const auto& key = arrays[static_cast<size_t>(keyPositions[0])];
  // The key may lie beyond the outputs: columns after the first numOutputArrays serve only as
  // keys.
  const ChunkedColumns outputs(arrays.begin(), arrays.begin() + numOutputArrays);
  const auto& arg_options = options.argSplitOptions;
  if (!options.disableSortedSplit) {
    // A failed check is not an error for the caller; it just skips this shortcut.
    auto order = internal::CheckSorted(key, arg_options.parallel, /*strict=*/false);
    if (order.ok() && (*order == internal::ArrayOrder::Sorted || *order == internal::ArrayOrder::ChunkwiseSorted)) {
      ZUNA_LOG(4) << "SplitByRechunked use SortedSplitBy\n";
      // Ranges are collected locally, so a failed attempt leaves rangesOut as it was for the
      // routes below.
      ScalarRanges ranges;
      auto split = SortedSplitBy(key, outputs, num, *order, arg_options.histogramOptions,
                                 rangesOut != nullptr ? &ranges : nullptr);
      if (split.ok()) {
        if (rangesOut != nullptr) *rangesOut = std::move(ranges);
        return std::make_pair(*order == internal::ArrayOrder::Sorted, std::move(*split));
      }
      ZUNA_LOG(2) << "SortedSplitBy failed : " << split.status().message() << "\n";
    }
  }
  // True when the first key gave fewer than half the wanted ranges and a usable second key exists.
  // With num 8, three ranges qualify and four do not; with num 2 or 3 the half is 1, so no
  // non-empty set of ranges qualifies.
  auto refines = [&](const ScalarRanges& ranges) {
    return options.splitByNextKey && !ranges.empty() && static_cast<int64_t>(ranges.size()) < num / 2 &&
           keyPositions.size() >= 2 && internal::IsSplittableArray(arrays[static_cast<size_t>(keyPositions[1])]);
  };
  // A numeric key over fixed-width columns: every row moved once, straight into its partition.
  if (internal::IsPartitionableKeyType(*key->type()) &&
      std::all_of(outputs.begin(), outputs.end(), [](const auto& c) { return internal::IsScatterType(*c->type()); })) {
    ScalarRanges ranges;
    ARROW_ASSIGN_OR_RAISE(auto partition, internal::PartitionRows(key, num, arg_options, &ranges));
    // If the second key is needed, this partitioning is dropped and ArgSplit below starts again,
    // as the refinement works on gathered partitions.
    if (!refines(ranges)) {
      ZUNA_LOG(4) << "SplitByRechunked scatter into " << partition.num_parts << " partitions\n";
      ARROW_ASSIGN_OR_RAISE(auto output, internal::ScatterByPartition(outputs, partition, arg_options.parallel));
      // Cuts of a string key may repeat: their empty partitions are left out.
      output.erase(std::remove_if(output.begin(), output.end(), [](const auto& part) { return part[0]->length() == 0; }),
                   output.end());
      if (rangesOut != nullptr) *rangesOut = std::move(ranges);
      return std::make_pair(false, std::move(output));
    }
  }
  ScalarRanges ranges;
  ARROW_ASSIGN_OR_RAISE(auto lists, ArgSplit(key, num, &arg_options, &ranges));
  ZUNA_LOG(4) << "SplitByRechunked chunkLocalIndicesVector.size=" << lists.size()
              << " ranges.size=" << ranges.size() << "\n";
  const bool refine = refines(ranges);
  Partitions output;
  if (!refine) {
    ARROW_ASSIGN_OR_RAISE(output, internal::takeByChunkLocalIndices(outputs, std::move(lists), arg_options));
  } else {
    ZUNA_LOG(4) << "SplitByRechunked split by second key: " << lists.size() << " partitions by first key\n";
    if (groupCountsOut != nullptr) groupCountsOut->assign(lists.size(), 1);
    // Gathers all arrays and not just the outputs, because the recursive split reads the second
    // key, which may lie beyond them.
    ARROW_ASSIGN_OR_RAISE(auto first, internal::takeByChunkLocalIndices(arrays, std::move(lists), arg_options));
    for (size_t i = 0; i < first.size(); ++i) {
      uint64_t count = 1;
      // Equal bounds mean that the partition holds one first-key value, so splitting by the second
      // key keeps the overall order of partitions. A wider range mixes first-key values and must
      // stay whole.
      if (i < ranges.size() && ranges[i].first->Equals(*ranges[i].second)) {
        // Only one key position is passed on, so refines is false in the nested call and the
        // recursion stops there.
        ARROW_ASSIGN_OR_RAISE(auto sub, SplitByRechunked({keyPositions[1]}, first[i], numOutputArrays, num, options,
                                                         nullptr, nullptr));
        count = sub.second.size();
        for (auto& part : sub.second) output.push_back(std::move(part));
      } else {
        output.push_back(std::move(first[i]));
      }
      // If the middle one of three partitions splits into four, the counts are 1, 4, 1 for six
      // output pieces. rangesOut still describes the first-key ranges, so callers need the counts
      // to match pieces to ranges.
      if (groupCountsOut != nullptr) (*groupCountsOut)[i] = count;
    }
  }
  if (rangesOut != nullptr) *rangesOut = std::move(ranges);
  return std::make_pair(false, std::move(output));
}

}  // namespace

namespace internal {

// Dispatches on the value width and raises NotImplemented for types that IsTypedGatherType
// rejects.
arrow::Result<ChunkedColumns> takeArrayChunkParallel(std::shared_ptr<arrow::ChunkedArray> column,
                                                         const ArrayVector& lists, bool parallel) {
  return VisitType<SignedNumericTypes32Or64>(
      *column->type(),
      [&](auto tag) {
        return GatherChunkParallel<GatherWidthOf<typename decltype(tag)::CType>>(column, lists, parallel);
      },
      [&] { return arrow::Status::NotImplemented("gatherArrayChunkParallel: ", column->type()->ToString()); });
}

// Gathers one column for one partition. Strings have their own path, typed numbers are copied by
// width, and the rest goes through Take.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TakeChunkedArrayToPartition(
    std::shared_ptr<arrow::ChunkedArray> column, std::shared_ptr<arrow::LargeListArray> list) {
  // The gathers read list c for every chunk c, so a shorter list array would be read past its end.
  if (list->length() < column->num_chunks()) {
    return arrow::Status::Invalid("TakeChunkedArrayToPartition: ", list->length(), " lists for ",
                                  column->num_chunks(), " chunks");
  }
  if (column->type()->id() == arrow::Type::STRING) return GatherString(*column, *list);
  return VisitType<SignedNumericTypes32Or64>(
      *column->type(),
      [&](auto tag) { return GatherListValues<GatherWidthOf<typename decltype(tag)::CType>>(*column, *list); },
      [&] { return GatherByTake(*column, *list); });
}

// Turns position lists into partitions in one of two ways. With several chunks and only typed
// columns, it takes one column at a time with a task per chunk; otherwise one task per partition
// gathers all its columns. The lists are consumed either way.
arrow::Result<Partitions> takeByChunkLocalIndices(const ChunkedColumns& columns, ArrayVector&& lists,
                                                  const ArgSplitOptions& options) {
  const int num_parts = static_cast<int>(lists.size());
  const bool chunk_parallel =
      !columns.empty() && columns.front()->num_chunks() >= 2 &&
      std::all_of(columns.begin(), columns.end(), [](const auto& c) { return IsTypedGatherType(*c->type()); });
  Partitions partitions(static_cast<size_t>(num_parts));
  if (chunk_parallel) {
    ZUNA_LOG(4) << "takeChunkParallel\n";
    for (auto& part : partitions) part.resize(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      ARROW_ASSIGN_OR_RAISE(auto gathered, takeArrayChunkParallel(columns[c], lists, options.parallel));
      for (int p = 0; p < num_parts; ++p) partitions[p][c] = std::move(gathered[p]);
    }
    lists.clear();
    return partitions;
  }
  ZUNA_LOG(4) << "takePartitionParallel\n";
  ARROW_RETURN_NOT_OK(OptionalParallelFor(options.parallel, num_parts, [&](int p) -> arrow::Status {
    auto list = std::static_pointer_cast<arrow::LargeListArray>(lists[p]);
    ChunkedColumns part;
    for (const auto& column : columns) {
      ARROW_ASSIGN_OR_RAISE(auto taken, TakeChunkedArrayToPartition(column, list));
      part.push_back(std::move(taken));
    }
    // The gathers differ in how many chunks they return, for instance one for strings but several
    // from Take, so the columns of a partition are brought back to a common layout.
    ARROW_ASSIGN_OR_RAISE(partitions[p], RechunkChunkedArraysConsistently(part, 0, false, false));
    // Drops the vector's reference once its partition is done instead of holding all lists to the
    // end. Each task touches only its own slot.
    lists[p].reset();
    return arrow::Status::OK();
  }));
  return partitions;
}

}  // namespace internal

// Public entry: everything is checked here, before any work, because the inner functions index
// keys, columns and chunks without checks of their own. Invalid input gives an Invalid status.
arrow::Result<std::pair<bool, Partitions>> SplitBy(const std::vector<int64_t>& keyPositions,
                                                   const ChunkedColumns& arrays, int32_t num,
                                                   int32_t numOutputArrays, const SplitByOptions* options,
                                                   ScalarRanges* rangesOut, std::vector<uint64_t>* groupCountsOut) {
  if (keyPositions.empty()) return arrow::Status::Invalid("SplitBy: keyPositions is empty");
  for (size_t i = 0; i < keyPositions.size(); ++i) {
    if (keyPositions[i] < 0 || keyPositions[i] >= static_cast<int64_t>(arrays.size())) {
      return arrow::Status::Invalid("SplitBy: keyPositions[", i, "] is out of range");
    }
  }
  const auto& key = arrays[static_cast<size_t>(keyPositions[0])];
  if (!internal::IsSplittableArray(key)) return arrow::Status::Invalid("SplitBy: key is not splittable");
  // The caller must hand in an empty vector, since some routes leave it unwritten and old ranges
  // would then look like results.
  if (rangesOut != nullptr && !rangesOut->empty()) return arrow::Status::Invalid("Non-empty rangesOut is passed");
  if (numOutputArrays < 1 || numOutputArrays > static_cast<int32_t>(arrays.size())) {
    return arrow::Status::Invalid("SplitBy: numOutputArrays ", numOutputArrays, " is outside 1 .. ", arrays.size());
  }
  if (num < 1) return arrow::Status::Invalid("SplitBy: num must be at least 1, got ", num);
  for (const auto& array : arrays) {
    if (array->length() != key->length()) return arrow::Status::Invalid("SplitBy: arrays differ in length");
  }
  // No rows still gives one partition, with an empty column of the right type for each output, so
  // callers can read column types from it.
  if (arrays.front()->length() == 0) {
    ChunkedColumns empty;
    for (int32_t i = 0; i < numOutputArrays; ++i) {
      ARROW_ASSIGN_OR_RAISE(auto column,
                            arrow::ChunkedArray::MakeEmpty(arrays[i]->type(), EngineMemoryPool()));
      empty.push_back(std::move(column));
    }
    return std::make_pair(false, Partitions{std::move(empty)});
  }
  if (num == 1) return std::make_pair(false, Partitions{arrays});
  static const SplitByOptions kDefaults;
  const SplitByOptions& opts = options != nullptr ? *options : kDefaults;
  const bool parallel = opts.argSplitOptions.parallel;
  if (parallel) {
    ZUNA_LOG(4) << "SplitBy key->type=" << key->type()->ToString() << " key->length=" << key->length()
                << " key->null_count=" << key->null_count() << " arrays.size=" << arrays.size() << " num=" << num
                << "\n";
  }
  // Gives all arrays the same chunk boundaries. Positions found in chunk c of the key are later
  // applied to chunk c of every other column, which would pick wrong rows if the layouts differed.
  ARROW_ASSIGN_OR_RAISE(auto rechunked,
                        internal::RechunkChunkedArraysConsistently(
                            arrays, parallel ? arrow::GetCpuThreadPoolCapacity() : 1, false, parallel));
  return SplitByRechunked(keyPositions, rechunked, numOutputArrays, num, opts, rangesOut, groupCountsOut);
}

// Shorthand for the case where every array is also an output, key columns included.
arrow::Result<std::pair<bool, Partitions>> SplitBy(const std::vector<int64_t>& keyPositions,
                                                   const ChunkedColumns& arrays, int32_t num,
                                                   const SplitByOptions* options, ScalarRanges* rangesOut,
                                                   std::vector<uint64_t>* groupCountsOut) {
  return SplitBy(keyPositions, arrays, num, static_cast<int32_t>(arrays.size()), options, rangesOut,
                 groupCountsOut);
}

}  // namespace zuna
