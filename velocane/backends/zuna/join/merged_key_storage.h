// The storage of a merged key of texts of two dtypes (objects, pd.ArrowDtype, pandas' string
// dtype in Python's or Arrow's storage). The join matches such keys as objects where both sides
// have rows; elsewhere pandas coerces neither, and the key shows one side's dtype, storage and
// all, which the flags carried from the inputs (Arrow's storage from either side) do not tell.
#ifndef VELOCANE_BACKENDS_ZUNA_JOIN_MERGED_KEY_STORAGE_H_
#define VELOCANE_BACKENDS_ZUNA_JOIN_MERGED_KEY_STORAGE_H_

#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "velocane/backends/zuna/table/table.h"

namespace zunabe {

// Whether two merge keys hold texts of two dtypes: objects, pd.ArrowDtype, pandas' string
// dtype in Python's or in Arrow's storage.
bool TextKeysOfTwoDtypes(const Column& left, const Column& right);

// `output` (the merge of `left` and `right` on the keys `on`, `how` one of pandas' names) with
// each such key in the storage of the side it shows: the right key where a right or outer merge
// has no left rows, or a right merge no row of which has a left row; objects (no Arrow storage)
// where both sides have rows otherwise, or neither; the left key elsewhere.
arrow::Result<std::shared_ptr<ZunaTable>> WithMergedKeyStorages(
    const ZunaTable& left, const ZunaTable& right, const std::string& how,
    const std::vector<std::shared_ptr<velocane::ColumnName>>& on, std::shared_ptr<ZunaTable> output);

// `output` (the merge of `joined`'s keys against an index level: `left_index` with the key
// columns `right_on`, or `right_index` with `left_on`) with each key column shown in the storage
// the join gave it (its own, the level's, or pd.ArrowDtype of their common dtype), which the
// flags carried from a namesake of either side do not tell.
std::shared_ptr<ZunaTable> WithKeyStoragesAgainstLevels(const ZunaTable& joined, bool left_index, bool right_index,
                                                        const std::vector<std::shared_ptr<velocane::ColumnName>>& left_on,
                                                        const std::vector<std::shared_ptr<velocane::ColumnName>>& right_on,
                                                        std::shared_ptr<ZunaTable> output);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_JOIN_MERGED_KEY_STORAGE_H_
