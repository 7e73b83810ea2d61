/*
 * Builds a boolean mask marking the first or last n rows of each group, and filters value columns
 * with it. The public head and tail functions differ only in a flag and meet in
 * GroupByHeadOrTailMask, which settles the trivial cases, unifies dictionaries and then takes one
 * of two paths. If a key column is splittable, row numbers come back listed per group and the
 * wanted ends of the lists are set in a bitmap; otherwise each row gets a group id and a counting
 * pass sets the bits. Both paths start from a zeroed bitmap, so a row that neither picks stays
 * false.
 */
#include "zuna/src/zuna/groupby/head_tail.h"

#include <cstdint>
#include <limits>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/groupby/group_rows.h"
#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/sort/argsplit.h"

namespace zuna {

using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

namespace {

// A boolean column of `length` rows in one chunk over `bits` (no validity bitmap).
std::shared_ptr<arrow::ChunkedArray> MaskColumn(std::shared_ptr<arrow::Buffer> bits, int64_t length) {
  return std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::BooleanArray>(length, std::move(bits)));
}

// Split path: per list of a group's row numbers (ascending), the first or last n of them.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> calculate_filter_mask(
    const std::shared_ptr<arrow::ChunkedArray>& lists, int64_t n, int64_t length, bool head) {
  // The type check must come before the workers start, because they cast each chunk to a list of
  // int64 without looking again.
  for (const auto& chunk : lists->chunks()) {
    if (chunk->type_id() != arrow::Type::LIST ||
        static_cast<const arrow::ListType&>(*chunk->type()).value_type()->id() != arrow::Type::INT64) {
      return arrow::Status::Invalid("hash_list of row numbers must be list<int64>, got ", chunk->type()->ToString());
    }
  }
  // -INT64_MIN does not exist; any group is smaller than INT64_MAX anyway.
  const int64_t m = n == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -n;
  // One vector per chunk, so that parallel workers never write to the same one and need no lock.
  std::vector<std::vector<int64_t>> picked(static_cast<size_t>(lists->num_chunks()));
  ARROW_RETURN_NOT_OK(internal::ParallelFor(lists->num_chunks(), [&](int c) -> arrow::Status {
    const auto& list = static_cast<const arrow::ListArray&>(*lists->chunk(c));
    const int64_t* rows = static_cast<const arrow::Int64Array&>(*list.values()).raw_values();
    auto& out = picked[static_cast<size_t>(c)];
    // Row numbers spanned by this chunk's lists. A sliced list array may start at an offset above
    // 0, so the first offset is subtracted.
    const int64_t held = list.length() == 0 ? 0 : list.value_offset(list.length()) - list.value_offset(0);
    int64_t most = held;
    // For positive n no more than n rows per list are kept, which allows a smaller reservation.
    // Comparing with held / n first keeps the product from overflowing: 3 lists holding 10 rows
    // with n = 2 give 3 <= 5, so 6 is reserved; a huge n makes held / n zero and the bound stays
    // at held.
    if (n > 0 && list.length() <= held / n) most = list.length() * n;
    out.reserve(static_cast<size_t>(most));
    for (int64_t j = 0; j < list.length(); ++j) {
      const int64_t s = list.value_offset(j), e = list.value_offset(j + 1), size = e - s;
      int64_t from = s, to = e;
      // A group with no more than n rows is kept whole. With size 5 and n = 2, head takes offsets
      // s to s + 2 and tail takes e - 2 to e.
      if (n > 0) {
        if (size > n) {
          from = head ? s : e - n;
          to = head ? s + n : e;
        }
      } else if (size <= m) {
        // Dropping m rows leaves nothing of a group this small; without the skip, the range below
        // could end before it starts.
        continue;
      } else {
        // With size 5 and n = -2, m is 2: head keeps the first three rows and tail the last three.
        from = head ? s : s + m;
        to = head ? e - m : e;
      }
      out.insert(out.end(), rows + from, rows + to);
    }
    return arrow::Status::OK();
  }));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        arrow::AllocateEmptyBitmap(length, EngineMemoryPool()));
  uint8_t* data = bits->mutable_data();
  // The bits are set by one thread after the parallel part: rows of different groups can share a
  // byte, and SetBit reads and rewrites the whole byte.
  for (const auto& rows : picked) {
    for (int64_t r : rows) {
      // Checked before the write, since a row number outside the column would touch memory beyond
      // the bitmap.
      if (r < 0 || r >= length) return arrow::Status::Invalid("hash_list gave row number ", r, " out of range");
      arrow::bit_util::SetBit(data, r);
    }
  }
  return MaskColumn(std::move(bits), length);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SplitHeadOrTailMask(const Columns& keys, int64_t n, bool dropna,
                                                                        bool head) {
  // The result holds the lists of row numbers at index keys.size(). The mask's length comes from
  // the key column and not from the lists, as rows left out of every list still need a false
  // entry.
  ARROW_ASSIGN_OR_RAISE(auto grouped, internal::ListGroupRows(keys, dropna, false, GroupByAggregateOptions::SplitAndArrow));
  return calculate_filter_mask(grouped[keys.size()], n, keys[0]->length(), head);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GrouperHeadOrTailMask(const Columns& keys, int64_t n,
                                                                          bool dropna, bool use_threads, bool head) {
  ARROW_ASSIGN_OR_RAISE(auto rechunked, internal::RechunkChunkedArraysConsistently(keys, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(internal::RowGroups groups, internal::GroupRowsByGrouper(rechunked, rechunked[0], dropna, use_threads, "GroupByHeadOrTailMask"));
  ZUNA_LOG(4) << "GroupByHeadOrTailMask: CalculateFilterIndex: \n";
  const int64_t length = groups.ids->length();
  // Turns both signs of n into one rule: a row is kept while fewer than limit[g] rows of its group
  // have been met.
  std::vector<int64_t> limit(groups.sizes.size(), n);
  // size + n for negative n: at least INT64_MIN, no overflow.
  if (n < 0) {
    // A group of 5 with n = -2 gets limit 3. A group of 1 gets -1, which no count is below, so
    // none of its rows are kept.
    for (size_t g = 0; g < limit.size(); ++g) limit[g] = groups.sizes[g] + n;
  }
  std::vector<int64_t> taken(groups.sizes.size(), 0);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        arrow::AllocateEmptyBitmap(length, EngineMemoryPool()));
  uint8_t* data = bits->mutable_data();
  const uint32_t* ids = groups.ids->raw_values();
  for (int64_t i = 0; i < length; ++i) {
    // Tail walks the rows backwards, so the first rows it meets in a group are the group's last
    // ones and the same counting serves both directions.
    const int64_t r = head ? i : length - 1 - i;
    const uint32_t g = ids[r];
    if (!groups.dropped(g) && taken[g] < limit[g]) arrow::bit_util::SetBit(data, r);
    // Counted for dropped groups and beyond the limit too, so taken needs an entry for every id
    // that occurs.
    ++taken[g];
  }
  return MaskColumn(std::move(bits), length);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByHeadOrTailMask(const Columns& keys, int64_t n,
                                                                          bool dropna, bool use_threads, bool head) {
  ZUNA_LOG(4) << "GroupByHeadOrTailMask: Begin\n";
  // Must precede the next line, which reads keys[0].
  if (keys.empty()) return arrow::Status::Invalid(internal::kNoGroupKeys);
  // The split path relies on this early return: it treats any n that is not positive as "drop -n
  // rows", so 0 would keep every row there instead of none.
  if (n == 0) return MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), keys[0], use_threads);
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  std::shared_ptr<arrow::ChunkedArray> mask;
  // One splittable key is enough to send the whole set of keys down the split path.
  if (!internal::FindSplittableArrays(unified).empty()) {
    ARROW_ASSIGN_OR_RAISE(mask, SplitHeadOrTailMask(unified, n, dropna, head));
  } else {
    ARROW_ASSIGN_OR_RAISE(mask, GrouperHeadOrTailMask(unified, n, dropna, use_threads, head));
  }
  ZUNA_LOG(4) << "GroupByHeadOrTailMask: Finish\n";
  return mask;
}

// The value columns reduced to the rows the head or tail mask keeps.
arrow::Result<Columns> GroupByHeadOrTail(const Columns& values, const Columns& keys, int64_t n, bool dropna,
                                         bool use_threads, bool head) {
  ARROW_ASSIGN_OR_RAISE(auto mask, GroupByHeadOrTailMask(keys, n, dropna, use_threads, head));
  const FilterOptions options{.return_positions = false, .use_threads = use_threads, .allow_null_mask = true};
  return FilterColumns(values, mask, &options);
}

}  // namespace

arrow::Result<Columns> GroupByHead(const Columns& values, const Columns& keys, int64_t n, bool dropna,
                                   bool use_threads) {
  return GroupByHeadOrTail(values, keys, n, dropna, use_threads, true);
}

arrow::Result<Columns> GroupByTail(const Columns& values, const Columns& keys, int64_t n, bool dropna,
                                   bool use_threads) {
  return GroupByHeadOrTail(values, keys, n, dropna, use_threads, false);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByHeadMask(const Columns& keys, int64_t n, bool dropna,
                                                                    bool use_threads) {
  return GroupByHeadOrTailMask(keys, n, dropna, use_threads, true);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByTailMask(const Columns& keys, int64_t n, bool dropna,
                                                                    bool use_threads) {
  return GroupByHeadOrTailMask(keys, n, dropna, use_threads, false);
}

}  // namespace zuna
