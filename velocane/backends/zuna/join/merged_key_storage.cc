#include "velocane/backends/zuna/join/merged_key_storage.h"

#include <utility>

#include <arrow/type.h>

#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/lib/column_name_compare.h"

namespace zunabe {
namespace {

const Column* DataColumnNamed(const ZunaTable& table, const std::shared_ptr<velocane::ColumnName>& name) {
  for (const auto& column : table.data_columns) {
    if (column->name == name) return column.get();
  }
  return nullptr;
}

bool PlainNullableTexts(const Column& column) {
  return column.IsNullableDtype() && arrow::is_base_binary_like(column.Type()->id());
}

}  // namespace

std::shared_ptr<ZunaTable> WithMergedKeyStorages(const ZunaTable& left, const ZunaTable& right, const std::string& how,
                                                 const std::vector<std::shared_ptr<velocane::ColumnName>>& on,
                                                 std::shared_ptr<ZunaTable> output) {
  if (output == nullptr) return output;
  for (const auto& name : on) {
    const Column* l = DataColumnNamed(left, name);
    const Column* r = DataColumnNamed(right, name);
    if (l == nullptr || r == nullptr || !PlainNullableTexts(*l) || !PlainNullableTexts(*r) ||
        l->pyarrow_storage == r->pyarrow_storage) {
      continue;
    }
    const bool no_left_rows = left.num_rows == 0 && (how == "right" || how == "outer");
    const bool right_shown = no_left_rows || (how == "right" && left.num_rows > 0 && right.num_rows > 0);
    const bool stored = right_shown ? r->pyarrow_storage : l->pyarrow_storage;
    ZunaTable::Columns data = output->data_columns;
    bool changed = false;
    for (auto& column : data) {
      if (column->name != name || !PlainNullableTexts(*column) || column->pyarrow_storage == stored) continue;
      auto renamed = column->Rename(column->name);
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

}  // namespace zunabe
