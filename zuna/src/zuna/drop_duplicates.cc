/*
 * Finds rows whose keys repeat and either marks them or removes them. Both public functions get
 * one flag per row from DuplicateFlags, which numbers the key groups and then picks the surviving
 * row of each. Duplicated packs the flags into a boolean column, while DropDuplicates collects the
 * unflagged positions and takes those rows.
 */
#include "zuna/src/zuna/drop_duplicates.h"

#include <arrow/builder.h>

#include "zuna/src/zuna/group_ids.h"
#include "zuna/src/zuna/take.h"

namespace zuna {
namespace {

enum class Keep { First, Last, None };

arrow::Result<Keep> ParseKeep(const std::string& keep) {
  if (keep == "first") return Keep::First;
  if (keep == "last") return Keep::Last;
  if (keep == "none") return Keep::None;
  return arrow::Status::Invalid("DropDuplicates: unsupported keep");
}

// One flag per row: true for a duplicate.
arrow::Result<std::vector<bool>> DuplicateFlags(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                                                const DropDuplicatesOptions& options) {
  // Parsed before the keys are looked at, so a bad keep rule is the error reported even when the
  // keys are empty as well.
  ARROW_ASSIGN_OR_RAISE(Keep keep, ParseKeep(options.keep));
  if (keys.empty()) return arrow::Status::Invalid("DropDuplicates: keys are empty");
  // Both loops below use a row's id as an index without a null check, which relies on dropna=false
  // giving rows with null keys a group as well.
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, MakeGroupIds(keys, /*dropna=*/false, /*sort=*/false));
  const int64_t n = groups.ids->length();
  // Per group: the row that is kept (first or last member) and the member count.
  std::vector<int64_t> chosen(groups.num_groups, -1);
  std::vector<int64_t> count(groups.num_groups, 0);
  for (int64_t row = 0; row < n; ++row) {
    const uint32_t g = groups.ids->Value(row);
    ++count[g];
    // -1 means the group has not been met yet. Rows ascend, so First holds on to the earliest one
    // and Last is overwritten up to the final one.
    if (keep == Keep::Last || chosen[g] < 0) chosen[g] = row;
  }
  std::vector<bool> flags(static_cast<size_t>(n));
  for (int64_t row = 0; row < n; ++row) {
    const uint32_t g = groups.ids->Value(row);
    // Ids [0, 1, 0] give flags [false, false, true] for First, [true, false, false] for Last and
    // [true, false, true] for None.
    flags[static_cast<size_t>(row)] = keep == Keep::None ? count[g] > 1 : chosen[g] != row;
  }
  return flags;
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Duplicated(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& /*columns*/,
    const std::shared_ptr<arrow::ChunkedArray>& /*row_numbers*/,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const DropDuplicatesOptions* options) {
  const DropDuplicatesOptions defaults;
  ARROW_ASSIGN_OR_RAISE(std::vector<bool> flags, DuplicateFlags(keys, options ? *options : defaults));
  arrow::BooleanBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(flags.size())));
  // UnsafeAppend does no capacity check, so the Reserve for the full flag count has to come first.
  for (bool flag : flags) builder.UnsafeAppend(flag);
  ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(array));
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> DropDuplicates(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const DropDuplicatesOptions* options) {
  const DropDuplicatesOptions defaults;
  const DropDuplicatesOptions& o = options ? *options : defaults;
  ARROW_ASSIGN_OR_RAISE(std::vector<bool> flags, DuplicateFlags(keys, o));
  arrow::Int64Builder builder;
  for (size_t row = 0; row < flags.size(); ++row) {
    if (!flags[row]) ARROW_RETURN_NOT_OK(builder.Append(static_cast<int64_t>(row)));
  }
  ARROW_ASSIGN_OR_RAISE(auto positions, builder.Finish());
  // The positions come from the row loop, so they are ascending and never negative, and the checks
  // are switched off. The columns must be at least as long as the keys.
  return internal::Take(columns, std::make_shared<arrow::ChunkedArray>(std::move(positions)), o.use_threads,
                        /*check_boundary=*/false, /*check_negative=*/false, o.return_indices);
}

}  // namespace zuna
