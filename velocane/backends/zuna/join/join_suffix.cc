// The suffixes of labels that both sides of a join carry, and the result table of a join.
#include <utility>
#include <variant>

#include <arrow/api.h>

#include "velocane/backends/zuna/join/join_kernel.h"
#include "velocane/lib/metadata/join.h"
#include "velocane/lib/scalar.h"

namespace zunabe {
namespace internal {
namespace {

using velocane::ColumnName;
using velocane::ColumnNameLevel;

// Wraps a lone level as a full column name, the form in which the overlap set is filled and
// searched.
std::shared_ptr<ColumnName> SingleOf(const ColumnNameLevel& level) {
  return std::make_shared<ColumnName>(velocane::VectorOrScalarOf<ColumnNameLevel>(level));
}

// Single-level names of one level, and a result with an empty index, take pandas' older form.
bool IsLegacyEmpty(const ColumnVector& index, const ColumnVector& data, const JoinOptions& options,
                   const std::shared_ptr<ColumnName>& names) {
  // Past this test the index has at most one column, so `front()` speaks for all of it below. If
  // the index has rows or no columns, the first data column decides; with no data column either,
  // the answer is false.
  if (!options.legacy_empty_index || index.size() > 1) return false;
  if (names != nullptr && !names->IsSingleLevel()) return false;
  if (!index.empty() && index.front()->Length() == 0) return true;
  return !data.empty() && data.front()->Length() == 0;
}

}  // namespace

// Gathers the new names first and applies them only after all have passed the duplicate check, so
// an error leaves `columns` as it came in. Each level of a name is tested by itself, so a
// multi-level name may change in part.
arrow::Status addSuffixToColumns(const std::string& suffix, ColumnVector& columns,
                                 const JoinOptions& options, const OverlapSet& overlap) {
  std::vector<std::shared_ptr<ColumnName>> renamed(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnName& name = *columns[i]->name;
    std::vector<ColumnNameLevel> levels = name.levels().values;
    bool replaced = false;
    for (ColumnNameLevel& level : levels) {
      if (overlap.count(SingleOf(level)) == 0) continue;
      level = std::make_shared<velocane::StringScalar>(velocane::internal::SuffixBaseText(level) + suffix);
      replaced = true;
    }
    if (!replaced) continue;
    renamed[i] = name.IsSingleLevel()
                     ? SingleOf(levels.front())
                     : std::make_shared<ColumnName>(
                           velocane::VectorOrScalarOf<ColumnNameLevel>(std::move(levels)));
    // An empty suffix would make a text label collide with its own old name, so it skips the
    // check. Otherwise new names are compared with the labels before renaming: columns a and a_x
    // with suffix "_x" fail, because a would become a_x.
    if (suffix.empty() || options.allow_duplicate_suffix) continue;
    for (const auto& column : columns) {
      if (column->name->Equals(*renamed[i], -1)) {
        return arrow::Status::Invalid("MergeError: Passing 'suffixes' which cause duplicate columns {",
                                      renamed[i]->ToString(), "} is not allowed.");
      }
    }
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (renamed[i] != nullptr) columns[i] = columns[i]->Rename(renamed[i]);
  }
  return arrow::Status::OK();
}

arrow::Status addSuffix(ColumnVector& left, ColumnVector& right,
                        const std::optional<std::string>& left_suffix,
                        const std::optional<std::string>& right_suffix, const JoinOptions& options) {
  OverlapSet overlap;
  std::vector<bool> seen(left.size(), false);
  for (size_t i = 0; i < left.size(); ++i) {
    if (seen[i]) continue;
    const auto& name = left[i]->name;
    for (int same : FindColumnIndicesByName(left, name)) seen[static_cast<size_t>(same)] = true;
    if (!FindColumnIndicesByName(right, name).empty()) {
      // Only the first level enters the set: a shared ("a", "b") adds a, which is then looked for
      // in every level.
      overlap.insert(SingleOf(name->levels().values.front()));
    }
  }
  if (overlap.empty()) return arrow::Status::OK();
  const auto usable = [](const std::optional<std::string>& s) { return s.has_value() && !s->empty(); };
  // One non-empty suffix is enough to go on; an empty string counts here like a missing one.
  if (!usable(left_suffix) && !usable(right_suffix)) {
    return arrow::Status::Invalid("ValueError: columns overlap but no suffix specified");
  }
  // A missing suffix leaves this side's labels alone, whereas an empty one still goes through the
  // renaming, which turns an overlapping label into a string scalar.
  if (left_suffix.has_value()) {
    ARROW_RETURN_NOT_OK(addSuffixToColumns(*left_suffix, left, options, overlap));
  }
  if (right_suffix.has_value()) return addSuffixToColumns(*right_suffix, right, options, overlap);
  return arrow::Status::OK();
}

arrow::Result<std::shared_ptr<ZunaTable>> makeJoinTable(
    const ColumnVector& index, const ColumnVector& left, const ColumnVector& right,
    const JoinOptions& options, const std::shared_ptr<velocane::ColumnName>& names) {
  ColumnVector data = ConcatColumnVectors(left, right);
  // The legacy form replaces the given index and names with one empty null-typed column, keeping
  // the index column's name if there was one.
  if (IsLegacyEmpty(index, data, options, names)) {
    ARROW_ASSIGN_OR_RAISE(
        auto empty, ChunkedArrayColumn::MakeEmpty(index.empty() ? NullScalarName() : index.front()->name,
                                                  arrow::null()));
    return ZunaTable::Make(std::move(data), {empty}, NullScalarName(), false, -1);
  }
  return ZunaTable::Make(std::move(data), index, names, false, -1);
}

}  // namespace internal
}  // namespace zunabe
