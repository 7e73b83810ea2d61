#include "velocane/backends/zuna/relational/table_ops.h"

#include "velocane/backends/zuna/join/align.h"

namespace zunabe {
namespace {

// pandas reindexes every series onto the common index, which a series with a repeated label
// refuses unless its index is the common one. Such a series aligns to more rows than the
// common index has (k repeats meet the label at least once there), so lengths tell.
arrow::Status CheckReindexed(const AlignedTables& aligned) {
  const int64_t rows = aligned.index_columns.empty() ? 0 : aligned.index_columns.front()->Length();
  for (const auto& columns : aligned.data_columns) {
    if (columns.front()->Length() != rows) {
      return arrow::Status::Invalid("ValueError: cannot reindex on an axis with duplicate labels");
    }
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> CreateTableFromColumns(
    const std::vector<std::shared_ptr<ZunaTable>>& tables,
    const std::vector<std::shared_ptr<velocane::ColumnName>>& names, bool pandas2) {
  if (tables.empty() && names.empty()) return ZunaTable::MakeEmpty(pandas2, 1);
  if (names.size() != tables.size()) {
    return arrow::Status::Invalid("ValueError: create_table.from_columns: ", names.size(),
                                  " names for ", tables.size(), " tables");
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i]->data_columns.empty()) {
      return arrow::Status::Invalid("ValueError: create_table.from_columns: table ", i,
                                    " has no data column");
    }
  }
  ARROW_ASSIGN_OR_RAISE(AlignedTables aligned, AlignTablesOnIndex(tables, nullptr));
  ARROW_RETURN_NOT_OK(CheckReindexed(aligned));
  ZunaTable::Columns columns;
  for (size_t i = 0; i < tables.size(); ++i) {
    columns.push_back(aligned.data_columns[i].front()->Rename(names[i]));
  }
  const auto& first_name = columns.front()->name;
  auto column_index_names = velocane::ColumnName::MakeDefaultColumnNames(
      first_name->LevelCount(), !first_name->IsSingleLevel());
  return ZunaTable::Make(std::move(columns), std::move(aligned.index_columns), column_index_names,
                         /*is_multi_level_row_index=*/false, /*num_rows=*/-1);
}

}  // namespace zunabe
