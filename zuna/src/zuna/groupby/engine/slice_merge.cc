/*
 * Merges the key arrays of a group-by's slices into one global set of groups and maps each slice's
 * local group ids to the global ones. mergeKeySlices checks that the slices agree, then picks a
 * merge by key count, type, size and options; the merges fill one id buffer per slice, build the
 * merged key array and end with SetGroupers, which moves the buffers into the result. In the
 * one-key merges a slice's null group, if it has one, is its last row, and the merged null group
 * takes the last global id. Where sorting is a separate step, SortMerged renumbers through
 * GroupOrder, and it must run before SetGroupers takes the buffers.
 */
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/flat_hash_map.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/float_sum.h"
#include "zuna/src/zuna/groupby/short_key.h"
#include "zuna/src/zuna/groupby/validity_words.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/sort/sort.h"

#include "zuna/src/zuna/groupby/engine/aggregation.h"
#include "zuna/src/zuna/groupby/engine/dense_groupers.h"
#include "zuna/src/zuna/groupby/engine/key_pairs.h"

namespace zuna::internal::groupby_detail {
namespace {

// ---------------------------------------------------------------------------------------
// Orders and gathers.

std::vector<cp::SortOrder> Ascending(size_t n) { return std::vector<cp::SortOrder>(n, cp::SortOrder::Ascending); }

// A uint64 array of the positions in `order`.
arrow::Result<std::shared_ptr<arrow::Array>> PositionArray(const std::vector<uint64_t>& order) {
  const auto n = static_cast<int64_t>(order.size());
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(uint64_t)), EngineMemoryPool()));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(buffer->mutable_data(), order.data(), order.size() * sizeof(uint64_t));
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::uint64(), n, {nullptr, std::move(buffer)}, 0));
}

// Whether `keys` is one utf8 key column whose keys all fit a ShortKey.
bool IsShortStringKey(const KeyArrays& keys) {
  // The order of the tests matters: the count guards keys[0], and the type test keeps the string
  // check from other layouts.
  return keys.size() == 1 && keys[0]->type->id() == arrow::Type::STRING &&
         FitsShortKeys<arrow::StringBuilder>(arrow::ChunkedArray(arrow::MakeArray(keys[0])));
}

// The order of one utf8 key of ShortKeys, the null group last: the keys sorted as pairs of
// numbers, where a string sort compares bytes through the offsets.
arrow::Result<std::shared_ptr<arrow::Array>> ShortStringOrder(const arrow::ArrayData& keys) {
  struct Entry {
    // Groups are compared by the key's byte order first and by position second. std::sort is not
    // stable, so the position is what keeps equal keys in a fixed order.
    std::pair<uint64_t, uint64_t> order;
    uint64_t group;
  };
  const KeyBytes<arrow::StringBuilder> values(keys);
  const uint8_t* validity = NullBitmap(keys);
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(keys.length));
  std::vector<uint64_t> nulls;
  for (int64_t g = 0; g < keys.length; ++g) {
    // The validity bitmap is addressed from the start of its buffer, so the array's offset is
    // added here, while values[g] takes the position within the array.
    if (validity != nullptr && !bit_util::GetBit(validity, keys.offset + g)) {
      nulls.push_back(static_cast<uint64_t>(g));
    } else {
      entries.push_back({ShortKey::Of(values[g], values.end).ByteOrder(), static_cast<uint64_t>(g)});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return std::tie(a.order, a.group) < std::tie(b.order, b.group); });
  std::vector<uint64_t> order;
  order.reserve(static_cast<size_t>(keys.length));
  for (const auto& entry : entries) order.push_back(entry.group);
  // Nulls never enter the sort; they follow it in group order. For the keys b, null, a the entries
  // sort to groups 2 and 0, null group 1 is appended, and the order is 2, 0, 1.
  order.insert(order.end(), nulls.begin(), nulls.end());
  return PositionArray(order);
}

}  // namespace

