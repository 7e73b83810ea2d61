/*
 * Shifts by building one row index and taking it from every value column. The rows are grouped by
 * key, each group's row numbers are laid out in one shared array in row order, and each row then
 * looks up the entry `periods` places away in its group's stretch. Where that place falls outside
 * the group, or the group is dropped, the index is null and so is the result.
 */
#include "zuna/src/zuna/groupby/shift.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/groupby/group_rows.h"
#include "zuna/src/zuna/rows/take.h"
#include "zuna/src/zuna/common/repeated_columns.h"

namespace zuna {

using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

arrow::Result<Columns> GroupByShift(const Columns& values, const Columns& keys, int64_t periods, bool dropna,
                                    bool use_threads) {
  if (keys.empty()) return arrow::Status::Invalid(internal::kNoGroupKeys);
  // Nothing to move: the columns as they are (a categorical keeps its categories).
  if (periods == 0 || values.empty() || keys[0]->length() == 0) return values;
  ARROW_ASSIGN_OR_RAISE(auto unified_values, UnifyDictionaryChunkedArrays(values, nullptr, true));
  ARROW_ASSIGN_OR_RAISE(auto unified_keys, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  Columns both = unified_keys;
  // Keys come first, then values; the split after rechunking relies on that order.
  both.insert(both.end(), unified_values.begin(), unified_values.end());
  std::vector<uint64_t> index_map;
  // A column given more than once is rechunked once, and `index_map` puts it back in each of its
  // places.
  const Columns distinct = internal::RemoveDuplicatedChunkedArrays(both, index_map);
  ARROW_ASSIGN_OR_RAISE(auto rechunked, internal::RechunkChunkedArraysConsistently(distinct, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(both, internal::ReduplicateChunkedArrays(rechunked, index_map));
  const Columns rechunked_keys(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(keys.size()));
  ARROW_ASSIGN_OR_RAISE(internal::RowGroups groups,
                        internal::GroupRowsByGrouper(rechunked_keys, both[keys.size()], dropna, use_threads, "GroupByShift"));

  // Each group's rows listed once, in row order; row r takes the row |periods| before
  // (after) it in its own list.
  const int64_t length = groups.ids->length();
  const uint32_t* ids = groups.ids->raw_values();
  const size_t num_groups = groups.sizes.size();
  std::vector<int64_t> offsets(num_groups + 1, 0);
  // Sizes 3 and 2 give offsets 0, 3, 5: group g owns the slots from offsets[g] up to offsets[g +
  // 1].
  for (size_t g = 0; g < num_groups; ++g) offsets[g + 1] = offsets[g] + groups.sizes[g];
  // `members` has one slot per row, so the sizes must add up to the row count, dropped groups
  // included.
  if (offsets[num_groups] != length) return arrow::Status::Invalid("group sizes do not cover the rows");
  std::vector<int64_t> members(static_cast<size_t>(length));
  std::vector<int64_t> seen(num_groups, 0);
  // Ids 0, 1, 0, 0, 1 give members 0, 2, 3, 1, 4.
  for (int64_t r = 0; r < length; ++r) members[static_cast<size_t>(offsets[ids[r]] + seen[ids[r]]++)] = r;

  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> index_values,
                        arrow::AllocateBuffer(length * 8, EngineMemoryPool()));
  // The bitmap starts all zero, so only rows with a source need their bit set.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid,
                        arrow::AllocateEmptyBitmap(length, EngineMemoryPool()));
  auto* index = reinterpret_cast<int64_t*>(index_values->mutable_data());
  // The second pass counts again from zero, so that `k` is the row's place within its group.
  std::fill(seen.begin(), seen.end(), 0);
  int64_t nulls = 0;
  for (int64_t r = 0; r < length; ++r) {
    const uint32_t g = ids[r];
    const int64_t k = seen[g]++;
    const int64_t size = groups.sizes[g];
    // Compared without forming |periods|: INT64_MIN has no absolute value.
    const bool has_source =
        !groups.dropped(g) && (periods > 0 ? k >= periods : periods != std::numeric_limits<int64_t>::min() &&
                                                                size - 1 - k >= -periods);
    // In the example above, row 3 has k = 2, so periods = 1 reads members[1], row 2. The 0 stored
    // for a row without a source is only a filler under a null bit.
    index[r] = has_source ? members[static_cast<size_t>(offsets[g] + k - periods)] : 0;
    if (has_source) {
      arrow::bit_util::SetBit(valid->mutable_data(), r);
    } else {
      ++nulls;
    }
  }
  auto take_index = std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::Int64Array>(length, std::move(index_values), std::move(valid), nulls));
  // The index holds row numbers of the whole column, so it applies to the original `values`
  // whatever their chunks.
  return internal::TakeRandom(values, take_index, use_threads, false, false, false);
}

}  // namespace zuna
