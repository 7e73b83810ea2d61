/*
 * Selects data columns by label. The projection plan holds one group of matches per requested
 * label, each match with a position in the table and the name to give it. ProjectColumns either
 * refuses a plan that has an empty group, with MissingLabels wording the error, or flattens the
 * groups in order into a new table.
 */
#include "velocane/backends/zuna/relational/projection.h"

#include <exception>
#include <string>
#include <vector>

#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/lib/metadata/projection.h"

namespace zunabe {
namespace {

using NamePtr = std::shared_ptr<velocane::ColumnName>;

// Two null labels are the same, and a null differs from every real label.
bool SameLabel(const NamePtr& a, const NamePtr& b) {
  return a == b || (a != nullptr && b != nullptr && a->Equals(*b, -1));
}

// The KeyError for the labels whose groups are empty, the labels as pandas prints them (under
// columns whose labels repeat, pandas' Index of them holds objects).
arrow::Status MissingLabels(const velocane::ProjectionResult& plan,
                            const velocane::VectorOrScalarOf<NamePtr>& selector, const NamePtr& column_index_names,
                            bool unique_labels) {
  if (selector.is_scalar) {
    return arrow::Status::Invalid("KeyError: ", LabelRepr(*selector.values.front()));
  }
  std::vector<NamePtr> missing;
  for (size_t i = 0; i < plan.columns.size() && i < selector.values.size(); ++i) {
    if (plan.columns[i].empty()) missing.push_back(selector.values[i]);
  }
  // Compared before duplicates are dropped: for ["x", "x"] with no x, both counts are 2 and the
  // "None of" wording applies. For ["a", "x", "x"] with only a present, 2 of 3 are missing and the
  // message below names x once.
  if (missing.size() == selector.values.size()) {
    return arrow::Status::Invalid("KeyError: None of [", LabelIndexRepr(missing, column_index_names, unique_labels),
                                  "] are in the [columns]");
  }
  std::vector<NamePtr> unique;
  for (const auto& name : missing) {
    bool seen = false;
    for (const auto& kept : unique) seen = seen || SameLabel(kept, name);
    if (!seen) unique.push_back(name);
  }
  return arrow::Status::Invalid("KeyError: ", LabelArrayRepr(unique, selector.values), " not in index");
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> ProjectColumns(
    const std::shared_ptr<ZunaTable>& table,
    const velocane::VectorOrScalarOf<NamePtr>& selector, bool intersect) {
  velocane::ProjectionResult plan;
  // The planning code reports failure by throwing, while callers here expect a Status, so the
  // exception must not leave this function.
  try {
    plan = velocane::MakeProjectionResult(MakeMetadata(table), selector);
  } catch (const std::exception& error) {
    return arrow::Status::Invalid("KeyError: ", error.what());
  }
  if (!intersect) {
    for (const auto& group : plan.columns) {
      if (group.empty()) {
        return MissingLabels(plan, selector, table->column_index_names, IsUniqueColumnNames(table->data_columns));
      }
    }
  }
  ZunaTable::Columns columns;
  // Groups follow the order of the selector, and so do the resulting columns. With `intersect` an
  // empty group simply adds nothing.
  for (const auto& group : plan.columns) {
    for (const auto& projected : group) {
      columns.push_back(
          table->data_columns[static_cast<size_t>(projected.index)]->Rename(projected.name));
    }
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, plan.column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

}  // namespace zunabe