// The order of the groups by their keys: lexicographic over the keys, each ascending with
// its nulls last. All group orders of the engine come from here.
arrow::Result<std::shared_ptr<arrow::Array>> GroupOrder(const KeyArrays& keys,
                                                        const GroupByAggregateOptions& options) {
  if (IsShortStringKey(keys)) return ShortStringOrder(*keys[0]);
  ChunkedArrays columns;
  for (const auto& key : keys) {
    // The copy is shallow and shares the buffers, but it has its own child list. Clearing that
    // list drops the used flags a fixed-range key carries there, without taking them from the
    // caller's array.
    auto plain = key->Copy();
    plain->child_data.clear();
    columns.push_back(std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(plain)));
  }
  // Few groups sort faster than pool tasks start.
  const bool parallel = options.parallel && !keys.empty() && keys[0]->length > (1 << 20);
  SortOptions sort_options;
  sort_options.nullPlacement = 1;
  sort_options.mode = 0;
  // The nested option structs each hold their own flag, so the one decision is written to all
  // three levels.
  sort_options.parallel = parallel;
  sort_options.splitByOptions.argSplitOptions.parallel = parallel;
  sort_options.splitByOptions.argSplitOptions.histogramOptions.parallel = parallel;
  return SortIndices(columns, Ascending(columns.size()), &sort_options);
}

// Replaces each array in place by its gathered form. On a failure the arrays before the failing
// one are already reordered, so the caller must not go on using the vector.
arrow::Status TakeAll(arrow::ArrayVector& arrays, const std::shared_ptr<arrow::Array>& indices) {
  for (auto& array : arrays) {
    ARROW_ASSIGN_OR_RAISE(array, TakeArray(array, indices));
  }
  return arrow::Status::OK();
}

// The positions 0 .. n - 1 with the last one moved to `rank`.
arrow::Result<std::shared_ptr<arrow::Array>> NullGroupAt(int64_t n, int64_t rank) {
  // For n = 5 and rank = 2 the result is 0, 1, 4, 2, 3. The rank must lie in 0 .. n - 1, where n -
  // 1 gives the identity; the -1 that merges store when there is no null group is not a valid rank
  // here.
  std::vector<int64_t> order;
  order.reserve(static_cast<size_t>(n));
  for (int64_t g = 0; g < rank; ++g) order.push_back(g);
  order.push_back(n - 1);
  for (int64_t g = rank; g < n - 1; ++g) order.push_back(g);
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int64(), n, {nullptr, arrow::Buffer::FromVector(std::move(order))}, 0));
}

namespace {

// ---------------------------------------------------------------------------------------
// Key-slice merge.

// Per slice, its groups' global ids: one buffer of `Id` per slice.
template <typename Id>
arrow::Result<std::vector<std::shared_ptr<arrow::Buffer>>> AllocateSliceIds(
    const std::vector<KeyArrays>& slices) {
  std::vector<std::shared_ptr<arrow::Buffer>> buffers;
  for (const auto& slice : slices) {
    // The length of the first key stands for the slice, which holds because mergeKeySlices has
    // checked that all keys of a slice are equally long. The buffer must later be read with the
    // same Id type.
    ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<Id>(slice[0]->length));
    buffers.push_back(std::move(ids));
  }
  return buffers;
}

// The one-key merges read a true result as exactly one null row, placed last, and subtract one
// from the length to get the count of real keys.
bool HasNullGroup(const arrow::ArrayData& keys) { return keys.GetNullCount() > 0; }

// Orders the merged groups by key: the keys gathered, every slice's ids renumbered.
arrow::Status SortMerged(MergedKeys& merged, const std::vector<KeyArrays>& slices,
                         const std::vector<std::shared_ptr<arrow::Buffer>>& ids,
                         const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto order, GroupOrder(merged.keys, options));
  const auto* positions = order->data()->GetValues<uint64_t>(1);
  const int64_t n = order->length();
  std::vector<int64_t> rank(static_cast<size_t>(n));
  // Inverts the order: positions says which old group stands at each place, rank says where each
  // old group went. With the order 2, 0, 1, rank becomes 1, 2, 0, so a slice id of 2 turns into 0.
  for (int64_t p = 0; p < n; ++p) rank[positions[p]] = p;
  for (size_t s = 0; s < slices.size(); ++s) {
    // The buffers are read as int64 here, so only merges that allocated int64 ids may call this;
    // MergeFixedRange writes ids of its key type and stays away from it.
    int64_t* slice_ids = MutableIds<int64_t>(ids[s]);
    for (int64_t j = 0; j < slices[s][0]->length; ++j) slice_ids[j] = rank[static_cast<size_t>(slice_ids[j])];
  }
  // The keys are gathered with the same order that renumbered the ids. Doing only one of the two
  // would leave ids pointing at the wrong keys.
  for (auto& key : merged.keys) {
    ARROW_ASSIGN_OR_RAISE(auto taken, TakeArray(arrow::MakeArray(key), order));
    key = taken->data();
  }
  // The place of the first null row among the groups means nothing once they are sorted, so it is
  // cleared.
  merged.null_rank = -1;
  return arrow::Status::OK();
}

