// Renaming data columns and naming the axes of a table.
#include <memory>
#include <variant>
#include <vector>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/relational/table_kernels.h"

namespace zunabe::kernels {
namespace {

using velocane::ColumnName;

// A single-level label of one scalar (not a tuple).
bool IsScalarLabel(const std::shared_ptr<ColumnName>& name) {
  // The order of the tests matters: the first level is read only once the name is known to be
  // non-null and to have exactly one.
  return name != nullptr && name->IsSingleLevel() && name->LevelCount() == 1 &&
         std::holds_alternative<std::shared_ptr<velocane::Scalar>>(name->levels().values.front());
}

}  // namespace

// Hands back the same shared table, so no column data is duplicated here.
TableResult copy(const TableHandle& table, bool /*deep*/) {
  return RunTableKernel("copy", table, [](const std::shared_ptr<ZunaTable>& t) { return t; });
}

TableResult rename(const TableHandle& table, const NameVector& names) {
  // The return type is spelled out because the macro returns a Status on failure, which would
  // otherwise clash with the type of the last return.
  return RunTableKernel("rename", table,
                        [&](const std::shared_ptr<ZunaTable>& t) -> arrow::Result<std::shared_ptr<ZunaTable>> {
                          ARROW_ASSIGN_OR_RAISE(ColumnVector renamed, RenameColumnVector(t->data_columns, names));
                          return ZunaTable::Make(std::move(renamed), t->index_columns,
                                                 ColumnName::MakeDefaultColumnNames(1, false),
                                                 /*is_multi_level_row_index=*/false, /*num_rows=*/-1);
                        });
}

// Pairs old_names[i] with new_names[i]. An old name that matches no column is passed over, surplus
// new names are ignored, and for an old name given twice the later pair wins.
TableResult rename_specified(const TableHandle& table, const NameVector& old_names,
                             const NameVector& new_names) {
  return RunTableKernel(
      "rename_specified", table,
      [&](const std::shared_ptr<ZunaTable>& t) -> arrow::Result<std::shared_ptr<ZunaTable>> {
        // Guards the indexing of `new_names` in the loop below.
        if (new_names.size() < old_names.size()) {
          return arrow::Status::Invalid("ValueError: rename: ", new_names.size(), " new names for ",
                                        old_names.size(), " columns");
        }
        // Copies the list of column pointers, so the input table keeps its own list and unmatched
        // columns are shared.
        ColumnVector columns = t->data_columns;
        for (size_t i = 0; i < old_names.size(); ++i) {
          if (!IsScalarLabel(old_names[i]) || !IsScalarLabel(new_names[i])) {
            return arrow::Status::Invalid("MultiLevel column is not yet implemented");
          }
          // Matched against the input's labels, so renames do not chain.
          for (int position : FindColumnIndicesByName(t->data_columns, old_names[i])) {
            // Starting from the input makes swaps work. For columns A, B with old [A, B] and new
            // [B, A], position 0 becomes B and position 1 becomes A; matching against `columns`
            // would find two Bs in the second round and leave A, A.
            columns[position] = t->data_columns[position]->Rename(new_names[i]);
          }
        }
        return ZunaTable::Make(std::move(columns), t->index_columns, t->column_index_names,
                               t->is_multi_level_row_index, t->num_rows);
      });
}

// Only the name over the column labels changes; data, index and row count are carried over.
TableResult set_column_index_names(const TableHandle& table,
                                   const std::shared_ptr<ColumnName>& name) {
  return RunTableKernel("set_column_index_names", table, [&](const std::shared_ptr<ZunaTable>& t) {
    return ZunaTable::Make(t->data_columns, t->index_columns, name, t->is_multi_level_row_index,
                           t->num_rows);
  });
}

// Relabels the index levels through the same helper that `rename` uses for data columns, but keeps
// the name of the column index and the row count.
TableResult set_index_names(const TableHandle& table, const NameVector& names) {
  return RunTableKernel(
      "set_index_names", table,
      [&](const std::shared_ptr<ZunaTable>& t) -> arrow::Result<std::shared_ptr<ZunaTable>> {
        ARROW_ASSIGN_OR_RAISE(ColumnVector renamed, RenameColumnVector(t->index_columns, names));
        return ZunaTable::Make(t->data_columns, std::move(renamed), t->column_index_names,
                               t->is_multi_level_row_index, t->num_rows);
      });
}

}  // namespace zunabe::kernels
