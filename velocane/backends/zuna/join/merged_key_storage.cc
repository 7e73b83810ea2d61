/*
 * Settles which string storage flag, and which missing marker, the text key columns of a join
 * result carry. One function handles keys whose two sides have different text dtypes, choosing by
 * join kind, row counts and matches; the other handles joins of key columns against an index,
 * taking the flags from the table `joined`. Both pass a null `output` through and return the same
 * table when nothing changes; otherwise they build a new table around an edited column list and
 * keep the index columns.
 */
#include "velocane/backends/zuna/join/merged_key_storage.h"

#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/lib/column_name_compare.h"

namespace zunabe {
namespace {

// Gives a non-owning pointer to the first data column of that name, valid while the table holds
// the column, or null if there is none; the caller then skips that key.
const Column* DataColumnNamed(const ZunaTable& table, const std::shared_ptr<velocane::ColumnName>& name) {
  for (const auto& column : table.data_columns) {
    if (column->name == name) return column.get();
  }
  return nullptr;
}

bool Texts(const Column& column) { return arrow::is_string(column.Type()->id()) && !column.IsObjectDtype(); }

// Whether some right key equals a left key (missing keys match each other, as in pandas' merge).
arrow::Result<bool> AnyRightKeyMatches(const Column& left, const Column& right) {
  // Both sides need rows here, as the caller checks: arrow::Concatenate rejects an empty list of
  // chunks. The left keys form the lookup set, and MATCH lets a null on the right find a null on
  // the left.
  ARROW_ASSIGN_OR_RAISE(auto lefts, left.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto rights, right.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto value_set, arrow::Concatenate(lefts->chunks()));
  arrow::compute::SetLookupOptions lookup(value_set, arrow::compute::SetLookupOptions::MATCH);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum found, arrow::compute::IsIn(rights, lookup));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum any, arrow::compute::Any(found));
  return any.scalar_as<arrow::BooleanScalar>().value;
}

}  // namespace

bool TextKeysOfTwoDtypes(const Column& left, const Column& right) {
  return Texts(left) && Texts(right) &&
         (left.IsNullableDtype() != right.IsNullableDtype() || left.pyarrow_storage != right.pyarrow_storage);
}

arrow::Result<std::shared_ptr<ZunaTable>> WithMergedKeyStorages(
    const ZunaTable& left, const ZunaTable& right, const std::string& how,
    const std::vector<std::shared_ptr<velocane::ColumnName>>& on, std::shared_ptr<ZunaTable> output) {
  if (output == nullptr) return output;
  for (const auto& name : on) {
    const Column* l = DataColumnNamed(left, name);
    const Column* r = DataColumnNamed(right, name);
    if (l == nullptr || r == nullptr || !TextKeysOfTwoDtypes(*l, *r)) continue;
    bool stored = l->pyarrow_storage, objects = false;
    // When just one side has rows, the left storage stands unless the left is the empty one and
    // the join is right or outer. For example, 0 left rows and 5 right rows give the right storage
    // for "outer" but the left for "inner".
    if ((left.num_rows == 0) != (right.num_rows == 0)) {
      if (left.num_rows == 0 && (how == "right" || how == "outer")) stored = r->pyarrow_storage;
    } else if (left.num_rows > 0 && how == "right") {
      // A right join with rows on both sides depends on the data: one matching key gives the
      // object treatment, none keeps the right storage.
      ARROW_ASSIGN_OR_RAISE(const bool matched, AnyRightKeyMatches(*l, *r));
      if (matched) {
        stored = false;
        objects = true;
      } else {
        stored = r->pyarrow_storage;
      }
    } else {
      // Reached when both sides are empty, or when both have rows and the join is not a right one.
      stored = false;
      objects = true;
    }
    // Starts from the current `output`, so changes made for earlier keys are kept.
    ZunaTable::Columns data = output->data_columns;
    bool changed = false;
    for (auto& column : data) {
      if (column->name != name || !Texts(*column)) continue;
      // (as objects, the missing keys of pd.ArrowDtype and of the string dtype are pandas' NA)
      const bool marked = objects && column->missing == MissingMarker::kOfType;
      if (column->pyarrow_storage == stored && !marked) continue;
      std::shared_ptr<Column> renamed = column->Rename(column->name);
      if (marked) {
        ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
        renamed = WithMissingMarker(ChunkedArrayColumn::Make(column->name, std::move(values)), MissingMarker::kNA);
      }
      // Set last because the marker branch above replaces `renamed` with a newly made column,
      // which would lose a flag set earlier.
      renamed->pyarrow_storage = stored;
      column = std::move(renamed);
      changed = true;
    }
    if (!changed) continue;
    output = std::make_shared<ZunaTable>(std::move(data), output->index_columns, output->column_index_names,
                                         output->num_rows, output->is_multi_level_row_index);
  }
  return output;
}

std::shared_ptr<ZunaTable> WithKeyStoragesAgainstLevels(const ZunaTable& joined, bool left_index, bool right_index,
                                                        const std::vector<std::shared_ptr<velocane::ColumnName>>& left_on,
                                                        const std::vector<std::shared_ptr<velocane::ColumnName>>& right_on,
                                                        std::shared_ptr<ZunaTable> output) {
  // Applies only when exactly one side joins on its index; the key columns then come from the
  // other side, so `left_index` selects `right_on`.
  if (output == nullptr || left_index == right_index) return output;
  const auto& keys = left_index ? right_on : left_on;
  // (the flags' passes keep the columns' order and names)
  if (keys.empty() || output->data_columns.size() != joined.data_columns.size()) return output;
  ZunaTable::Columns data = output->data_columns;
  bool changed = false;
  for (size_t i = 0; i < data.size(); ++i) {
    // Columns are paired by position, which the equal-count test above makes possible; the name
    // comparison below then skips a pair whose labels differ.
    const auto& given = joined.data_columns[i];
    bool key = false;
    for (const auto& name : keys) key |= name == data[i]->name;
    // (categoricals keep the flag of their categories' storage)
    if (!key || !HasArrowDtypeForm(*data[i]) || data[i]->pyarrow_storage == given->pyarrow_storage || !data[i]->name->Equals(*given->name, -1)) continue;
    auto copy = data[i]->Rename(data[i]->name);
    copy->pyarrow_storage = given->pyarrow_storage;
    data[i] = std::move(copy);
    changed = true;
  }
  if (!changed) return output;
  return std::make_shared<ZunaTable>(std::move(data), output->index_columns, output->column_index_names,
                                     output->num_rows, output->is_multi_level_row_index);
}

}  // namespace zunabe