// Packs each slice's ids into a grouper. The merged keys must be complete by now, because the
// group count, null group included, is read from them; each grouper gets that global count even if
// its slice holds only some of the groups.
template <typename Id>
void SetGroupers(MergedKeys& merged, const std::vector<KeyArrays>& slices,
                 std::vector<std::shared_ptr<arrow::Buffer>> ids) {
  const int64_t num_groups = merged.keys[0]->length;
  for (size_t s = 0; s < slices.size(); ++s) {
    TargetGrouper grouper;
    grouper.ids = IdArray<Id>(std::move(ids[s]), slices[s][0]->length);
    grouper.num_groups = num_groups;
    merged.groupers.push_back(std::move(grouper));
  }
}

// One key by hash: every slice's non-null keys through one grouper; every slice's null
// group to the global null group, the last.
template <typename Grouper>
arrow::Result<MergedKeys> MergeHashed(Grouper& grouper, const std::vector<KeyArrays>& slices,
                                      const std::vector<int64_t>& null_ranks,
                                      const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateSliceIds<int64_t>(slices));
  // Every slice's groups are among the global ones: room for the largest slice at once.
  int64_t largest = 0;
  for (const auto& slice : slices) largest = std::max(largest, slice[0]->length);
  // This is only a lower bound on the global count; the table may still have to grow when slices
  // hold different keys.
  grouper.Reserve(largest);
  MergedKeys merged;
  bool any_null = false;
  for (size_t s = 0; s < slices.size(); ++s) {
    const auto& keys = slices[s][0];
    const bool null_group = HasNullGroup(*keys);
    // The null row is held back from the grouper, and its id is filled in after the loop, when the
    // last global id is known.
    const int64_t n = keys->length - (null_group ? 1 : 0);
    int64_t* out = MutableIds<int64_t>(ids[s]);
    // The first null row of the input lies in the first slice with a null group, after
    // that slice's first null_rank groups.
    int64_t split = n;
    // Only the first slice with a null group can fix the null's place, and only if the caller gave
    // it a rank; a missing or negative entry leaves the slice in one piece.
    const bool first_null = null_group && !any_null && s < null_ranks.size() && null_ranks[s] >= 0;
    if (first_null) split = std::min(null_ranks[s], n);
    // The slice is grouped in two calls so that the grouper's size can be read between them. Say
    // slice 0 has keys 5, 7 and slice 1 has 7, 9, 4, null with null rank 2. After 7 and 9 the size
    // is 3, so null_rank is 3; then 4 takes id 3 and the null group id 4. The null thus belongs
    // before key 4 in order of first appearance.
    ARROW_RETURN_NOT_OK(grouper.Group(*keys->Slice(0, split), out));
    if (first_null) merged.null_rank = grouper.size();
    ARROW_RETURN_NOT_OK(grouper.Group(*keys->Slice(split, n - split), out + split));
    any_null |= null_group;
  }
  // One grouper has seen all slices, so equal keys already share an id, and this call closes the
  // key array with the null group if any slice had one.
  ARROW_ASSIGN_OR_RAISE(auto key_array, grouper.Finish(any_null));
  merged.keys = {std::move(key_array)};
  const int64_t num_groups = merged.keys[0]->length;
  for (size_t s = 0; s < slices.size(); ++s) {
    // This has to wait for Finish: while later slices can still add keys, the last id is not
    // settled.
    if (HasNullGroup(*slices[s][0])) MutableIds<int64_t>(ids[s])[slices[s][0]->length - 1] = num_groups - 1;
  }
  if (!any_null) merged.null_rank = -1;
  // The null ids written above are renumbered along with the others, so the sort has to come after
  // them.
  if (options.sort) ARROW_RETURN_NOT_OK(SortMerged(merged, slices, ids, options));
  SetGroupers<int64_t>(merged, slices, std::move(ids));
  return merged;
}

// One utf8 key of ShortKeys under `sort`. One table of all groups outgrows the caches when
// the groups are many, and one thread would run every slice's keys through it. Here every
// slice deals its keys into hash parts; one task per part merges the part's keys with a
// table of its own and orders them; a key's rank is its place in its part plus the keys of
// the other parts below it; every slice's ids become ranks.
arrow::Result<MergedKeys> MergeShortStringsSorted(const std::shared_ptr<arrow::DataType>& type,
                                                  const std::vector<KeyArrays>& slices) {
  constexpr int kPartBits = 4;
  constexpr size_t kParts = size_t{1} << kPartBits;
  using Order = std::pair<uint64_t, uint64_t>;
  // A hash of its own: the parts' tables slot keys by ShortKeyTable's.
  const auto part_of = [](const ShortKey& key) {
    // The product's top four bits depend on the whole mix, and the shift by 60 leaves a part from
    // 0 to 15. Equal keys get the same part in every slice, so no key is counted in two parts; the
    // rank sums below rely on this.
    return static_cast<uint8_t>(((key.lo ^ (key.hi * 0xff51afd7ed558ccdull)) * 0xc4ceb9fe1a85ec53ull) >>
                                (64 - kPartBits));
  };
  const auto valid_groups = [&](size_t s) { return slices[s][0]->length - (HasNullGroup(*slices[s][0]) ? 1 : 0); };
  const auto slice_count = static_cast<int>(slices.size());
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateSliceIds<int64_t>(slices));

  // Per slice: each group's part, and per part its keys, then their local ids there.
  struct Dealt {
    // parts has one entry per non-null group in slice order, while keys[p] and locals[p] run in
    // step with each other. The k-th group with part p therefore owns entry k of both lists, which
    // is how the last step finds its way back without storing positions.
    std::vector<uint8_t> parts;
    std::vector<ShortKey> keys[kParts];
    std::vector<int32_t> locals[kParts];
  };
  std::vector<Dealt> dealt(slices.size());
  // Each task writes only its own slice's entry in a vector that is already at full size, so no
  // lock is needed.
  ARROW_RETURN_NOT_OK(ParallelFor(slice_count, [&](int s) -> arrow::Status {
    const auto n = valid_groups(static_cast<size_t>(s));
    const KeyBytes<arrow::StringBuilder> values(*slices[static_cast<size_t>(s)][0]);
    Dealt& out = dealt[static_cast<size_t>(s)];
    out.parts.resize(static_cast<size_t>(n));
    // Reserves a quarter more than an even share: 1600 keys give 100 per part, and 125 are
    // reserved. A less even deal only costs a reallocation.
    for (auto& keys : out.keys) keys.reserve(static_cast<size_t>(n) / kParts * 5 / 4);
    for (int64_t j = 0; j < n; ++j) {
      const ShortKey key = ShortKey::Of(values[j], values.end);
      const uint8_t p = part_of(key);
      out.parts[static_cast<size_t>(j)] = p;
      out.keys[p].push_back(key);
    }
    return arrow::Status::OK();
  }));

  // Per part: its distinct keys by local id, and their byte orders ascending with the ids.
  std::vector<std::vector<ShortKey>> part_keys(kParts);
  std::vector<std::vector<std::pair<Order, int32_t>>> part_sorted(kParts);
  // The tasks are split by part here, not by slice. A task reads keys[p] and fills locals[p] of
  // every slice, and no other task touches those lists.
  ARROW_RETURN_NOT_OK(ParallelFor(static_cast<int>(kParts), [&](int p) -> arrow::Status {
    ShortKeyTable<int32_t> table;
    auto& keys = part_keys[static_cast<size_t>(p)];
    for (auto& slice : dealt) {
      const auto& dealt_keys = slice.keys[p];
      auto& locals = slice.locals[p];
      locals.resize(dealt_keys.size());
      for (size_t k = 0; k < dealt_keys.size(); ++k) {
        locals[k] = table.FindOrAppend(dealt_keys[k]);
        // The table hands out ids in order of first sight, so an id equal to the current key count
        // marks a new key. The comparison must come before the push, which keeps the list index
        // equal to the id.
        if (locals[k] == static_cast<int32_t>(keys.size())) keys.push_back(dealt_keys[k]);
      }
    }
    auto& sorted = part_sorted[static_cast<size_t>(p)];
    sorted.reserve(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) sorted.push_back({keys[k].ByteOrder(), static_cast<int32_t>(k)});
    // Local ids stay in order of first sight; only this list is in key order, and each entry
    // carries the id that leads back to its key.
    std::sort(sorted.begin(), sorted.end());
    return arrow::Status::OK();
  }));

  // Ranks: a key's place in its part plus, for every other part, the keys there below it
  // (no key lies in two parts), counted by walking both orders once.
  std::vector<std::vector<int64_t>> ranks(kParts);
  int64_t num_keys = 0;
  for (const auto& keys : part_keys) num_keys += static_cast<int64_t>(keys.size());
  // Sized up front because the tasks below write to scattered places in it.
  std::vector<ShortKey> ordered(static_cast<size_t>(num_keys));
  ARROW_RETURN_NOT_OK(ParallelFor(static_cast<int>(kParts), [&](int p) -> arrow::Status {
    const auto& mine = part_sorted[static_cast<size_t>(p)];
    std::vector<int64_t> below(mine.size());
    // A key's place in its own part counts the smaller keys there; the other parts are added next.
    // With part 0 holding a, d and part 1 holding b, c, e, part 0 starts at 0, 1 and adds 0, 2 to
    // reach 0, 3; part 1 starts at 0, 1, 2 and adds 1, 1, 2 to reach 1, 2, 4.
    for (size_t k = 0; k < mine.size(); ++k) below[k] = static_cast<int64_t>(k);
    for (size_t q = 0; q < kParts; ++q) {
      if (q == static_cast<size_t>(p)) continue;
      const auto& theirs = part_sorted[q];
      // The cursor never moves back for the next key, since both lists ascend; this makes each
      // pair of parts one linear walk.
      size_t c = 0;
      for (size_t k = 0; k < mine.size(); ++k) {
        while (c < theirs.size() && theirs[c].first < mine[k].first) ++c;
        below[k] += static_cast<int64_t>(c);
      }
    }
    auto& rank = ranks[static_cast<size_t>(p)];
    rank.resize(mine.size());
    for (size_t k = 0; k < mine.size(); ++k) {
      const auto local = static_cast<size_t>(mine[k].second);
      // Stored by local id, not by sorted place, because the slices know their keys only by local
      // id.
      rank[local] = below[k];
      // The ranks of all parts together are a permutation of 0 .. num_keys - 1, so no two tasks
      // write the same slot.
      ordered[static_cast<size_t>(below[k])] = part_keys[static_cast<size_t>(p)][local];
    }
    return arrow::Status::OK();
  }));

  bool any_null = false;
  for (const auto& slice : slices) any_null |= HasNullGroup(*slice[0]);
  MergedKeys merged;
  ARROW_ASSIGN_OR_RAISE(auto key_array, KeyArrayOf<arrow::StringBuilder>(type, ordered, any_null));
  merged.keys = {std::move(key_array)};

  // The id just past the last real key, which puts the null group last as GroupOrder does.
  const int64_t null_group = num_keys;
  ARROW_RETURN_NOT_OK(ParallelFor(slice_count, [&](int s) -> arrow::Status {
    const Dealt& slice = dealt[static_cast<size_t>(s)];
    int64_t* out = MutableIds<int64_t>(ids[static_cast<size_t>(s)]);
    // One cursor per part replays the deal. For groups with parts 3, 7, 3, the third group reads
    // entry 1 of part 3's locals, because the first already used entry 0.
    size_t next[kParts] = {};
    for (size_t j = 0; j < slice.parts.size(); ++j) {
      const uint8_t p = slice.parts[j];
      out[j] = ranks[p][static_cast<size_t>(slice.locals[p][next[p]++])];
    }
    // Only non-null groups were dealt, so a list shorter than the slice means that the slice ends
    // in its null group.
    if (static_cast<int64_t>(slice.parts.size()) < slices[static_cast<size_t>(s)][0]->length) {
      out[slice.parts.size()] = null_group;
    }
    return arrow::Status::OK();
  }));
  // The ids are already ranks and the keys already ordered, so SortMerged is not needed on this
  // path.
  SetGroupers<int64_t>(merged, slices, std::move(ids));
  return merged;
}

// One numeric key: the slices' keys through a dense table when their range allows one.
template <typename T>
arrow::Result<MergedKeys> MergeNumeric(const std::vector<KeyArrays>& slices, const std::vector<int64_t>& null_ranks,
                                       const GroupByAggregateOptions& options) {
  arrow::ArrayVector arrays;
  for (const auto& slice : slices) arrays.push_back(arrow::MakeArray(slice[0]));
  // The range is taken over all slices at once, since one table has to hold every slice's keys.
  // Without a usable range the hash grouper below takes over, through the same MergeHashed.
  if (const auto range = DenseRangeOf<T>(arrow::ChunkedArray(std::move(arrays), TypeOf<T>()), kMaxDenseRange)) {
    DenseKeyGrouper<T, int64_t> grouper(*range);
    return MergeHashed(grouper, slices, null_ranks, options);
  }
  NumericKeyGrouper<T, int64_t> grouper;
  return MergeHashed(grouper, slices, null_ranks, options);
}

// One key by fixed range: the global key array spans the range, its used flags the union
// of the slices'.
template <typename T>
arrow::Result<MergedKeys> MergeFixedRange(const std::vector<KeyArrays>& slices,
                                          const GroupByAggregateHint& hint) {
  // Ids here are computed from the key values instead of looked up, so the range must be known
  // before any key is read. Neither first appearance nor the sort option plays a part: the id
  // follows the key's distance from the minimum, with the null group last.
  const auto hinted = HintRange(hint);
  if (!hinted) return arrow::Status::Invalid("fixed-range grouping needs a key range");
  const auto range = MakeFixedRange<T>(hinted->first, hinted->second);
  if (!range) return arrow::Status::Invalid("the fixed key range cannot hold the keys");
  ARROW_ASSIGN_OR_RAISE(auto builder, FixedRangeKeyBuilder::Make(*range));
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateSliceIds<T>(slices));
  bool any_null = false;
  uint8_t* used = builder.used->mutable_data();
  for (size_t s = 0; s < slices.size(); ++s) {
    const arrow::ArrayData& keys = *slices[s][0];
    // The flags tell which keys of the range really occur, so there must be one per row, null row
    // included.
    if (keys.child_data.empty() || keys.child_data[0]->length != keys.length) {
      return arrow::Status::Invalid("a fixed-range key array without its used flags");
    }
    const bool null_group = HasNullGroup(keys);
    any_null |= null_group;
    const int64_t n = keys.length - (null_group ? 1 : 0);
    const T* values = keys.GetValues<T>(1);
    const arrow::ArrayData& flags = *keys.child_data[0];
    T* out = MutableIds<T>(ids[s]);
    for (int64_t j = 0; j < n; ++j) {
      // A key below the minimum gives a negative difference that wraps to a huge unsigned number,
      // so the single comparison below catches both ends. With minimum 10 and size 5, key 12 gets
      // id 2, while 9 and 15 are both refused.
      const auto id = static_cast<uint64_t>(static_cast<int64_t>(values[j]) - range->min);
      if (id >= static_cast<uint64_t>(range->size)) {
        return arrow::Status::Invalid("a key lies outside the fixed key range");
      }
      out[j] = static_cast<T>(id);
      // Bits are only ever set, which yields the union over the slices. A key whose flag is off
      // still gets its id, but does not mark the group as used.
      if (bit_util::GetBit(flags.buffers[1]->data(), flags.offset + j)) {
        bit_util::SetBit(used, static_cast<int64_t>(id));
      }
    }
  }
  MergedKeys merged;
  ARROW_ASSIGN_OR_RAISE(auto key_array, builder.template Finish<T>(any_null));
  merged.keys = {std::move(key_array)};
  const int64_t num_groups = merged.keys[0]->length;
  for (size_t s = 0; s < slices.size(); ++s) {
    // The null id follows the whole range, used or not, so it is taken from the length of the
    // finished key array.
    if (HasNullGroup(*slices[s][0])) MutableIds<T>(ids[s])[slices[s][0]->length - 1] = static_cast<T>(num_groups - 1);
  }
  SetGroupers<T>(merged, slices, std::move(ids));
  return merged;
}

// The slices' keys are of their pair types (PairKeyType), grouped as (A, B) (swapped with
// `swap`); the merged keys go back to `types`.
template <typename A, typename B>
arrow::Result<MergedKeys> mergeDoubleKeySlices(const std::vector<KeyArrays>& slices, bool swap,
                                               const std::shared_ptr<arrow::DataType> (&types)[2],
                                               const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateSliceIds<int64_t>(slices));
  bool has_nulls = false;
  // Nulls in either key of any slice count, because the one grouper is set up for nulls before it
  // sees the first slice.
  for (const auto& slice : slices) has_nulls |= HasNullGroup(*slice[0]) || HasNullGroup(*slice[1]);
  DoubleKeyGrouper<A, B> grouper(has_nulls, options.dropna);
  // With a swap, the second key is passed first so that the arrays match the template order A, B;
  // the merged keys are swapped back below.
  const size_t first = swap ? 1 : 0;
  for (size_t s = 0; s < slices.size(); ++s) {
    // The same grouper takes all slices in turn, so a pair seen in an earlier slice keeps its id.
    ARROW_RETURN_NOT_OK(grouper.create(MutableIds<int64_t>(ids[s]), *slices[s][first], *slices[s][1 - first],
                                       slices[s][0]->length));
  }
  MergedKeys merged;
  ARROW_ASSIGN_OR_RAISE(merged.keys, grouper.finishBuilder());
  if (swap) std::swap(merged.keys[0], merged.keys[1]);
  for (size_t k = 0; k < 2; ++k) {
    // Runs after the swap, since types is in the caller's key order, and before the sort, which
    // then works on the caller's key types.
    ARROW_ASSIGN_OR_RAISE(merged.keys[k], KeyValuesAs(merged.keys[k], types[k]));
  }
  if (options.sort) ARROW_RETURN_NOT_OK(SortMerged(merged, slices, ids, options));
  SetGroupers<int64_t>(merged, slices, std::move(ids));
  return merged;
}

}  // namespace

}  // namespace zuna::internal::groupby_detail

namespace zuna::internal {

using namespace groupby_detail;

arrow::Result<MergedKeys> mergeKeySlices(const std::vector<KeyArrays>& slice_keys,
                                         const std::vector<int64_t>& null_ranks,
                                         const GroupByAggregateOptions& options,
                                         const GroupByAggregateHint& hint) {
  // The checks below and the dispatch take their types from the first slice, so there must be one.
  if (slice_keys.empty()) return arrow::Status::Invalid("mergeKeySlices: no slice to merge");
  const size_t num_keys = slice_keys[0].size();
  for (const auto& slice : slice_keys) {
    bool same = slice.size() == num_keys;
    for (size_t k = 0; same && k < num_keys; ++k) {
      // The size test comes first and the null test before any dereference. The first slice is
      // also compared with itself, which catches its null entries before later slices are measured
      // against it.
      same = slice[k] != nullptr && slice[k]->type->Equals(*slice_keys[0][k]->type) &&
             slice[k]->length == slice[0]->length;
    }
    if (!same) return arrow::Status::Invalid("mergeKeySlices: slices with different keys");
  }
  if (num_keys == 2) {
    const auto& type0 = *slice_keys[0][0]->type;
    const auto& type1 = *slice_keys[0][1]->type;
    if (!IsNumericKey(type0) || !IsNumericKey(type1)) return UnsupportedPair(type0, type1);
    const std::shared_ptr<arrow::DataType> types[2] = {slice_keys[0][0]->type, slice_keys[0][1]->type};
    // Each pair type depends on both key types, hence the two calls with the arguments exchanged.
    const std::shared_ptr<arrow::DataType> pair_types[2] = {PairKeyType(type0, type1), PairKeyType(type1, type0)};
    std::vector<KeyArrays> pairs;
    pairs.reserve(slice_keys.size());
    for (const auto& slice : slice_keys) {
      KeyArrays pair(2);
      for (size_t k = 0; k < 2; ++k) {
        // All slices are converted to the same pair types, so the single grouper chosen below fits
        // each of them; the original types are kept to convert the merged keys back.
        ARROW_ASSIGN_OR_RAISE(pair[k], KeyValuesAs(slice[k], pair_types[k]));
      }
      pairs.push_back(std::move(pair));
    }
    return VisitKeyPair(*pair_types[0], *pair_types[1], [&](auto a, auto b, bool swap) {
      using A = typename decltype(a)::CType;
      using B = typename decltype(b)::CType;
      return mergeDoubleKeySlices<A, B>(pairs, swap, types, options);
    });
  }
  // Slices without any key pass the checks above and end here too, so the accesses to key 0 below
  // are valid.
  if (num_keys != 1) return arrow::Status::NotImplemented("MultiKey is disabled");
  const auto& type = slice_keys[0][0]->type;
  // Consulted only for integer keys further down; strings, fixed-size keys, floats and key pairs
  // take their usual merge whatever the mode.
  const bool fixed_range = options.key_grouping_mode == kFixedRange;
  switch (type->id()) {
    case arrow::Type::STRING: {
      arrow::ArrayVector arrays;
      for (const auto& slice : slice_keys) arrays.push_back(arrow::MakeArray(slice[0]));
      // Tested over all slices together: a single string that does not fit, in any slice, sends
      // every slice to the general string grouper.
      if (FitsShortKeys<arrow::StringBuilder>(arrow::ChunkedArray(std::move(arrays), type))) {
        // Few keys merge faster on this thread than the parallel merge's tasks start.
        constexpr int64_t kFewKeys = int64_t{1} << 15;
        // Counts the slices' groups with repeats and nulls, not distinct keys. Four slices of
        // 10,000 groups make 40,000, above the limit of 32,768, and take the parallel merge if
        // sorting is on.
        int64_t keys = 0;
        for (const auto& slice : slice_keys) keys += slice[0]->length;
        // Reserved for sorted results, because that merge numbers groups by key rank and does not
        // track where the first null appeared.
        if (options.sort && keys > kFewKeys) return MergeShortStringsSorted(type, slice_keys);
        ShortKeyGrouper<arrow::StringBuilder, int64_t> grouper(type);
        return MergeHashed(grouper, slice_keys, null_ranks, options);
      }
      BinaryKeyGrouper<arrow::StringBuilder, int64_t> grouper(type);
      return MergeHashed(grouper, slice_keys, null_ranks, options);
    }
    default:
      break;
  }
  if (IsFixedSizeKey(*type)) {
    BinaryKeyGrouper<arrow::FixedSizeBinaryBuilder, int64_t> grouper(type);
    return MergeHashed(grouper, slice_keys, null_ranks, options);
  }
  return VisitType<SignedNumericTypes32Or64>(
      *type,
      [&](auto tag) -> arrow::Result<MergedKeys> {
        using T = typename decltype(tag)::CType;
        // Decided at compile time, so MergeFixedRange is not instantiated for floating-point keys,
        // whose values could not serve as ids.
        if constexpr (std::is_integral_v<T>) {
          if (fixed_range) return MergeFixedRange<T>(slice_keys, hint);
        }
        return MergeNumeric<T>(slice_keys, null_ranks, options);
      },
      [&]() -> arrow::Result<MergedKeys> {
        // Reached by types that are neither strings, fixed-size keys nor in the visited numeric
        // list; they yield an error instead of a merge.
        return arrow::Status::NotImplemented("MergeKeySlicesVisitor: not implemented for ", type->ToString());
      });
}

}  // namespace zuna::internal
